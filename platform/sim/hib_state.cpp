// hib.bin: the battery-backed domain between boots, read by the board and by the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bus.h"

namespace sim {

// Read and written twice a boot (by the boot and by the program between boots): plain stdio and
// system calls, no streams.
bool load_hibernation(const std::string& dir, HibernationState& out) {
  FILE* in = std::fopen((dir + "/hib.bin").c_str(), "r");
  if (!in) return false;
  HibernationState s;
  char buf[256];
  while (std::fgets(buf, sizeof buf, in)) {
    char* eq = std::strchr(buf, '=');
    if (!eq) continue;
    *eq = '\0';
    const std::string_view k(buf);
    unsigned long long v = std::strtoull(eq + 1, nullptr, 0);
    if (k == "active") s.active = v != 0;
    else if (k == "rtc_enabled") s.rtc_enabled = v != 0;
    else if (k == "rtc_seconds") s.rtc_seconds = uint32_t(v);
    else if (k == "rtc_subseconds") s.rtc_subseconds = uint32_t(v);
    else if (k == "match0") s.match0 = uint32_t(v);
    else if (k == "trim") s.trim = uint32_t(v);
    else if (k == "wake_flags") s.wake_flags = uint32_t(v);
    else if (k == "raw_status") s.raw_status = uint32_t(v);
    else if (k == "int_enable") s.int_enable = uint32_t(v);
    else if (k == "gpio_retention") s.gpio_retention = v != 0;
    else if (k == "clock_config") s.clock_config = uint32_t(v);
    else if (k == "hibernating") s.hibernating = v != 0;
    else if (k == "data") {   // the 16 words of battery-backed memory, blank-separated
      char* p = eq + 1;
      for (uint32_t& w : s.data) w = uint32_t(std::strtoul(p, &p, 16));
    }
  }
  std::fclose(in);
  out = s;
  return true;
}

// The file is written over in place with one write, never shortened: a new text shorter than the
// file ends in a line of spaces, which the reader skips. So the file holds a whole state at every
// moment, without the rename of a temporary copy (which on ext4 starts a write-back each time).
bool save_hibernation(const std::string& dir, const HibernationState& s) {
  const std::string path = dir + "/hib.bin";
  char buf[768];
  int n = std::snprintf(buf, 512,
                        "active=%d\nrtc_enabled=%d\nrtc_seconds=%u\nrtc_subseconds=%u\nmatch0=%u\ntrim=0x%x\n"
                        "wake_flags=0x%x\nraw_status=0x%x\nint_enable=0x%x\ngpio_retention=%d\nclock_config=0x%x\n"
                        "hibernating=%d\ndata=",
                        s.active, s.rtc_enabled, s.rtc_seconds, s.rtc_subseconds, s.match0, s.trim, s.wake_flags,
                        s.raw_status, s.int_enable, s.gpio_retention, s.clock_config, s.hibernating);
  for (uint32_t w : s.data)
    if (n > 0 && n < 500) n += std::snprintf(buf + n, size_t(512 - n), "%x ", w);
  if (n > 0 && n < 511) buf[n++] = '\n';
  if (n <= 0 || n >= 512) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size > n) {
    if (st.st_size > off_t(sizeof buf)) {
      ok = ftruncate(fd, n) == 0;   // not a file this code wrote
    } else {
      std::memset(buf + n, ' ', size_t(st.st_size - n - 1));
      buf[st.st_size - 1] = '\n';
      n = int(st.st_size);
    }
  }
  ok = ok && pwrite(fd, buf, size_t(n), 0) == n;
  return ::close(fd) == 0 && ok;
}

}  // namespace sim

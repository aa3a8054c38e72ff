#include "fork_warm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace simprog {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uint64_t kPresent = 1ull << 63;

struct Mapping {
  uintptr_t start, end;
  int prot;
};

// Private, read-only mappings of files: code and constants of the program and its libraries.
std::vector<Mapping> code_mappings() {
  std::vector<Mapping> out;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long long a = 0, b = 0, offset = 0, inode = 0;
    char perms[8] = {};
    char dev[16] = {};
    if (std::sscanf(line, "%llx-%llx %7s %llx %15s %llu", &a, &b, perms, &offset, dev, &inode) != 6) continue;
    if (inode == 0 || perms[0] != 'r' || perms[1] == 'w' || perms[3] != 'p') continue;
    out.push_back({uintptr_t(a), uintptr_t(b), PROT_READ | (perms[2] == 'x' ? PROT_EXEC : 0)});
  }
  std::fclose(maps);
  return out;
}

}  // namespace

void list_mapped_code_pages(WarmPages& w) {
  w.count = 0;
  const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return;
  std::vector<uint64_t> entries;
  for (const Mapping& m : code_mappings()) {
    const size_t pages = (m.end - m.start) / kPage;
    entries.resize(pages);
    const off_t at = off_t(m.start / kPage * sizeof(uint64_t));
    if (pread(pagemap, entries.data(), pages * sizeof(uint64_t), at) != ssize_t(pages * sizeof(uint64_t))) continue;
    for (size_t i = 0; i < pages && w.count < WarmPages::kCap; ++i)
      if (entries[i] & kPresent) w.page[w.count++] = m.start + i * kPage;
  }
  close(pagemap);
}

// Touches pages of the mappings themselves, outside any object of the program.
__attribute__((no_sanitize("address"))) void keep_code_pages_mapped(const WarmPages& w) {
  if (w.count == 0) return;
  // Only pages of this process's own mappings (a boot may have mapped something of its own).
  for (const Mapping& m : code_mappings()) {
    bool used = false;
    for (uint32_t i = 0; i < w.count; ++i) {
      if (w.page[i] < m.start || w.page[i] >= m.end) continue;
      (void)*reinterpret_cast<const volatile char*>(w.page[i]);
      used = true;
    }
    if (!used) continue;
    // One byte written back unchanged; left alone where the protection cannot be changed.
    char* p = reinterpret_cast<char*>(m.start);
    if (mprotect(p, m.end - m.start, m.prot | PROT_WRITE) != 0) continue;
    *reinterpret_cast<volatile char*>(p) = *reinterpret_cast<volatile char*>(p);
    mprotect(p, m.end - m.start, m.prot);
  }
}

}  // namespace simprog

#include "console_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>

#include "uart.h"

namespace simprog {

volatile int g_child_stop_signal = 0;
void (*g_quit_boot)() = nullptr;

Shared* map_shared() {
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return new (p) Shared();
}

// ---- Input ---------------------------------------------------------------------------------------

void ExternalInput::decode(uint8_t b) {
  if (!escapes_) {
    sh_.in_push(b);
    return;
  }
  if (sh_.escape_state == 1) {
    sh_.escape_state = 0;
    if (b == 'q' || b == 'Q') {
      sh_.quit = true;
    } else if (b == kEscapeKey) {
      sh_.in_push(kEscapeKey);
    } else {
      sh_.in_push(kEscapeKey);
      sh_.in_push(b);
    }
  } else if (b == kEscapeKey) {
    sh_.escape_state = 1;
  } else {
    sh_.in_push(b);
  }
}

bool ExternalInput::fill(int timeout_ms) {
  if (sh_.input_eof || fd_ < 0) return true;
  if (sh_.in_free() < 2) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  uint8_t buf[512];
  const size_t n = std::min<size_t>(sizeof buf, sh_.in_free() / 2);
  const ssize_t k = read(fd_, buf, n);
  if (k > 0) {
    for (ssize_t i = 0; i < k; ++i) decode(buf[i]);
    return true;
  }
  if (k == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
    sh_.input_eof = true;   // end of a pipe, or a terminal hung up
    return true;
  }
  return false;
}

// ---- Output --------------------------------------------------------------------------------------

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return;   // a closed pipe or a full disk: the board does not care
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void write_pty(int fd, const char* p, size_t n) {
  // Nobody reading the pseudo-terminal is a line with nothing attached: after a grace the bytes
  // are dropped rather than stalling the board. The grace is long enough for a terminal program
  // that a busy machine keeps from reading for a while (a YMODEM receiver loses its place at the
  // first dropped byte).
  static bool dropping = false;
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k > 0) {
      dropping = false;
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !dropping) {
      pollfd pf{fd, POLLOUT, 0};
      if (poll(&pf, 1, 2000) > 0) continue;
      dropping = true;
    }
    return;
  }
}

void flush_transcript(Shared& sh, int log_fd) {
  if (sh.log_len == 0) return;
  if (log_fd >= 0) write_all(log_fd, sh.log, sh.log_len);
  sh.log_len = 0;
}

// ---- The console line of a boot ------------------------------------------------------------------

void BoardConsole::check_stop() {
  if ((sh_.quit || g_child_stop_signal) && g_quit_boot) g_quit_boot();
}

void BoardConsole::flush_display() {
  if (display_.empty()) return;
  if (out_.display_fd >= 0) write_all(out_.display_fd, display_.data(), display_.size());
  if (out_.pty_fd >= 0) write_pty(out_.pty_fd, display_.data(), display_.size());
  display_.clear();
}

void BoardConsole::flush() {
  flush_display();
  flush_transcript(sh_, out_.log_fd);
}

void BoardConsole::fail_script() {
  const ScriptRun& r = sh_.script;
  const ScriptLine& l = script_->lines[r.failed_line];
  std::fprintf(stderr,
               "sensorctl-sim: %s:%d: expect \"%s\" not met within %g s; the board last printed "
               "\"%s\"\n",
               script_->file.c_str(), l.line_no, escape(l.text).c_str(), r.timeout,
               escape(std::string_view(sh_.recent, sh_.recent_len)).c_str());
  flush();
  sim::end_boot(sim::kBootScriptFailed);
}

int BoardConsole::poll_rx(double now) {
  check_stop();
  flush_display();
  // Paced runs keep console.log current for someone watching it.
  if (!out_.buffered && sh_.log_len) flush_transcript(sh_, out_.log_fd);
  if (!configured_) return -1;
  if (script_) {
    ScriptPlayer p(*script_, sh_.script);
    const int b = p.take_byte(sh_.vbase + now, sh_.char_time);
    if (sh_.script.failed) fail_script();
    return b;
  }
  // Take what the outside side has written at once: a program that writes its last bytes and
  // closes the pseudo-terminal (rb's final ACK) must not lose them.
  if (!sh_.input_eof && input_) {
    input_->fill(0);
    check_stop();
  }
  if (sh_.hold_input) return -1;
  return sh_.in_pop();
}

double BoardConsole::next_rx_time(double now) {
  check_stop();
  if (!configured_) return -1.0;
  if (script_) {
    ScriptPlayer p(*script_, sh_.script);
    double deadline = 0.0;
    const double next = p.next_byte_time(sh_.char_time, &deadline);
    // A waiting expect is looked at again just after its time limit.
    const double t = std::min(next, deadline + 1e-6);
    if (t == std::numeric_limits<double>::infinity()) return sim::kNoRx;
    return std::max(t - sh_.vbase, now);
  }
  if (!sh_.in_empty() && !sh_.hold_input) return now;
  if (sh_.input_eof || !input_) return sim::kNoRx;
  return -1.0;
}

void BoardConsole::tx(uint8_t b, double now) {
  const char c = static_cast<char>(b);
  if (sh_.log_len == Shared::kLogCap) flush_transcript(sh_, out_.log_fd);
  sh_.log[sh_.log_len++] = c;
  sh_.note_output(c);
  if (out_.display_fd >= 0 || out_.pty_fd >= 0) {
    display_ += c;
    if (!out_.buffered || display_.size() >= 4096) flush_display();
  }
  if (script_) ScriptPlayer(*script_, sh_.script).output(b, sh_.vbase + now);
  check_stop();
}

void BoardConsole::line_config(uint32_t baud, uint32_t config) {
  configured_ = baud > 0;
  if (!configured_) return;
  static constexpr int kWordBits[] = {5, 6, 7, 8};
  const int bits = 1 + kWordBits[(config >> 5) & 3] + ((config & 0x02u) ? 1 : 0) +
                   ((config & UART_CONFIG_STOP_TWO) ? 2 : 1);
  sh_.char_time = double(bits) / double(baud);
}

}  // namespace simprog

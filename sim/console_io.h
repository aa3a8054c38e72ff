// The console's far end in a boot process: input from this terminal, a pipe, a pseudo-terminal
// or a script; output to the same place, stdout and console.log.
#pragma once
#include <cstdint>
#include <string>

#include "options.h"
#include "script.h"
#include "shared.h"
#include "bus.h"

namespace simprog {

constexpr uint8_t kEscapeKey = 0x1D;   // Ctrl-]

// Bytes from a file descriptor into the shared input queue, with the terminal's escape decoded.
class ExternalInput {
 public:
  ExternalInput(int fd, bool escapes, Shared& sh) : fd_(fd), escapes_(escapes), sh_(sh) {}
  // Read what is waiting, up to `timeout_ms` (0: do not wait, -1: until something comes).
  // Returns true when bytes were read or the input ended.
  bool fill(int timeout_ms);
  int fd() const { return fd_; }

 private:
  void decode(uint8_t b);
  int fd_;
  bool escapes_;
  Shared& sh_;
};

// Where the board's output goes besides the script matcher.
struct OutputSinks {
  int display_fd = -1;    // stdout / this terminal; -1 when quiet
  int pty_fd = -1;        // pseudo-terminal master: the console itself
  int log_fd = -1;        // console.log (O_APPEND)
  bool buffered = false;  // at --pace max the display is written in bursts
};

// Appends the shared transcript buffer to console.log and empties it.
void flush_transcript(Shared& sh, int log_fd);
// Writes to a pseudo-terminal master without blocking the board for long when nobody reads.
void write_pty(int fd, const char* p, size_t n);
void write_all(int fd, const char* p, size_t n);

// The console line of one boot.
class BoardConsole : public sim::ConsoleLine {
 public:
  BoardConsole(Shared& sh, const OutputSinks& out, ExternalInput* input, const Script* script)
      : sh_(sh), out_(out), input_(input), script_(script) {}

  int poll_rx(double now) override;
  double next_rx_time(double now) override;
  void tx(uint8_t b, double now) override;
  void line_config(uint32_t baud, uint32_t config) override;

  // Everything still buffered goes out (end of a boot).
  void flush();
  // Checked at every line event: a quit key or a stop signal ends the boot here.
  void check_stop();

 private:
  [[noreturn]] void fail_script();
  void flush_display();
  Shared& sh_;
  OutputSinks out_;
  ExternalInput* input_;
  const Script* script_;
  bool configured_ = false;   // the firmware has set the console up in this boot
  std::string display_;
};

// Set by the boot process's signal handler; the console ends the boot cleanly at its next event.
extern volatile int g_child_stop_signal;
// A boot process ends with this status when the console quit key or a stop signal ended it.
constexpr int kChildQuit = 20;
// Called to end the boot on a quit (saves the board and _exit()s). Installed by the supervisor.
extern void (*g_quit_boot)();

}  // namespace simprog

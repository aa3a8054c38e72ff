// Pieces the serial instrument readers share: time measured on the shared 10 ms counter, the
// line-buffer store with its overflow rule, the inter-byte wait and the diagnostics switch.
#pragma once
#include <cstdint>
#include <cstdio>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace reader {

// Processor delay between two looks at a port ring (about 0.5 ms).
constexpr uint32_t kPollDelayLoops = 8500;
// A dialogue prompt that keeps coming without the rest of the dialogue restarts the wait at most
// this often in one reading, so a babbling instrument still ends the reading.
constexpr int kMaxPromptRestarts = 3;

inline bool diag_on() { return sys_data.diag != 0; }

// Starts (or restarts) a wait.
inline void wait_start(unsigned int& old_tick10ms, unsigned int& new_tick10ms) {
  old_tick10ms = Timer_10ms(0);
  new_tick10ms = old_tick10ms;
}

// Ticks since the wait started. Someone zeroing the shared counter meanwhile restarts the wait,
// so the restart neither ends the wait early nor passes for a long silence.
// Also a poll point: a caller stepping a reader in a loop is waiting on the port interrupts.
inline unsigned int waited(unsigned int& old_tick10ms, unsigned int& new_tick10ms) {
  CPUPoll();
  new_tick10ms = Timer_10ms(0);
  if (new_tick10ms < old_tick10ms) old_tick10ms = new_tick10ms;
  return new_tick10ms - old_tick10ms;
}

// Waits until a byte is waiting (avail() non-zero) or `ticks` have passed; returns the ticks
// waited. A limit of 0 is taken as 500 ticks: no wait on an instrument is without a bound. A
// counter restart during the wait prints `rollover` and restarts the wait.
inline unsigned int wait_rx(unsigned int ticks, int (&avail)(void), const char* rollover) {
  if (ticks == 0) ticks = 500;
  unsigned int start = Timer_10ms(0);
  for (;;) {
    const unsigned int now = Timer_10ms(0);
    if (now < start) {
      uprintf("%s", rollover);
      start = now;
    }
    if (avail() != 0) return now - start;
    if (now - start >= ticks) return ticks;
    SysCtlDelay(kPollDelayLoops);
  }
}

// Stores c at bufIndx and advances, keeping the text zero-terminated. When bufIndx reaches the
// buffer's size the notice is printed (always, and again with diagnostics on), the buffer keeps
// its first size - 1 characters and a NUL, and the result is 0; else 1.
inline int buf_store(unsigned char* buf, unsigned int size, unsigned int& bufIndx, int c,
                     const char* notice) {
  if (bufIndx >= size) bufIndx = size - 1;
  buf[bufIndx++] = static_cast<unsigned char>(c);
  if (bufIndx >= size) {
    uprintf("%s", notice);
    if (diag_on()) uprintf("%s", notice);
    bufIndx = size - 1;
    buf[bufIndx] = 0;
    wait_consoleTx();
    return 0;
  }
  buf[bufIndx] = 0;
  return 1;
}

// A reply's own line ends at its first CR or LF: either is stored as the text's NUL, so what
// follows it (a second line, the instrument's prompt) is never part of the text that a parser
// or the record reads.
inline int line_byte(unsigned char c) { return (c == '\r' || c == '\n') ? 0 : c; }

// Sends a text of n bytes through a port's write routine (a CR goes before every LF).
inline void send(int (&write)(const unsigned char*, uint32_t), const char* text, uint32_t n) {
  write(reinterpret_cast<const unsigned char*>(text), n);
}

}  // namespace reader

// Error texts are formats: "%%" in them gives one "%"; a text longer than the buffer is cut.
#define READER_TEXT(buf, text) std::snprintf(reinterpret_cast<char*>(buf), sizeof(buf), text)
// A diagnostic line, shown only with the settings' diag switch on.
#define READER_DIAG(...)                   \
  do {                                     \
    if (reader::diag_on()) uprintf(__VA_ARGS__); \
  } while (0)

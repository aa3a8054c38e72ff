// What the boots of one run share: a MAP_SHARED mapping made before the first fork, so the script
// position, console input not yet delivered and the transcript survive every reset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bus.h"
#include "fork_warm.h"
#include "script.h"

namespace simprog {

struct Shared {
  double vbase = 0.0;          // virtual seconds of this run before the current boot began
  double char_time = 10.0 / 115200.0;   // console character time, as last configured
  ScriptRun script;
  // Console input read from the outside but not yet delivered to the board.
  static constexpr uint32_t kInCap = 8192;
  uint32_t in_head = 0, in_count = 0;
  uint8_t in[kInCap];
  uint8_t escape_state = 0;    // 1 after Ctrl-] on the program's own terminal
  bool quit = false;           // Ctrl-] q seen
  bool input_eof = false;      // the console input has ended
  bool hold_input = false;     // this boot leaves outside input queued for the next wake
  // The battery domain as the boot left it (also in hib.bin), when the boot ended normally.
  bool hib_end_valid = false;
  sim::HibernationState hib_end;
  WarmPages warm;              // the first boot's mapped code pages
  // Console transcript not yet appended to console.log.
  static constexpr uint32_t kLogCap = 256 * 1024;
  uint32_t log_len = 0;
  char log[kLogCap];

  // The last bytes the board printed, for messages.
  static constexpr uint32_t kRecentCap = 240;
  uint32_t recent_len = 0;
  char recent[kRecentCap];

  void note_output(char c) {
    if (recent_len == kRecentCap) {
      for (uint32_t i = 1; i < kRecentCap; ++i) recent[i - 1] = recent[i];
      --recent_len;
    }
    recent[recent_len++] = c;
  }
  bool in_empty() const { return in_count == 0; }
  uint32_t in_free() const { return kInCap - in_count; }
  void in_push(uint8_t b) {
    if (in_count < kInCap) {
      in[(in_head + in_count) % kInCap] = b;
      ++in_count;
    }
  }
  int in_pop() {
    if (in_count == 0) return -1;
    const uint8_t b = in[in_head];
    in_head = (in_head + 1) % kInCap;
    --in_count;
    return b;
  }
};

// The run's shared block (nullptr when mapping failed).
Shared* map_shared();

}  // namespace simprog

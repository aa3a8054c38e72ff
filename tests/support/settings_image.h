// The settings record as the board's EEPROM holds it, for boards set up by a test. The layout
// is written out here, not taken from the firmware's placement constants, so a placement fault
// in the firmware cannot move the test images with it.
#pragma once
#include <cstdint>
#include <cstring>

#include "board/records/system.h"

namespace simtest {

// The 1352-byte image in two pieces: image bytes 0..1023 at EEPROM byte 1024, the 328 bytes of
// its tail (from image byte 1024: the end of the deployment note, the QA sub-record, the
// reserved word) at EEPROM byte 0.
constexpr uint32_t kImageSize = 1352;
constexpr uint32_t kHeadAt = 1024, kHeadSize = 1024;
constexpr uint32_t kTailAt = 0, kTailSize = 328;
static_assert(kHeadSize + kTailSize == kImageSize);

inline void place_settings(uint8_t* eeprom, const systemData& s) {
  static_assert(sizeof s == kImageSize);
  const auto* p = reinterpret_cast<const uint8_t*>(&s);
  std::memcpy(eeprom + kHeadAt, p, kHeadSize);
  std::memcpy(eeprom + kTailAt, p + kHeadSize, kTailSize);
}

// Marks the tail of a settings record with a text a loaded record must show: the QA tester's
// name, which lies wholly in the tail.
inline void mark_tail(systemData& s, const char* tester = "tail-check") {
  static_assert(offsetof(systemData, qa) + offsetof(qaData, tester) >= kHeadSize);
  std::memset(s.qa.tester, 0, sizeof s.qa.tester);
  std::strncpy(s.qa.tester, tester, sizeof s.qa.tester - 1);
}

}  // namespace simtest

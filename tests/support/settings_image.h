// The settings record where the firmware keeps it in EEPROM, for boards set up by a test.
#pragma once
#include <cstdint>
#include <cstring>

#include "board/records/system.h"

namespace simtest {

// Copies `s` into an EEPROM image at the settings record's two places (head and tail).
inline void place_settings(uint8_t* eeprom, const systemData& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(&s);
  std::memcpy(eeprom + kSysDataEepromAddr, p, kSysDataEepromHead);
  std::memcpy(eeprom + kSysDataEepromTailAddr, p + kSysDataEepromHead, kSysDataEepromTail);
}

}  // namespace simtest

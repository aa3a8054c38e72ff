// What the board's stored settings ask of its instrument ports, beside what --port3 and --port4
// attach: an instrument the settings will not ask (or will ask as another) is said at start.
#pragma once
#include <string>

namespace simprog {

// One line per attached instrument the settings in `eeprom` (the 2048 bytes of eeprom.bin; an
// erased EEPROM when shorter) do not use as given; `port3`/`port4` as instrument_port_choice
// gives them. "" when everything attached will be asked.
std::string port_notice(const std::string& eeprom, const std::string& port3, const std::string& port4);

}  // namespace simprog

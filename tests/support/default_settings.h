// The factory-default settings as the firmware's own defaults give them, for tests that set a
// board up before it starts. The defaults make platform calls, so they run on an in-memory
// board of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "settings_image.h"
#include "sim.h"
#include "board/records/system.h"

namespace simtest {

// A console line that hears nothing and keeps nothing.
class QuietConsole : public sim::ConsoleLine {
 public:
  int poll_rx(double) override { return -1; }
  void tx(uint8_t, double) override {}
};

// While it lives: an in-memory board open, with the factory defaults in sys_data.
class DefaultsBoard {
 public:
  DefaultsBoard() {
    sim::board_open(cfg_, &console_);
    sys_data.baud_rate = kDefaultBaudRate;   // no change of rate to announce
    init_sys_data_default();
  }
  ~DefaultsBoard() { sim::board_close(); }
  DefaultsBoard(const DefaultsBoard&) = delete;
  DefaultsBoard& operator=(const DefaultsBoard&) = delete;

 private:
  sim::BoardConfig cfg_;   // in memory: nothing on disk
  QuietConsole console_;
};

// The factory-default settings record, changed by `adjust`, in an EEPROM image (2048 bytes)
// that is otherwise erased.
inline std::string default_settings_eeprom(const std::function<void(systemData&)>& adjust = {}) {
  std::string e(2048, '\xFF');
  DefaultsBoard defaults;
  if (adjust) adjust(sys_data);
  place_settings(reinterpret_cast<uint8_t*>(e.data()), sys_data);
  return e;
}

}  // namespace simtest

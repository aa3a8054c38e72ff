// libFuzzer targets: one boot of the whole firmware on an in-memory simulated board per input.
//
//   FUZZ_LINK      the input is console bytes from the start of command mode: the float link's
//                  receiver and dispatcher
//   FUZZ_MENU      "m\r" opens the main menu, then the input: the menus' key handling
//   FUZZ_YMODEM    the link's "yr" starts a YMODEM receive, then the input is the sender
//   FUZZ_SETTINGS  the input is the EEPROM image (2048 bytes) and the FRAM image after it:
//                  the settings and sampling-state loaders and what start-up does with them
//
// A boot ends at hibernation, a reset or 10 virtual seconds after its input; a crash, a sanitizer report, a
// handler that runs too long or a wait without end is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "board_devices.h"
#include "sim.h"
#include "board/drivers/i2c0.h"

int firmware_main(void);

namespace {

class FuzzConsole : public sim::ConsoleLine {
 public:
  void load(const uint8_t* p, size_t n) {
    bytes_.assign(reinterpret_cast<const char*>(p), n);
    pos_ = 0;
  }
  void prefix(const std::string& s) { bytes_.insert(0, s); }
  // One byte a character time (115200 baud), from 1 s into the boot.
  int poll_rx(double now) override {
    if (pos_ >= bytes_.size() || now < next_time()) return -1;
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  double next_rx_time(double now) override {
    return pos_ >= bytes_.size() ? 1e30 : (next_time() > now ? next_time() : now);
  }
  void tx(uint8_t, double) override {}

 private:
  double next_time() const { return 1.0 + double(pos_) * 10.0 / 115200.0; }
  std::string bytes_;
  size_t pos_ = 0;
};

FuzzConsole g_console;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::BoardConfig cfg;   // in memory: nothing on disk
  cfg.card_present = false;
  // Start-up, the input at the console's pace, and 10 s more to act on it.
  cfg.time_limit = 11.0 + double(size + 3) * 10.0 / 115200.0;
#if defined(FUZZ_SETTINGS)
  g_console.load(nullptr, 0);
  sim::board_open(cfg, &g_console);
  const size_t ee = size < 2048 ? size : 2048;
  std::memcpy(sim::eeprom_bytes(), data, ee);
  if (size > 2048) std::memcpy(sim::fram_bytes(), data + 2048, (size - 2048) < 8192 ? size - 2048 : 8192);
#else
  if (size > 4096) return 0;   // longer inputs only make slower boots
  g_console.load(data, size);
#if defined(FUZZ_MENU)
  g_console.prefix("m\r");
#elif defined(FUZZ_YMODEM)
  g_console.prefix("yr\r");
#endif
  sim::board_open(cfg, &g_console);
#endif
  try {
    i2c0_initFlg = 0;
    firmware_main();
  } catch (const sim::BootEnded&) {
  }
  sim::board_close();
  return 0;
}

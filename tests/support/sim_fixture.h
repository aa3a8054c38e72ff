// In-process test fixture on the simulated board.
//
// Each test gets a fresh board directory (eeprom.bin erased, fram.bin zeros, hib.bin at the new
// board clock) and an open board whose console is a scripted line:
//
//   #include "sim_fixture.h"
//   using MyTest = simtest::SimFixture;
//   TEST_F(MyTest, MenuAnswers) {
//     console.send("1\r");                        // bytes on the line from the current time
//     console.send_at(2.5, "x");                  // bytes from virtual second 2.5
//     console.reply_on("Enter Selection", "9\r"); // type once that text has been printed
//     sim::BootEnd how = run_boot([] { my_firmware_function(); });  // until the boot ends
//     EXPECT_EQ(how, sim::kBootHibernated);
//     EXPECT_NE(output().find("Sleeping"), std::string::npos);
//     next_boot(simtest::Wake::Clock);            // saved state, RTC at the match, new boot
//   }
//
// - Virtual time starts at 0 at each boot. run_boot() ends a boot that runs longer than its
//   limit (default 1 virtual hour) with sim::kBootTimeLimit, so a test never hangs on a wait.
// - Firmware statics are NOT reset between in-process boots (the program forks a fresh process
//   per boot; use the scenario tests when that matters).
// - To change the board before it starts, override configure(); to restart with a different
//   configuration, call reopen(cfg). Fault injection after start: sim::set_eeprom_fails(),
//   sim::set_i2c_present(), sim::set_card_present(), sim::set_hibernate_fails().
// - Including this header links the firmware's start-up unit, so interrupts reach the firmware's
//   handlers (g_pfnVectors); single handlers can be replaced with sim::set_handler(INT_UART0, fn).
// - Set SIM_KEEP_BOARD=1 in the environment to keep the board directories for inspection.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim.h"

int firmware_main(void);

namespace simtest {

// A console line driven by the test: timed bytes in, everything the board prints out.
class ScriptedConsole : public sim::ConsoleLine {
 public:
  // Queue bytes to arrive from the current virtual time (after bytes already queued).
  void send(std::string_view bytes);
  // Queue bytes to arrive from virtual second `t` (never before bytes already queued).
  void send_at(double t, std::string_view bytes);
  // Once the board has printed `needle` (counted from this call), queue `bytes` `delay` s later.
  // Triggers fire in order of registration, each once.
  void reply_on(std::string needle, std::string bytes, double delay = 0.01);
  const std::string& output() const { return out_; }
  void clear_output() { out_.clear(); scan_from_ = 0; }
  size_t pending() const { return q_.size(); }
  void reset();   // drop queued bytes, triggers and output

  int poll_rx(double now) override;
  double next_rx_time(double now) override;
  void tx(uint8_t b, double now) override;

 private:
  struct Timed { double t; uint8_t b; };
  struct Trigger { std::string needle, bytes; double delay; size_t from; };
  std::deque<Timed> q_;
  std::deque<Trigger> triggers_;
  std::string out_;
  size_t scan_from_ = 0;
  double last_t_ = 0.0;
};

enum class Wake {
  Clock,   // RTC advanced to the match value, raw status gets the match bit
  Key,     // raw status gets the pin-wake bit, the RTC advanced by `seconds`
  Reset,     // nothing added (as after SysCtlReset); note the raw status usually still holds
             // HIBERNATE_INT_WR_COMPLETE from the last hibernation-register write
  ResetPin,  // the reset pin pressed: HIBERNATE_INT_RESET_WAKE added
};

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adjust the configuration of the first boot (dir is already set).
  virtual void configure(sim::BoardConfig& cfg) {}

  // Run `fn` as firmware code until the boot ends; returns how (kBootReturned when fn returns).
  sim::BootEnd run_boot(const std::function<void()>& fn, double limit_seconds = 3600.0);
  sim::BootEnd run_main(double limit_seconds = 3600.0) {
    return run_boot([] { firmware_main(); }, limit_seconds);
  }
  // Close the board (state saved), apply the wake, open it again with the same configuration.
  // The console is reset (queued bytes, triggers and output dropped).
  void next_boot(Wake wake, uint32_t seconds = 1);
  void reopen(const sim::BoardConfig& cfg);   // close, then open with cfg (dir forced)
  void run_for(double seconds) { sim::run_for(seconds); }

  const std::string& output() const { return console.output(); }
  double seconds() const { return sim::now_seconds(); }
  const uint8_t* eeprom() const { return sim::eeprom_bytes(); }
  const uint8_t* fram() const { return sim::fram_bytes(); }
  const sim::HibernationState& hib() const { return sim::hibernation(); }
  template <class T> T eeprom_as(uint32_t addr) const { T v; std::memcpy(&v, eeprom() + addr, sizeof v); return v; }
  template <class T> T fram_as(uint32_t addr) const { T v; std::memcpy(&v, fram() + addr, sizeof v); return v; }
  // Write records before a boot (e.g. a stored settings record).
  void put_eeprom(uint32_t addr, const void* p, size_t n) { std::memcpy(sim::eeprom_bytes() + addr, p, n); }
  void put_fram(uint32_t addr, const void* p, size_t n) { std::memcpy(sim::fram_bytes() + addr, p, n); }

  std::string dir;            // this test's board directory
  sim::BoardConfig cfg;       // configuration of the current boot
  ScriptedConsole console;
};

}  // namespace simtest

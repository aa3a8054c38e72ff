// Checks of a pin map by the pin state it leaves in the simulated board's GPIO model.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driverlib.h"
#include "board_setup.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace pincheck {

// What one pin is set up to do.
enum class Is { kOutHigh, kOutLow, kOut, kIn, kInPullUp };
struct Gpio {
  uint32_t port;
  int pin;
  Is is;
};
// An alternate function by its pin-configure code; `open_drain` for I2C data lines.
struct Alt {
  uint32_t code;
  bool open_drain = false;
  uint8_t drive_ma = 2;
};

inline std::string name(uint32_t port, int pin) {
  const int i = sim::gpio_port_index_of(port);
  return std::string("P") + "ABCDEFGHJKLMNPQ"[i < 0 ? 0 : i] + std::to_string(pin);
}

inline void expect_gpio(const Gpio& g) {
  const sim::PinState s = sim::gpio_pin_state(g.port, g.pin);
  const std::string n = name(g.port, g.pin);
  EXPECT_TRUE(s.exists && s.clocked && s.digital) << n;
  EXPECT_FALSE(s.alternate) << n;
  const bool out = g.is == Is::kOutHigh || g.is == Is::kOutLow || g.is == Is::kOut;
  EXPECT_EQ(s.output, out) << n;
  if (g.is == Is::kOutHigh) EXPECT_TRUE(s.level) << n;
  if (g.is == Is::kOutLow) EXPECT_FALSE(s.level) << n;
  EXPECT_EQ(s.pull_up, g.is == Is::kInPullUp) << n;
}

inline void expect_alt(const Alt& a) {
  const int index = int(a.code >> 16);
  const int pin = int((a.code >> 8) & 0xFF) / 4;
  const uint32_t port = sim::gpio_port_base(index);
  const sim::PinState s = sim::gpio_pin_state(port, pin);
  const std::string n = name(port, pin);
  EXPECT_TRUE(s.exists && s.clocked && s.digital && s.alternate) << n;
  EXPECT_EQ(s.function, a.code & 0xF) << n;
  EXPECT_EQ(s.open_drain, a.open_drain) << n;
  EXPECT_EQ(s.drive_ma, a.drive_ma) << n;
}

// After a map: UART0 at 115200 baud whatever the stored rate, and typed bytes echoed.
class PinMapBoard : public simtest::SimFixture {
 protected:
  virtual sim::Package package() const = 0;
  void configure(sim::BoardConfig& c) override { c.package = package(); }

  void run_map_and_type() {
    sys_data.baud_rate = 9600;
    console.send_at(0.05, "ab1");
    ASSERT_EQ(run_boot([] {
                SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
                IntMasterEnable();
                init_pin_map();
                while (UARTRxBytesAvail() < 3 && sim::now_seconds() < 1.0) SysCtlDelay(1000);
                simtest::drain_console();
              }),
              sim::kBootReturned);
  }
};

}  // namespace pincheck

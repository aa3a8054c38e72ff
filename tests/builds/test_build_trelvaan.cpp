// The Trelvaan build: its console poll looks at the receive ring and does not pet the watchdog.
#include <gtest/gtest.h>

#include "board_setup.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/i2c0.h"
#include "sampling/spectrometer.h"

namespace {

class Trelvaan : public simtest::BroughtUpBoard {};

TEST_F(Trelvaan, ConsolePollDoesNotFeedTheWatchdog) {
  uint32_t pulses_rdy = 0, pulses_avail = 0;
  int ready_before = -1, ready_after = -1;
  console.send_at(0.5, "k");
  run([&] {
    const uint32_t start = sim::watchdog_pulses();
    for (int i = 0; i < 10; ++i) ready_before = UARTrdy();
    pulses_rdy = sim::watchdog_pulses() - start;
    for (int i = 0; i < 10; ++i) UARTRxBytesAvail();
    pulses_avail = sim::watchdog_pulses() - start - pulses_rdy;
    while (UARTRxRingCount() == 0) CPUPoll();
    ready_after = UARTrdy();
  });
  EXPECT_EQ(pulses_rdy, 0u);
  EXPECT_EQ(pulses_avail, 10u) << "UARTRxBytesAvail still feeds it";
  EXPECT_EQ(ready_before, 0);
  EXPECT_EQ(ready_after, 1);
}

// The transceiver is never switched, and the nitrate record reaches the console only when
// debugging, whatever the caller asks.
TEST_F(Trelvaan, SpectrometerForms) {
  uint8_t shadow = 0xFF;
  run([&] {
    pcal6416_init();
    pcal6416_shadow_port0 = 0;
    qem_enable_rs232_xcvr(1);
    shadow = pcal6416_shadow_port0;
  });
  EXPECT_EQ(shadow & kPcalSpecRs232En, 0);
  qemDbgFlg = 0;
  EXPECT_FALSE(orvo_record_on_console(1));
  qemDbgFlg = 1;
  EXPECT_TRUE(orvo_record_on_console(0));
  qemDbgFlg = 0;
}

}  // namespace

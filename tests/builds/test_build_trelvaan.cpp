// The Trelvaan build: its console poll looks at the receive ring and does not pet the watchdog.
#include <gtest/gtest.h>

#include "board_setup.h"
#include "board/console_io/uartstdio.h"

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

}  // namespace

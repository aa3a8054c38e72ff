// The sensorctl-sim program with the board's firmware: start-up as the firmware must
// behave on a new board, the main menu's sleep key and the idle time-out of command mode.
#include <gtest/gtest.h>

#include <string>

#include "shell.h"
#include "sim_runner.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;

uint32_t hib_clock(const SimBoard& b) {
  const std::string hib = b.read_file("hib.bin");
  const size_t at = hib.find("rtc_seconds=");
  return at == std::string::npos ? 0 : uint32_t(std::stoul(hib.substr(at + 12)));
}

constexpr uint32_t kNewBoardClock = 3913056000u;   // 01/01/24 00:00:00

const char* kFirstBoot =
    "expect FRAM sys_samp.init, Num is not 0x55AA55AA.  Defaults assigned\n"
    "expect APF Set Defaults Into FRAM\n"
    "expect \\r\\n>\n";

}  // namespace

TEST(SimFirmware, NewBoardStartsWithDefaultsAndSleepsWhenIdle) {
  SimBoard board;
  const RunResult r = board.run(kFirstBoot);
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 1u) << r.describe();
  EXPECT_EQ(r.boots()[0], "boot 1\t01/01/24 00:00:00\tcold\thibernate (key only)");
  // Command mode gives up after 100 s without input.
  EXPECT_GE(hib_clock(board), kNewBoardClock + 100);
  EXPECT_LT(hib_clock(board), kNewBoardClock + 130);
  EXPECT_EQ(board.read_file("eeprom.bin").size(), 2048u);
}

TEST(SimFirmware, MainMenuSleepKey) {
  SimBoard board;
  const RunResult r = board.run(std::string(kFirstBoot) +
                                "send m\\r\n"
                                "expect 3 -- Sleep\n"
                                "expect Enter Selection: \n"
                                "send 3\\r\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 1u) << r.describe();
  EXPECT_TRUE(has(r.boots()[0], "hibernate (key only)"));
  EXPECT_LT(hib_clock(board), kNewBoardClock + 60);   // asleep well before the idle time-out
}

TEST(SimFirmware, KeyWakesTheBoardAgain) {
  SimBoard board;
  const RunResult r = board.run(std::string(kFirstBoot) +
                                "send m\\r\n"
                                "expect Enter Selection: \n"
                                "send 3\\r\n"
                                "wait 30\n"
                                "send x\n"
                                "expect \\r\\n>\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 2u) << r.describe();
  EXPECT_TRUE(has(r.boots()[1], "\tpin\thibernate (key only)")) << r.boots()[1];
  // The settings stored at the first boot are found at the second.
  EXPECT_EQ(r.console.find("Defaults assigned"), r.console.rfind("Defaults assigned"));
}

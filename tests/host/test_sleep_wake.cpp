// Sleep and wake: the wake-cause decision, the clock start after a cold start, the sleep
// messages, wake sources and clamped wake time, the stores before hibernation, and a
// hibernation request that does not take effect.
#include <string>

#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace {

constexpr uint32_t T0 = 3913056000u + 5000u;   // a clock value on a whole second

// What sleep needs: the console, the tick, the I2C bus for the FRAM and a valid state record.
void board_up(uint32_t baud = 115200) {
  simtest::start_board({.baud = baud});
  i2c0_initFlg = 0;   // the bus is new on every in-process board
  i2c0_init(0);
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCrlf;
  sys_data.output = NORMAL;
  sys_data.test_mode = 0;
  sys_samp.initNum = kSysSampValid;
  SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
  HibernateEnableExpClk(50000000);
  HibernateRTCEnable();
  HibernateRTCSet(T0);
}

using Sleep = simtest::SimFixture;

TEST_F(Sleep, DeployedWakeTimeIsClampedToTwoSecondsOrAnHour) {
  struct Case {
    int64_t ahead;    // wake time relative to now
    uint32_t sleeps;  // seconds until the match
  };
  const Case cases[] = {{2, 2}, {3, 3}, {3600, 3600}, {3601, 2}, {-100, 2}, {0, 2}};
  for (const Case& c : cases) {
    const sim::BootEnd how = run_boot([&] {
      board_up();
      sleep(DEPLOYED, static_cast<uint32_t>(static_cast<int64_t>(T0) + c.ahead));
    });
    EXPECT_EQ(how, sim::kBootHibernated);
    EXPECT_EQ(hib().match0, T0 + c.sleeps) << c.ahead;
    EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC) << c.ahead;
    next_boot(simtest::Wake::Key);
  }
}

TEST_F(Sleep, MessagesAndWakeSources) {
  struct Case {
    deploy_state state;
    uint32_t wake_time;
    output_mode output;
    uint32_t test_mode;
    std::string text;
    uint32_t wake_flags;
  };
  const Case cases[] = {
      {IDLE, 0, NORMAL, 0, "*", HIBERNATE_WAKE_PIN},
      {IDLE, T0 + 60, NORMAL, 0, "*", HIBERNATE_WAKE_PIN},   // idle ignores a wake time
      {IDLE, 0, VERBOSE, 0, "\r\n\r\nSleeping...*hit any key to wake\r\n\r\n\r\n", HIBERNATE_WAKE_PIN},
      {DEPLOYED, 0, NORMAL, 0, "\r\n\r\nSleeping in polled mode..\r\n\r\n\r\n", HIBERNATE_WAKE_PIN},
      {DEPLOYED, T0 + 60, NORMAL, 0, "", HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC},
      {DEPLOYED, T0 + 60, VERBOSE, 0, "\r\n\r\nSleeping until 01/01/24 01:24:20",
       HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC},
      {DEPLOYED, T0 + 60, NORMAL, 1, "\r\n\r\nSleeping until 01/01/24 01:24:20",
       HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC},
  };
  for (const Case& c : cases) {
    const sim::BootEnd how = run_boot([&] {
      board_up();
      sys_data.output = c.output;
      sys_data.test_mode = c.test_mode;
      sleep(c.state, c.wake_time);
    });
    EXPECT_EQ(how, sim::kBootHibernated);
    EXPECT_EQ(output(), c.text);
    EXPECT_EQ(hib().wake_flags, c.wake_flags);
    EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr), static_cast<int32_t>(c.state));
    EXPECT_EQ(fram_as<uint32_t>(kFramSysSampAddr + 40), kSysSampValid);
    next_boot(simtest::Wake::Key);
  }
}

TEST_F(Sleep, SlowConsoleCannotLetTheMatchPassBeforeHibernation) {
  const std::string backlog(2000, 'b');   // over 4 s of output at 4800 baud
  const sim::BootEnd how = run_boot([&] {
    board_up(4800);
    UARTwrite(backlog.data(), static_cast<uint32_t>(backlog.size()));
    sleep(DEPLOYED, T0 + 3);
  });
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_TRUE(output() == backlog);         // drained before hibernating
  EXPECT_GE(hib().rtc_seconds, T0 + 4);     // the drain took over four seconds
  EXPECT_GT(hib().match0, hib().rtc_seconds);
  EXPECT_LE(hib().match0, hib().rtc_seconds + 2);
}

TEST_F(Sleep, StoresTheStateRecordsBeforeHibernating) {
  const sim::BootEnd how = run_boot([&] {
    board_up();
    sys_samp.current_sample = 4242;
    sys_samp.nextWakeUp = T0 + 600;
    sleep(DEPLOYED, sys_samp.nextWakeUp);
  });
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr), 1);
  EXPECT_EQ(fram_as<uint32_t>(kFramSysSampAddr + 4), T0 + 600);   // the unclamped schedule
  EXPECT_EQ(fram_as<uint32_t>(kFramSysSampAddr + 12), 4242u);
  EXPECT_EQ(hib().match0, T0 + 600);
}

TEST_F(Sleep, FailedHibernationReportsAndResets) {
  const sim::BootEnd how = run_boot([&] {
    board_up();
    sim::set_hibernate_fails(true);
    sleep(IDLE, 0);
  });
  EXPECT_EQ(how, sim::kBootReset);
  const std::string expected_tail =
      "\r\n\r\n\r\nHibernation error!  Possible cause: remove JP1 on Doln board \r\n\r\n\r\n";
  EXPECT_EQ(output().rfind("*", 0), 0u) << output();
  EXPECT_NE(output().find(expected_tail), std::string::npos) << output();
  EXPECT_NE(output().find("\r\n\r\n\r\nCalling SysCtrlReset...\r\n\r\n\r\n"), std::string::npos) << output();
}

TEST_F(Sleep, SleepDebugSetsTheStateFromTheStatus) {
  struct Case {
    uint32_t status;
    int32_t before, after;
  };
  const Case cases[] = {
      {HIBERNATE_INT_RTC_MATCH_0, IDLE, DEPLOYED},
      {HIBERNATE_INT_PIN_WAKE | HIBERNATE_INT_RTC_MATCH_0, IDLE, IDLE},   // pin wake: unchanged
      {HIBERNATE_INT_PIN_WAKE, DEPLOYED, DEPLOYED},
      {0, DEPLOYED, IDLE},
  };
  for (const Case& c : cases) {
    sim::BoardConfig with_status = cfg;
    with_status.wake_status = c.status;
    reopen(with_status);
    int32_t after = -1;
    uint32_t left = 0xFF;
    run_boot([&] {
      sys_samp.state = c.before;
      sleep_debug();
      after = sys_samp.state;
      left = HibernateIntStatus(false) & (HIBERNATE_INT_PIN_WAKE | HIBERNATE_INT_RTC_MATCH_0);
    });
    EXPECT_EQ(after, c.after) << c.status;
    EXPECT_EQ(left, 0u) << c.status;
  }
}

// ---- Wake cause --------------------------------------------------------------------------------

struct WakeCase {
  const char* name;
  bool active;        // battery domain already running
  uint32_t status;    // raw status at the boot
  int32_t state_before;
  uint32_t cause;
  int32_t state_after;
  bool clock_restarted;
};

class WakeTable : public simtest::SimFixture, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WakeTable, DecidesTheCauseAndStartsTheClockWhenNeeded) {
  const WakeCase& c = GetParam();
  // A first boot sets the domain up (or not) and leaves exactly the case's status for the next.
  run_boot([&] {
    if (c.active) {
      SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
      HibernateEnableExpClk(50000000);
      HibernateRTCEnable();
      HibernateRTCSet(T0);
      HibernateIntEnable(HIBERNATE_INT_PIN_WAKE);
      HibernateIntClear(0xFF);
    }
  });
  sim::BoardConfig with_status = cfg;
  with_status.wake_status = c.status;
  reopen(with_status);

  uint32_t cause = 99;
  int32_t state_after = -1;
  uint32_t rtc_before = 0;
  run_boot([&] {
    sys_samp.state = c.state_before;
    rtc_before = sim::hibernation().rtc_seconds;
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);   // the pin map's clocks: its delays pet the watchdog
    cause = wake_handler();
    state_after = sys_samp.state;
  });
  EXPECT_EQ(cause, c.cause);
  EXPECT_EQ(state_after, c.state_after);
  EXPECT_TRUE(hib().rtc_enabled);
  if (c.clock_restarted) {
    EXPECT_EQ(hib().trim, 0x7FFFu);
    EXPECT_EQ(hib().int_enable & 0x1Du, 0u);      // its interrupts disabled
    EXPECT_GE(hib().rtc_seconds, rtc_before);   // the count is kept
  } else {
    EXPECT_EQ(hib().int_enable, HIBERNATE_INT_PIN_WAKE);   // left as the last boot set it
  }
  // The bits the boot found are cleared (a register write may set write-complete again).
  EXPECT_EQ(hib().raw_status & ~HIBERNATE_INT_WR_COMPLETE & c.status, 0u);
}

constexpr uint32_t PIN = HIBERNATE_INT_PIN_WAKE;
constexpr uint32_t MATCH = HIBERNATE_INT_RTC_MATCH_0;
constexpr uint32_t WRC = HIBERNATE_INT_WR_COMPLETE;

INSTANTIATE_TEST_SUITE_P(
    Status, WakeTable,
    ::testing::Values(
        WakeCase{"PinWake", true, PIN | WRC, DEPLOYED, kWakePin, DEPLOYED, false},
        WakeCase{"PinBeatsClock", true, PIN | MATCH, IDLE, kWakePin, IDLE, false},
        WakeCase{"ClockWake", true, MATCH | WRC, DEPLOYED, kWakeRtc, DEPLOYED, false},
        WakeCase{"SupplyFailure", true, HIBERNATE_INT_VDDFAIL | WRC, DEPLOYED, WAKE_NOTSET, IDLE, true},
        WakeCase{"ResetPin", true, HIBERNATE_INT_RESET_WAKE, DEPLOYED, WAKE_NOTSET, IDLE, true},
        WakeCase{"GpioWake", true, HIBERNATE_INT_GPIO_WAKE | WRC, DEPLOYED, WAKE_NOTSET, IDLE, true},
        // No case without write-complete: enabling the module's clock is itself a register
        // write, which raises write-complete before the status is read.
        // Write-complete alone (a watchdog reset): a deployed board keeps its schedule.
        WakeCase{"WriteCompleteDeployed", true, WRC, DEPLOYED, kWakeRtc, DEPLOYED, true},
        WakeCase{"WriteCompleteIdle", true, WRC, IDLE, WAKE_NOTSET, IDLE, true},
        WakeCase{"FirstPowerUp", false, 0, DEPLOYED, WAKE_NOTSET, DEPLOYED, true}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

}  // namespace

// Whole boots of the firmware on the simulated board: first start, command mode, main menu,
// idle sleep and wakes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driverlib.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

constexpr char kMenuTitle[] = "Main Menu -- Davlo v5.0.3 QAL3 123g revB -- Will sleep in 30 seconds";

using simtest::count_of;

class LifeBoot : public simtest::SimFixture {
 protected:
  // In-process boots keep firmware statics: the bus is brought up again for each boot.
  sim::BootEnd boot() {
    return run_boot([] {
      i2c0_initFlg = 0;
      firmware_main();
    });
  }
};

TEST_F(LifeBoot, FirstBootAssignsDefaultsAndSleepsAfterOneHundredSilentSeconds) {
  const sim::BootEnd how = boot();
  EXPECT_EQ(how, sim::kBootHibernated);
  const std::string& out = output();
  EXPECT_NE(out.find("FRAM sys_samp.init, Num is not 0x55AA55AA.  Defaults assigned"),
            std::string::npos);
  EXPECT_NE(out.find("APF Set Defaults Into FRAM"), std::string::npos);
  EXPECT_NE(out.find("\r\n>"), std::string::npos);
  EXPECT_GT(seconds(), 100.0);
  EXPECT_LT(seconds(), 110.0);
  // Idle: a key is the only wake.
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
  // The float record reached FRAM with its defaults and this start's counters.
  EXPECT_EQ(fram_as<uint16_t>(kFramApfAddr + offsetof(apfGlobals, sys_serial_num)), 777);
  EXPECT_EQ(fram_as<uint8_t>(kFramApfAddr + offsetof(apfGlobals, sys_sensor_type)), 4);
  EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, orvo_spec_period)), 1000u);
  EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, sys_reset_ctr)), 1u);
  EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, sys_sensor_mode)), 1u);
}

TEST_F(LifeBoot, MenuWordOpensTheMainMenuWithTheEepromBanner) {
  console.send_at(1.0, "m\r");
  const sim::BootEnd how = boot();
  EXPECT_EQ(how, sim::kBootHibernated);
  const std::string& out = output();
  const size_t banner = out.find(
      "************* ERROR: EEPROM data check failed (firmware upgrade) ***********************");
  const size_t title = out.find(kMenuTitle);
  ASSERT_NE(banner, std::string::npos);
  ASSERT_NE(title, std::string::npos);
  EXPECT_LT(banner, title);
  EXPECT_NE(out.find("*  Version: "), std::string::npos);
  EXPECT_NE(out.find("1 -- Configure\r\n2 -- Test\r\n3 -- Sleep\r\n4 -- Deploy\r\n5 -- Files\r\n"
                     "6 -- Commandline\r\n7 -- YarlZone\r\nH -- Help\r\nEnter Selection: "),
            std::string::npos);
  // Untouched for 30 s, the idle board sleeps.
  EXPECT_GT(seconds(), 29.0);
  EXPECT_LT(seconds(), 40.0);
}

TEST_F(LifeBoot, MenuKeyThreeSleeps) {
  console.send_at(1.0, "\r\r\r\rx");
  console.reply_on("Enter Selection: ", "3\r");
  const sim::BootEnd how = boot();
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_EQ(count_of(output(), kMenuTitle), 1u);
  EXPECT_LT(seconds(), 5.0);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

TEST_F(LifeBoot, KeyWakeOfAnIdleBoardRunsCommandModeAgain) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  next_boot(simtest::Wake::Key);
  console.send_at(1.0, "m2m\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  const std::string& out = output();
  EXPECT_EQ(out.find("Defaults assigned"), std::string::npos);
  EXPECT_NE(out.find("\r\n>m2m\r\nterm time = 250 msec\r\n>"), std::string::npos) << out;
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
  EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, sys_reset_ctr)), 2u);
}

TEST_F(LifeBoot, EndWordSleepsAtOnce) {
  console.send_at(1.0, "sleep\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  EXPECT_LT(seconds(), 5.0);
}

TEST_F(LifeBoot, ResetWhileDeployedEndsTheDeployment) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  // Mark the stored sampling state deployed, as a deployment start leaves it.
  const int32_t deployed = DEPLOYED;
  put_fram(kFramSysSampAddr + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::ResetPin);
  console.send_at(1.0, "sleep\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr + offsetof(systemSamplingData, state)), IDLE);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

TEST_F(LifeBoot, KeyWakeWhileDeployedStopsOnStop) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  const int32_t deployed = DEPLOYED;
  put_fram(kFramSysSampAddr + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::Key);
  console.send_at(0.5, "stop\r");
  console.send_at(2.0, "sleep\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr + offsetof(systemSamplingData, state)), IDLE);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

TEST_F(LifeBoot, KeyWakeWhileDeployedResumesWithoutACommand) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  const int32_t deployed = DEPLOYED;
  put_fram(kFramSysSampAddr + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::Key);
  EXPECT_EQ(boot(), sim::kBootHibernated);
  // No line within the prompt's 5 s: the deployment goes on and the clock can wake it.
  EXPECT_GT(seconds(), 5.0);
  EXPECT_LT(seconds(), 8.0);
  EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr + offsetof(systemSamplingData, state)),
            DEPLOYED);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC);
}

// A clock wake of a deployed board runs what its execution mode says: the schedule samples and
// sleeps to its next slot; the eddy-covariance mode takes no sample and runs command mode still
// deployed; the fast-sampling loop samples until a key and "stop" ends the deployment.
TEST_F(LifeBoot, ClockWakeWhileDeployedRunsTheExecutionMode) {
  struct Case {
    uint8_t mode;
    bool samples_many;     // more than one sample
    bool samples;          // at least one sample
    bool command_mode;     // the link prompt appears
    int32_t state_after;
    uint32_t wake_flags;
  };
  const Case cases[] = {
      {EXEC_DEPLOY, false, true, false, DEPLOYED, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC},
      {EXEC_EDDY_COVARIANCE, false, false, true, DEPLOYED, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC},
      {EXEC_FASTSAMP, true, true, true, IDLE, HIBERNATE_WAKE_PIN},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(boot(), sim::kBootHibernated);
    // A stored schedule of 600 s in this mode, verbose so the wake prompt shows itself.
    const uint32_t period = 600;
    const uint8_t verbose = VERBOSE;
    put_eeprom(kSysDataEepromAddr + offsetof(systemData, sampling_period), &period, sizeof period);
    put_eeprom(kSysDataEepromAddr + offsetof(systemData, output), &verbose, 1);
    put_eeprom(kSysDataEepromAddr + offsetof(systemData, app_cfg) + APPCFG_EXEC_SWITCHERONI, &c.mode, 1);
    const int32_t deployed = DEPLOYED;
    const uint32_t counter = 0;
    put_fram(kFramSysSampAddr + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
    put_fram(kFramSysSampAddr + offsetof(systemSamplingData, current_sample), &counter, sizeof counter);
    next_boot(simtest::Wake::Clock);
    if (c.mode == EXEC_FASTSAMP) {
      console.send_at(20.0, "x");
      console.reply_on("Enter command (ts, ss, gh, gm, gc, gdata, pumpon, pumpoff, stop): ", "stop\r");
    }
    if (c.command_mode) console.reply_on("\r\n>", "sleep\r", 0.5);
    EXPECT_EQ(boot(), sim::kBootHibernated) << int(c.mode);
    const uint32_t samples = fram_as<uint32_t>(kFramSysSampAddr + offsetof(systemSamplingData, current_sample));
    if (c.samples_many) {
      EXPECT_GT(samples, 1u) << int(c.mode);
    } else {
      EXPECT_EQ(samples, c.samples ? 1u : 0u) << int(c.mode);
    }
    EXPECT_EQ(output().find("\r\n>") != std::string::npos, c.command_mode) << int(c.mode);
    EXPECT_EQ(fram_as<int32_t>(kFramSysSampAddr + offsetof(systemSamplingData, state)), c.state_after)
        << int(c.mode);
    EXPECT_EQ(hib().wake_flags, c.wake_flags) << int(c.mode);
    next_boot(simtest::Wake::Reset);
  }
}

// Command-mode sampling: one timer serves the idle limit and the sample period, so with a
// period below the limit command mode samples every period + 1 clock seconds and never idles out.
TEST_F(LifeBoot, CommandModeSamplingKeepsCommandModeAlive) {
  uint32_t samples_at_end = 0;
  const sim::BootEnd how = run_boot([&] {
    i2c0_initFlg = 0;
    init();
    dev_init_apf_vars();
    wake_handler();
    m2m_statemachine_init();
    databarFlg = 1;
    barfSampleTime = 5;
    const uint32_t first = sys_samp.current_sample;
    // 150 s of silence: longer than the 100 s idle limit.
    console.send_at(seconds() + 150.0, "sleep\r");
    exec_main_loop(kCommandModeIdleS);
    samples_at_end = sys_samp.current_sample - first;
    databarFlg = 0;
  });
  EXPECT_EQ(how, sim::kBootReturned);
  EXPECT_GT(seconds(), 150.0);
  // One sample every 6 s of the clock: about 25 in 150 s.
  EXPECT_GE(samples_at_end, 22u);
  EXPECT_LE(samples_at_end, 26u);
}

}  // namespace

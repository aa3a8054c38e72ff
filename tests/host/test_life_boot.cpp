// Whole boots of the firmware on the simulated board: first start, command mode, main menu,
// idle sleep and wakes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "apf.h"
#include "driverlib.h"
#include "fram.h"
#include "i2c0.h"
#include "sampling.h"
#include "sim_fixture.h"
#include "system.h"

namespace {

constexpr char kMenuTitle[] = "Main Menu -- Davlo v5.0.3 QAL3 123g revB -- Will sleep in 30 seconds";

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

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
  EXPECT_EQ(fram_as<uint16_t>(FRAM_APF_ADDR + offsetof(apfGlobals, sys_serial_num)), 777);
  EXPECT_EQ(fram_as<uint8_t>(FRAM_APF_ADDR + offsetof(apfGlobals, sys_sensor_type)), 4);
  EXPECT_EQ(fram_as<uint32_t>(FRAM_APF_ADDR + offsetof(apfGlobals, orvo_spec_period)), 1000u);
  EXPECT_EQ(fram_as<uint32_t>(FRAM_APF_ADDR + offsetof(apfGlobals, sys_reset_ctr)), 1u);
  EXPECT_EQ(fram_as<uint32_t>(FRAM_APF_ADDR + offsetof(apfGlobals, sys_sensor_mode)), 1u);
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
  EXPECT_EQ(fram_as<uint32_t>(FRAM_APF_ADDR + offsetof(apfGlobals, sys_reset_ctr)), 2u);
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
  put_fram(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::ResetPin);
  console.send_at(1.0, "sleep\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state)), IDLE);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

TEST_F(LifeBoot, KeyWakeWhileDeployedStopsOnStop) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  const int32_t deployed = DEPLOYED;
  put_fram(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::Key);
  console.send_at(0.5, "stop\r");
  console.send_at(2.0, "sleep\r");
  EXPECT_EQ(boot(), sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state)), IDLE);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

TEST_F(LifeBoot, KeyWakeWhileDeployedResumesWithoutACommand) {
  ASSERT_EQ(boot(), sim::kBootHibernated);
  const int32_t deployed = DEPLOYED;
  put_fram(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state), &deployed, sizeof deployed);
  next_boot(simtest::Wake::Key);
  EXPECT_EQ(boot(), sim::kBootHibernated);
  // No line within the prompt's 5 s: the deployment goes on and the clock can wake it.
  EXPECT_GT(seconds(), 5.0);
  EXPECT_LT(seconds(), 8.0);
  EXPECT_EQ(fram_as<int32_t>(FRAM_SYS_SAMP_ADDR + offsetof(systemSamplingData, state)),
            DEPLOYED);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC);
}

}  // namespace

// Deployment schedule: the next-wake-up rule and a deployed wake's sleep.
#include <cstddef>
#include <cstdint>

#include "boardtime.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

uint32_t clock_at(int h, int m, int s) {
  bt_tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return bt_mktime(&tm);
}

// In-process boots keep firmware statics: bring the bus up again for each boot's new models.
void start() {
  i2c0_initFlg = 0;
  init();
  dev_init_apf_vars();   // CR LF line ends, as main sets them
}

class LifeSchedule : public simtest::SimFixture {
 protected:
  // Starts the board, sets the clock and a deployed schedule, then runs `body`.
  sim::BootEnd run_deployed(uint32_t now, uint32_t period, bool aligned, uint32_t pending,
                            const std::function<void()>& body) {
    return run_boot([&] {
      start();
      HibernateRTCSet(now);
      sys_data.sampling_period = period;
      sys_data.sample_aligned = aligned ? 1 : 0;
      sys_data.output = NORMAL;
      sys_data.test_mode = 0;
      sys_samp.state = DEPLOYED;
      sys_samp.nextWakeUp = pending;
      body();
    });
  }
  uint32_t stored_next_wake() const {
    return fram_as<uint32_t>(kFramSysSampAddr + offsetof(systemSamplingData, nextWakeUp));
  }
};

TEST_F(LifeSchedule, AlignedNextSlotIsTheFirstStrictlyAfterTheClock) {
  struct Case {
    uint32_t period;
    uint32_t now, expected;
  };
  const Case cases[] = {
      {900, clock_at(10, 7, 0), clock_at(10, 15, 0)},
      // A sample that ends within its own slot's second moves on to the next slot.
      {900, clock_at(10, 15, 0), clock_at(10, 30, 0)},
      {900, clock_at(10, 14, 59), clock_at(10, 15, 0)},
      {600, clock_at(10, 59, 59), clock_at(11, 0, 0)},
      {3600, clock_at(10, 0, 0), clock_at(11, 0, 0)},
      {300, clock_at(23, 58, 0), clock_at(0, 0, 0) + 86400},
      // A zero period while aligned must not spin: it schedules the next full hour.
      {0, clock_at(10, 20, 0), clock_at(11, 0, 0)},
  };
  run_boot([&] {
    start();
    sys_data.sample_aligned = 1;
    for (const Case& c : cases) {
      HibernateRTCSet(c.now);
      sys_data.sampling_period = c.period;
      sys_samp.nextWakeUp = 12345;
      EXPECT_EQ(compute_nextWakeUp(), c.expected) << "period " << c.period << " now " << c.now;
      EXPECT_EQ(sys_samp.nextWakeUp, c.expected);
    }
  });
}

TEST_F(LifeSchedule, UnalignedScheduleAddsThePeriodToTheScheduledTime) {
  const uint32_t now = clock_at(12, 0, 0);
  uint32_t steps[3] = {};
  run_boot([&] {
    start();
    HibernateRTCSet(now);
    sys_data.sample_aligned = 0;
    sys_data.sampling_period = 600;
    sys_samp.nextWakeUp = now - 1500;   // 25 minutes late
    for (uint32_t& s : steps) s = compute_nextWakeUp();
  });
  // A late schedule keeps its grid: two catch-up slots in the past, then ahead of the clock.
  EXPECT_EQ(steps[0], now - 900);
  EXPECT_EQ(steps[1], now - 300);
  EXPECT_EQ(steps[2], now + 300);
}

TEST_F(LifeSchedule, KeyWakeKeepsAPendingSlotThatIsStillAhead) {
  struct Case {
    bool aligned;
    int32_t pending_ahead;   // pending slot relative to the clock
    int32_t sleep_until;     // expected clock match relative to the clock
  };
  const Case cases[] = {
      {false, 300, 300},
      {false, 3, 3},
      // Due within the shortest sleep: the schedule moves on by one period.
      {false, 2, 602},
      {false, -100, 500},
      {true, 480, 480},   // 10:07:00 with the 10:15:00 slot pending
  };
  const uint32_t now = clock_at(10, 7, 0);
  for (const Case& c : cases) {
    const sim::BootEnd how =
        run_deployed(now, 600, c.aligned, now + c.pending_ahead, [] { deploy(DEPLOYED, 1); });
    EXPECT_EQ(how, sim::kBootHibernated);
    const uint32_t expected = now + c.sleep_until;
    EXPECT_EQ(hib().match0, expected) << "pending " << c.pending_ahead;
    EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC);
    EXPECT_EQ(stored_next_wake(), expected);
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(LifeSchedule, ClockWakeSamplesAndSleepsToTheNextSlot) {
  const uint32_t now = clock_at(10, 15, 0);
  const sim::BootEnd how = run_deployed(now, 900, true, now, [] { deploy(DEPLOYED, 0); });
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_EQ(hib().match0, clock_at(10, 30, 0));
}

// A reset taken as a clock wake (the watchdog, a hibernation that did not take) two seconds
// after a sample: the slot still ahead is kept and nothing is sampled before it.
TEST_F(LifeSchedule, ClockWakeBeforeItsSlotSamplesNothingAndKeepsTheSlot) {
  const struct {
    bool aligned;
    int32_t pending_ahead;
  } cases[] = {{false, 598}, {true, 580}, {false, 3}};   // 10:30:18, 10:30:00, 10:20:23
  const uint32_t now = clock_at(10, 20, 20);
  for (const auto& c : cases) {
    const sim::BootEnd how = run_deployed(now, 600, c.aligned, now + c.pending_ahead, [] {
      sys_samp.current_sample = 7;
      deploy(DEPLOYED, 0);
    });
    EXPECT_EQ(how, sim::kBootHibernated);
    EXPECT_EQ(sys_samp.current_sample, 7u) << "pending " << c.pending_ahead;
    EXPECT_EQ(hib().match0, now + c.pending_ahead) << "pending " << c.pending_ahead;
    EXPECT_EQ(stored_next_wake(), now + c.pending_ahead);
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(LifeSchedule, DeployForAnIdleStateSleepsForAKey) {
  const sim::BootEnd how = run_boot([] {
    start();
    deploy(IDLE, 0);
  });
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_NE(output().find("\r\n\r\nDeploy() Should NOT be IDLE, check arg error\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(hib().wake_flags, HIBERNATE_WAKE_PIN);
}

}  // namespace

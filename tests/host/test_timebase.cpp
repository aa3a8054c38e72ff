// Time base: tick counters, busy delays and their watchdog feeding, calendar time of the clock.
#include "board_setup.h"
#include "boardtime.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/drivers/board_util.h"

namespace {

using TimeBase = simtest::SimFixture;

// 50 MHz as start-up sets it, and the watchdog pet line as an output.
void board_clock() {
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);   // 50 MHz
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_1);   // watchdog pet line
}

void start_tick() {
  simtest::start_board({.console = false});
}

// Polls the 1 ms counter until it reaches `value`.
void wait_tick(uint32_t value) {
  while (Timer_1ms(0) < value) CPUPoll();
}

TEST_F(TimeBase, DelaySecWaitsOneSecondMoreThanAsked) {
  struct Case {
    uint32_t secs;
    double expected;
  };
  for (const Case& c : {Case{0, 1.0}, Case{2, 3.0}}) {
    double t0 = 0, t1 = 0;
    run_boot([&] {
      board_clock();
      t0 = sim::now_seconds();
      delay_sec(c.secs);
      t1 = sim::now_seconds();
    });
    // Each millisecond also holds a watchdog pet of about 10 us.
    EXPECT_GE(t1 - t0, c.expected) << c.secs;
    EXPECT_LT(t1 - t0, c.expected * 1.02) << c.secs;
  }
}

TEST_F(TimeBase, DelayMsecPetsTheWatchdogEveryMillisecond) {
  uint32_t p0 = 0, p1 = 0, p2 = 0;
  double t0 = 0, t1 = 0, t2 = 0;
  run_boot([&] {
    board_clock();
    p0 = sim::watchdog_pulses();
    t0 = sim::now_seconds();
    delay_msec(0);
    p1 = sim::watchdog_pulses();
    t1 = sim::now_seconds();
    delay_msec(5);
    p2 = sim::watchdog_pulses();
    t2 = sim::now_seconds();
  });
  EXPECT_EQ(p1, p0);   // 0 returns at once without a pet
  EXPECT_LT(t1 - t0, 1e-4);
  EXPECT_EQ(p2 - p1, 5u);
  EXPECT_GE(t2 - t1, 0.005);
  EXPECT_LT(t2 - t1, 0.0051);
}

TEST_F(TimeBase, DelayUsecWaitsThenPetsOnce) {
  uint32_t p0 = 0, p1 = 0;
  double t0 = 0, t1 = 0;
  run_boot([&] {
    board_clock();
    p0 = sim::watchdog_pulses();
    t0 = sim::now_seconds();
    delay_usec(1000);
    t1 = sim::now_seconds();
    p1 = sim::watchdog_pulses();
  });
  EXPECT_EQ(p1 - p0, 1u);
  // 17 counts of 3 cycles a microsecond, then the pet of about 10 us.
  EXPECT_GE(t1 - t0, 0.00102);
  EXPECT_LT(t1 - t0, 0.00105);
}

TEST_F(TimeBase, ZeroingRestartsTheCountersButNotTheUptime) {
  uint32_t zero = 1, after = 0, ten_at_9 = 0, ten_at_10 = 0, up_before = 0, up_after = 0, ten0 = 0;
  run_boot([&] {
    start_tick();
    wait_tick(25);
    up_before = uptime_ms();
    zero = Timer_1ms(1);
    after = Timer_1ms(0);
    ten0 = Timer_10ms(0);
    wait_tick(9);
    ten_at_9 = Timer_10ms(0);
    wait_tick(10);
    ten_at_10 = Timer_10ms(0);
    up_after = uptime_ms();
  });
  EXPECT_EQ(zero, 0u);
  EXPECT_LE(after, 1u);
  EXPECT_EQ(ten_at_9, ten0);        // the 10 ms phase counts from the zeroing
  EXPECT_EQ(ten_at_10, ten0 + 1);
  EXPECT_GE(up_before, 25u);
  EXPECT_GE(up_after, up_before + 10);
}

TEST_F(TimeBase, TenMillisecondCounterZeroes) {
  uint32_t zero = 1, later = 0;
  run_boot([&] {
    start_tick();
    wait_tick(50);
    zero = Timer_10ms(1);
    const uint32_t t = Timer_1ms(0);
    wait_tick(t + 100);
    later = Timer_10ms(0);
  });
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(later, 10u);
}

TEST_F(TimeBase, CalendarTimeOfTheClock) {
  int h = -1, m = -1, s = -1, mday = -1, mon = -1, year = -1;
  run_boot([&] {
    HibernateRTCSet(86400u * 43829u);   // 2020-01-01 00:00:00 on the 1900 scale
    const bt_tm* t = get_RTC_time();
    h = t->tm_hour;
    m = t->tm_min;
    s = t->tm_sec;
    mday = t->tm_mday;
    mon = t->tm_mon;
    year = t->tm_year;
  });
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(mday, 1);
  EXPECT_EQ(mon, 0);
  EXPECT_EQ(year, 120);
  EXPECT_EQ(86400ull * 43829ull, 3786825600ull);
  EXPECT_EQ(bt_epoch_msec(3786825600u), 1577861998000ull);
}

}  // namespace

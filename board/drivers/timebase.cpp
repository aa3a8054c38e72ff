// Time base: the 1 ms SysTick counters, busy delays counted in processor cycles, and the
// calendar time of the hibernation module's clock.
#include "driverlib.h"
#include "board/drivers/board_util.h"

// The card layer's 10 ms service.
void disk_timerproc(void);

namespace {

volatile uint32_t timer_1ms = 0;
volatile uint32_t timer_10ms = 0;
[[maybe_unused]] volatile uint32_t timer_1us = 0;   // reserved
// Free-running milliseconds for the watchdog statistics; the zeroing calls leave it alone.
volatile uint32_t uptime_1ms = 0;

}  // namespace

void SysTickHandler(void) {
  const uint32_t now = timer_1ms + 1;
  timer_1ms = now;
  uptime_1ms = uptime_1ms + 1;
  if (now % 10 == 0) {
    disk_timerproc();
    timer_10ms = timer_10ms + 1;
  }
}

uint32_t Timer_1ms(int reset) {
  if (reset == 1) {
    timer_1ms = 0;
    return 0;
  }
  return timer_1ms;
}

uint32_t Timer_10ms(int reset) {
  if (reset == 1) {
    timer_10ms = 0;
    return 0;
  }
  return timer_10ms;
}

uint32_t uptime_ms(void) { return uptime_1ms; }

void delay_usec(uint32_t usec) {
  // Split so the cycle count cannot overflow for long waits.
  constexpr uint32_t kChunk = 1000000;
  while (usec > kChunk) {
    SysCtlDelay(kSysctlDelay1us * kChunk);
    usec -= kChunk;
  }
  SysCtlDelay(kSysctlDelay1us * usec);
  wdog_pet();
}

void delay_msec(uint32_t msec) {
  for (uint32_t i = 0; i < msec; ++i) {
    wdog_pet();
    SysCtlDelay(kSysctlDelay1ms);
  }
}

void delay_sec(uint32_t secs) {
  // secs + 1 seconds; counted in 64 bits so the largest argument still ends.
  const uint64_t count = static_cast<uint64_t>(secs) + 1;
  for (uint64_t i = 0; i < count; ++i) delay_msec(1000);
}

bt_tm* get_RTC_time(void) { return bt_localtime(HibernateRTCGet()); }

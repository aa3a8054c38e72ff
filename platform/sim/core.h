// Internals of the simulated board shared by the peripheral models: the event schedule, the
// interrupt controller and the board's model state. Not for firmware or tests (use sim.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mapped_file.h"
#include "sim.h"

namespace sim::detail {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kCallCost = 8;       // a register write or configuration call
constexpr uint32_t kPollCost = 16;      // a status read that finds something ready
constexpr uint64_t kIdleStep = kCpuHz / 1000;   // longest jump of a waiting poll
constexpr uint64_t kHandlerStall = 10 * kCpuHz; // a handler running this long is stuck

// Model events: one slot each; a slot holds the next time it fires or kNever.
enum Ev : int {
  EV_SYSTICK = 0,
  EV_UART_RX0 = 1,              // next byte on the line (8 slots)
  EV_UART_TX0 = EV_UART_RX0 + 8,  // end of the character in the shift register
  EV_UART_RT0 = EV_UART_TX0 + 8,  // receive time-out
  EV_I2C = EV_UART_RT0 + 8,
  EV_ADC = EV_I2C + 1,          // (SSI frames need no events: ssi_adc.cpp)
  EV_HIB = EV_ADC + 1,
  EV_PACE = EV_HIB + 1,
  EV_LIMIT = EV_PACE + 1,
  EV_TIMER0 = EV_LIMIT + 1,     // model timers (8 slots)
  EV_COUNT = EV_TIMER0 + 8,
};

struct Sched {
  uint64_t now = 0;
  uint64_t next = kNever;   // min over t[] unless dirty
  bool dirty = false;
  uint64_t live = 0;        // bit per slot not at kNever: a scan looks at these only
  uint64_t t[EV_COUNT];
  uint64_t events = 0;
};
static_assert(EV_COUNT <= 64, "one bit per event slot");
extern Sched g_sched;

struct Nvic {
  uint64_t en[3] = {0, 0, 0};
  uint64_t pend[3] = {0, 0, 0};
  uint64_t line[3] = {0, 0, 0};    // level of peripheral lines (re-pend at handler exit)
  uint8_t prio[155] = {};
  bool masked = false;
  bool in_handler = false;
  uint64_t handler_start = 0;
  Vector handlers[155] = {};
};
extern Nvic g_nvic;

inline bool deliverable() {
  const Nvic& n = g_nvic;
  return !n.masked && !n.in_handler &&
         ((n.en[0] & n.pend[0]) | (n.en[1] & n.pend[1]) | (n.en[2] & n.pend[2])) != 0;
}
inline void set_pending(int n) { g_nvic.pend[n >> 6] |= 1ull << (n & 63); }
inline void clear_pending(int n) { g_nvic.pend[n >> 6] &= ~(1ull << (n & 63)); }
// A peripheral's interrupt line: high pends the interrupt (and again at handler exit).
inline void irq_line(int n, bool level) {
  uint64_t bit = 1ull << (n & 63);
  if (level) {
    g_nvic.line[n >> 6] |= bit;
    g_nvic.pend[n >> 6] |= bit;
  } else {
    g_nvic.line[n >> 6] &= ~bit;
  }
}

uint64_t rescan();
inline uint64_t next_event() { return g_sched.dirty ? rescan() : g_sched.next; }
inline void schedule_ev(int ev, uint64_t t) {
  uint64_t old = g_sched.t[ev];
  g_sched.t[ev] = t;
  if (t != kNever) g_sched.live |= 1ull << ev;
  else g_sched.live &= ~(1ull << ev);
  if (t < g_sched.next) g_sched.next = t;
  else if (old == g_sched.next) g_sched.dirty = true;
}
inline void unschedule_ev(int ev) { schedule_ev(ev, kNever); }

void advance_to(uint64_t target);   // run events up to target, delivering interrupts
void deliver();                     // take pending interrupts now
void wait_step();                   // a poll that found nothing ready

// A call that costs `c` cycles.
inline void tick(uint32_t c = kCallCost) {
  uint64_t t = g_sched.now + c;
  if (t < next_event() && !deliverable()) g_sched.now = t;
  else advance_to(t);
}

// Repeated reads of a value (GPIO input, RTC): the second identical read in a row waits.
struct ValuePoll {
  uint32_t key = 0;
  uint32_t value = 0;
};
extern ValuePoll g_vpoll;
inline void value_poll(uint32_t key, uint32_t value) {
  if (key == g_vpoll.key && value == g_vpoll.value && !g_nvic.in_handler) {
    wait_step();
  } else {
    g_vpoll.key = key;
    g_vpoll.value = value;
    tick(kPollCost);
  }
}

inline double secs(uint64_t cycles) { return double(cycles) / double(kCpuHz); }
using sim::cycles_at;

// Model hooks implemented by the peripheral files.
// SysTick's ticks from now (a tick due now) on, up to `target` and while no other event falls
// due first: one event however many ticks, each delivered to its handler at its own cycle.
// Returns `target` moved on by the time the handlers took.
uint64_t fire_systick_run(uint64_t target);
void fire_uart_rx(int u);
void fire_uart_tx(int u);
void fire_uart_rt(int u);
void fire_i2c();
void fire_adc();
void fire_hib();
void fire_timer(int slot);

// Persistence of the models (each model's reset and close: model_life.h).
void persist_hib();             // save hib.bin now
bool boot_end_saved();          // end_boot already saved the battery domain this boot
void reset_timers();

// Shared model facts.
uint32_t sysclk();              // current system clock, Hz
void sysclk_changed();          // SysTick and bus timings follow the clock
int gpio_port_index(uint32_t base);   // 0..14 for a port the package has, or -1
[[noreturn]] void bus_fault();  // access to a missing peripheral
void ssi_cs_changed(uint32_t port_base, uint8_t changed, uint8_t levels);
void register_ssi_cs(uint32_t port_base, uint8_t pin);
using sim::pin_is_alternate;


}  // namespace sim::detail

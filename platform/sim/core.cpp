// Virtual time, the event schedule, interrupt delivery, pacing and the board's life cycle.
#include "core.h"
#include "power_cut.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "hw_ints.h"
#include "model_life.h"

// The firmware's vector table, taken when the firmware's start-up unit is linked.
extern "C" __attribute__((weak)) void (*const g_pfnVectors[155])(void);

namespace sim::detail {

Sched g_sched;
Nvic g_nvic;
ValuePoll g_vpoll;

namespace {

struct Life {
  bool open = false;
  bool ended = false;   // end_boot already saved the battery domain
  BoardConfig cfg;
  const Vector* table = nullptr;   // set_vector_table
  std::function<void(BootEnd)> end_handler;
  // Pacing.
  double pace = 0.0;
  timespec wall_start{};
  // Model timers.
  Timer* timers[8] = {};
};
// The vector table and the end handler are not reset by board_open or board_close, so they can be
// set before a board opens and stay in force for later boots.
Life g_life;

void clear_schedule() {
  for (auto& t : g_sched.t) t = kNever;
  g_sched.next = kNever;
  g_sched.dirty = false;
  g_sched.live = 0;
  g_sched.now = 0;
  g_sched.events = 0;
}

// Re-arms itself every simulated millisecond and sleeps only when virtual time is ahead of the
// wall clock. At pace 2, simulated second 1.0 is due after 0.5 s of wall time; if only 0.3 s have
// passed, it sleeps 0.2 s. When behind, it does not sleep, so the simulation can catch up.
void fire_pace() {
  uint64_t period = kCpuHz / 1000;
  schedule_ev(EV_PACE, g_sched.now + period);
  if (g_life.pace <= 0) return;
  double due = secs(g_sched.now) / g_life.pace;
  timespec w;
  clock_gettime(CLOCK_MONOTONIC, &w);
  double wall = double(w.tv_sec - g_life.wall_start.tv_sec) + 1e-9 * double(w.tv_nsec - g_life.wall_start.tv_nsec);
  if (due > wall) {
    double d = due - wall;
    timespec s{time_t(d), long((d - double(time_t(d))) * 1e9)};
    nanosleep(&s, nullptr);
  }
}

// The tests follow slot order, each relying on the earlier ones to take the lower slots: slot 10
// is past EV_UART_TX0 (9) and becomes fire_uart_tx(1). EV_SYSTICK must not come here; advance_to
// handles it.
void fire(int ev) {
  ++g_sched.events;
  if (ev < EV_UART_TX0) fire_uart_rx(ev - EV_UART_RX0);
  else if (ev < EV_UART_RT0) fire_uart_tx(ev - EV_UART_TX0);
  else if (ev < EV_I2C) fire_uart_rt(ev - EV_UART_RT0);
  else if (ev == EV_I2C) fire_i2c();
  else if (ev == EV_ADC) fire_adc();
  else if (ev == EV_HIB) fire_hib();
  else if (ev == EV_PACE) fire_pace();
  else if (ev == EV_LIMIT) end_boot(kBootTimeLimit);
  else fire_timer(ev - EV_TIMER0);
}

// Clears in_handler even when a handler ends the boot by throwing.
struct HandlerScope {
  HandlerScope() { g_nvic.in_handler = true; g_nvic.handler_start = g_sched.now; }
  ~HandlerScope() { g_nvic.in_handler = false; }
};

}  // namespace

uint64_t rescan() {
  uint64_t m = kNever;
  // Dropping the lowest set bit each pass visits live slots only; with none live the result stays
  // kNever.
  for (uint64_t bits = g_sched.live; bits; bits &= bits - 1) m = std::min(m, g_sched.t[__builtin_ctzll(bits)]);
  g_sched.next = m;
  g_sched.dirty = false;
  return m;
}

// Events due exactly at target still run. Handlers re-enter this function through tick, so the
// clock is only ever moved forward here.
void advance_to(uint64_t target) {
  for (;;) {
    uint64_t t = next_event();
    if (t > target) break;
    int ev = 0;
    for (uint64_t bits = g_sched.live;; bits &= bits - 1) {   // lowest slot first: deterministic order
      ev = __builtin_ctzll(bits);
      if (g_sched.t[ev] == t) break;
    }
    if (t > g_sched.now) g_sched.now = t;
    // SysTick's slot is not emptied here because fire_systick_run re-arms or removes it itself.
    if (ev == EV_SYSTICK) {
      target = fire_systick_run(target);
      continue;
    }
    // The slot is emptied before firing so that the model can re-arm the same event; emptying it
    // afterwards would erase the new time. This slot held the minimum, so next is now stale.
    g_sched.t[ev] = kNever;
    g_sched.live &= ~(1ull << ev);
    g_sched.dirty = true;
    fire(ev);
    if (deliverable()) {
      // Time spent in handlers does not count against the caller's delay.
      uint64_t before = g_sched.now;
      deliver();
      // With target 1000 and handlers that take 100 cycles after an event at 400, the loop runs on
      // to 1100.
      target += g_sched.now - before;
    }
  }
  if (target > g_sched.now) g_sched.now = target;
  if (deliverable()) deliver();
}

// The lowest priority number wins, and the strict comparison gives ties to the lower exception
// number. Handlers do not nest: deliverable() is false while one runs, so new interrupts stay
// pending until the next pass chooses again.
void deliver() {
  Nvic& n = g_nvic;
  while (deliverable()) {
    int best = -1;
    for (int w = 0; w < 3; ++w) {
      uint64_t bits = n.en[w] & n.pend[w];
      while (bits) {
        int i = w * 64 + __builtin_ctzll(bits);
        bits &= bits - 1;
        if (best < 0 || n.prio[i] < n.prio[best]) best = i;
      }
    }
    // Cleared before the handler runs, so that a request raised meanwhile is kept and causes
    // another run.
    clear_pending(best);
    Vector h = n.handlers[best];
    {
      HandlerScope scope;
      tick(12);   // exception entry
      // in_handler is already set, so bus_fault skips the hard fault handler and ends the boot at
      // once.
      if (!h) bus_fault();
      h();
      tick(12);   // exception return
    }
    if (n.line[best >> 6] & (1ull << (best & 63))) set_pending(best);
  }
}

void wait_step() {
  if (g_nvic.in_handler) {
    tick(kPollCost);
    if (g_sched.now - g_nvic.handler_start > kHandlerStall) end_boot(kBootFault);
    return;
  }
  uint64_t now = g_sched.now;
  uint64_t target = std::min(next_event(), now + kIdleStep);
  // The next event may be due now; the minimum step makes every empty poll cost time, so a polling
  // loop cannot hold the clock still.
  if (target < now + kPollCost) target = now + kPollCost;
  advance_to(target);
}

// The hard fault handler gets one run, and only for a fault outside a handler. If it returns, the
// boot still ends, since execution cannot resume after the fault.
[[noreturn]] void bus_fault() {
  Vector h = g_nvic.handlers[FAULT_HARD];
  if (h && !g_nvic.in_handler) {
    HandlerScope scope;
    h();
  }
  end_boot(kBootFault);
}

void fire_timer(int slot) {
  Timer* t = g_life.timers[slot];
  // Released before firing, so the timer can schedule itself again from its own callback.
  g_life.timers[slot] = nullptr;
  if (t) t->fire();
}

bool boot_end_saved() { return g_life.ended; }

void reset_timers() {
  for (auto& t : g_life.timers) t = nullptr;
}

}  // namespace sim::detail

namespace sim {
using namespace detail;

void board_open(const BoardConfig& cfg, ConsoleLine* console) {
  board_close();
  g_life.cfg = cfg;
  if (!cfg.dir.empty()) mkdir(cfg.dir.c_str(), 0755);
  clear_schedule();
  // Must come before open_models: the processor model sets the enable bits of the system
  // exceptions there as it opens.
  g_nvic = Nvic{};
  g_vpoll = ValuePoll{};
  reset_timers();
  const Vector* table = g_life.table ? g_life.table : (&g_pfnVectors ? g_pfnVectors : nullptr);
  if (table) {
    // Entry 0 of a Cortex-M table is the initial stack pointer, not a handler.
    for (int i = 1; i < 155; ++i) g_nvic.handlers[i] = table[i];
  }
  for (ModelStage stage : {ModelStage::kPeripherals, ModelStage::kDevices, ModelStage::kSlots})
    open_models(stage, cfg, console);
  g_life.pace = cfg.pace;
  clock_gettime(CLOCK_MONOTONIC, &g_life.wall_start);
  if (cfg.pace > 0) schedule_ev(EV_PACE, kCpuHz / 1000);
  set_time_limit(cfg.time_limit);
  reset_power_cut();
  g_life.open = true;
  g_life.ended = false;
}

// Does nothing when no board is open, so repeated calls are harmless. Stages close in the reverse
// of their opening order.
void board_close() {
  if (!g_life.open) return;
  g_life.open = false;
  for (ModelStage stage : {ModelStage::kSlots, ModelStage::kDevices, ModelStage::kPeripherals})
    close_models(stage);
  reset_timers();
}

bool board_is_open() { return g_life.open; }
const BoardConfig& board_config() { return g_life.cfg; }

void set_boot_end_handler(std::function<void(BootEnd)> handler) { g_life.end_handler = std::move(handler); }

// Never returns: the exception unwinds through any running handler. The battery domain is saved
// first, and the end handler runs before the throw.
void end_boot(BootEnd how) {
  if (g_life.open) {
    persist_hib();
    g_life.ended = true;
  }
  if (g_life.end_handler) g_life.end_handler(how);
  throw BootEnded{how};
}

uint64_t now_cycles() { return g_sched.now; }
double now_seconds() { return secs(g_sched.now); }
void advance_cycles(uint64_t cycles) { advance_to(g_sched.now + cycles); }
void poll() { wait_step(); }
void run_for(double seconds) { advance_to(g_sched.now + uint64_t(seconds * double(kCpuHz))); }
uint64_t events_processed() { return g_sched.events; }

// The limit counts from the opening of the board, not from this call. One already passed is due
// immediately; zero or less removes it.
void set_time_limit(double seconds) {
  if (seconds > 0) schedule_ev(EV_LIMIT, std::max(cycles_at(seconds), g_sched.now));
  else unschedule_ev(EV_LIMIT);
}

void set_vector_table(const Vector* table) { g_life.table = table; }
void set_handler(int exception, Vector fn) {
  if (exception > 0 && exception < 155) g_nvic.handlers[exception] = fn;
}
bool interrupts_masked() { return g_nvic.masked; }
bool in_handler() { return g_nvic.in_handler; }
bool interrupt_enabled(int n) { return n >= 0 && n < 155 && (g_nvic.en[n >> 6] >> (n & 63)) & 1; }
bool interrupt_pending(int n) { return n >= 0 && n < 155 && (g_nvic.pend[n >> 6] >> (n & 63)) & 1; }

// A timer already in the table keeps its slot, so scheduling it again moves it. The search
// therefore goes on past a free slot. The table holds raw pointers: a timer must stay alive until
// it fires or is cancelled.
void schedule(Timer* t, uint64_t at_cycles) {
  int free_slot = -1;
  for (int i = 0; i < 8; ++i) {
    if (g_life.timers[i] == t) { free_slot = i; break; }
    if (!g_life.timers[i] && free_slot < 0) free_slot = i;
  }
  if (free_slot < 0) return;   // all slots busy: a model bug; drop rather than corrupt
  g_life.timers[free_slot] = t;
  schedule_ev(EV_TIMER0 + free_slot, std::max(at_cycles, g_sched.now));
}

void cancel(Timer* t) {
  for (int i = 0; i < 8; ++i) {
    if (g_life.timers[i] == t) {
      g_life.timers[i] = nullptr;
      unschedule_ev(EV_TIMER0 + i);
    }
  }
}

}  // namespace sim

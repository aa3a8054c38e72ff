// System control, SysTick, the interrupt controller calls, the FPU, CPUPoll and the GPIO ports of
// the board's processor package (gpio_package.h).
#include <algorithm>

#include "core.h"
#include "driverlib.h"
#include "gpio_package.h"
#include "model_life.h"

namespace sim::detail {
namespace {

struct SysCtl {
  uint32_t hz = 16'000'000;
  uint64_t enabled[64] = {};      // peripheral clock gates, by (register offset << 5 | bit)
};
SysCtl g_sysctl;

struct SysTickModel {
  bool enabled = false;
  bool tickint = false;
  uint32_t period = 1 << 24;   // counts (reload + 1)
  uint64_t units = 0;          // period in 50 MHz cycles at the current clock
  uint64_t phase = 0;          // cycle of the last reload
  uint32_t frozen = 0;         // current value while disabled
};
SysTickModel g_st;

struct Port {
  uint8_t data = 0, dir = 0, afsel = 0, den = 0, pur = 0, pdr = 0, odr = 0, cr = 0xFF;
  uint8_t dr8 = 0, dr4 = 0;   // 8 mA and 4 mA drive selects (2 mA otherwise)
  uint8_t pctl[8] = {};       // port-control function of each pin
  uint8_t ext_level = 0, ext_driven = 0;
  uint8_t level = 0;       // effective pin levels
  uint8_t watch = 0;       // pins with watchers
  uint8_t exists = 0;      // pins the package brings out
};
Port g_ports[sim::kGpioPorts];
const sim::PackageInfo* g_package = nullptr;
uint32_t g_wdog_pulses = 0;

struct Watch {
  int port;
  uint8_t mask;
  GpioWatcher* w;
};
std::vector<Watch> g_watches;
uint8_t g_ssi_cs_mask[sim::kGpioPorts] = {};

uint64_t systick_units() { return std::max<uint64_t>(1, uint64_t(g_st.period) * kCpuHz / sysclk()); }

void systick_restart() {
  g_st.units = systick_units();
  g_st.phase = g_sched.now;
  if (g_st.enabled) schedule_ev(EV_SYSTICK, g_sched.now + g_st.units);
  else unschedule_ev(EV_SYSTICK);
}

uint8_t compute_level(const Port& p) {
  uint8_t driven = p.den & static_cast<uint8_t>(~p.afsel) & p.dir;
  uint8_t in = (p.ext_level & p.ext_driven) | (p.pur & static_cast<uint8_t>(~p.ext_driven));
  return static_cast<uint8_t>((p.data & driven) | (in & static_cast<uint8_t>(~driven)));
}

void update_port(int i) {
  Port& p = g_ports[i];
  uint8_t old = p.level;
  p.level = compute_level(p);
  uint8_t changed = old ^ p.level;
  if (!changed) return;
  if (i == 5 && (changed & GPIO_PIN_1) && (p.level & GPIO_PIN_1)) ++g_wdog_pulses;
  if (changed & g_ssi_cs_mask[i]) ssi_cs_changed(sim::gpio_port_base(i), changed, p.level);
  if (changed & p.watch) {
    for (const Watch& w : g_watches)
      if (w.port == i && (w.mask & changed)) w.w->pins_changed(sim::gpio_port_base(i), changed & w.mask, p.level);
  }
}

bool port_clocked(int i) {
  const int b = 0x08 * 32 + i;   // SYSCTL_PERIPH_GPIOA + i
  return (g_sysctl.enabled[b >> 6] >> (b & 63)) & 1;
}

// A port the package lacks, or one whose clock is off, is a bus fault as on the chip.
Port& port(uint32_t base, int* idx = nullptr) {
  int i = gpio_port_index(base);
  if (i < 0 || !port_clocked(i)) bus_fault();
  if (idx) *idx = i;
  return g_ports[i];
}

// Writes to the protected registers touch only committed pins the package has.
void set_bits(uint8_t& reg, uint8_t pins, bool on, uint8_t cr) {
  pins &= cr;
  reg = on ? static_cast<uint8_t>(reg | pins) : static_cast<uint8_t>(reg & ~pins);
}

}  // namespace

uint32_t sysclk() { return g_sysctl.hz; }

void sysclk_changed() {
  if (g_st.enabled) systick_restart();
  else g_st.units = systick_units();
}

int gpio_port_index(uint32_t base) {
  const int i = sim::gpio_port_index_of(base);
  return (i >= 0 && g_ports[i].exists) ? i : -1;
}

void register_ssi_cs(uint32_t port_base, uint8_t pin) {
  int i = gpio_port_index(port_base);
  if (i >= 0) g_ssi_cs_mask[i] |= pin;
}

}  // namespace sim::detail

bool sim::pin_is_alternate(uint32_t port_base, uint8_t pin) {
  using namespace sim::detail;
  int i = gpio_port_index(port_base);
  return i >= 0 && (g_ports[i].afsel & pin);
}

namespace sim::detail {

uint64_t fire_systick_run(uint64_t target) {
  ++g_sched.events;
  if (!g_st.enabled) {
    unschedule_ev(EV_SYSTICK);
    return target;
  }
  for (;;) {
    // A tick is due now: reload, and the interrupt if enabled.
    g_st.phase = g_sched.now;
    schedule_ev(EV_SYSTICK, g_sched.now + g_st.units);
    if (g_st.tickint) set_pending(FAULT_SYSTICK);
    if (deliverable()) {
      // Time spent in handlers does not count against the caller's delay.
      const uint64_t before = g_sched.now;
      deliver();
      target += g_sched.now - before;
    }
    // On to the next tick only while it is the next thing to happen (a tick and another event
    // at the same cycle: the tick first, as in the schedule).
    const uint64_t next = next_event();
    if (!g_st.enabled || next > target || g_sched.t[EV_SYSTICK] != next) return target;
    g_sched.now = next;
  }
}

void reset_cpu_models() {
  g_sysctl = SysCtl{};
  g_st = SysTickModel{};
  g_st.units = systick_units();
  g_package = &sim::package_info(board_config().package);
  for (int i = 0; i < sim::kGpioPorts; ++i) {
    g_ports[i] = Port{};
    g_ports[i].exists = g_package->pins[i];
    // Locked pins (PD7 and PF0, or PD7 and PE7 on the TM4C129) come out of reset on their NMI
    // function with the commit bit clear.
    g_ports[i].cr = static_cast<uint8_t>(g_package->pins[i] & ~g_package->locked[i]);
    g_ports[i].afsel = g_package->locked[i];
  }
  // Board lines driven from outside: card detect (PA6), converter data ready (PE1: low, a result
  // is always ready while no converter model drives it).
  g_ports[0].ext_driven = GPIO_PIN_6;
  g_ports[0].ext_level = board_config().card_present ? 0 : GPIO_PIN_6;
  g_ports[4].ext_driven = GPIO_PIN_1;
  g_ports[4].ext_level = 0;
  for (int i = 0; i < sim::kGpioPorts; ++i) g_ports[i].level = compute_level(g_ports[i]);
  g_wdog_pulses = 0;
  g_watches.clear();
  for (auto& m : g_ssi_cs_mask) m = 0;
  g_nvic.en[FAULT_SYSTICK >> 6] |= 1ull << FAULT_SYSTICK;   // system exceptions are always enabled
  g_nvic.en[FAULT_HARD >> 6] |= 1ull << FAULT_HARD;
  g_nvic.en[FAULT_NMI >> 6] |= 1ull << FAULT_NMI;
}

const ModelLife kCpuLife{"cpu", ModelStage::kPeripherals,
                         [](const BoardConfig&, ConsoleLine*) { reset_cpu_models(); }, nullptr};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

// ---- System control ------------------------------------------------------------------------------

void SysCtlClockSet(uint32_t cfg) {
  uint32_t div = (cfg & 0x00400000u) ? ((cfg >> 23) & 0xFu) + 1 : 1;
  uint32_t hz;
  if ((cfg & 0x00003800u) == SYSCTL_USE_OSC) {
    hz = 16'000'000 / div;   // main oscillator (16 MHz crystal) or the 16 MHz internal one
  } else {
    hz = 200'000'000 / div;  // PLL 400 MHz, divided by two
  }
  g_sysctl.hz = hz;
  sysclk_changed();
  tick(200);   // PLL lock
}

uint32_t SysCtlClockGet(void) {
  tick();
  return g_sysctl.hz;
}

void SysCtlDelay(uint32_t n) {
  // Three processor cycles per count at the current clock.
  uint64_t c = uint64_t(n) * 3u * kCpuHz / g_sysctl.hz;
  advance_to(g_sched.now + std::max<uint64_t>(c, 1));
}

static int periph_bit(uint32_t p) { return int(((p >> 8) & 0xFFu) * 32u + (p & 0x1Fu)); }

static bool periph_present(uint32_t p) {
  if (p >= SYSCTL_PERIPH_GPIOA && p <= SYSCTL_PERIPH_GPIOQ) return g_package->pins[p - SYSCTL_PERIPH_GPIOA] != 0;
  switch (p) {
    case SYSCTL_PERIPH_WDOG0: case SYSCTL_PERIPH_HIBERNATE:
    case SYSCTL_PERIPH_UART0: case SYSCTL_PERIPH_UART1: case SYSCTL_PERIPH_UART2:
    case SYSCTL_PERIPH_UART3: case SYSCTL_PERIPH_UART4: case SYSCTL_PERIPH_UART5:
    case SYSCTL_PERIPH_UART6: case SYSCTL_PERIPH_UART7:
    case SYSCTL_PERIPH_SSI0: case SYSCTL_PERIPH_SSI1: case SYSCTL_PERIPH_SSI2: case SYSCTL_PERIPH_SSI3:
    case SYSCTL_PERIPH_I2C0: case SYSCTL_PERIPH_I2C1:
    case SYSCTL_PERIPH_ADC0: case SYSCTL_PERIPH_ADC1: case SYSCTL_PERIPH_EEPROM0:
      return true;
    default:
      return false;
  }
}

void SysCtlPeripheralEnable(uint32_t p) {
  tick();
  int b = periph_bit(p);
  if (periph_present(p) && b < 4096) g_sysctl.enabled[b >> 6] |= 1ull << (b & 63);
}

void SysCtlPeripheralDisable(uint32_t p) {
  tick();
  int b = periph_bit(p);
  if (b < 4096) g_sysctl.enabled[b >> 6] &= ~(1ull << (b & 63));
}

bool SysCtlPeripheralReady(uint32_t p) {
  tick(kPollCost);
  int b = periph_bit(p);
  return b < 4096 && ((g_sysctl.enabled[b >> 6] >> (b & 63)) & 1);
}

bool SysCtlPeripheralPresent(uint32_t p) {
  tick(kPollCost);
  return periph_present(p);
}

void SysCtlReset(void) {
  tick();
  sim::end_boot(sim::kBootReset);
}

// ---- SysTick -------------------------------------------------------------------------------------

void SysTickPeriodSet(uint32_t p) {
  tick();
  g_st.period = std::max<uint32_t>(1, p);
  if (g_st.enabled) systick_restart();
  else g_st.units = systick_units();
}

uint32_t SysTickPeriodGet(void) {
  tick();
  return g_st.period;
}

void SysTickEnable(void) {
  tick();
  if (!g_st.enabled) {
    g_st.enabled = true;
    systick_restart();
  }
}

void SysTickDisable(void) {
  tick();
  if (g_st.enabled) {
    g_st.frozen = SysTickValueGet();
    g_st.enabled = false;
    unschedule_ev(EV_SYSTICK);
  }
}

void SysTickIntEnable(void) {
  tick();
  g_st.tickint = true;
}

void SysTickIntDisable(void) {
  tick();
  g_st.tickint = false;
  clear_pending(FAULT_SYSTICK);
}

uint32_t SysTickValueGet(void) {
  tick(kPollCost);
  if (!g_st.enabled) return g_st.frozen;
  uint64_t elapsed = (g_sched.now - g_st.phase) % g_st.units;
  uint64_t counts = elapsed * g_sysctl.hz / kCpuHz;
  return g_st.period - 1 - uint32_t(std::min<uint64_t>(counts, g_st.period - 1));
}

// ---- Interrupt controller ------------------------------------------------------------------------

bool IntMasterEnable(void) {
  bool was = g_nvic.masked;
  g_nvic.masked = false;
  tick(2);
  return was;
}

bool IntMasterDisable(void) {
  bool was = g_nvic.masked;
  g_nvic.masked = true;
  tick(2);
  return was;
}

void IntEnable(uint32_t n) {
  if (n == FAULT_SYSTICK) g_st.tickint = true;
  else if (n < 155) g_nvic.en[n >> 6] |= 1ull << (n & 63);
  tick();
}

void IntDisable(uint32_t n) {
  if (n == FAULT_SYSTICK) g_st.tickint = false;
  else if (n >= 16 && n < 155) g_nvic.en[n >> 6] &= ~(1ull << (n & 63));
  tick();
}

bool IntIsEnabled(uint32_t n) {
  tick(kPollCost);
  if (n == FAULT_SYSTICK) return g_st.tickint;
  return n < 155 && ((g_nvic.en[n >> 6] >> (n & 63)) & 1);
}

void IntPrioritySet(uint32_t n, uint8_t prio) {
  if (n < 155) g_nvic.prio[n] = prio;
  tick();
}

void FPUEnable(void) { tick(); }
void FPULazyStackingEnable(void) { tick(); }

void CPUPoll(void) { wait_step(); }

// ---- GPIO ----------------------------------------------------------------------------------------

void GPIODirModeSet(uint32_t base, uint8_t pins, uint32_t io) {
  int i;
  Port& p = port(base, &i);
  pins &= p.exists;
  p.dir = (io == GPIO_DIR_MODE_OUT) ? static_cast<uint8_t>(p.dir | pins) : static_cast<uint8_t>(p.dir & ~pins);
  set_bits(p.afsel, pins, io == GPIO_DIR_MODE_HW, p.cr);
  update_port(i);
  tick();
}

void GPIOPadConfigSet(uint32_t base, uint8_t pins, uint32_t strength, uint32_t type) {
  int i;
  Port& p = port(base, &i);
  pins &= p.exists;
  p.dr8 = strength == GPIO_STRENGTH_8MA ? static_cast<uint8_t>(p.dr8 | pins) : static_cast<uint8_t>(p.dr8 & ~pins);
  p.dr4 = strength == GPIO_STRENGTH_4MA ? static_cast<uint8_t>(p.dr4 | pins) : static_cast<uint8_t>(p.dr4 & ~pins);
  set_bits(p.pur, pins, type == GPIO_PIN_TYPE_STD_WPU, p.cr);
  set_bits(p.pdr, pins, type == GPIO_PIN_TYPE_STD_WPD, p.cr);
  p.odr = (type == GPIO_PIN_TYPE_OD) ? static_cast<uint8_t>(p.odr | pins) : static_cast<uint8_t>(p.odr & ~pins);
  set_bits(p.den, pins, type != GPIO_PIN_TYPE_ANALOG, p.cr);
  update_port(i);
  tick();
}

void GPIOPinTypeGPIOOutput(uint32_t base, uint8_t pins) {
  GPIOPadConfigSet(base, pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
  GPIODirModeSet(base, pins, GPIO_DIR_MODE_OUT);
}

void GPIOPinTypeGPIOInput(uint32_t base, uint8_t pins) {
  GPIODirModeSet(base, pins, GPIO_DIR_MODE_IN);
  GPIOPadConfigSet(base, pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

static void pin_type_hw(uint32_t base, uint8_t pins, uint32_t type) {
  GPIODirModeSet(base, pins, GPIO_DIR_MODE_HW);
  GPIOPadConfigSet(base, pins, GPIO_STRENGTH_2MA, type);
}

void GPIOPinTypeUART(uint32_t base, uint8_t pins) { pin_type_hw(base, pins, GPIO_PIN_TYPE_STD); }
void GPIOPinTypeSSI(uint32_t base, uint8_t pins) { pin_type_hw(base, pins, GPIO_PIN_TYPE_STD); }
void GPIOPinTypeI2C(uint32_t base, uint8_t pins) { pin_type_hw(base, pins, GPIO_PIN_TYPE_OD); }
void GPIOPinTypeI2CSCL(uint32_t base, uint8_t pins) { pin_type_hw(base, pins, GPIO_PIN_TYPE_STD); }
void GPIOPinTypeADC(uint32_t base, uint8_t pins) { pin_type_hw(base, pins, GPIO_PIN_TYPE_ANALOG); }

void GPIOPinConfigure(uint32_t cfg) {
  // (port index << 16) | (pin x 4 << 8) | function; the port-control register is protected
  // like the others.
  const int pin = int((cfg >> 8) & 0xFF) / 4;
  Port& p = port(sim::gpio_port_base(int((cfg >> 16) & 0xFF)));
  if (pin < 8 && (p.cr & p.exists & (1u << pin))) p.pctl[pin] = uint8_t(cfg & 0xF);
  tick();
}

int32_t GPIOPinRead(uint32_t base, uint8_t pins) {
  int i;
  Port& p = port(base, &i);
  // Digital inputs read the pin; pins without the digital function read 0.
  int32_t v = p.level & pins & p.den;
  value_poll(0x10000u | uint32_t(i) << 8 | pins, uint32_t(v));
  return v;
}

void GPIOPinWrite(uint32_t base, uint8_t pins, uint8_t val) {
  int i;
  Port& p = port(base, &i);
  // Writes reach the latch of output pins only.
  uint8_t m = pins & p.dir;
  p.data = static_cast<uint8_t>((p.data & ~m) | (val & m));
  if ((g_vpoll.key >> 8) == (0x100u | uint32_t(i))) g_vpoll.key = 0;
  update_port(i);
  tick();
}

void GPIOUnlockPin(uint32_t base, uint8_t pins) {
  // GPIOLOCK takes the key, GPIOCR commits the pins, the lock closes again; committed pins stay
  // configurable until GPIOLockPin.
  Port& p = port(base);
  p.cr |= pins & p.exists;
  tick(3 * kCallCost);
}

void GPIOLockPin(uint32_t base, uint8_t pins) {
  Port& p = port(base);
  p.cr &= static_cast<uint8_t>(~pins);
  tick(3 * kCallCost);
}

// ---- Inspection ----------------------------------------------------------------------------------

namespace sim {

uint8_t gpio_level(uint32_t port_base, uint8_t pin_mask) {
  int i = gpio_port_index(port_base);
  return i < 0 ? 0 : g_ports[i].level & pin_mask;
}

void set_gpio_input(uint32_t port_base, uint8_t pin_mask, bool high) {
  int i = gpio_port_index(port_base);
  if (i < 0) return;
  Port& p = g_ports[i];
  p.ext_driven |= pin_mask;
  p.ext_level = high ? static_cast<uint8_t>(p.ext_level | pin_mask) : static_cast<uint8_t>(p.ext_level & ~pin_mask);
  g_vpoll.key = 0;
  update_port(i);
}

uint32_t watchdog_pulses() { return g_wdog_pulses; }

void set_card_present(bool present) { set_gpio_input(GPIO_PORTA_BASE, GPIO_PIN_6, !present); }

void watch_gpio(uint32_t port_base, uint8_t pin_mask, GpioWatcher* w) {
  int i = gpio_port_index(port_base);
  if (i < 0 || !w) return;
  g_watches.push_back({i, pin_mask, w});
  g_ports[i].watch |= pin_mask;
}

uint32_t sysclk_hz() { return g_sysctl.hz; }

PinState gpio_pin_state(uint32_t port_base, int pin) {
  PinState st{};
  const int i = gpio_port_index_of(port_base);
  if (i < 0 || pin < 0 || pin > 7 || !g_package) return st;
  const Port& p = g_ports[i];
  const uint8_t m = uint8_t(1u << pin);
  st.exists = p.exists & m;
  st.clocked = port_clocked(i);
  st.output = p.dir & m;
  st.alternate = p.afsel & m;
  st.digital = p.den & m;
  st.pull_up = p.pur & m;
  st.open_drain = p.odr & m;
  st.committed = p.cr & m;
  st.function = p.pctl[pin];
  st.drive_ma = (p.dr8 & m) ? 8 : (p.dr4 & m) ? 4 : 2;
  st.level = p.level & m;
  return st;
}

}  // namespace sim

// The peripheral region's dispatch with its clock gates, system control (clock tree, presence,
// reset, gating and ready registers) and GPIO ports A-F on their APB apertures.
#include "peripherals.h"

#include <cstdio>

#include "chip.h"

namespace chip {

// ---- Dispatch -----------------------------------------------------------------------------------

uint64_t Chip::mmio_read(uint32_t addr, unsigned size) {
  // The map has one entry per 4 KB page counted from kPeriphBase. An address below that base would
  // wrap to a huge index, so callers must pass addresses inside the peripheral region.
  Block* b = blocks_[(addr - kPeriphBase) >> 12];
  if (!b) {
    char why[80];
    std::snprintf(why, sizeof why, "read of 0x%08X, where this part has no peripheral", addr);
    bus_fault(addr, false, why);
    return 0;
  }
  if (!clocked(b)) {
    char why[96];
    std::snprintf(why, sizeof why, "read of %s+0x%03X while its clock is off", b->name(), addr & 0xFFFu);
    bus_fault(addr, false, why);
    return 0;
  }
  // Blocks see word-aligned offsets and return whole registers; the requested lane is cut out
  // here. A one-byte read at offset 2 of a register holding 0x00AB0000 shifts right by 16 and
  // masks with 0xFF, giving 0xAB. The word case returns first because its mask would need a shift
  // by 32, which is undefined.
  const uint32_t off = addr & 0xFFFu;
  const uint32_t v = b->read(off & ~3u, size);
  if (size == 4) return v;
  return (v >> ((off & 3u) * 8)) & ((1u << (8 * size)) - 1);
}

void Chip::mmio_write(uint32_t addr, unsigned size, uint64_t value) {
  Block* b = blocks_[(addr - kPeriphBase) >> 12];
  if (!b) {
    char why[80];
    std::snprintf(why, sizeof why, "write to 0x%08X, where this part has no peripheral", addr);
    bus_fault(addr, true, why);
    return;
  }
  if (!clocked(b)) {
    char why[96];
    std::snprintf(why, sizeof why, "write to %s+0x%03X while its clock is off", b->name(), addr & 0xFFFu);
    bus_fault(addr, true, why);
    return;
  }
  // The change is noted before the block acts. Writes that only set pin data are left out, because
  // Port::update notes those itself when someone listens to the pin.
  if (!b->level_write(addr & 0xFFFu)) note_change();
  const uint32_t off = addr & 0xFFFu;
  b->write(off & ~3u, uint32_t(value) << ((off & 3u) * 8), size);
}

// ---- System control ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kRisPllLock = 1u << 6, kRisMoscPup = 1u << 8;
constexpr uint32_t kRccMoscDis = 1u << 0, kRccBypass = 1u << 11, kRccPwrDn = 1u << 13;
constexpr uint32_t kRccUseSysDiv = 1u << 22, kRcc2UseRcc2 = 1u << 31;
// MOSCDIS, OSCSRC, XTAL, BYPASS, bit 12 (reads as one), PWRDN, PWMDIV, USEPWMDIV, USESYSDIV,
// SYSDIV, ACG.
constexpr uint32_t kRccValid = 0x0FDE3FF1u;
constexpr uint64_t kMoscStartTicks = kHz / 1000;    // main oscillator: about 1 ms
constexpr uint64_t kPllLockTicks = kHz / 10000;     // PLL: about 100 us
constexpr uint32_t kPiosc = 16'000'000, kLfiosc = 30'000, kPll = 200'000'000;
constexpr uint32_t kXtalFirst = 0x06;
constexpr uint32_t kXtalHz[] = {4000000,  4096000,  4915200,  5000000,  5120000,  6000000,  6144000,
                                7372800,  8000000,  8192000,  10000000, 12000000, 12288000, 13560000,
                                14318180, 16000000, 16384000, 18000000, 20000000, 24000000, 25000000};

// Peripheral presence by group (offset / 4): what the TM4C123GH6PM has.
constexpr uint32_t kPresent[24] = {
    0x03,  // watchdog timers
    0x3F,  // timers
    0x3F,  // GPIO A-F
    0x01,  // uDMA
    0x00,
    0x01,  // hibernation
    0xFF,  // UART0-7
    0x0F,  // SSI0-3
    0x0F,  // I2C0-3
    0x00,
    0x01,  // USB
    0x00, 0x00,
    0x03,  // CAN
    0x03,  // ADC
    0x01,  // analog comparator
    0x03,  // PWM
    0x03,  // QEI
    0x00, 0x00, 0x00, 0x00,
    0x01,  // EEPROM
    0x3F,  // wide timers
};

// Time-dependent state is not advanced by events: a write stores the tick at which an oscillator
// or the PLL becomes ready, and update() compares those ticks with the current time when a status
// register is read. The gating and reset words act through Chip::clocked, which tests them on
// accesses to gated blocks.
class SysCtl : public Block {
 public:
  SysCtl() : Block("SYSCTL", 0x400FE000u) {}
  uint32_t rcgc[24] = {};
  uint32_t sr[24] = {};

  uint32_t read(uint32_t off, unsigned) override {
    if (off >= 0x300 && off < 0x360) return kPresent[(off - 0x300) / 4];
    if (off >= 0x500 && off < 0x560) return sr[(off - 0x500) / 4];
    if (off >= 0x600 && off < 0x660) return rcgc[(off - 0x600) / 4];
    if (off >= 0x700 && off < 0x760) return scgc[(off - 0x700) / 4];
    if (off >= 0x800 && off < 0x860) return dcgc[(off - 0x800) / 4];
    // A peripheral is ready as soon as it is present, clocked and out of reset, with no delay.
    // With rcgc 0x21 and sr 0x01 in group 2, the result is 0x20.
    if (off >= 0xA00 && off < 0xA60) return rcgc[(off - 0xA00) / 4] & ~sr[(off - 0xA00) / 4] & kPresent[(off - 0xA00) / 4];
    switch (off) {
      case 0x000: return 0x18050102u;   // DID0: TM4C123, revision B2
      case 0x004: return 0x10A1606Eu;   // DID1: TM4C123GH6PM
      case 0x050: update(); return ris;
      case 0x054: return imc;
      case 0x058: update(); return ris & imc;
      case 0x05C: return resc;
      case 0x060: return rcc;
      case 0x070: return rcc2;
      case 0x07C: return mosc_ctl;
      case 0x168: update(); return locked() ? 1u : 0u;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned size) override {
    if (off >= 0x500 && off < 0x560) {
      const uint32_t g = (off - 0x500) / 4;
      reserved_bits(off, v, kPresent[g]);
      // A reset happens on bits going from 0 to 1. With sr at 0x01, writing 0x03 resets the
      // peripheral of bit 1 and not that of bit 0. While a bit stays set, clocked() keeps the
      // block inaccessible.
      const uint32_t entering = v & ~sr[g] & kPresent[g];
      sr[g] = v & kPresent[g];
      if (entering) reset_blocks(g, entering);
      return;
    }
    if (off >= 0x600 && off < 0x660) {
      const uint32_t g = (off - 0x600) / 4;
      reserved_bits(off, v, kPresent[g]);
      rcgc[g] = v & kPresent[g];
      return;
    }
    if (off >= 0x700 && off < 0x760) {
      scgc[(off - 0x700) / 4] = v;
      return;
    }
    if (off >= 0x800 && off < 0x860) {
      dcgc[(off - 0x800) / 4] = v;
      return;
    }
    switch (off) {
      case 0x054: imc = v & 0x3FFu; return;
      case 0x058: update(); ris &= ~v; return;
      case 0x05C: resc = v; return;
      case 0x060: {
        reserved_bits(off, v, kRccValid);
        const uint32_t old = rcc;
        rcc = v & kRccValid;
        if ((old & kRccMoscDis) && !(rcc & kRccMoscDis)) mosc_on_at = g_chip.now() + kMoscStartTicks;
        // A change of PWRDN, XTAL (bits 6-10) or OSCSRC (bits 4-5) drops the lock and starts a new
        // wait. A powered-down PLL gets UINT64_MAX, a tick that is not reached.
        if ((old ^ rcc) & (kRccPwrDn | (0x1Fu << 6) | (3u << 4))) {
          ris &= ~kRisPllLock;
          pll_lock_at = (rcc & kRccPwrDn) ? UINT64_MAX : g_chip.now() + kPllLockTicks;
        }
        // Checked on the clearing edge of BYPASS, after pll_lock_at has been renewed above, so
        // powering up the PLL and leaving bypass in one write is reported too.
        if (!(rcc & kRccBypass) && (old & kRccBypass)) {
          update();
          if (!locked()) g_chip.report("the system clock moves to the PLL before it has locked");
        }
        clock_changed();
        return;
      }
      case 0x070:
        rcc2 = v;
        if (v & kRcc2UseRcc2) g_chip.report("RCC2 takes over the clock tree (USERCC2): not modelled");
        return;
      case 0x07C: mosc_ctl = v; return;
      default: absent(off, true);
    }
  }

  // Peripheral blocks of a group held in reset return to their reset state.
  void reset_blocks(uint32_t group, uint32_t bits);
  std::vector<std::pair<Block*, Resettable*>> resettable;

 private:
  // PWRDN is tested as well as the tick because pll_lock_at starts at 0, which alone would count
  // as locked from the first cycle.
  bool locked() const { return !(rcc & kRccPwrDn) && g_chip.now() >= pll_lock_at; }
  // Latches the flags whose tick has passed. While one is still pending, its deadline goes to
  // note_time_read: the tick at which the answer just read can change.
  void update() {
    if (g_chip.now() >= mosc_on_at && !(rcc & kRccMoscDis)) ris |= kRisMoscPup;
    if (locked()) ris |= kRisPllLock;
    else g_chip.note_time_read(pll_lock_at);
    if (!(ris & kRisMoscPup)) g_chip.note_time_read(mosc_on_at);
  }
  uint32_t osc_hz() const {
    switch ((rcc >> 4) & 3u) {
      case 0: {
        const uint32_t x = (rcc >> 6) & 0x1Fu;
        return x >= kXtalFirst && x - kXtalFirst < sizeof kXtalHz / sizeof kXtalHz[0] ? kXtalHz[x - kXtalFirst] : kPiosc;
      }
      case 1: return kPiosc;
      case 2: return kPiosc / 4;
      default: return kLfiosc;
    }
  }
  // With the PLL in use and SYSDIV at 4, the core gets 200 MHz / 5 = 40 MHz; with BYPASS set, the
  // same divider turns a 16 MHz crystal into 3.2 MHz. set_sysclk is skipped when the result is
  // unchanged.
  void clock_changed() {
    uint32_t hz = (rcc & kRccBypass) ? osc_hz() : kPll;
    if (rcc & kRccUseSysDiv) hz /= ((rcc >> 23) & 0xFu) + 1;
    else if (!(rcc & kRccBypass)) g_chip.report("the PLL drives the core without a system divider");
    if (hz != g_chip.sysclk()) g_chip.set_sysclk(hz);
  }

  uint32_t ris = 0, imc = 0, resc = 0;
  uint32_t rcc = 0x078E3AD1u, rcc2 = 0x07C06810u, mosc_ctl = 0;
  uint64_t mosc_on_at = UINT64_MAX, pll_lock_at = 0;
  uint32_t scgc[24] = {}, dcgc[24] = {};
};

SysCtl g_sysctl;

// Gate offsets are in bytes and groups are word indexes: port F has offset 0x08 and bit 5, so it
// answers to group 2 and bits 0x20.
void SysCtl::reset_blocks(uint32_t group, uint32_t bits) {
  for (auto& [b, r] : resettable)
    if (b->gate_offset() == int(group * 4) && (bits & (1u << b->gate_bit()))) r->reset();
}

// ---- GPIO -------------------------------------------------------------------------------------------

constexpr uint32_t kLockKey = 0x4C4F434Bu;
constexpr uint32_t kPortBase[6] = {0x40004000u, 0x40005000u, 0x40006000u, 0x40007000u, 0x40024000u, 0x40025000u};
const char* const kPortName[6] = {"GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE", "GPIOF"};

struct Watch {
  uint8_t mask;
  sim::GpioWatcher* w;
};

class Port : public Block, public Resettable {
 public:
  explicit Port(int i) : Block(kPortName[i], kPortBase[i], 0x08, i), index(i) { reset(); }
  int index;
  uint8_t data = 0, dir = 0, afsel = 0, den = 0, pur = 0, pdr = 0, odr = 0, amsel = 0, cr = 0xFF;
  uint8_t dr2r = 0xFF, dr4r = 0, dr8r = 0, slr = 0, is = 0, ibe = 0, iev = 0, im = 0;
  uint32_t pctl = 0;
  bool unlocked = false;
  // A bit of ext_level counts only where ext_driven is set; elsewhere the pull-up decides, and a
  // pin without one reads low.
  uint8_t ext_level = 0, ext_driven = 0;
  uint8_t level = 0;
  std::vector<Watch> watches;
  uint8_t cs_pins = 0;

  // Restores registers only: external levels, watchers and chip-select pins describe the board and
  // survive. The closing update() lets listeners see outputs that fall back to inputs.
  void reset() override {
    data = dir = afsel = den = pur = pdr = odr = amsel = 0;
    dr2r = 0xFF;
    dr4r = dr8r = slr = is = ibe = iev = im = 0;
    pctl = 0;
    cr = 0xFF;
    unlocked = false;
    // Pins that come out of reset locked to their special function: the debug port on PC0-3,
    // NMI on PD7 and PF0.
    if (index == 2) {
      cr = 0xF0;
      afsel = den = 0x0F;
      pctl = 0x1111;
      pur = 0x0F;
    } else if (index == 3) {
      cr = 0x7F;
    } else if (index == 5) {
      cr = 0xFE;
    }
    update();
  }

  // A pin takes its data bit when it is digital, not in an alternate function and an output;
  // otherwise it follows the input side. With den 0x0F, afsel 0x01, dir 0x03 and data 0x03, driven
  // is 0x02, so pin 1 is high from data while pin 0 shows its input.
  uint8_t compute() const {
    const uint8_t driven = den & uint8_t(~afsel) & dir;
    const uint8_t in = (ext_level & ext_driven) | (pur & uint8_t(~ext_driven));
    return uint8_t((data & driven) | (in & uint8_t(~driven)));
  }

  void update();

  bool level_write(uint32_t off) const override { return off < 0x400; }

  uint32_t read(uint32_t off, unsigned) override {
    if (off < 0x400) {
      // Address bits 9-2 select the pins: a read at offset 0x038 gives mask 0x0E and returns pins
      // 1-3 alone. Pins with digital enable clear read as zero whatever their level.
      const uint8_t mask = uint8_t(off >> 2);
      return level & mask & den;
    }
    switch (off) {
      case 0x400: return dir;
      case 0x404: return is;
      case 0x408: return ibe;
      case 0x40C: return iev;
      case 0x410: return im;
      case 0x414: return 0;
      case 0x418: return 0;
      case 0x420: return afsel;
      case 0x500: return dr2r;
      case 0x504: return dr4r;
      case 0x508: return dr8r;
      case 0x50C: return odr;
      case 0x510: return pur;
      case 0x514: return pdr;
      case 0x518: return slr;
      case 0x51C: return den;
      case 0x520: return unlocked ? 0u : 1u;
      case 0x524: return cr;
      case 0x528: return amsel;
      case 0x52C: return pctl;
      case 0x530: return 0;
      case 0x534: return 0;
      default: return absent(off, false);
    }
  }

  // Registers guarded by the commit register change only on committed pins.
  void committed(uint8_t& reg, uint32_t off, uint32_t v) {
    const uint8_t nv = uint8_t(v);
    // On port C after reset, cr is 0xF0 and den 0x0F. Writing 0x10 to den would change 0x1F, of
    // which 0x0F is blocked and reported, and den becomes 0x1F: the locked pins keep their bits.
    const uint8_t blocked = uint8_t((reg ^ nv) & ~cr);
    if (blocked)
      g_chip.report("write to %s+0x%03X changes pins 0x%02X that are locked (commit register 0x%02X)", name(), off,
                    blocked, cr);
    reg = uint8_t((reg & ~cr) | (nv & cr));
  }

  void write(uint32_t off, uint32_t v, unsigned size) override {
    if (off < 0x400) {
      const uint8_t mask = uint8_t(off >> 2);
      data = uint8_t((data & ~mask) | (v & mask));
      update();
      return;
    }
    if (off != 0x520 && off != 0x52C) reserved_bits(off, v, 0xFFu);
    switch (off) {
      case 0x400: dir = uint8_t(v); break;
      case 0x404: is = uint8_t(v); break;
      case 0x408: ibe = uint8_t(v); break;
      case 0x40C: iev = uint8_t(v); break;
      case 0x410:
        im = uint8_t(v);
        if (im) g_chip.report("%s pin interrupts are not modelled", name());
        break;
      case 0x41C: break;
      case 0x420: committed(afsel, off, v); break;
      // Each pin has one drive strength, so choosing a pin here removes it from the other two
      // registers. Writing 0x04 to dr8r takes dr2r from 0xFF to 0xFB.
      case 0x500: dr2r = uint8_t(v); dr4r &= uint8_t(~v); dr8r &= uint8_t(~v); break;
      case 0x504: dr4r = uint8_t(v); dr2r &= uint8_t(~v); dr8r &= uint8_t(~v); break;
      case 0x508: dr8r = uint8_t(v); dr2r &= uint8_t(~v); dr4r &= uint8_t(~v); break;
      case 0x50C: odr = uint8_t(v); break;
      case 0x510: committed(pur, off, v); pdr &= uint8_t(~v); break;
      case 0x514: committed(pdr, off, v); pur &= uint8_t(~v); break;
      case 0x518: slr = uint8_t(v); break;
      case 0x51C: committed(den, off, v); break;
      case 0x520: unlocked = v == kLockKey; break;
      case 0x524:
        if (!unlocked) g_chip.report("write to %s commit register while it is locked: ignored", name());
        else cr = uint8_t(v);
        break;
      case 0x528: amsel = uint8_t(v); break;
      case 0x52C: pctl = v; break;
      case 0x530: case 0x534: break;
      default: absent(off, true); return;
    }
    update();
  }
};

Port* g_ports[6];

int port_index(uint32_t base) {
  for (int i = 0; i < 6; ++i)
    if (kPortBase[i] == base) return i;
  return -1;
}

// level is stored before anyone is told, so a listener that asks gpio_level sees the new state.
// Chip selects go first, then watchers in order of registration. A watcher must not add a watch on
// the same port from pins_changed, because growing the vector would invalidate this loop.
void Port::update() {
  const uint8_t old = level;
  level = compute();
  const uint8_t changed = old ^ level;
  if (!changed) return;
  uint8_t heard = cs_pins;
  for (const Watch& w : watches) heard |= w.mask;
  if (changed & heard) g_chip.note_change();
  if (changed & cs_pins) ssi_cs_changed(base(), changed, level);
  for (const Watch& w : watches)
    if (w.mask & changed) w.w->pins_changed(base(), changed & w.mask, level);
}

}  // namespace

void Chip::gpio_levels(uint8_t out[6]) const {
  for (int i = 0; i < 6; ++i) out[i] = g_ports[i] ? g_ports[i]->level : 0;
}

// A negative gate offset marks a block without a gate. Otherwise the clock bit must be set and the
// reset bit clear, so a block held in reset faults like one whose clock is off.
bool Chip::clocked(const Block* b) const {
  if (b->gate_offset() < 0) return true;
  const int g = b->gate_offset() / 4;
  return (g_sysctl.rcgc[g] & ~g_sysctl.sr[g] & (1u << b->gate_bit())) != 0;
}

uint32_t Chip::rcgc(int offset) const { return g_sysctl.rcgc[offset / 4]; }

void add_resettable(Block* b, Resettable* r) { g_sysctl.resettable.emplace_back(b, r); }

void make_sysctl_gpio(Chip& c, const sim::BoardConfig& cfg) {
  c.add_block(&g_sysctl);
  for (int i = 0; i < 6; ++i) {
    g_ports[i] = new Port(i);
    c.add_block(g_ports[i]);
    add_resettable(g_ports[i], g_ports[i]);
  }
  // Lines driven from outside: card detect (PA6, low with a card), converter data ready (PE1,
  // low: a result waits while no converter model drives it).
  g_ports[0]->ext_driven = 0x40;
  g_ports[0]->ext_level = cfg.card_present ? 0 : 0x40;
  g_ports[4]->ext_driven = 0x02;
  g_ports[4]->ext_level = 0;
  // Computes the levels directly instead of through update(), so the board's starting state is not
  // announced as a change.
  for (Port* p : g_ports) p->level = p->compute();
}

// pin is a bit mask, added to those already registered. The ports must exist by now, so
// make_sysctl_gpio comes first. An unknown base is ignored.
void register_ssi_cs(uint32_t port_base, uint8_t pin) {
  const int i = port_index(port_base);
  if (i >= 0) g_ports[i]->cs_pins |= pin;
}

}  // namespace chip

// ---- The board's lines as the device models see them (bus.h) ------------------------------------

namespace sim {

uint8_t gpio_level(uint32_t port_base, uint8_t pin_mask) {
  const int i = chip::port_index(port_base);
  return i < 0 ? 0 : chip::g_ports[i]->level & pin_mask;
}

// Once driven, a pin stays driven: nothing here clears ext_driven, so its pull-up no longer has a
// say. If the level changes, listeners are called before this returns.
void set_gpio_input(uint32_t port_base, uint8_t pin_mask, bool high) {
  const int i = chip::port_index(port_base);
  if (i < 0) return;
  chip::Port& p = *chip::g_ports[i];
  p.ext_driven |= pin_mask;
  p.ext_level = high ? uint8_t(p.ext_level | pin_mask) : uint8_t(p.ext_level & ~pin_mask);
  p.update();
}

// The watcher hears of later changes and gets no call for the present level. Registering it twice
// brings two calls.
void watch_gpio(uint32_t port_base, uint8_t pin_mask, GpioWatcher* w) {
  const int i = chip::port_index(port_base);
  if (i >= 0 && w) chip::g_ports[i]->watches.push_back({pin_mask, w});
}

bool pin_is_alternate(uint32_t port_base, uint8_t pin) {
  const int i = chip::port_index(port_base);
  return i >= 0 && (chip::g_ports[i]->afsel & pin);
}

}  // namespace sim

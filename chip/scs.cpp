// The core's system control space: SysTick, the interrupt controller's registers, the system
// control block, the coprocessor access control and the debug registers the image reads.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

#include "chip.h"

namespace chip {
namespace {

// The count flag is kept apart from the control bits, in st_countflag_, and merged in when STCTRL
// is read.
constexpr uint32_t kStEnable = 1u << 0, kStTickint = 1u << 1, kStClkSrc = 1u << 2, kStCountFlag = 1u << 16;
constexpr uint32_t kIcsrPendStSet = 1u << 26, kIcsrPendStClr = 1u << 25;
constexpr uint32_t kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27, kIcsrNmiPendSet = 1u << 31;
// A write to APINT has to carry this key in its upper half-word. For example, 0x05FA0004 has the
// right key and requests a system reset.
constexpr uint32_t kAircrKey = 0x05FAu, kAircrSysResetReq = 1u << 2, kAircrVectReset = 1u << 0;
constexpr uint32_t kDhcsrDebugEn = 1u << 0;
constexpr uint32_t kCpacrMask = 0xFu << 20;   // CP10 and CP11
constexpr int kIrqLines = 139;   // interrupts 0..138 exist on this part
constexpr uint32_t kPiosc4 = 4'000'000;   // SysTick's other clock: PIOSC / 4

// The upper bound is exclusive, so 0x100 to 0x114 covers the five words 0x100 through 0x110.
bool in(uint32_t off, uint32_t lo, uint32_t hi) { return off >= lo && off < hi; }

}  // namespace

// Handles one wrap of the counter. The base advances by a whole period instead of jumping to the
// current time, so a late call adds no drift. The count flag is set whether or not the interrupt
// is on; if the counter is off, nothing is rescheduled.
void Chip::SysTickTimer::fire() {
  Chip& c = g_chip;
  if (!(c.st_ctrl_ & kStEnable)) return;
  c.st_base_ += c.st_period_ticks();
  c.st_countflag_ = true;
  if (c.st_ctrl_ & kStTickint) c.set_pending(kSysTick);
  c.schedule(this, c.st_base_ + c.st_period_ticks());
}

// The counter passes through load + 1 values, zero included. A load of 79,999 on an 80 MHz system
// clock is 80,000 counts, or 1 ms. The floor of one tick keeps fire() from rescheduling itself at
// the same instant.
uint64_t Chip::st_period_ticks() const {
  const uint64_t clk = (st_ctrl_ & kStClkSrc) ? sysclk_ : kPiosc4;
  const uint64_t counts = uint64_t(st_load_ & 0xFFFFFFu) + 1;
  return std::max<uint64_t>(1, counts * kHz / clk);
}

// The value is computed from elapsed time instead of being decremented. With a load of 9 there are
// 10 counts per period; 23 counts after the base, 23 % 10 is 3 and the register reads 6. A stopped
// counter returns the value saved when it was disabled.
uint32_t Chip::st_current() {
  if (!(st_ctrl_ & kStEnable)) return st_frozen_;
  note_time_read();
  const uint64_t clk = (st_ctrl_ & kStClkSrc) ? sysclk_ : kPiosc4;
  const uint64_t counts = uint64_t(st_load_ & 0xFFFFFFu) + 1;
  const uint64_t elapsed = (now_ - st_base_) * clk / kHz;
  return uint32_t((st_load_ & 0xFFFFFFu) - elapsed % counts);
}

// Moves the base to the present, so a running counter reads its reload value again and wraps one
// full period from now.
void Chip::st_restart() {
  st_base_ = now_;
  if (st_ctrl_ & kStEnable) schedule(&systick_timer_, now_ + st_period_ticks());
  else cancel(&systick_timer_);
}

uint64_t Chip::scs_read(uint32_t off, unsigned size) {
  // Narrow reads build the whole word, then shift the wanted bytes down. A byte read at 0x402 uses
  // word 0x400 and a shift of 16.
  const uint32_t word = off & ~3u, lane = (off & 3u) * 8;
  uint32_t v = 0;
  if (in(word, 0x400, 0x400 + kIrqLines + 1) || in(word, 0xD18, 0xD24)) {
    // Both priority areas hold one byte per exception and share one array: the system handlers
    // start at kMemManage, the interrupts at kFirstIrq.
    const int first = word >= 0xD18 ? int(word - 0xD18) + kMemManage : int(word - 0x400) + kFirstIrq;
    // Three priority bits show per exception, so a stored 0xFF reads back as 0xE0. Bytes past the
    // last exception read as zero.
    for (int i = 0; i < 4; ++i)
      if (first + i < kExceptions) v |= uint32_t(prio_[first + i] & 0xE0u) << (8 * i);
    // Size 4 has its own mask because shifting a 32-bit one by 32 is undefined.
    return (v >> lane) & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
  }
  if (in(word, 0x100, 0x114) || in(word, 0x180, 0x194) || in(word, 0x200, 0x214) || in(word, 0x280, 0x294) ||
      in(word, 0x300, 0x314)) {
    // The low bits pick a group of 32 interrupts and the rest pick the register bank. Offset 0x104
    // is bank 0x100, group 1, so its bit 0 stands for interrupt 32. The set and clear banks read
    // back the same state.
    const uint32_t group = (word & 0x7Fu) / 4;
    const uint32_t base = word & ~0x7Fu;
    for (uint32_t b = 0; b < 32; ++b) {
      const int n = int(kFirstIrq + group * 32 + b);
      if (n >= kExceptions) break;
      const bool bit = base == 0x100 || base == 0x180 ? enabled_[n] : base == 0x300 ? active_[n] : pend_[n];
      if (bit) v |= 1u << b;
    }
    return v;
  }
  switch (word) {
    case 0x004: v = 4; break;   // ICTR: 160 interrupt lines
    case 0x008: v = 0; break;   // ACTLR
    case 0x010:
      // Reading STCTRL clears the count flag, so a loop polling it sees each wrap once. The value
      // has to be assembled before the flag is dropped.
      v = st_ctrl_ | (st_countflag_ ? kStCountFlag : 0);
      st_countflag_ = false;
      if (st_ctrl_ & kStEnable) note_time_read(st_base_ + st_period_ticks());
      break;
    case 0x014: v = st_load_; break;
    case 0x018: v = st_current(); break;
    case 0x01C: v = 0; break;
    case 0xD00: v = 0x410FC241u; break;
    case 0xD04: {
      // The exception being handled is the top of the active stack, or 0 when nothing is active.
      // The best pending one goes in from bit 12 up.
      v = active_stack_.empty() ? 0 : uint32_t(active_stack_.back());
      if (pend_[kSysTick]) v |= kIcsrPendStSet;
      if (pend_[kPendSv]) v |= kIcsrPendSvSet;
      int p;
      const int n = best_pending(&p);
      if (n > 0) v |= uint32_t(n) << 12;
      break;
    }
    case 0xD08: v = vtor_; break;
    // The upper half reads 0xFA05, not the 0x05FA a write needs, so writing back a value just read
    // fails the key check.
    case 0xD0C: v = 0xFA050000u | (aircr_ & 0x700u); break;
    case 0xD10: v = 0; break;
    case 0xD14: v = ccr_; break;
    case 0xD24: {
      // Only the fault enable bits are stored; the active bits are worked out from the stack of
      // running exceptions at each read.
      v = shcsr_;
      for (int n : active_stack_) {
        if (n == kMemManage) v |= 1u << 0;
        if (n == kBusFault) v |= 1u << 1;
        if (n == kUsageFault) v |= 1u << 3;
        if (n == kSysTick) v |= 1u << 11;
      }
      break;
    }
    case 0xD28: v = cfsr_; break;
    case 0xD2C: v = hfsr_; break;
    case 0xD30: v = 0; break;
    case 0xD34: v = 0; break;
    case 0xD38: v = bfar_; break;
    case 0xD3C: v = 0; break;
    case 0xD88: v = cpacr_; break;
    case 0xDF0: v = opts.debug_enabled ? kDhcsrDebugEn : 0; break;
    case 0xDFC: v = 0; break;
    case 0xF34: v = fpccr_; break;
    case 0xF38: v = 0; break;
    case 0xF3C: v = 0; break;
    default: {
      char why[80];
      std::snprintf(why, sizeof why, "read of 0x%08X in the system control space, which has nothing there",
                    kScsBase + off);
      bus_fault(kScsBase + off, false, why);
      return 0;
    }
  }
  return (v >> lane) & (size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1);
}

void Chip::scs_write(uint32_t off, unsigned size, uint64_t value64) {
  const uint32_t word = off & ~3u;
  uint32_t v = uint32_t(value64);
  // Priorities are the one area here that accepts bytes and half-words, so this comes before the
  // word-size check. It uses the exact offset: a byte written at 0x403 changes interrupt 3 and
  // leaves its neighbours alone.
  if (in(off, 0x400, 0x400 + kIrqLines) || in(off, 0xD18, 0xD24)) {
    const int first = off >= 0xD18 ? int(off - 0xD18) + kMemManage : int(off - 0x400) + kFirstIrq;
    for (unsigned i = 0; i < size; ++i) {
      const int n = first + int(i);
      if (n < kExceptions) prio_[n] = uint8_t(v >> (8 * i));
    }
    kick();
    return;
  }
  if (size != 4) {
    report("%u-byte write to 0x%08X: the register takes whole words", size, kScsBase + off);
    return;
  }
  if (in(word, 0x100, 0x114) || in(word, 0x180, 0x194) || in(word, 0x200, 0x214) || in(word, 0x280, 0x294)) {
    const uint32_t group = (word & 0x7Fu) / 4;
    const uint32_t base = word & ~0x7Fu;
    for (uint32_t b = 0; b < 32; ++b) {
      // Zero bits have no effect in the set and clear banks, so the image can change one interrupt
      // without reading the register first.
      if (!(v & (1u << b))) continue;
      const int n = int(kFirstIrq + group * 32 + b);
      // The last group spans interrupts 128 to 159 but the part ends at 138, so the bits above
      // that are reported and skipped while the others still take effect.
      if (n >= kFirstIrq + kIrqLines) {
        report("write to the interrupt controller for interrupt %d, which this part does not have", n - kFirstIrq);
        continue;
      }
      if (base == 0x100) enabled_[n] = true;
      else if (base == 0x180) enabled_[n] = false;
      else if (base == 0x200) pend_[n] = true;
      else pend_[n] = false;
    }
    kick();
    return;
  }
  switch (word) {
    case 0x008: break;
    case 0x010: {
      if (v & ~(kStEnable | kStTickint | kStClkSrc))
        report("write of 0x%08X to STCTRL sets bits it does not have", v);
      const bool was = st_ctrl_ & kStEnable;
      // The count has to be captured before the enable bit goes, because st_current() returns the
      // old frozen value once the counter is off.
      if (was && !(v & kStEnable)) st_frozen_ = st_current();
      st_ctrl_ = v & (kStEnable | kStTickint | kStClkSrc);
      // SysTick has no enable bit in the interrupt controller; whether a wrap makes it pending is
      // decided by the control bits in fire().
      enabled_[kSysTick] = true;
      // Only a change from off to on starts a new period. Rewriting STCTRL with the counter
      // already running keeps its phase.
      if (!was && (st_ctrl_ & kStEnable)) st_restart();
      else if (!(st_ctrl_ & kStEnable)) cancel(&systick_timer_);
      break;
    }
    case 0x014:
      if (v & ~0xFFFFFFu) report("write of 0x%08X to STRELOAD sets bits above its 24", v);
      st_load_ = v & 0xFFFFFFu;
      break;
    case 0x018:
      // The value written is ignored: a write of any value clears the count and the count flag,
      // and a running counter begins a fresh period.
      st_countflag_ = false;
      st_frozen_ = 0;
      if (st_ctrl_ & kStEnable) st_restart();
      break;
    case 0xD04:
      if (v & kIcsrPendStSet) set_pending(kSysTick);
      if (v & kIcsrPendStClr) pend_[kSysTick] = false;
      if (v & kIcsrPendSvSet) set_pending(kPendSv);
      if (v & kIcsrPendSvClr) pend_[kPendSv] = false;
      if (v & kIcsrNmiPendSet) set_pending(kNmi);
      break;
    // The low ten bits are dropped, which keeps the vector table on a 1 KB boundary.
    case 0xD08: vtor_ = v & 0xFFFFFC00u; break;
    case 0xD0C:
      // Without the key nothing changes, neither the priority grouping nor a requested reset.
      if ((v >> 16) != kAircrKey) {
        report("write of 0x%08X to APINT without its key: ignored", v);
        break;
      }
      aircr_ = v & 0x700u;
      if (v & (kAircrSysResetReq | kAircrVectReset)) {
        std::fflush(stderr);
        sim::end_boot(sim::kBootReset);
      }
      break;
    case 0xD10: break;
    case 0xD14: ccr_ = v & 0x31Bu; break;
    case 0xD24: shcsr_ = v & 0x70000u; break;
    // Fault status is cleared by writing ones: the bits set in the value are removed and the
    // others stay.
    case 0xD28: cfsr_ &= ~v; break;
    case 0xD2C: hfsr_ &= ~v; break;
    case 0xD88:
      if (v & ~kCpacrMask) report("write of 0x%08X to CPACR sets bits it does not have", v);
      cpacr_ = v & kCpacrMask;
      break;
    case 0xDF0: break;   // debugger only
    case 0xDFC: break;
    case 0xF00: {
      // The register takes an interrupt number, which is offset to an exception number and bounded
      // before it indexes anything.
      const int n = int(v & 0xFFu) + kFirstIrq;
      if (n < kExceptions) set_pending(n);
      break;
    }
    case 0xF34: fpccr_ = v & 0xC0000000u; break;
    case 0xF3C: break;
    default: {
      char why[80];
      std::snprintf(why, sizeof why, "write to 0x%08X in the system control space, which has nothing there",
                    kScsBase + off);
      bus_fault(kScsBase + off, true, why);
      return;
    }
  }
}

}  // namespace chip

// The core on the unicorn engine: memory map, time from instruction counts, the interrupt
// controller with exception entry and return (unicorn does neither for M-profile), SysTick, the
// system control block, the FPU enable and the idle fast-forward.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chip.h"

namespace chip {

// The one machine. The unicorn hooks below are plain functions registered without user data, so
// they reach it through this object.
Chip g_chip;

namespace {

constexpr uint8_t kFlagFpu = 1;     // the block holds a floating-point instruction
constexpr uint8_t kFlagDelay = 2;   // the block is "subs rN, #1; bne <itself>"
// Addresses from here up are not code: a branch to one of them asks for a return from an
// exception.
constexpr uint32_t kExcReturnMin = 0xFFFFFFE0u;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrAligned = 1u << 9;   // a padding word was stacked
constexpr uint32_t kCpacrFull = 0xFu << 20;
constexpr uint32_t kFpccrAspen = 1u << 31;
constexpr uint32_t kControlFpca = 1u << 2;
constexpr uint64_t kHandlerStall = 10 * kHz;   // a fault handler this long has stopped the board

// Configurable fault status bits.
constexpr uint32_t kCfsrPrecise = 1u << 9, kCfsrImprecise = 1u << 10, kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrUndef = 1u << 16, kCfsrInvState = 1u << 17, kCfsrNoCp = 1u << 19;
constexpr uint32_t kCfsrUnaligned = 1u << 24;
constexpr uint32_t kHfsrForced = 1u << 30;

// QEMU's exception numbers as unicorn reports them.
enum : uint32_t {
  kExcpUdef = 1,
  kExcpSwi = 2,
  kExcpPrefetchAbort = 3,
  kExcpDataAbort = 4,
  kExcpBkpt = 7,
  kExcpExceptionExit = 8,
  kExcpNoCp = 17,
  kExcpInvState = 18,
  kExcpUnaligned = 22,
};

// The top five bits 11101, 11110 and 11111 start a 32-bit Thumb instruction: 0xF000 does, 0xE7FE
// (a branch to itself) does not.
bool is_32bit(uint16_t hw) { return (hw & 0xF800u) >= 0xE800u; }

void hook_block(uc_engine*, uint64_t addr, uint32_t size, void*) { g_chip.on_block(uint32_t(addr), size); }
// Unicorn passes the offset within the mapped region, so the base is added back for the
// peripherals; the system control space handlers take the offset as it is.
uint64_t hook_periph_read(uc_engine*, uint64_t off, unsigned size, void*) {
  return g_chip.mmio_read(kPeriphBase + uint32_t(off), size);
}
void hook_periph_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void*) {
  g_chip.mmio_write(kPeriphBase + uint32_t(off), size, v);
}
uint64_t hook_scs_read(uc_engine*, uint64_t off, unsigned size, void*) { return g_chip.scs_read(uint32_t(off), size); }
void hook_scs_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void*) {
  g_chip.scs_write(uint32_t(off), size, v);
}
void hook_intr(uc_engine*, uint32_t intno, void*) { g_chip.on_interrupt(intno); }
bool hook_unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void*) {
  return g_chip.on_unmapped(int(type), addr, size, value);
}

uint32_t rd32(const std::vector<uint8_t>& m, uint32_t a) {
  uint32_t v = 0;
  if (a + 4 <= m.size()) std::memcpy(&v, m.data() + a, 4);
  return v;
}

}  // namespace

// ---- Blocks and reports -----------------------------------------------------------------------

uint32_t Block::absent(uint32_t off, bool write) {
  char why[96];
  std::snprintf(why, sizeof why, "%s of %s+0x%03X, a register the block does not have",
                write ? "write" : "read", name_, off);
  g_chip.bus_fault(base_ + off, write, why);
  return 0;
}

// Only reports; masking the value is left to the caller.
void Block::reserved_bits(uint32_t off, uint32_t value, uint32_t valid) {
  if (value & ~valid)
    g_chip.report("write of 0x%08X to %s+0x%03X sets bits the register does not have (0x%08X)", value,
                  name_, off, value & ~valid);
}

void Chip::report(const char* fmt, ...) {
  ++reports_;
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  uint32_t lr = 0;
  uc_reg_read(uc, UC_ARM_REG_LR, &lr);
  std::fprintf(stderr, "sensorctl-chip: pc 0x%08X lr 0x%08X at %.6f s: %s\n", pc(), lr, seconds(), text);
}

uint32_t Chip::pc() {
  uint32_t v = 0;
  if (uc) uc_reg_read(uc, UC_ARM_REG_PC, &v);
  return v;
}

// Records the fault without entering its handler, which service() or run() does later. The first
// pending fault keeps its place, while the address and status bits of later ones are still
// entered. A write counts as imprecise and does not set BFARVALID.
void Chip::bus_fault(uint32_t addr, bool write, const char* why) {
  report("bus fault: %s", why);
  bfar_ = addr;
  cfsr_ |= write ? kCfsrImprecise : (kCfsrPrecise | kCfsrBfarValid);
  if (!fault_pending_) fault_pending_ = kBusFault;
  kick();
}

// One slot for each 4 KiB page of the peripheral range; a second block in the same page would
// replace the first.
void Chip::add_block(Block* b) { blocks_[(b->base() - kPeriphBase) >> 12] = b; }

// ---- Loading ----------------------------------------------------------------------------------

bool Chip::load(const std::string& path, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    err = "cannot open the image " + path;
    return false;
  }
  std::vector<uint8_t> elf;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) elf.insert(elf.end(), buf, buf + n);
  std::fclose(f);
  auto u16 = [&](size_t o) { return o + 2 <= elf.size() ? uint16_t(elf[o] | elf[o + 1] << 8) : uint16_t(0); };
  auto u32 = [&](size_t o) { return o + 4 <= elf.size() ? rd32(elf, uint32_t(o)) : 0u; };
  // The six bytes are the ELF magic, the 32-bit class and little-endian data; machine 40 is ARM.
  // Fields past the end of the file read as 0 through u16 and u32, so a short file needs no
  // further checks here.
  if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F" "ELF\x01\x01", 6) != 0 || u16(18) != 40) {
    err = path + " is not a 32-bit little-endian ARM ELF image";
    return false;
  }
  // Flash that no segment covers reads as erased, 0xFF.
  flash_.assign(kFlashSize, 0xFF);
  const uint32_t phoff = u32(28), phentsize = u16(42), phnum = u16(44);
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t(i) * phentsize;
    if (u32(ph) != 1) continue;   // PT_LOAD
    // The physical address is used, so initialised data lands at its load address in flash and not
    // at the address it is linked to run at.
    const uint32_t off = u32(ph + 4), paddr = u32(ph + 12), filesz = u32(ph + 16);
    if (filesz == 0) continue;
    // The size is compared with the room left after paddr, because paddr + filesz could wrap in 32
    // bits.
    if (paddr >= kFlashSize || filesz > kFlashSize - paddr || off + size_t(filesz) > elf.size()) {
      err = path + ": a loadable segment lies outside the chip's flash";
      return false;
    }
    std::memcpy(flash_.data() + paddr, elf.data() + off, filesz);
  }
  // Symbols, for the idle poll point and the debugger host.
  const uint32_t shoff = u32(32), shentsize = u16(46), shnum = u16(48);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = shoff + size_t(i) * shentsize;
    if (u32(sh + 4) != 2) continue;   // SHT_SYMTAB
    const uint32_t sym_off = u32(sh + 16), sym_size = u32(sh + 20), link = u32(sh + 24);
    const size_t strsh = shoff + size_t(link) * shentsize;
    const uint32_t str_off = u32(strsh + 16), str_size = u32(strsh + 20);
    for (uint32_t s = 0; s + 16 <= sym_size; s += 16) {
      const uint32_t name = u32(sym_off + s), value = u32(sym_off + s + 4);
      if (name >= str_size || str_off + size_t(name) >= elf.size()) continue;
      const char* p = reinterpret_cast<const char*>(elf.data() + str_off + name);
      const size_t len = strnlen(p, elf.size() - (str_off + name));
      if (len) symbols_.emplace_back(std::string(p, len), value);
    }
  }
  // The calls the image's wait loops make: its idle call, the clock, the millisecond count and
  // a pin read (the converter's data-ready wait).
  static constexpr const char* kPollCalls[] = {"_Z7CPUPollv", "_Z15HibernateRTCGetv", "_Z9uptime_msv",
                                               "_Z11GPIOPinReadmh"};
  for (const char* name : kPollCalls)
    if (const uint32_t a = symbol(name) & ~1u) poll_addrs_.push_back(a);
  // Bit 0 of a function symbol marks Thumb code. Block addresses are even, so it is cleared before
  // they are compared. A missing main gives 0, which on_block() tests for.
  main_addr_ = symbol("main") & ~1u;
  // The vector table starts with the initial stack pointer and the reset address.
  entry_sp_ = rd32(flash_, 0);
  entry_pc_ = rd32(flash_, 4);
  return true;
}

// An unknown name gives 0, and the first of several equal names wins. Function values keep their
// Thumb bit.
uint32_t Chip::symbol(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.first == name) return s.second;
  return 0;
}

// SRAM and flash are this program's own buffers under the core: reached directly (no code runs
// from SRAM, so nothing translated goes stale).
bool Chip::read_mem(uint32_t addr, void* out, size_t n) {
  // The offset is checked first so that the room left cannot wrap below 0; n is then compared with
  // that room and not added to the address.
  if (addr >= kSramBase && addr - kSramBase <= kSramSize && n <= kSramSize - (addr - kSramBase)) {
    std::memcpy(out, sram_.data() + (addr - kSramBase), n);
    return true;
  }
  if (addr < kFlashSize && n <= kFlashSize - addr) {
    std::memcpy(out, flash_.data() + addr, n);
    return true;
  }
  return uc_mem_read(uc, addr, out, n) == UC_ERR_OK;
}

bool Chip::write_mem(uint32_t addr, const void* in, size_t n) {
  if (addr >= kSramBase && addr - kSramBase <= kSramSize && n <= kSramSize - (addr - kSramBase)) {
    std::memcpy(sram_.data() + (addr - kSramBase), in, n);
    return true;
  }
  return false;
}

// ---- Time ---------------------------------------------------------------------------------------

void Chip::set_sysclk(uint32_t hz) {
  const uint64_t old_period = st_period_ticks();
  sysclk_ = hz ? hz : 16'000'000u;
  // Simulator ticks per core clock in 16.16 fixed point: a core running at kHz gets 1 << 16, one
  // at a quarter of that 4 << 16. SysTick restarts only if it is enabled and its period in ticks
  // has changed.
  scale_q16_ = uint32_t((kHz << 16) / sysclk_);
  if ((st_ctrl_ & 1u) && st_period_ticks() != old_period) st_restart();
}

// A timer has one slot, so scheduling it again moves it, and a time in the past becomes now.
// stop_at_ is only pulled earlier here; update_stop() sets it exactly after the next service.
void Chip::schedule(sim::Timer* t, uint64_t at) {
  at = std::max(at, now_);
  for (Slot& s : slots_) {
    if (s.t == t) {
      s.at = at;
      stop_at_ = std::min(stop_at_, at);
      return;
    }
  }
  slots_.push_back({t, at});
  stop_at_ = std::min(stop_at_, at);
}

// stop_at_ is left alone. If it belonged to the cancelled timer, service() is called once with
// nothing due and then sets it anew.
void Chip::cancel(sim::Timer* t) {
  slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [t](const Slot& s) { return s.t == t; }),
               slots_.end());
}

uint64_t Chip::next_event() const {
  uint64_t next = UINT64_MAX;
  for (const Slot& s : slots_) next = std::min(next, s.at);
  return next;
}

// Fires due events in order of time. The slot is removed before fire(), so that a timer can book
// itself again, and the search starts over each time since fire() may change the slots. A timer
// that keeps booking itself for now or earlier would hold this loop for ever.
void Chip::run_events() {
  for (;;) {
    size_t best = slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].at <= now_ && (best == slots_.size() || slots_[i].at < slots_[best].at)) best = i;
    if (best == slots_.size()) return;
    sim::Timer* t = slots_[best].t;
    slots_.erase(slots_.begin() + long(best));
    t->fire();
  }
}

void Chip::update_stop() { stop_at_ = next_event(); }

// ---- Translated blocks --------------------------------------------------------------------------

Chip::BlockInfo& Chip::info(uint32_t addr, uint32_t size) {
  static BlockInfo outside;   // code outside flash (a fault will follow)
  if (addr >= kFlashSize) {
    outside.cost = uint16_t(std::max<uint32_t>(1, size / 2) + 1);
    outside.flags = 0;
    return outside;
  }
  BlockInfo& bi = binfo_[addr >> 1];
  // Entries are found by the block's start address, one for each halfword, and worked out once. A
  // cost of 0 marks an empty entry, which a filled one cannot have: the cost is one clock per
  // instruction plus one for the block. The two-instruction delay loop costs 3, the figure
  // delay_loop() relies on.
  if (bi.cost) return bi;
  uint32_t instr = 0;
  uint8_t flags = 0;
  for (uint32_t a = addr; a < addr + size && a + 2 <= kFlashSize;) {
    const uint16_t hw = uint16_t(flash_[a] | flash_[a + 1] << 8);
    if (is_32bit(hw) && a + 4 <= kFlashSize) {
      const uint16_t hw2 = uint16_t(flash_[a + 2] | flash_[a + 3] << 8);
      // Coprocessor instructions for CP10/CP11: the floating-point unit.
      if ((hw & 0xEC00u) == 0xEC00u && ((hw2 >> 9) & 7u) == 5u) flags |= kFlagFpu;
      a += 4;
    } else {
      a += 2;
    }
    ++instr;
  }
  if (size == 4) {
    const uint16_t a0 = uint16_t(flash_[addr] | flash_[addr + 1] << 8);
    const uint16_t a1 = uint16_t(flash_[addr + 2] | flash_[addr + 3] << 8);
    // The mask drops the register field, so 0x3801 for r0 and 0x3B01 for r3 both match. 0xD1FD
    // branches to the halfword just before it, the subtraction.
    if ((a0 & 0xF8FFu) == 0x3801u && a1 == 0xD1FDu) flags |= kFlagDelay;   // subs rN,#1; bne .-2
  }
  bi.cost = uint16_t(std::min<uint32_t>(instr + 1, 0xFFFF));
  bi.flags = flags;
  return bi;
}

void Chip::on_block(uint32_t addr, uint32_t size) {
  // Events, faults and interrupts are looked at before the block runs; taking an exception moves
  // the core to its handler, and this block runs later.
  // The core's PC register is not brought up to date between chained blocks: the block's own
  // address is where it stands.
  if (now_ >= stop_at_ && service(addr)) return;
  // An interrupt is waiting behind PRIMASK. The image can clear PRIMASK at any time without an
  // event to mark it, so each block looks until then.
  if (watch_primask_) {
    uint32_t primask = 0;
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    if (!(primask & 1u) && service(addr)) return;
  }
  const BlockInfo& bi = info(addr, size);
  // The fault is raised before any time is charged and with the block's own address as the return
  // address, so a handler that enables the unit can have the block run again.
  if ((bi.flags & kFlagFpu) && (cpacr_ & kCpacrFull) != kCpacrFull) {
    cfsr_ |= kCfsrNoCp;
    raise_fault(kUsageFault, addr);
    return;
  }
  uint64_t cost = bi.cost;
  if (scale_q16_ != (1u << 16)) {
    // The part of a tick left over is carried in frac_, or the clock would run slow: at 1.5 ticks
    // a clock, two blocks of 3 clocks are charged 4 and then 5, 9 in all.
    const uint64_t q = uint64_t(bi.cost) * scale_q16_ + frac_;
    cost = q >> 16;
    frac_ = uint32_t(q & 0xFFFF);
  }
  now_ += cost;
  if (trace_ && now_ > trace_from_) std::fprintf(stderr, "chip: blk 0x%08X size %u t=%llu\n", addr, size, (unsigned long long)now_);
  if (trace_ && (++stat_blocks_ & 0xFFFFF) == 0)
    std::fprintf(stderr, "chip: block 0x%08X t=%.4f polls %llu skips %llu skipped %.3f\n", addr, seconds(),
                 (unsigned long long)stat_polls_, (unsigned long long)stat_skips_, double(stat_skipped_) / kHz);
  if ((bi.flags & kFlagDelay) && delay_loop(addr)) return;
  for (const uint32_t a : poll_addrs_)
    if (a == addr) poll_point(addr);
  if (addr == main_addr_ && opts.debugger && main_addr_) {
    // What the debugger does at main: tell the image it serves debugger-host calls.
    const uint8_t one = 1;
    if (const uint32_t flag = symbol("g_debugger_host")) write_mem(flag, &one, 1);
  }
}

// Due events, a pending fault, a deliverable interrupt. True when the core was moved to a
// handler.
bool Chip::service(uint32_t at) {
  // Events run first because they can raise faults and interrupt lines, which the steps below then
  // deliver at once. A fault goes before an interrupt, and one call enters at most one handler.
  run_events();
  if (fault_pending_) {
    const int n = fault_pending_;
    fault_pending_ = 0;
    raise_fault(n, at);
    update_stop();
    return true;
  }
  // Counted from the entry of the handler, in simulated time. A fault handler that returns in time
  // is off the stack and no longer looked at.
  if (!active_stack_.empty()) {
    const int top = active_stack_.back();
    if (top >= kNmi && top <= kUsageFault && now_ - fault_start_ > kHandlerStall)
      stall_end("the board stopped in a fault handler");
  }
  int prio = 0;
  const int n = best_pending(&prio);
  watch_primask_ = false;
  bool moved = false;
  // Strictly more urgent: an interrupt with the same priority as the running handler waits.
  if (n > 0 && prio < exec_priority()) {
    uint32_t primask = 0;
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    // PRIMASK holds back priorities from 0 up; the negative ones of NMI and hard fault get
    // through.
    if (!(primask & 1u) || prio < 0) {
      take_exception(n, at);
      moved = true;
    } else {
      watch_primask_ = true;
    }
  }
  update_stop();
  // While a handler runs, a check at each return is enough; while thread code runs with one
  // pending behind PRIMASK, every block looks.
  if (moved) kick();
  return moved;
}

// A delay loop left alone is pure arithmetic on one register: count it down up to the next event
// in one step, three ticks a turn as the core would.
bool Chip::delay_loop(uint32_t addr) {
  // Three ticks a turn holds only while one core clock is one tick.
  if (scale_q16_ != (1u << 16)) return false;
  const uint16_t a0 = uint16_t(flash_[addr] | flash_[addr + 1] << 8);
  const int reg = (a0 >> 8) & 7;
  const int regs[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                       UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
  uint32_t count = 0;
  uc_reg_read(uc, regs[reg], &count);
  if (count < 16) return false;
  const uint64_t horizon = std::min(stop_at_, next_event());
  // With more than 24 ticks to go, the division below gives at least 8, so taking 2 away cannot
  // wrap.
  if (horizon <= now_ + 3 * 8) return false;
  // This turn is already charged; leave at least one turn to run for real.
  const uint64_t turns = std::min<uint64_t>(count - 2, (horizon - now_) / 3 - 2);
  if (turns < 8) return false;
  count -= uint32_t(turns);
  uc_reg_write(uc, regs[reg], &count);
  now_ += 3 * turns;
  return false;
}

// ---- Idle fast-forward ------------------------------------------------------------------------------

// The poll points of the image's wait loops (its idle call and its clock read). Two visits from
// the same place with the same registers, the same SRAM and GPIO levels, and nothing seen between
// them that changes or moves with time, mean the loop changes nothing until an event, an
// interrupt or the next change of a value it reads: whole turns of it are skipped up to then.
void Chip::poll_point(uint32_t addr) {
  static const int kRegs[17] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
  uint32_t regs[17];
  void* ptrs[17];
  for (int i = 0; i < 17; ++i) ptrs[i] = &regs[i];
  uc_reg_read_batch(uc, const_cast<int*>(kRegs), ptrs, 17);
  ++stat_polls_;
  // The time noted for a change has been reached. The new epoch keeps saved states from matching,
  // so a loop has to show itself idle again before any of it is skipped.
  if (now_ >= horizon_) {
    ++epoch_;
    horizon_ = UINT64_MAX;
  }
  uint8_t gpio[6];
  gpio_levels(gpio);
  // A site is the poll address together with LR, so two loops that call the same function are kept
  // apart.
  PollState* site = nullptr;
  for (PollState& p : poll_)
    if (p.have && p.addr == addr && p.regs[14] == regs[14]) site = &p;
  if (site && site->epoch == epoch_ && std::memcmp(regs, site->regs, sizeof regs) == 0 &&
      std::memcmp(gpio, site->gpio, sizeof gpio) == 0 && std::memcmp(sram_.data(), site->sram.data(), kSramSize) == 0) {
    const uint64_t turn = now_ - site->at;
    const uint64_t horizon = std::min({stop_at_, next_event(), horizon_});
    if (turn > 0 && horizon != UINT64_MAX && horizon > now_ + 2 * turn) {
      // With a turn of 100 ticks and 1050 to go, 1050 / 100 - 1 = 9 turns are skipped and 150
      // ticks remain. At least one whole turn is left, so the core itself runs up to the event.
      const uint64_t turns = (horizon - now_) / turn - 1;
      now_ += turns * turn;
      ++stat_skips_;
      stat_skipped_ += turns * turn;
    } else if (turn > 0 && horizon == UINT64_MAX) {
      // The state repeats exactly and neither an event nor a noted change lies ahead, so no
      // further turn could differ from this one.
      stall_end("the core waits for ever: nothing is scheduled that could end its wait");
    }
    site->at = now_;
    return;
  }
  if (!site) {
    // Slots are reused in rotation. A known site whose state has changed is instead overwritten in
    // its own slot.
    site = &poll_[poll_next_];
    poll_next_ = (poll_next_ + 1) % kPollSites;
  }
  site->addr = addr;
  site->at = now_;
  site->epoch = epoch_;
  std::memcpy(site->regs, regs, sizeof regs);
  std::memcpy(site->gpio, gpio, sizeof gpio);
  site->sram.resize(kSramSize);
  std::memcpy(site->sram.data(), sram_.data(), kSramSize);
  site->have = true;
}

// ---- Interrupt controller -------------------------------------------------------------------------

void Chip::irq_line(int n, bool level) {
  // A high level makes the interrupt pending; a level that falls does not take that back.
  // exception_return() looks at line_ again, so a source still high at the end of its handler is
  // taken anew.
  line_[n] = level;
  if (level && !pend_[n]) {
    pend_[n] = true;
    kick();
  }
}

void Chip::set_pending(int n) {
  pend_[n] = true;
  kick();
}

// Only the top three bits count: 0x40 and 0x5F are the same priority.
uint8_t Chip::priority(int n) const { return uint8_t(prio_[n] & 0xE0u); }

// Execution priority: the most urgent active exception's, raised to 0 by PRIMASK. Lower is more
// urgent; 256 is thread mode.
int Chip::exec_priority() const {
  // The most urgent of all active exceptions, not simply the last one entered. PRIMASK is not
  // looked at here; service() applies it.
  int p = 256;
  for (int n : active_stack_) {
    const int q = n == kNmi ? -2 : n == kHardFault ? -1 : priority(n);
    p = std::min(p, q);
  }
  return p;
}

int Chip::best_pending(int* prio) const {
  int best = -1, best_p = 1000;
  for (int n = 2; n < kExceptions; ++n) {
    if (!pend_[n] || !enabled_[n]) continue;
    const int p = n == kNmi ? -2 : n == kHardFault ? -1 : priority(n);
    // Strictly less, so at equal priority the lower exception number wins.
    if (p < best_p) {
      best = n;
      best_p = p;
    }
  }
  *prio = best_p;
  return best;
}

// Does by hand what the hardware does on entry: stacks the frame, puts the return code in LR and
// takes the handler's address from the vector table. The return address is the one passed in,
// since the PC register can be stale between chained blocks.
bool Chip::take_exception(int n, uint32_t at) {
  uint32_t r[8];
  static const int kFrameRegs[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  void* ptrs[8];
  for (int i = 0; i < 8; ++i) ptrs[i] = &r[i];
  uc_reg_read_batch(uc, const_cast<int*>(kFrameRegs), ptrs, 8);
  uint32_t sp = 0, control = 0;
  uc_reg_read(uc, UC_ARM_REG_SP, &sp);
  uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
  // With the floating-point unit in use the frame has 26 words: the basic 8, S0 to S15, FPSCR and
  // one reserved word.
  const bool fp = (control & kControlFpca) && (fpccr_ & kFpccrAspen) && (cpacr_ & kCpacrFull) == kCpacrFull;
  const uint32_t words = fp ? 26 : 8;
  uint32_t xpsr = r[7] & ~0x1FFu;
  // The frame has to start on a multiple of 8. From 0x20001004 one word is skipped, a basic frame
  // then starts at 0x20000FE0, and the mark in the stacked xPSR makes exception_return() add the 4
  // bytes back.
  if (sp & 4u) {
    sp -= 4;
    xpsr |= kXpsrAligned;
  }
  sp -= words * 4;
  // Checked before anything is stored, since write_mem() would drop a frame outside SRAM and the
  // return would then load nothing useful.
  if (sp < kSramBase + 32 || sp >= kSramBase + kSramSize) {
    report("the stack pointer 0x%08X is outside SRAM at the entry of exception %d: lockup", sp, n);
    stall_end("lockup");
  }
  r[6] = at;
  uint32_t frame[26] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6] & ~1u, xpsr};
  if (fp) {
    for (int i = 0; i < 16; ++i) uc_reg_read(uc, UC_ARM_REG_S0 + i, &frame[8 + i]);
    uc_reg_read(uc, UC_ARM_REG_FPSCR, &frame[24]);
    frame[25] = 0;
  }
  write_mem(sp, frame, words * 4);
  if (trace_) std::fprintf(stderr, "chip: enter %d from pc 0x%08X sp 0x%08X fp %d xpsr 0x%08X t=%llu\n", n, r[6], sp, fp, r[7],
                           (unsigned long long)now_);
  const bool from_thread = active_stack_.empty();
  // 0xFFFFFFF9 returns to thread mode, 0xFFFFFFF1 to an interrupted handler. Clearing bit 4 gives
  // 0xFFFFFFE9 or 0xFFFFFFE1 and tells the return to expect the long frame.
  uint32_t lr = from_thread ? 0xFFFFFFF9u : 0xFFFFFFF1u;
  if (fp) lr &= ~0x10u;
  uint32_t vector = 0;
  read_mem(vtor_ + 4u * uint32_t(n), &vector, 4);
  uint32_t pc = vector & ~1u;
  uint32_t new_xpsr = kXpsrThumb;
  control &= ~kControlFpca;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc, UC_ARM_REG_PC, &pc);
  uc_reg_write(uc, UC_ARM_REG_XPSR, &new_xpsr);
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
  pend_[n] = false;
  active_[n] = true;
  active_stack_.push_back(n);
  if (n >= kNmi && n <= kUsageFault) fault_start_ = now_;
  now_ += 12;   // stacking
  // Poll states saved before the exception no longer match, as the handler may change what the
  // loop waits for.
  ++epoch_;
  return true;
}

void Chip::exception_return(uint32_t exc) {
  if (active_stack_.empty()) {
    report("exception return 0x%08X in thread mode", exc);
    raise_fault(kUsageFault, pc());
    return;
  }
  // The exception that ends is the last one entered. Of the return code only bit 4 is used, to
  // pick the frame size.
  const int n = active_stack_.back();
  active_stack_.pop_back();
  active_[n] = false;
  uint32_t sp = 0;
  uc_reg_read(uc, UC_ARM_REG_SP, &sp);
  const bool fp = !(exc & 0x10u);
  const uint32_t words = fp ? 26 : 8;
  uint32_t frame[26] = {};
  read_mem(sp, frame, words * 4);
  static const int kFrameRegs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                    UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) uc_reg_write(uc, kFrameRegs[i], &frame[i]);
  uint32_t pc = frame[6] & ~1u;
  uint32_t xpsr = (frame[7] & ~0x1FFu) | kXpsrThumb;
  uint32_t control = 0;
  uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
  if (fp) {
    for (int i = 0; i < 16; ++i) uc_reg_write(uc, UC_ARM_REG_S0 + i, &frame[8 + i]);
    uc_reg_write(uc, UC_ARM_REG_FPSCR, &frame[24]);
    control |= kControlFpca;
  } else {
    control &= ~kControlFpca;
  }
  if (trace_) std::fprintf(stderr, "chip: return 0x%08X from %d to pc 0x%08X sp 0x%08X\n", exc, n, pc, sp);
  // The frame comes off first and then the padding word, the reverse of the entry.
  sp += words * 4;
  if (frame[7] & kXpsrAligned) sp += 4;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_PC, &pc);
  uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
  if (line_[n]) pend_[n] = true;
  now_ += 10;   // unstacking
}

// A fault: its own handler when enabled and urgent enough, else the hard fault.
void Chip::raise_fault(int n, uint32_t at) {
  static const uint32_t kEnable[7] = {0, 0, 0, 0, 1u << 16, 1u << 17, 1u << 18};
  // kEnable holds the handler's enable bit in SHCSR at index n. A handler that is disabled, or no
  // more urgent than what is running, gives way to the hard fault with FORCED set. A bus fault
  // inside the bus fault handler goes that way, the two priorities being equal.
  const bool own = n >= kMemManage && (shcsr_ & kEnable[n]) && priority(n) < exec_priority();
  int take = own ? n : kHardFault;
  if (!own) hfsr_ |= kHfsrForced;
  if (take == kHardFault && exec_priority() <= -1) {
    report("a fault in the hard fault handler: lockup");
    stall_end("lockup");
  }
  take_exception(take, at);
}

[[noreturn]] void Chip::stall_end(const char* why) {
  std::fprintf(stderr, "sensorctl-chip: %s (pc 0x%08X at %.6f s)\n", why, pc(), seconds());
  sim::end_boot(sim::kBootFault);
}

// ---- Core hooks ------------------------------------------------------------------------------------

void Chip::on_interrupt(uint32_t intno) {
  // Breakpoints and exception returns are dealt with on the spot. The other cases only record what
  // happened, and the handler is entered later by service(), or by run() if the core stops with an
  // error.
  switch (intno) {
    case kExcpBkpt:
      semihost();
      return;
    case kExcpSwi:
      set_pending(kSvcall);
      break;
    case kExcpExceptionExit:
      exception_return(pc() | 1u);
      kick();
      return;
    case kExcpUdef: cfsr_ |= kCfsrUndef; fault_pending_ = kUsageFault; break;
    case kExcpInvState: cfsr_ |= kCfsrInvState; fault_pending_ = kUsageFault; break;
    case kExcpNoCp: cfsr_ |= kCfsrNoCp; fault_pending_ = kUsageFault; break;
    case kExcpUnaligned: cfsr_ |= kCfsrUnaligned; fault_pending_ = kUsageFault; break;
    case kExcpPrefetchAbort:
    case kExcpDataAbort:
      cfsr_ |= kCfsrPrecise;
      fault_pending_ = kBusFault;
      break;
    default:
      report("core exception %u", intno);
      fault_pending_ = kHardFault;
      break;
  }
  kick();
}

bool Chip::on_unmapped(int type, uint64_t addr, int size, int64_t value) {
  const uint32_t a = uint32_t(addr);
  // An exception return can arrive as a fetch from an unmapped address. It is only noted here:
  // returning false stops the core, and run() then does the return outside the hook.
  if (type == UC_MEM_FETCH_UNMAPPED && a >= kExcReturnMin) {
    exc_return_ = a | 1u;
    exc_return_pending_ = true;
    return false;
  }
  char why[96];
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  std::snprintf(why, sizeof why, "%s of %d bytes at 0x%08X, %s", type == UC_MEM_FETCH_UNMAPPED ? "fetch" : write ? "write" : "read",
                size, a, type == UC_MEM_WRITE_PROT ? "flash is read-only" : "nothing is there");
  // Returning false stops the core with an error, and run() turns the fault recorded here into an
  // exception.
  bus_fault(a, write, why);
  return false;
}

// ---- Debugger host ----------------------------------------------------------------------------------

// A BKPT: with a debugger attached, a semihosting call (BKPT 0xAB) is served and the core goes
// on; without one the core halts for ever while halting debug is enabled (C_DEBUGEN, left set
// by a flash programmer until a power-on reset), and takes a hard fault when it is not.
void Chip::semihost() {
  const uint32_t at = pc();
  uint16_t insn = 0;
  read_mem(at, &insn, 2);
  const bool host = (insn & 0xFFu) == 0xABu;
  if (opts.debugger && host) {
    uint32_t r0 = 0, r1 = 0;
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    uc_reg_read(uc, UC_ARM_REG_R1, &r1);
    r0 = host_call(r0, r1);
    uc_reg_write(uc, UC_ARM_REG_R0, &r0);
    // BKPT is 2 bytes long; the PC is moved past it so that the same call is not made again.
    const uint32_t next = at + 2;
    uc_reg_write(uc, UC_ARM_REG_PC, &next);
    now_ += 100;
    return;
  }
  if (opts.debug_enabled) {
    report("%s with no debugger attached: the core halts until a debugger or a power-on reset",
           host ? "debugger-host call (BKPT 0xAB)" : "breakpoint");
    stall_end("the core halted on a breakpoint");
  }
  hfsr_ |= 1u << 31;   // DEBUGEVT
  raise_fault(kHardFault, pc());
}

// ---- Running ----------------------------------------------------------------------------------------

[[noreturn]] void Chip::run() {
  uc_err e = uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc);
  if (e != UC_ERR_OK) {
    std::fprintf(stderr, "sensorctl-chip: the CPU emulator does not start: %s\n", uc_strerror(e));
    sim::end_boot(sim::kBootFault);
  }
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  // The core works on flash_ and sram_ through these pointers, so neither buffer may be
  // reallocated from here on, and load() must have filled flash_ before. Flash is mapped without
  // write access: a store into it reaches on_unmapped() and becomes a bus fault.
  uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
  sram_.assign(kSramSize, 0);
  uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_READ | UC_PROT_WRITE, sram_.data());
  uc_mmio_map(uc, kPeriphBase, kPeriphSpan, hook_periph_read, nullptr, hook_periph_write, nullptr);
  uc_mmio_map(uc, kScsBase, 0x1000, hook_scs_read, nullptr, hook_scs_write, nullptr);
  uc_hook h;
  // A range that begins at 1 and ends at 0 means every address to unicorn.
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), nullptr, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), nullptr, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hook_unmapped),
              nullptr, 1, 0);
  binfo_.assign(kFlashSize / 2, BlockInfo{});
  trace_ = std::getenv("SENSORCTL_CHIP_TRACE") != nullptr;
  if (const char* f = std::getenv("SENSORCTL_CHIP_TRACE_FROM")) trace_from_ = std::strtoull(f, nullptr, 0);
  set_sysclk(16'000'000);
  // System exceptions cannot be disabled.
  for (int n : {kNmi, kHardFault, kMemManage, kBusFault, kUsageFault, kSvcall, kPendSv}) enabled_[n] = true;

  // Starts as after a reset, from the first two words of flash. The low bit of the reset address
  // is dropped, and the T bit in xPSR selects Thumb state.
  uint32_t sp = entry_sp_, pc = entry_pc_ & ~1u, xpsr = kXpsrThumb;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_PC, &pc);
  uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);

  kick();
  for (;;) {
    if (exc_return_pending_) {
      exc_return_pending_ = false;
      exception_return(exc_return_);
      kick();
    }
    uint32_t at = 0;
    // Read anew on each pass, as an exception entry or return may have moved the PC.
    uc_reg_read(uc, UC_ARM_REG_PC, &at);
    if (trace_) std::fprintf(stderr, "chip: run at 0x%08X t=%llu\n", at, (unsigned long long)now_);
    e = uc_emu_start(uc, at | 1u, 0, 0, 0);
    // A stop for an exception return is not a fault; the next pass deals with it. An error for
    // which no hook recorded a fault is reported and taken as a hard fault.
    if (e != UC_ERR_OK && !exc_return_pending_) {
      if (!fault_pending_) {
        report("the CPU emulator stopped: %s", uc_strerror(e));
        fault_pending_ = kHardFault;
      }
      const int n = fault_pending_;
      fault_pending_ = 0;
      // Called through this, because the local pc hides the method and still holds the reset
      // address.
      raise_fault(n, this->pc());
    }
  }
}

}  // namespace chip

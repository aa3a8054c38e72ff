// Processor core: SysTick, the interrupt controller and the interrupt mask, the FPU, the poll
// point of wait loops.
#include "cpu_poll.h"
#include "fpu.h"
#include "hw_ints.h"
#include "interrupt.h"
#include "systick.h"
#include "tm4c123_regs.h"

namespace {
constexpr uint32_t kFirstIrq = 16;   // exception number of peripheral interrupt 0
constexpr uint32_t kMemManage = 4, kBusFault = 5, kUsageFault = 6;

uint32_t fault_enable_bit(uint32_t n) {
  switch (n) {
    case kMemManage: return kSYSHNDCTRL_MEM;
    case kBusFault: return kSYSHNDCTRL_BUS;
    case kUsageFault: return kSYSHNDCTRL_USAGE;
    default: return 0;
  }
}
}  // namespace

void CPUPoll(void) {}

// ---- SysTick ---------------------------------------------------------------------------------
void SysTickPeriodSet(uint32_t period) { reg(kSTRELOAD) = period - 1u; }
uint32_t SysTickPeriodGet(void) { return reg(kSTRELOAD) + 1u; }
void SysTickEnable(void) { reg(kSTCTRL) |= kSTCTRL_CLK_SRC | kSTCTRL_ENABLE; }
void SysTickDisable(void) { reg(kSTCTRL) &= ~kSTCTRL_ENABLE; }
void SysTickIntEnable(void) { reg(kSTCTRL) |= kSTCTRL_INTEN; }
void SysTickIntDisable(void) { reg(kSTCTRL) &= ~kSTCTRL_INTEN; }
uint32_t SysTickValueGet(void) { return reg(kSTCURRENT); }

// ---- Interrupt mask and controller -----------------------------------------------------------
bool IntMasterEnable(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n cpsie i" : "=r"(primask)::"memory");
  return (primask & 1u) != 0;
}

bool IntMasterDisable(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
  return (primask & 1u) != 0;
}

// The register and bit that enable exception n: an NVIC set-enable register (its clear-enable
// twin sits 0x80 above), SysTick's TICKINT or a fault's enable in SYSHNDCTRL; addr 0 for none.
struct EnableBit {
  uint32_t addr;
  uint32_t bit;
};

static EnableBit enable_bit(uint32_t n) {
  if (n >= kFirstIrq && n < NUM_INTERRUPTS) {
    const uint32_t irq = n - kFirstIrq;
    return {kNVIC_EN0 + 4u * (irq / 32u), 1u << (irq % 32u)};
  }
  if (n == FAULT_SYSTICK) return {kSTCTRL, kSTCTRL_INTEN};
  const uint32_t bit = fault_enable_bit(n);
  return {bit ? kSYSHNDCTRL : 0u, bit};
}

static bool is_nvic(uint32_t addr) { return addr >= kNVIC_EN0 && addr < kNVIC_DIS0; }

void IntEnable(uint32_t n) {
  const EnableBit e = enable_bit(n);
  if (is_nvic(e.addr)) reg(e.addr) = e.bit;
  else if (e.addr) reg(e.addr) |= e.bit;
}

void IntDisable(uint32_t n) {
  const EnableBit e = enable_bit(n);
  if (is_nvic(e.addr)) reg(e.addr + (kNVIC_DIS0 - kNVIC_EN0)) = e.bit;
  else if (e.addr) reg(e.addr) &= ~e.bit;
}

bool IntIsEnabled(uint32_t n) {
  const EnableBit e = enable_bit(n);
  return e.addr != 0 && (reg(e.addr) & e.bit) != 0;
}

// Priorities sit in the top three bits of each byte; the hardware ignores the rest.
void IntPrioritySet(uint32_t n, uint8_t priority) {
  if (n >= kFirstIrq && n < NUM_INTERRUPTS)
    reg8(kNVIC_PRI0 + (n - kFirstIrq)) = priority;
  else if (n >= kMemManage && n < kFirstIrq)
    reg8(kSYSPRI1 + (n - kMemManage)) = priority;
}

// ---- Floating-point unit ---------------------------------------------------------------------
void FPUEnable(void) {
  reg(kCPACR) |= kCPACR_CP10_CP11_FULL;
  __asm volatile("dsb\n isb" ::: "memory");
}

void FPULazyStackingEnable(void) { reg(kFPCCR) |= kFPCCR_ASPEN | kFPCCR_LSPEN; }

// System control: clock tree, peripheral clock gating, delays, reset.
#include "sysctl.h"

#include "tm4c123_regs.h"

namespace {

constexpr uint32_t kPiosc = 16000000u;
constexpr uint32_t kLfiosc = 30000u;
constexpr uint32_t kPllOut = 200000000u;   // 400 MHz PLL, divided by 2 ahead of SYSDIV
// Crystal frequencies by RCC XTAL value, from 0x06 (4 MHz) to 0x1A (25 MHz).
constexpr uint32_t kXtalFirst = 0x06;
constexpr uint32_t kXtalHz[] = {4000000,  4096000,  4915200,  5000000,  5120000,  6000000,
                                6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
                                12288000, 13560000, 14318180, 16000000, 16384000, 18000000,
                                20000000, 24000000, 25000000};
// Bounds of the waits for the oscillator and the PLL (each poll takes a few cycles).
constexpr uint32_t kOscWaitPolls = 1000000u;
constexpr uint32_t kReadyWaitPolls = 1000u;

uint32_t periph_offset(uint32_t id) { return (id >> 8) & 0xFFu; }
uint32_t periph_bit(uint32_t id) { return 1u << (id & 0x1Fu); }

}  // namespace

void SysCtlClockSet(uint32_t config) {
  reg(kSYSCTL_RCC2) &= ~kRCC2_USERCC2;
  uint32_t rcc = reg(kSYSCTL_RCC);
  // Run from the raw oscillator while the PLL and divider change.
  rcc |= kRCC_BYPASS;
  rcc &= ~kRCC_USESYSDIV;
  reg(kSYSCTL_RCC) = rcc;

  if ((config & kRCC_OSCSRC_M) == SYSCTL_OSC_MAIN && (rcc & kRCC_MOSCDIS)) {
    reg(kSYSCTL_MISC) = kSYSCTL_RIS_MOSCPUPRIS;
    rcc &= ~kRCC_MOSCDIS;
    reg(kSYSCTL_RCC) = rcc;
    for (uint32_t i = 0; i < kOscWaitPolls && !(reg(kSYSCTL_RIS) & kSYSCTL_RIS_MOSCPUPRIS); ++i) {
    }
  }

  const uint32_t source_bits = kRCC_XTAL_M | kRCC_OSCSRC_M | kRCC_PWRDN;
  rcc = (rcc & ~source_bits) | (config & source_bits);
  reg(kSYSCTL_MISC) = kSYSCTL_RIS_PLLLRIS;
  reg(kSYSCTL_RCC) = rcc;

  const uint32_t div_bits = kRCC_SYSDIV_M | kRCC_USESYSDIV;
  rcc = (rcc & ~div_bits) | (config & div_bits);
  reg(kSYSCTL_RCC) = rcc;

  if (!(config & kRCC_BYPASS)) {
    for (uint32_t i = 0; i < kOscWaitPolls && !(reg(kSYSCTL_PLLSTAT) & kSYSCTL_PLLSTAT_LOCK); ++i) {
    }
    rcc &= ~kRCC_BYPASS;
    reg(kSYSCTL_RCC) = rcc;
  }
}

uint32_t SysCtlClockGet(void) {
  const uint32_t rcc = reg(kSYSCTL_RCC);
  uint32_t hz;
  switch ((rcc & kRCC_OSCSRC_M) >> kRCC_OSCSRC_S) {
    case 0: {
      const uint32_t xtal = (rcc & kRCC_XTAL_M) >> kRCC_XTAL_S;
      const uint32_t n = sizeof(kXtalHz) / sizeof(kXtalHz[0]);
      hz = (xtal >= kXtalFirst && xtal - kXtalFirst < n) ? kXtalHz[xtal - kXtalFirst] : kPiosc;
      break;
    }
    case 1: hz = kPiosc; break;
    case 2: hz = kPiosc / 4; break;
    default: hz = kLfiosc; break;
  }
  if (!(rcc & kRCC_BYPASS)) hz = kPllOut;
  if (rcc & kRCC_USESYSDIV) hz /= ((rcc & kRCC_SYSDIV_M) >> kRCC_SYSDIV_S) + 1;
  return hz;
}

// Three cycles per count: subtract (1) and the taken branch (2).
void SysCtlDelay(uint32_t count) {
  if (count == 0) return;   // would otherwise wrap to 2^32 counts
  __asm volatile(
      "1: subs %0, #1\n"
      "   bne 1b\n"
      : "+r"(count)
      :
      : "cc");
}

void SysCtlPeripheralEnable(uint32_t id) {
  reg(kSYSCTL_RCGC + periph_offset(id)) |= periph_bit(id);
  // The block's registers may be used once it reports ready.
  for (uint32_t i = 0; i < kReadyWaitPolls && !SysCtlPeripheralReady(id); ++i) {
  }
}

void SysCtlPeripheralDisable(uint32_t id) { reg(kSYSCTL_RCGC + periph_offset(id)) &= ~periph_bit(id); }

bool SysCtlPeripheralReady(uint32_t id) {
  return (reg(kSYSCTL_PR + periph_offset(id)) & periph_bit(id)) != 0;
}

bool SysCtlPeripheralPresent(uint32_t id) {
  return (reg(kSYSCTL_PP + periph_offset(id)) & periph_bit(id)) != 0;
}

void SysCtlReset(void) {
  __asm volatile("dsb" ::: "memory");
  reg(kAPINT) = kAPINT_VECTKEY | kAPINT_SYSRESETREQ;
  __asm volatile("dsb" ::: "memory");
  for (;;) {
  }
}

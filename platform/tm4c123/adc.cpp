// On-chip ADC sample sequencers.
#include "adc.h"

#include "tm4c123_regs.h"

namespace {
constexpr uint32_t kSequencers = 4;
constexpr uint32_t kFifoMax = 8;   // sequencer 0; the others hold fewer
uint32_t ss(uint32_t reg0, uint32_t seq) { return reg0 + kADC_SS_STRIDE * seq; }
void set_nibble(uint32_t addr, uint32_t index, uint32_t value) {
  const uint32_t shift = index * 4u;
  reg(addr) = (reg(addr) & ~(0xFu << shift)) | ((value & 0xFu) << shift);
}
}  // namespace

// A sequencer is configured only while it is disabled.
void ADCSequenceConfigure(uint32_t base, uint32_t seq, uint32_t trigger, uint32_t priority) {
  if (seq >= kSequencers) return;
  reg(base + kADC_ACTSS) &= ~(1u << seq);
  set_nibble(base + kADC_EMUX, seq, trigger);
  set_nibble(base + kADC_SSPRI, seq, priority & 0x3u);
}

// Step configuration: channel in bits 3:0, control nibble (D, END, IE, TS) in bits 7:4.
void ADCSequenceStepConfigure(uint32_t base, uint32_t seq, uint32_t step, uint32_t config) {
  if (seq >= kSequencers || step >= kFifoMax) return;
  set_nibble(base + ss(kADC_SSMUX0, seq), step, config & 0xFu);
  set_nibble(base + ss(kADC_SSCTL0, seq), step, (config >> 4) & 0xFu);
}

void ADCSequenceEnable(uint32_t base, uint32_t seq) { reg(base + kADC_ACTSS) |= 1u << (seq & 3u); }
void ADCSequenceDisable(uint32_t base, uint32_t seq) { reg(base + kADC_ACTSS) &= ~(1u << (seq & 3u)); }
void ADCProcessorTrigger(uint32_t base, uint32_t seq) { reg(base + kADC_PSSI) = 1u << (seq & 3u); }

uint32_t ADCIntStatus(uint32_t base, uint32_t seq, bool masked) {
  const uint32_t bit = 1u << (seq & 3u);
  return (masked ? reg(base + kADC_ISC) : reg(base + kADC_RIS)) & bit;
}

void ADCIntClear(uint32_t base, uint32_t seq) { reg(base + kADC_ISC) = 1u << (seq & 3u); }

int32_t ADCSequenceDataGet(uint32_t base, uint32_t seq, uint32_t* buffer) {
  seq &= 3u;
  int32_t n = 0;
  while (n < static_cast<int32_t>(kFifoMax) && !(reg(base + ss(kADC_SSFSTAT0, seq)) & kADC_SSFSTAT_EMPTY))
    buffer[n++] = reg(base + ss(kADC_SSFIFO0, seq)) & 0xFFFu;
  return n;
}

// Averaging of 2^n samples in hardware, n = 0 to 6.
void ADCHardwareOversampleConfigure(uint32_t base, uint32_t factor) {
  uint32_t n = 0;
  while (n < 6 && (2u << n) <= factor) ++n;
  reg(base + kADC_SAC) = n;
}

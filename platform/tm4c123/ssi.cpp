// Synchronous serial ports as SPI masters.
#include "ssi.h"

#include "tm4c123_regs.h"

// Bit rate = clk / (CPSDVSR * (1 + SCR)), CPSDVSR even from 2 to 254, SCR 0 to 255. The divisors
// are rounded up so the line never runs faster than asked (an SD card's 400 kHz start-up limit).
void SSIConfigSetExpClk(uint32_t base, uint32_t clk, uint32_t protocol, uint32_t mode,
                        uint32_t bitrate, uint32_t width) {
  if (bitrate == 0) bitrate = 1;
  const uint32_t ratio = (clk + bitrate - 1) / bitrate;   // total division needed, at least
  uint32_t prescale = 2;
  uint32_t scr = 0;
  for (; prescale <= 254; prescale += 2) {
    const uint32_t per = (ratio + prescale - 1) / prescale;   // 1 + SCR
    if (per <= 256) {
      scr = per == 0 ? 0 : per - 1;
      break;
    }
  }
  if (prescale > 254) {
    prescale = 254;
    scr = 255;
  }
  reg(base + kSSI_CR1) = (mode == SSI_MODE_MASTER) ? 0u : kSSI_CR1_MS;
  reg(base + kSSI_CPSR) = prescale;
  reg(base + kSSI_CR0) = (scr << kSSI_CR0_SCR_S) | ((protocol & 0x3u) << kSSI_CR0_SPO_S) |
                         ((width - 1u) & 0xFu);
}

void SSIEnable(uint32_t base) { reg(base + kSSI_CR1) |= kSSI_CR1_SSE; }
void SSIDisable(uint32_t base) { reg(base + kSSI_CR1) &= ~kSSI_CR1_SSE; }

void SSIDataPut(uint32_t base, uint32_t data) {
  while (!(reg(base + kSSI_SR) & kSSI_SR_TNF)) {
  }
  reg(base + kSSI_DR) = data;
}

void SSIDataGet(uint32_t base, uint32_t* data) {
  while (!(reg(base + kSSI_SR) & kSSI_SR_RNE)) {
  }
  *data = reg(base + kSSI_DR);
}

int32_t SSIDataGetNonBlocking(uint32_t base, uint32_t* data) {
  if (!(reg(base + kSSI_SR) & kSSI_SR_RNE)) return 0;
  *data = reg(base + kSSI_DR);
  return 1;
}

bool SSIBusy(uint32_t base) { return (reg(base + kSSI_SR) & kSSI_SR_BSY) != 0; }

// The transmit FIFO is kept filled while frames come back, so the line runs without gaps; at
// most eight frames are in flight, which the receive FIFO always has room for.
void SSIDataExchange(uint32_t base, const uint8_t* out, uint8_t* in, uint32_t count) {
  constexpr uint32_t kFifoDepth = 8;
  uint32_t sent = 0;
  uint32_t got = 0;
  while (got < count) {
    while (sent < count && sent - got < kFifoDepth && (reg(base + kSSI_SR) & kSSI_SR_TNF)) {
      reg(base + kSSI_DR) = out ? out[sent] : 0xFFu;
      ++sent;
    }
    if (reg(base + kSSI_SR) & kSSI_SR_RNE) {
      const uint32_t v = reg(base + kSSI_DR);
      if (in) in[got] = static_cast<uint8_t>(v);
      ++got;
    }
  }
}

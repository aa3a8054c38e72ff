// UART0 to UART7.
#include "uart.h"

#include "tm4c123_regs.h"

namespace {

// Bound of the wait for the transmitter to finish its frame when the port is disabled: longer
// than a full FIFO at the slowest rate the board uses.
constexpr uint32_t kBusyWaitPolls = 2000000u;

uint32_t fr(uint32_t base) { return reg(base + kUART_FR); }

}  // namespace

void UARTConfigSetExpClk(uint32_t base, uint32_t clk, uint32_t baud, uint32_t config) {
  if (baud == 0) return;
  UARTDisable(base);
  // Above clk/16 the port runs at 8 samples per bit.
  if (baud * 16u > clk) {
    reg(base + kUART_CTL) |= kUART_CTL_HSE;
    baud /= 2;
  } else {
    reg(base + kUART_CTL) &= ~kUART_CTL_HSE;
  }
  // Divisor in 1/64ths, rounded: clk / (16 * baud) * 64.
  const uint32_t div = ((clk * 8u) / baud + 1u) / 2u;
  reg(base + kUART_IBRD) = div / 64u;
  reg(base + kUART_FBRD) = div % 64u;
  // The line-control write latches the divisor.
  reg(base + kUART_LCRH) = config & kUART_LCRH_CONFIG_M;
  UARTEnable(base);
}

void UARTClockSourceSet(uint32_t base, uint32_t source) { reg(base + kUART_CC) = source; }

void UARTFIFOLevelSet(uint32_t base, uint32_t tx, uint32_t rx) { reg(base + kUART_IFLS) = tx | rx; }

void UARTFIFOEnable(uint32_t base) { reg(base + kUART_LCRH) |= kUART_LCRH_FEN; }
void UARTFIFODisable(uint32_t base) { reg(base + kUART_LCRH) &= ~kUART_LCRH_FEN; }

void UARTEnable(uint32_t base) {
  reg(base + kUART_LCRH) |= kUART_LCRH_FEN;
  reg(base + kUART_CTL) |= kUART_CTL_UARTEN | kUART_CTL_TXE | kUART_CTL_RXE;
}

void UARTDisable(uint32_t base) {
  for (uint32_t i = 0; i < kBusyWaitPolls && (fr(base) & kUART_FR_BUSY); ++i) {
  }
  reg(base + kUART_LCRH) &= ~kUART_LCRH_FEN;
  reg(base + kUART_CTL) &= ~(kUART_CTL_UARTEN | kUART_CTL_TXE | kUART_CTL_RXE);
}

bool UARTCharsAvail(uint32_t base) { return !(fr(base) & kUART_FR_RXFE); }
bool UARTSpaceAvail(uint32_t base) { return !(fr(base) & kUART_FR_TXFF); }

// The data register's error flags (bits 11:8) are not part of the character.
int32_t UARTCharGetNonBlocking(uint32_t base) {
  if (fr(base) & kUART_FR_RXFE) return -1;
  return static_cast<int32_t>(reg(base + kUART_DR) & 0xFFu);
}

int32_t UARTCharGet(uint32_t base) {
  while (fr(base) & kUART_FR_RXFE) {
  }
  return static_cast<int32_t>(reg(base + kUART_DR) & 0xFFu);
}

bool UARTCharPutNonBlocking(uint32_t base, unsigned char data) {
  if (fr(base) & kUART_FR_TXFF) return false;
  reg(base + kUART_DR) = data;
  return true;
}

void UARTCharPut(uint32_t base, unsigned char data) {
  while (fr(base) & kUART_FR_TXFF) {
  }
  reg(base + kUART_DR) = data;
}

bool UARTBusy(uint32_t base) { return (fr(base) & kUART_FR_BUSY) != 0; }

void UARTIntEnable(uint32_t base, uint32_t flags) { reg(base + kUART_IM) |= flags; }
void UARTIntDisable(uint32_t base, uint32_t flags) { reg(base + kUART_IM) &= ~flags; }

uint32_t UARTIntStatus(uint32_t base, bool masked) {
  return masked ? reg(base + kUART_MIS) : reg(base + kUART_RIS);
}

void UARTIntClear(uint32_t base, uint32_t flags) { reg(base + kUART_ICR) = flags; }

// Console port driver. One writer and one reader per ring: the interrupt handler fills the
// receive ring and the foreground empties it; the foreground fills the transmit ring (and the
// handler's echo, with the port interrupt masked around foreground stores) and priming empties it.
#include "board/console_io/uartstdio.h"

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"

namespace {

constexpr uint32_t g_ui32UARTBase[3] = {UART0_BASE, UART1_BASE, UART2_BASE};
constexpr uint32_t g_ui32UARTInt[3] = {INT_UART0, INT_UART1, INT_UART2};
constexpr uint32_t g_ui32UARTPeriph[3] = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1, SYSCTL_PERIPH_UART2};

constexpr unsigned char kBS = 0x08;
// Backspace as screen, minicom and picocom send it.
constexpr unsigned char kDEL = 0x7F;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kESC = 0x1B;

unsigned char g_pcUARTRxBuffer[kUartRxBufferSize];
unsigned char g_pcUARTTxBuffer[kUartTxBufferSize];
volatile uint32_t g_ui32UARTRxWriteIndex = 0;
volatile uint32_t g_ui32UARTRxReadIndex = 0;
volatile uint32_t g_ui32UARTTxWriteIndex = 0;
volatile uint32_t g_ui32UARTTxReadIndex = 0;

uint32_t g_ui32Base = 0;      // 0 until the port is opened
uint32_t g_ui32PortNum = 0;
// 1: echo off; any other value: echo on.
volatile unsigned char g_bDisableEcho = 0;
// Handler only: a CR was received with echo on; the next LF is swallowed.
bool bLastWasCR = false;

bool rx_empty() { return IsBufferEmpty(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex); }
bool rx_full() { return IsBufferFull(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, kUartRxBufferSize); }
uint32_t rx_count() { return GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, kUartRxBufferSize); }
bool tx_empty() { return IsBufferEmpty(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex); }
bool tx_full() { return IsBufferFull(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, kUartTxBufferSize); }
uint32_t tx_count() { return GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, kUartTxBufferSize); }

uint32_t port_int() { return g_ui32UARTInt[g_ui32PortNum]; }

// Handler side: one byte into the transmit ring, dropped when full.
void tx_queue_from_isr(unsigned char c) {
  if (!tx_full()) {
    g_pcUARTTxBuffer[g_ui32UARTTxWriteIndex] = c;
    g_ui32UARTTxWriteIndex = ADVANCE_RING_INDEX(g_ui32UARTTxWriteIndex, kUartTxBufferSize);
  }
}

// Moves bytes from the transmit ring into the UART FIFO while it has room.
void UARTPrimeTransmit(uint32_t ui32Base) {
  if (ui32Base == 0 || tx_empty()) return;
  PortIntMask mask(port_int());
  while (UARTSpaceAvail(ui32Base) && !tx_empty()) {
    UARTCharPutNonBlocking(ui32Base, g_pcUARTTxBuffer[g_ui32UARTTxReadIndex]);
    g_ui32UARTTxReadIndex = ADVANCE_RING_INDEX(g_ui32UARTTxReadIndex, kUartTxBufferSize);
  }
}

void start_transmit() {
  if (g_ui32Base == 0 || tx_empty()) return;
  UARTPrimeTransmit(g_ui32Base);
  UARTIntEnable(g_ui32Base, UART_INT_TX);
}

// Foreground side: removes the oldest received byte. The port interrupt is masked so the
// handler's backspace cannot step the write index back over a byte being taken.
unsigned char rx_take() {
  PortIntMask mask(port_int());
  const unsigned char c = g_pcUARTRxBuffer[g_ui32UARTRxReadIndex];
  g_ui32UARTRxReadIndex = ADVANCE_RING_INDEX(g_ui32UARTRxReadIndex, kUartRxBufferSize);
  return c;
}

bool is_line_end(unsigned char c) { return c == kCR || c == kLF || c == kESC; }

bool rx_holds_line_end() {
  return UARTPeek(kCR) >= 0 || UARTPeek(kLF) >= 0 || UARTPeek(kESC) >= 0;
}

}  // namespace

PortIntMask::PortIntMask(uint32_t irq) : irq_(irq), was_enabled_(IntIsEnabled(irq)) {
  if (was_enabled_) IntDisable(irq_);
}

PortIntMask::~PortIntMask() {
  if (was_enabled_) IntEnable(irq_);
}

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  if (ui32PortNum > 2) return;
  if (!SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum])) return;

  // A reopening must not leave the old port's interrupt enabled.
  if (g_ui32Base != 0) IntDisable(port_int());

  g_ui32Base = g_ui32UARTBase[ui32PortNum];
  SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
  UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud,
                      UART_CONFIG_PAR_NONE | UART_CONFIG_STOP_ONE | UART_CONFIG_WLEN_8);
  UARTFIFOLevelSet(g_ui32Base, UART_FIFO_TX1_8, UART_FIFO_RX1_8);

  UARTFlushRx();
  UARTFlushTx(1);

  g_ui32PortNum = ui32PortNum;
  UARTIntDisable(g_ui32Base, 0xFFFFFFFFu);
  UARTIntEnable(g_ui32Base, UART_INT_RX | UART_INT_RT);
  IntEnable(g_ui32UARTInt[ui32PortNum]);
  UARTEnable(g_ui32Base);
}

int UARTwrite(const unsigned char* pcBuf, uint32_t ui32Len) {
  uint32_t n = 0;
  {
    PortIntMask mask(port_int());
    while (n < ui32Len && !tx_full()) {
      g_pcUARTTxBuffer[g_ui32UARTTxWriteIndex] = pcBuf[n];
      g_ui32UARTTxWriteIndex = ADVANCE_RING_INDEX(g_ui32UARTTxWriteIndex, kUartTxBufferSize);
      ++n;
    }
  }
  start_transmit();
  return static_cast<int>(n);
}

void UARTputc(int txByte) {
  bool dropped = false;
  {
    PortIntMask mask(port_int());
    if (!tx_full()) {
      g_pcUARTTxBuffer[g_ui32UARTTxWriteIndex] = static_cast<unsigned char>(txByte & 0xFF);
      g_ui32UARTTxWriteIndex = ADVANCE_RING_INDEX(g_ui32UARTTxWriteIndex, kUartTxBufferSize);
    } else {
      dropped = true;
    }
  }
  if (dropped) dbg_printf("TX_BUFFER_FULL\r\n");
  start_transmit();
}

unsigned char UARTgetc(void) {
  while (rx_empty()) CPUPoll();
  return rx_take();
}

int UARTgetc_timed(uint32_t wait_msec) {
  const uint32_t start = Timer_1ms(0);
  for (;;) {
    if (!rx_empty()) return rx_take();
    if (Timer_1ms(0) - start > wait_msec) return -1;
    CPUPoll();
  }
}

int UARTgets(unsigned char* pcBuf, uint32_t ui32Len) {
  uint32_t count = 0;
  // Bytes still to take from a ring that filled up without a line end: once they are taken
  // the line is over, since nothing more could have arrived to end it.
  uint32_t full_tail = 0;
  for (;;) {
    if (full_tail == 0 && rx_full() && !rx_holds_line_end()) full_tail = rx_count();
    while (rx_empty()) CPUPoll();
    const unsigned char c = rx_take();
    if (is_line_end(c)) break;
    // With echo off the editing keys reach the ring; they still edit the line.
    if (c == kBS || c == kDEL) {
      if (count > 0) --count;
    } else if (ui32Len > 0 && count < ui32Len - 1) {
      pcBuf[count++] = c;
    }
    if (full_tail != 0 && --full_tail == 0) break;
  }
  if (ui32Len > 0) pcBuf[count] = 0;
  return static_cast<int>(count);
}

int UARTRxBytesAvail(void) {
  wdog_pet();
  return static_cast<int>(rx_count());
}

int UARTRxRingCount(void) { return static_cast<int>(rx_count()); }

int UARTTxBytesFree(void) { return static_cast<int>(kUartTxBufferSize - tx_count()); }

int UARTPeek(int ucChar) {
  return FindInBuffer(g_pcUARTRxBuffer, g_ui32UARTRxReadIndex, rx_count(), kUartRxBufferSize,
                      static_cast<unsigned char>(ucChar));
}

bool UARTRxRingFull(void) { return rx_full(); }

void UARTFlushRx(void) {
  const bool was_masked = IntMasterDisable();
  g_ui32UARTRxReadIndex = 0;
  g_ui32UARTRxWriteIndex = 0;
  if (!was_masked) IntMasterEnable();
}

void UARTFlushTx(int bDiscard) {
  if (bDiscard) {
    const bool was_masked = IntMasterDisable();
    g_ui32UARTTxReadIndex = 0;
    g_ui32UARTTxWriteIndex = 0;
    if (!was_masked) IntMasterEnable();
  } else {
    wait_consoleTx();
  }
}

void UARTEchoSet(int bEnable) { g_bDisableEcho = static_cast<unsigned char>((bEnable & 0xFF) ^ 1); }

unsigned char UART_isTxEmpty(void) { return tx_empty() ? 1 : 0; }

void wait_consoleTx(void) {
  if (g_ui32Base == 0) return;  // never opened: nothing can drain
  // Priming here as well lets the ring drain even while interrupts are masked.
  while (!tx_empty()) UARTPrimeTransmit(g_ui32Base);
}

void wait_consoleTxIdle(void) {
  if (g_ui32Base == 0) return;
  wait_consoleTx();
  while (UARTBusy(g_ui32Base)) {
  }
}

void UARTPolledDrainAndWrite(const char* pcText) {
  while (!tx_empty()) {
    UARTCharPut(UART0_BASE, g_pcUARTTxBuffer[g_ui32UARTTxReadIndex]);
    g_ui32UARTTxReadIndex = ADVANCE_RING_INDEX(g_ui32UARTTxReadIndex, kUartTxBufferSize);
  }
  for (const char* p = pcText; *p != 0; ++p) UARTCharPut(UART0_BASE, static_cast<unsigned char>(*p));
  while (UARTBusy(UART0_BASE)) {
  }
}

void UARTStdioIntHandler(void) {
  const uint32_t status = UARTIntStatus(g_ui32Base, true);
  UARTIntClear(g_ui32Base, status);

  if (status & UART_INT_TX) {
    UARTPrimeTransmit(g_ui32Base);
    if (tx_empty()) UARTIntDisable(g_ui32Base, UART_INT_TX);
  }

  if (status & (UART_INT_RX | UART_INT_RT)) {
    while (UARTCharsAvail(g_ui32Base)) {
      const int32_t got = UARTCharGetNonBlocking(g_ui32Base);
      if (got < 0) break;
      const unsigned char c = static_cast<unsigned char>(got & 0xFF);
      unsigned char echo = c;
      const bool echo_on = g_bDisableEcho != 1;

      if (echo_on) {
        if (c == kBS || c == kDEL) {
          if (!rx_empty()) {
            tx_queue_from_isr(kBS);
            tx_queue_from_isr(' ');
            tx_queue_from_isr(kBS);
            g_ui32UARTRxWriteIndex =
                (g_ui32UARTRxWriteIndex == 0) ? kUartRxBufferSize - 1 : g_ui32UARTRxWriteIndex - 1;
          }
          continue;
        }
        if (c == kLF && bLastWasCR) {
          bLastWasCR = false;
          continue;
        }
        if (c == kCR) bLastWasCR = true;
        if (is_line_end(c)) {
          tx_queue_from_isr('\n');
          echo = kCR;
        }
      }

      if (!rx_full()) {
        g_pcUARTRxBuffer[g_ui32UARTRxWriteIndex] = c;
        g_ui32UARTRxWriteIndex = ADVANCE_RING_INDEX(g_ui32UARTRxWriteIndex, kUartRxBufferSize);
        if (echo_on) tx_queue_from_isr(echo);
      }
    }
    UARTPrimeTransmit(g_ui32Base);
    UARTIntEnable(g_ui32Base, UART_INT_TX);
  }
}

// Instrument port drivers. One implementation serves the six ports; each port owns its rings and
// indices. Per ring one producer and one consumer: the port's handler fills the receive ring and
// the foreground empties it; the foreground fills the transmit ring and priming empties it (from
// the foreground with the port's interrupt masked, or from the handler).
#include "board/drivers/serial.h"

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/upcalls.h"

unsigned char uart3_prn_buf[kUart3PrnBufSize];
unsigned char uart4_prn_buf[kUart4PrnBufSize];

namespace {

constexpr unsigned char kBS = 0x08;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kESC = 0x1B;

struct PortHw {
  uint32_t base;
  uint32_t periph;
  uint32_t irq;
  uint8_t number;        // UART number: its pins are kPortPins[number - 2]
  bool esc_ends_line;    // line reads end at ESC too (all ports but the auxiliary one)
};

struct Port {
  const PortHw hw;
  const PortRing& ring;
  volatile uint32_t g_ui32UARTRxWriteIndex = 0;
  volatile uint32_t g_ui32UARTRxReadIndex = 0;
  volatile uint32_t g_ui32UARTTxWriteIndex = 0;
  volatile uint32_t g_ui32UARTTxReadIndex = 0;
  // 1: mirroring off; any other value: mirroring on.
  volatile unsigned char g_bDisableEcho = 0;
  // Handler only: a CR came in with mirroring on; the next LF is dropped.
  bool bLastWasCR = false;
  bool configured = false;   // set-up has run, so the transmitter drains

  bool rx_empty() { return IsBufferEmpty(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex); }
  bool rx_full() { return IsBufferFull(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, ring.rx_size); }
  uint32_t rx_count() { return GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, ring.rx_size); }
  bool tx_empty() { return IsBufferEmpty(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex); }
  bool tx_full() { return IsBufferFull(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, ring.tx_size); }
  uint32_t tx_count() { return GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, ring.tx_size); }
};

// Moves bytes from the transmit ring into the UART FIFO while it has room.
void prime(Port& p) {
  if (!p.configured || p.tx_empty()) return;
  PortIntMask mask(p.hw.irq);
  while (UARTSpaceAvail(p.hw.base) && !p.tx_empty()) {
    UARTCharPutNonBlocking(p.hw.base, p.ring.tx[p.g_ui32UARTTxReadIndex]);
    p.g_ui32UARTTxReadIndex = ADVANCE_RING_INDEX(p.g_ui32UARTTxReadIndex, p.ring.tx_size);
  }
}

void start_transmit(Port& p) {
  if (!p.configured || p.tx_empty()) return;
  prime(p);
  UARTIntEnable(p.hw.base, UART_INT_TX);
}

// Foreground: one byte into the transmit ring; false when it is full.
bool tx_put(Port& p, unsigned char c) {
  PortIntMask mask(p.hw.irq);
  if (p.tx_full()) return false;
  p.ring.tx[p.g_ui32UARTTxWriteIndex] = c;
  p.g_ui32UARTTxWriteIndex = ADVANCE_RING_INDEX(p.g_ui32UARTTxWriteIndex, p.ring.tx_size);
  return true;
}

// Foreground: the oldest received byte. The port's interrupt is masked so the handler's
// backspace cannot step the write index back over the byte being taken.
unsigned char rx_take(Port& p) {
  PortIntMask mask(p.hw.irq);
  const unsigned char c = p.ring.rx[p.g_ui32UARTRxReadIndex];
  p.g_ui32UARTRxReadIndex = ADVANCE_RING_INDEX(p.g_ui32UARTRxReadIndex, p.ring.rx_size);
  return c;
}

void mirror(unsigned char c) { UARTwrite(&c, 1); }

// ---- Operations -----------------------------------------------------------------------------------

void port_init(Port& p) {
  SysCtlPeripheralEnable(p.hw.periph);
  const PortPins& pins = kPortPins[p.hw.number - 2];
  if (pins.pins != 0) {   // a port this package does not route keeps its pins untouched
    SysCtlPeripheralEnable(pins.gpio_periph);
    GPIOPinConfigure(pins.rx_cfg);
    GPIOPinConfigure(pins.tx_cfg);
    if (pins.locked) GPIOUnlockPin(pins.gpio_base, pins.locked);
    GPIOPinTypeUART(pins.gpio_base, pins.pins);
    if (pins.locked) GPIOLockPin(pins.gpio_base, pins.locked);
  }
  UARTClockSourceSet(p.hw.base, UART_CLOCK_PIOSC);
  p.g_bDisableEcho = 1;
}

void rx_flush(Port& p) {
  const bool was_masked = IntMasterDisable();
  p.g_ui32UARTRxReadIndex = 0;
  p.g_ui32UARTRxWriteIndex = 0;
  if (!was_masked) IntMasterEnable();
}

void tx_flush(Port& p, int bDiscard) {
  if (bDiscard) {
    const bool was_masked = IntMasterDisable();
    p.g_ui32UARTTxReadIndex = 0;
    p.g_ui32UARTTxWriteIndex = 0;
    if (!was_masked) IntMasterEnable();
    return;
  }
  if (!p.configured) return;   // never set up: nothing could drain it
  // Priming here as well lets the ring drain while interrupts are masked.
  while (!p.tx_empty()) prime(p);
}

void port_setup(Port& p, uint32_t ui32Baud, uint32_t ui32SrcClock) {
  if (!SysCtlPeripheralPresent(p.hw.periph)) return;
  SysCtlPeripheralEnable(p.hw.periph);
  UARTConfigSetExpClk(p.hw.base, ui32SrcClock, ui32Baud,
                      UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
  UARTFIFOLevelSet(p.hw.base, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
  rx_flush(p);
  tx_flush(p, 1);
  UARTIntDisable(p.hw.base, 0xFFFFFFFFu);
  UARTIntEnable(p.hw.base, UART_INT_RX | UART_INT_RT);
  IntEnable(p.hw.irq);
  UARTEnable(p.hw.base);
  p.configured = true;
}

int port_write(Port& p, const unsigned char* pcBuf, uint32_t ui32Len) {
  uint32_t n = 0;
  while (n < ui32Len) {
    if (pcBuf[n] == kLF && !tx_put(p, kCR)) break;
    if (!tx_put(p, pcBuf[n])) break;
    ++n;
  }
  start_transmit(p);
  return static_cast<int>(n);
}

void port_tx_byte(Port& p, int c) {
  if (!tx_put(p, static_cast<unsigned char>(c & 0xFF))) return;
  start_transmit(p);
}

// Waits for a received byte, at most kPortByteLimitMs; false when none came.
bool wait_byte(Port& p) {
  const uint32_t start = uptime_ms();
  while (p.rx_empty()) {
    if (uptime_ms() - start >= kPortByteLimitMs) return false;
    CPUPoll();
  }
  return true;
}

unsigned char port_rx_byte(Port& p) { return wait_byte(p) ? rx_take(p) : 0; }

int port_rx_str(Port& p, unsigned char* pcBuf, uint32_t ui32Len) {
  uint32_t count = 0;
  while (wait_byte(p)) {
    const unsigned char c = rx_take(p);
    if (c == kCR || c == kLF || (p.hw.esc_ends_line && c == kESC)) break;
    if (ui32Len > 0 && count < ui32Len - 1) pcBuf[count++] = c;
  }
  if (ui32Len > 0) pcBuf[count] = 0;
  return static_cast<int>(count);
}

int port_peek(Port& p, int ucChar) {
  return FindInBuffer(p.ring.rx, p.g_ui32UARTRxReadIndex, p.rx_count(), p.ring.rx_size,
                      static_cast<unsigned char>(ucChar));
}

void port_isr(Port& p) {
  const uint32_t status = UARTIntStatus(p.hw.base, true);
  UARTIntClear(p.hw.base, status);

  if (status & UART_INT_TX) {
    prime(p);
    if (p.tx_empty()) UARTIntDisable(p.hw.base, UART_INT_TX);
  }

  if (status & (UART_INT_RX | UART_INT_RT)) {
    while (UARTCharsAvail(p.hw.base)) {
      const int32_t got = UARTCharGetNonBlocking(p.hw.base);
      if (got < 0) break;
      const unsigned char c = static_cast<unsigned char>(got & 0xFF);
      unsigned char echo = c;
      const bool mirror_on = p.g_bDisableEcho != 1;

      if (mirror_on) {
        if (c == kBS) {
          if (!p.rx_empty()) {
            mirror(kBS);
            mirror(' ');
            mirror(kBS);
            p.g_ui32UARTRxWriteIndex =
                (p.g_ui32UARTRxWriteIndex == 0) ? p.ring.rx_size - 1 : p.g_ui32UARTRxWriteIndex - 1;
          }
          continue;
        }
        if (c == kLF && p.bLastWasCR) {
          p.bLastWasCR = false;
          continue;
        }
        if (c == kCR) p.bLastWasCR = true;
        if (c == kCR || c == kLF || c == kESC) {
          mirror(kLF);
          echo = kCR;
        }
      }

      if (!p.rx_full()) {
        p.ring.rx[p.g_ui32UARTRxWriteIndex] = c;
        p.g_ui32UARTRxWriteIndex = ADVANCE_RING_INDEX(p.g_ui32UARTRxWriteIndex, p.ring.rx_size);
        if (mirror_on) mirror(echo);
      }
    }
    prime(p);
    if (p.configured) UARTIntEnable(p.hw.base, UART_INT_TX);
  }
}

// ---- The six ports ----------------------------------------------------------------------------------

unsigned char rx3[kUart3BufferSize], tx3[kUart3BufferSize];
unsigned char rx4[kUart4BufferSize], tx4[kUart4BufferSize];
unsigned char rx5[kUart5BufferSize], tx5[kUart5BufferSize];
unsigned char rx6[kUart6BufferSize], tx6[kUart6BufferSize];
unsigned char rx7[kUart7BufferSize], tx7[kUart7BufferSize];
const PortRing kRing3{rx3, kUart3BufferSize, tx3, kUart3BufferSize};
const PortRing kRing4{rx4, kUart4BufferSize, tx4, kUart4BufferSize};
const PortRing kRing5{rx5, kUart5BufferSize, tx5, kUart5BufferSize};
const PortRing kRing6{rx6, kUart6BufferSize, tx6, kUart6BufferSize};
const PortRing kRing7{rx7, kUart7BufferSize, tx7, kUart7BufferSize};

Port g_port2{{UART2_BASE, SYSCTL_PERIPH_UART2, INT_UART2, 2, true}, kUart2Ring};
Port g_port3{{UART3_BASE, SYSCTL_PERIPH_UART3, INT_UART3, 3, false}, kRing3};
Port g_port4{{UART4_BASE, SYSCTL_PERIPH_UART4, INT_UART4, 4, true}, kRing4};
Port g_port5{{UART5_BASE, SYSCTL_PERIPH_UART5, INT_UART5, 5, true}, kRing5};
Port g_port6{{UART6_BASE, SYSCTL_PERIPH_UART6, INT_UART6, 6, true}, kRing6};
Port g_port7{{UART7_BASE, SYSCTL_PERIPH_UART7, INT_UART7, 7, true}, kRing7};

}  // namespace

#define SERIAL_PORT_DEFS(N)                                                                         \
  void uart##N##_setup(uint32_t ui32Baud, uint32_t ui32SrcClock) { port_setup(g_port##N, ui32Baud, ui32SrcClock); } \
  int uart##N##_write(const unsigned char* pcBuf, uint32_t ui32Len) { return port_write(g_port##N, pcBuf, ui32Len); } \
  void uart##N##_tx_byte(int c) { port_tx_byte(g_port##N, c); }                                    \
  void uart##N##_tx_bufr_flush(int bDiscard) { tx_flush(g_port##N, bDiscard); }                    \
  int uart##N##_tx_bufr_bytes_free(void) {                                                          \
    return static_cast<int>(g_port##N.ring.tx_size - g_port##N.tx_count());                               \
  }                                                                                                 \
  void uart##N##_rx_bufr_flush(void) { rx_flush(g_port##N); }                                      \
  int uart##N##_rx_bytes_avail(void) { return static_cast<int>(g_port##N.rx_count()); }            \
  unsigned char uart##N##_rx_byte(void) { return port_rx_byte(g_port##N); }                        \
  int uart##N##_rx_str(unsigned char* pcBuf, uint32_t ui32Len) { return port_rx_str(g_port##N, pcBuf, ui32Len); } \
  int uart##N##_rx_bufr_peek(int ucChar) { return port_peek(g_port##N, ucChar); }                  \
  void uart##N##_echo_set(int bEnable) {                                                            \
    g_port##N.g_bDisableEcho = static_cast<unsigned char>((bEnable & 0xFF) ^ 1);                   \
  }                                                                                                 \
  void uart##N##_isr(void) { port_isr(g_port##N); }

SERIAL_PORT_DEFS(2)
SERIAL_PORT_DEFS(3)
SERIAL_PORT_DEFS(4)
SERIAL_PORT_DEFS(5)
SERIAL_PORT_DEFS(6)
SERIAL_PORT_DEFS(7)
#undef SERIAL_PORT_DEFS

// ---- Set-up, opening and closing per port -------------------------------------------------------------
// The velocimeter port's select lines and the spare ports' transceiver lines sit on GPIO ports
// K, L and M of the 128-pin processor; this 64-pin board has none of them, so those steps are
// left out here.

void uart2_init(void) { port_init(g_port2); }
void uart2_port_open(void) { pwr_aux_pwr3_on(); }
void uart2_port_close(void) { pwr_aux_pwr3_off(); }

void uart3_init(void) { port_init(g_port3); }
void uart3_port_open(void) { g_port3.g_bDisableEcho = 1; }
void uart3_port_close(void) {}

int uart3_rx_buf(unsigned char* pcBuf, uint32_t ui32Len) {
  uint32_t n = 0;
  while (n < ui32Len && wait_byte(g_port3)) pcBuf[n++] = rx_take(g_port3);
  return static_cast<int>(n);
}

// The CTD port is routed like the auxiliary port (PC4 receive, PC5 transmit), so a configured
// CTD can be read at all.
void uart4_init(void) { port_init(g_port4); }
void uart4_port_open(void) {}
void uart4_port_close(void) {}

void uart5_init(void) { port_init(g_port5); }
void uart5_port_open(void) {
  PORTXXX_on();
  g_port5.g_bDisableEcho = 1;
}
void uart5_port_close(void) { PORTXXX_off(); }

void uart6_init(void) { port_init(g_port6); }
void uart6_port_open(void) {
  PORTXXX_on();
  g_port6.g_bDisableEcho = 1;
}
void uart6_port_close(void) { PORTXXX_off(); }

void uart7_init(void) { port_init(g_port7); }
void uart7_port_open(void) {
  PORTXXX_on();
  g_port7.g_bDisableEcho = 1;
}
void uart7_port_close(void) { PORTXXX_off(); }

// ---- Port dispatchers ----------------------------------------------------------------------------------

int uart3_stateMachine(int uart3_state) {
  switch (sys_data.data_cfg[CFG_UART3_INST]) {
    case kInstOptode: return optode_stateMachine(uart3_state);
    case kInstOcr504: return ocr_stateMachine(uart3_state);
    case kInstPexorin: return pexorin_stateMachine(uart3_state);
    case kInstPicoph: return picoph_stateMachine(uart3_state);
    default: return 0;
  }
}

int uart4_stateMachine(int uart4_state) {
  switch (sys_data.data_cfg[CFG_UART4_INST]) {
    case kInstSbe37: return ctd_sbe37_stateMachine(uart4_state);
    case kInstAa5860: return ctd_aand5860_stateMachine(uart4_state);
    default: return 0;
  }
}

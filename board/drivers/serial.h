// Instrument port drivers (UART2..UART7), the auxiliary and CTD port dispatchers and the
// instrument line buffers the data record carries.
//
// Every port has the same buffered, interrupt-driven design as the console driver (ring rules of
// uartstdio.h). Mirroring copies the port's traffic onto the console; every set-up path turns it
// off before the port is used.
//
//   port  use                 ring  pins
//   UART2 velocimeter       16 (*)  PD6 rx, PD7 tx
//   UART3 auxiliary sensor     64   PC6 rx, PC7 tx
//   UART4 CTD                  16   PC4 rx, PC5 tx
//   UART5 spare                16   PE4 rx, PE5 tx
//   UART6 spare                32   PD4 rx, PD5 tx
//   UART7 spare                16   PE0 rx, PE1 tx
//
// (*) the velocimeter build's receive ring is larger (its form of kUart2Ring).
//
// The blocking reads (rx_byte, rx_str, rx_buf) give up after kPortByteLimitMs without a byte:
// rx_byte then returns 0, rx_str ends the line with what it has, rx_buf returns the count read.
// Nothing in the sampling road uses them; the readers poll with their own limits.
#pragma once
#include <cstdint>

// ---- Ring sizes and line buffers ------------------------------------------------------------------
// Storage of one port's rings.
struct PortRing {
  unsigned char* rx;
  uint32_t rx_size;
  unsigned char* tx;
  uint32_t tx_size;
};
// The velocimeter port's rings: a form of their own (16 bytes each in most builds; the
// velocimeter build's receive ring holds what arrives while a row goes to the card).
extern const PortRing kUart2Ring;
constexpr uint32_t kUart2BufferSize = 16;
constexpr uint32_t kUart3BufferSize = 64;
constexpr uint32_t kUart4BufferSize = 16;
constexpr uint32_t kUart5BufferSize = 16;
constexpr uint32_t kUart6BufferSize = 32;
constexpr uint32_t kUart7BufferSize = 16;

// Line buffers: large enough for the instruments' whole replies (optode about 76 characters plus
// its CR and LF, Pico pH about 84, Pexorin about 130; SBE37 and 5860 about 45 to 70) and for
// every error text a reader leaves; the record line of prnBuf has room for both.
constexpr uint32_t kUart3PrnBufSize = 160;
constexpr uint32_t kUart4PrnBufSize = 96;
extern unsigned char uart3_prn_buf[kUart3PrnBufSize];
extern unsigned char uart4_prn_buf[kUart4PrnBufSize];

// ---- Pins of each port ---------------------------------------------------------------------------
// Where the package routes UART2..UART7 (the package's form supplies the table: the 64-pin and
// 100-pin processors as in the table above, the 128-pin board as its pin map routes them).
struct PortPins {
  uint32_t gpio_periph;
  uint32_t gpio_base;
  uint32_t rx_cfg;   // pin-configure codes
  uint32_t tx_cfg;
  uint8_t pins;      // 0: the package does not route this port
  uint8_t locked;    // a pin of the pair that must be unlocked first (PD7 on the 64-pin part)
};
extern const PortPins kPortPins[6];

// Longest wait of a blocking read for one byte.
constexpr uint32_t kPortByteLimitMs = 5000;
// The readers' instruments are set up from the 16 MHz internal oscillator.
constexpr uint32_t kPortSrcClockHz = 16000000;

// ---- One member of the family, shown for each port ------------------------------------------------
#define SERIAL_PORT_DECLS(N)                                                   \
  void uart##N##_init(void);                                                   \
  void uart##N##_setup(uint32_t ui32Baud, uint32_t ui32SrcClock);              \
  int uart##N##_write(const unsigned char* pcBuf, uint32_t ui32Len);           \
  void uart##N##_tx_byte(int c);                                               \
  void uart##N##_tx_bufr_flush(int bDiscard);                                  \
  int uart##N##_tx_bufr_bytes_free(void);                                      \
  void uart##N##_rx_bufr_flush(void);                                          \
  int uart##N##_rx_bytes_avail(void);                                          \
  unsigned char uart##N##_rx_byte(void);                                       \
  int uart##N##_rx_str(unsigned char* pcBuf, uint32_t ui32Len);                \
  int uart##N##_rx_bufr_peek(int ucChar);                                      \
  void uart##N##_echo_set(int bEnable);                                        \
  void uart##N##_port_open(void);                                              \
  void uart##N##_port_close(void);                                             \
  void uart##N##_isr(void);

SERIAL_PORT_DECLS(2)
SERIAL_PORT_DECLS(3)
SERIAL_PORT_DECLS(4)
SERIAL_PORT_DECLS(5)
SERIAL_PORT_DECLS(6)
SERIAL_PORT_DECLS(7)
#undef SERIAL_PORT_DECLS

// Block read of exactly ui32Len bytes (auxiliary port only); returns the number read.
int uart3_rx_buf(unsigned char* pcBuf, uint32_t ui32Len);

inline int uart3_write(const char* pcBuf, uint32_t ui32Len) {
  return uart3_write(reinterpret_cast<const unsigned char*>(pcBuf), ui32Len);
}
inline int uart4_write(const char* pcBuf, uint32_t ui32Len) {
  return uart4_write(reinterpret_cast<const unsigned char*>(pcBuf), ui32Len);
}

// ---- Port dispatchers -------------------------------------------------------------------------------
// One step of the reader chosen by data_cfg[CFG_UART3_INST] (1 optode, 2 OCR-504, 3 Pexorin,
// 4 Pico pH) or data_cfg[CFG_UART4_INST] (6 SBE37, 7 Aanderaa 5860); 0 at once for any other value.
int uart3_stateMachine(int uart3_state);
int uart4_stateMachine(int uart4_state);

// ---- Each instrument driver calls its port under its own prefix --------------------------------------
// Velocimeter port.
inline constexpr auto& _adv_write = static_cast<int (&)(const unsigned char*, uint32_t)>(uart2_write);
inline constexpr auto& _adv_putc = uart2_tx_byte;
inline constexpr auto& _adv_flushTx = uart2_tx_bufr_flush;
inline constexpr auto& _adv_flushRx = uart2_rx_bufr_flush;
inline constexpr auto& adv_rxBytesAvail = uart2_rx_bytes_avail;
inline constexpr auto& _adv_getc = uart2_rx_byte;

// Auxiliary sensor port.
inline constexpr auto& ocr_write = static_cast<int (&)(const unsigned char*, uint32_t)>(uart3_write);
inline constexpr auto& optode_write = ocr_write;
inline constexpr auto& picoph_write = ocr_write;
inline constexpr auto& pexorin_write = ocr_write;
inline constexpr auto& qem_putc = uart3_tx_byte;
inline constexpr auto& ocr_putc = uart3_tx_byte;
inline constexpr auto& optode_putc = uart3_tx_byte;
inline constexpr auto& picoph_putc = uart3_tx_byte;
inline constexpr auto& pexorin_putc = uart3_tx_byte;
inline constexpr auto& qem_flushTx = uart3_tx_bufr_flush;
inline constexpr auto& ocr_flushTx = uart3_tx_bufr_flush;
inline constexpr auto& optode_flushTx = uart3_tx_bufr_flush;
inline constexpr auto& picoph_flushTx = uart3_tx_bufr_flush;
inline constexpr auto& pexorin_flushTx = uart3_tx_bufr_flush;
inline constexpr auto& qem_flushRx = uart3_rx_bufr_flush;
inline constexpr auto& ocr_flushRx = uart3_rx_bufr_flush;
inline constexpr auto& optode_flushRx = uart3_rx_bufr_flush;
inline constexpr auto& picoph_flushRx = uart3_rx_bufr_flush;
inline constexpr auto& pexorin_flushRx = uart3_rx_bufr_flush;
inline constexpr auto& qem_rxBytesAvail = uart3_rx_bytes_avail;
inline constexpr auto& ocr_rxBytesAvail = uart3_rx_bytes_avail;
inline constexpr auto& optode_rxBytesAvail = uart3_rx_bytes_avail;
inline constexpr auto& picoph_rxBytesAvail = uart3_rx_bytes_avail;
inline constexpr auto& pexorin_rxBytesAvail = uart3_rx_bytes_avail;
inline constexpr auto& picoph_getc = uart3_rx_byte;
inline constexpr auto& ocr_rx_str = uart3_rx_str;
inline constexpr auto& ocr_rx_buf = uart3_rx_buf;

// CTD port.
inline constexpr auto& ctd_write = static_cast<int (&)(const unsigned char*, uint32_t)>(uart4_write);
inline constexpr auto& ctd_putc = uart4_tx_byte;
inline constexpr auto& ctd_flushRx = uart4_rx_bufr_flush;
inline constexpr auto& ctd_rxBytesAvail = uart4_rx_bytes_avail;

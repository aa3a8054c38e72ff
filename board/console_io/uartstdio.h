// Console port driver: UART0, interrupt driven, with a 2048-byte receive ring and a 2048-byte
// transmit ring. Output never blocks (what does not fit is lost); input is collected by the
// interrupt handler, optionally echoed with simple line editing, and read by polling.
#pragma once
#include <cstdint>

// ---- Ring rules, shared with the instrument-port drivers ----------------------------------------
// One slot always stays free, so a ring of size n holds at most n - 1 bytes.
inline bool IsBufferFull(volatile uint32_t* pui32Read, volatile uint32_t* pui32Write, uint32_t ui32Size) {
  const uint32_t ui32Write = *pui32Write;
  const uint32_t ui32Read = *pui32Read;
  return ((ui32Write + 1) % ui32Size) == ui32Read;
}

inline bool IsBufferEmpty(volatile uint32_t* pui32Read, volatile uint32_t* pui32Write) {
  return *pui32Write == *pui32Read;
}

inline uint32_t GetBufferCount(volatile uint32_t* pui32Read, volatile uint32_t* pui32Write, uint32_t ui32Size) {
  const uint32_t ui32Write = *pui32Write;
  const uint32_t ui32Read = *pui32Read;
  return (ui32Write >= ui32Read) ? (ui32Write - ui32Read) : (ui32Size - ui32Read + ui32Write);
}

constexpr uint32_t ADVANCE_RING_INDEX(uint32_t ui32Index, uint32_t ui32Size) {
  return (ui32Index + 1) % ui32Size;
}

// Where `c` first stands among the `count` bytes from `read` on in a ring of `size`; -1 if nowhere.
inline int FindInBuffer(const unsigned char* pcBuf, uint32_t read, uint32_t count, uint32_t ui32Size,
                        unsigned char c) {
  for (uint32_t i = 0; i < count; ++i) {
    if (pcBuf[(read + i) % ui32Size] == c) return static_cast<int>(i);
  }
  return -1;
}

// Masks one port's interrupt for a foreground ring update; restores what was there.
class PortIntMask {
 public:
  explicit PortIntMask(uint32_t irq);
  ~PortIntMask();
  PortIntMask(const PortIntMask&) = delete;
  PortIntMask& operator=(const PortIntMask&) = delete;

 private:
  uint32_t irq_;
  bool was_enabled_;
};

// ---- Console port -------------------------------------------------------------------------------
constexpr uint32_t kUartRxBufferSize = 2048;
constexpr uint32_t kUartTxBufferSize = 2048;

// Opens UART ui32PortNum (0..2) at ui32Baud from a clock of ui32SrcClock Hz, 8N1. Both rings are
// emptied (unsent output is lost); the echo setting is kept.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Queues bytes unchanged until the ring is full; returns how many were queued. Never waits.
int UARTwrite(const unsigned char* pcBuf, uint32_t ui32Len);
inline int UARTwrite(const char* pcBuf, uint32_t ui32Len) {
  return UARTwrite(reinterpret_cast<const unsigned char*>(pcBuf), ui32Len);
}
// Queues one byte; a full ring drops it and reports "TX_BUFFER_FULL" through dbg_printf.
void UARTputc(int txByte);

// Blocking read of one byte (no limit, no watchdog feeding).
unsigned char UARTgetc(void);
// Like UARTgetc, but gives -1 once the 1 ms counter has advanced more than wait_msec.
int UARTgetc_timed(uint32_t wait_msec);
// Reads one line ended by CR, LF or ESC (the terminator is neither stored nor counted); keeps at
// most ui32Len - 1 bytes, NUL-terminated; returns the number kept. A receive ring that fills
// without a terminator ends the line with what it holds (no byte could arrive to finish it).
int UARTgets(unsigned char* pcBuf, uint32_t ui32Len);
inline int UARTgets(char* pcBuf, uint32_t ui32Len) {
  return UARTgets(reinterpret_cast<unsigned char*>(pcBuf), ui32Len);
}

// Feeds the watchdog, then returns the number of bytes waiting in the receive ring.
int UARTRxBytesAvail(void);
// Bytes waiting in the receive ring, without feeding the watchdog.
int UARTRxRingCount(void);
// 1 when input is waiting. The build's form decides whether the poll feeds the watchdog:
// through UARTRxBytesAvail in most builds, not in the Trelvaan build.
int UARTrdy(void);
// 2048 minus the bytes waiting in the transmit ring.
int UARTTxBytesFree(void);
// Distance from the oldest waiting byte to the first byte equal to ucChar, or -1.
int UARTPeek(int ucChar);
// True when the receive ring has no room left for another byte.
bool UARTRxRingFull(void);

void UARTFlushRx(void);
// bDiscard non-zero: unsent output is dropped; zero: waits until the transmit ring is empty.
void UARTFlushTx(int bDiscard);
// 1 turns echo on, 0 turns it off.
void UARTEchoSet(int bEnable);
unsigned char UART_isTxEmpty(void);
// Waits until the transmit ring has drained into the UART.
void wait_consoleTx(void);
// Waits until the transmit ring and the UART's own FIFO have emptied (before the processor
// powers down, which would cut the last bytes off).
void wait_consoleTxIdle(void);

// Crash path: sends what the transmit ring still holds, then the text, by polling the console
// UART directly (usable with interrupts masked).
void UARTPolledDrainAndWrite(const char* pcText);

// Console UART interrupt handler (vector-table slot of UART0).
void UARTStdioIntHandler(void);

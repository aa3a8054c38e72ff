// Pexorin reader, one byte per step; each byte of the reply may take up to 5 s.
#include "sampling/pexorin.h"

#include <cstring>

#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/reader_common.h"

// Reads one line from the pH sensor: state 1 wakes it and sends "ts", state 2 collects the reply a
// byte at a time into uart3_prn_buf, and state 3 pauses before finishing. The caller feeds each
// returned state back in until it gets 0, then checks pexorin.state for -1. State 1 does its
// waiting inside the call, about 500 ms in all.
pexorinDriver pexorin;

namespace {

constexpr unsigned int kByteTicks = 500;

int collect(void) {
  if (pexorin_rxBytesAvail() != 0) {
    const unsigned char c = pexorin_getc();
    // Restarted for each byte, so the limit covers the gap and not the whole reply: bytes 4 s
    // apart would still be accepted.
    reader::wait_start(pexorin.old_tick10ms, pexorin.new_tick10ms);
    // The CR is replaced by a NUL and does not become part of the text.
    if (c == '\r') {
      uart3_prn_buf[pexorin.bufIndx] = 0;
      return 3;
    }
    if (pexorin_buf_write(reader::line_byte(c)) == 0) {
      pexorin.state = -1;
      return 0;
    }
    return 2;
  }
  if (reader::waited(pexorin.old_tick10ms, pexorin.new_tick10ms) >= kByteTicks) {
    READER_DIAG("\r\nPexorin power on did not receive sample string after sending ts - check pexorin connection or setup\r\n");
    READER_TEXT(uart3_prn_buf, "Pexorin not responding with sample string after ts");
    pexorin.state = -1;
    wait_consoleTx();
    return 0;
  }
  return 2;
}

}  // namespace

void pexorin_init(void) {
  uart3_init();
  uart3_setup(kPexorinBaud, kPortSrcClockHz);
  uart3_echo_set(0);
}

void pexorin_open(void) {
  // Clears the whole buffer, not just its first byte as the other two readers do, so nothing of an
  // earlier text remains behind the new one.
  pexorin_buf_flush();
  pexorin.state = 0;
  pexorin.bufIndx = 0;
}

void pexorin_close(void) {}

unsigned char pexorin_getc(void) { return uart3_rx_byte(); }

unsigned int pexorin_waitRx(unsigned int ticks) {
  return reader::wait_rx(ticks, pexorin_rxBytesAvail, "DEBUG: pexorin_waitRx 10msTick timer rolled over\r\n");
}

int pexorin_buf_write(int c) {
  return reader::buf_store(uart3_prn_buf, sizeof(uart3_prn_buf), pexorin.bufIndx, c,
                           "\r\nDEBUG: error in pexorin driver bufIndx exceeds buf size, pexorin.c\r\n");
}

void pexorin_buf_flush(void) { std::memset(uart3_prn_buf, 0, sizeof(uart3_prn_buf)); }

int pexorin_tx_buf_size(void) { return static_cast<int>(sizeof(uart3_prn_buf)); }

void pexorin_buf_print(void) { uprintf("%s", reinterpret_cast<const char*>(uart3_prn_buf)); }

int pexorin_stateMachine(int state) {
  pexorin.state = state;
  switch (state) {
    case 1:
      pexorin_init();
      pexorin_open();
      delay_msec(100);
      pexorin_flushRx();
      pexorin_flushTx(1);
      // Wake the sensor, then give it a clean line for the command.
      pexorin_putc(' ');
      pexorin_putc('\r');
      pexorin_putc('\n');
      delay_msec(100);
      pexorin_putc('\r');
      pexorin_putc('\n');
      delay_msec(300);
      // Drops whatever the wake-up brought in; a CR left over from it would make collect() end
      // with an empty reply.
      pexorin_flushRx();
      pexorin_flushTx(1);
      pexorin_putc('t');
      pexorin_putc('s');
      pexorin_putc('\r');
      pexorin_putc('\n');
      reader::wait_start(pexorin.old_tick10ms, pexorin.new_tick10ms);
      return 2;
    case 2: return collect();
    // A good reading ends with pexorin.state still at 3, not 0, so success has to be tested as
    // "not -1".
    case 3:
      delay_msec(50);
      return 0;
    default: return 0;
  }
}

// OCR-504 reader, one byte per step while collecting. Its time-outs end with state 0 and a text
// (a placeholder frame when nothing came) so the record's columns stay in place.
#include "sampling/ocr.h"

#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/reader_common.h"

// Polls the radiometer for one frame through a state machine: the caller passes 1 to
// ocr_stateMachine, then each returned number, until 0 comes back. The path is 1 (set up the
// port), 2 (settle), 3 (poll), 4 (wait for "S"), 5 (collect) and 7 (done). The frame gathers in
// uart3_prn_buf, which the optode and Pexorin readers also fill, so it has to be used before
// another reading starts.
ocrDriver ocr;

namespace {

constexpr unsigned int kSettleTicks = 80;    // pause before the poll
constexpr unsigned int kStartTicks = 160;    // "S" after the poll
constexpr unsigned int kFrameTicks = 200;    // whole frame after its "S"

int give_up(void) {
  ocr.state = 0;
  wait_consoleTx();
  return 0;
}

int await_start(void) {
  // Takes one byte per step and drops anything but "S", so stray bytes ahead of the frame are
  // skipped without extending the wait.
  if (ocr_rxBytesAvail() != 0 && ocr_getc() == 'S') {
    reader::wait_start(ocr.old_tick10ms, ocr.new_tick10ms);
    uart3_prn_buf[0] = 'S';
    uart3_prn_buf[1] = 0;
    // The "S" is already stored at position 0, so collect() carries on at 1.
    ocr.bufIndx = 1;
    return 5;
  }
  if (reader::waited(ocr.old_tick10ms, ocr.new_tick10ms) >= kStartTicks) {
    READER_DIAG("\r\nOCR power on did not receive expected response to CR-LF in 1600msec - check ocr connection or setup\r\n");
    READER_TEXT(uart3_prn_buf, "SATFI4_ERR\t-9.9999\t-9.9999\t-9.9999\t-9.9999");
    return give_up();
  }
  return 4;
}

int collect(void) {
  if (ocr_rxBytesAvail() != 0) {
    const unsigned char c = ocr_getc();
    if (c == '\r' || c == '\n') {
      uart3_prn_buf[ocr.bufIndx] = 0;
      reader::wait_start(ocr.old_tick10ms, ocr.new_tick10ms);
      return 7;
    }
    if (ocr_buf_write(c) == 0) {
      // Running out of buffer is the one failure here that leaves -1; the time-outs leave 0.
      ocr.state = -1;
      return 0;
    }
  }
  // The clock has run since the "S" and is not restarted per byte, so a slow trickle of bytes
  // cannot hold the reader beyond 200 ticks (2 s).
  if (reader::waited(ocr.old_tick10ms, ocr.new_tick10ms) >= kFrameTicks) {
    READER_DIAG("\r\nERROR: OCR did not finish transmitting data, timeout\r\n");
    READER_TEXT(uart3_prn_buf, "OCR did not finish transmit data");
    return give_up();
  }
  return 5;
}

}  // namespace

void ocr_init(void) {
  uart3_init();
  uart3_setup(kOcrBaud, kPortSrcClockHz);
  uart3_echo_set(0);
}

void ocr_open(void) {
  ocr.state = 0;
  ocr.bufIndx = 0;
  ocr.dataCnt = 1;
  uart3_prn_buf[0] = 0;
}

void ocr_close(void) {}

unsigned char ocr_getc(void) { return uart3_rx_byte(); }

int ocr_buf_write(int c) {
  return reader::buf_store(uart3_prn_buf, sizeof(uart3_prn_buf), ocr.bufIndx, c,
                           "\r\nDEBUG: error in ocr driver bufIndx exceeds buf size, ocr.c\r\n");
}

int ocr_tx_buf_size(void) { return static_cast<int>(sizeof(uart3_prn_buf)); }

void ocr_tx_str(void) { uprintf("%s", reinterpret_cast<const char*>(uart3_prn_buf)); }

void ocr_print_buf(void) { ocr_tx_str(); }

int ocr_stateMachine(int state) {
  ocr.state = state;
  switch (state) {
    case 0: return 0;
    case 1:
      ocr_init();
      ocr_open();
      delay_msec(1);
      ocr_flushRx();
      ocr_flushTx(1);
      reader::wait_start(ocr.old_tick10ms, ocr.new_tick10ms);
      return 2;
    case 2:
      if (reader::waited(ocr.old_tick10ms, ocr.new_tick10ms) < kSettleTicks) return 2;
      // Restarted so that the 160 ticks allowed for "S" do not include the 80 just spent settling;
      // otherwise only 80 would remain.
      reader::wait_start(ocr.old_tick10ms, ocr.new_tick10ms);
      return 3;
    case 3:
      ocr_putc('\r');
      ocr_putc('\n');
      return 4;
    case 4: return await_start();
    case 5: return collect();
    case 7:
      ocr.state = 0;
      return 0;
    default:
      uprintf("\r\nERROR: OCR statemachine error - should not get to default\r\n");
      ocr.state = 0;
      return 0;
  }
}

// Pico pH reader, one byte per step while collecting; its time-outs and an overflow end with
// state 0 and the text in the line buffer.
#include "sampling/picoph.h"

#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/reader_common.h"

// Takes one pH reading as a state machine: the caller passes in a state and hands the returned one
// back on its next call. States 1 to 3 set up the port, let it settle and send the command, 4
// looks for the reply's first letter, and 5 gathers the rest in uart3_prn_buf. Good and failed
// readings both end with 0, so the buffer's text tells them apart.
picophDriver picoph;

namespace {

constexpr unsigned int kSettleTicks = 100;   // before the measure command
constexpr unsigned int kStartTicks = 80;     // "M" after the command
constexpr unsigned int kLineTicks = 80;      // whole reply after its "M"
// The same wait as kStartTicks, 80 ticks of 10 ms, but used in the message alone; change the two
// together.
constexpr unsigned int kReplyWaitMs = 800;

constexpr char kMeasureCmd[] = "MEA 1 47\r";
static_assert(sizeof(kMeasureCmd) - 1 == 9);

int give_up(void) {
  picoph.state = 0;
  wait_consoleTx();
  return 0;
}

int await_start(void) {
  // A byte other than 'M' is dropped and the time test below still runs, so noise does not extend
  // the wait.
  if (picoph_rxBytesAvail() != 0 && picoph_getc() == 'M') {
    reader::wait_start(picoph.old_tick10ms, picoph.new_tick10ms);
    uart3_prn_buf[0] = 'M';
    uart3_prn_buf[1] = 0;
    picoph.bufIndx = 1;
    return 5;
  }
  if (reader::waited(picoph.old_tick10ms, picoph.new_tick10ms) >= kStartTicks) {
    READER_DIAG("\r\nPico-pH did not send expected response to measure command in %d msec - check connection or setup\r\n",
                static_cast<int>(kReplyWaitMs));
    READER_TEXT(uart3_prn_buf, "Pico-pH not responding to MEAS command");
    return give_up();
  }
  return 4;
}

int collect(void) {
  if (picoph_rxBytesAvail() != 0) {
    const unsigned char c = picoph_getc();
    if (c == '\r') {
      uart3_prn_buf[picoph.bufIndx] = 0;
      reader::wait_start(picoph.old_tick10ms, picoph.new_tick10ms);
      return 7;
    }
    // A line feed is stored as NUL, yet bufIndx moves on, so bytes after it land behind the end of
    // the text.
    if (picoph_buf_write(c == ' ' ? '\t' : reader::line_byte(c)) == 0) return give_up();
  }
  if (reader::waited(picoph.old_tick10ms, picoph.new_tick10ms) >= kLineTicks) {
    READER_DIAG("\r\nERROR: pico-pH did not finish transmitting data, timeout\r\n");
    READER_TEXT(uart3_prn_buf, "pico-pH did not finish transmit data");
    return give_up();
  }
  return 5;
}

}  // namespace

void picoph_init(void) {
  uart3_init();
  uart3_setup(kPicophBaud, kPortSrcClockHz);
  uart3_echo_set(0);
}

void picoph_open(void) {
  picoph.state = 0;
  picoph.bufIndx = 0;
  uart3_prn_buf[0] = 0;
}

void picoph_close(void) {}

int picoph_buf_write(int c) {
  return reader::buf_store(uart3_prn_buf, sizeof(uart3_prn_buf), picoph.bufIndx, c,
                           "\r\nDEBUG: error in picoph driver, bufIndx exceeds buf size. picoph.c\r\n");
}

int picoph_tx_buf_size(void) { return static_cast<int>(sizeof(uart3_prn_buf)); }

void picoph_tx_str(void) { uprintf("%s", reinterpret_cast<const char*>(uart3_prn_buf)); }

int picoph_stateMachine(int state) {
  picoph.state = state;
  switch (state) {
    case 0: return 0;
    case 1:
      picoph_init();
      picoph_open();
      delay_msec(1);
      reader::wait_start(picoph.old_tick10ms, picoph.new_tick10ms);
      return 2;
    case 2:
      if (reader::waited(picoph.old_tick10ms, picoph.new_tick10ms) < kSettleTicks) return 2;
      // Clears old input so that a leftover 'M' is not taken for the start of this reply.
      picoph_flushRx();
      picoph_flushTx(1);
      // await_start measures from here, so the step that sends the command counts toward its
      // limit.
      reader::wait_start(picoph.old_tick10ms, picoph.new_tick10ms);
      return 3;
    case 3:
      reader::send(picoph_write, kMeasureCmd, sizeof(kMeasureCmd) - 1);
      return 4;
    case 4: return await_start();
    case 5: return collect();
    case 7:
      picoph.state = 0;
      return 0;
    default:
      uprintf("\r\nERROR: Pico-pH statemachine error - should not get to default\r\n");
      picoph.state = 0;
      return 0;
  }
}

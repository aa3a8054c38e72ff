// CTD readers. The SBE37 is read one byte per step; the 5860's reply is read whole in one step
// at the instrument's pace once its first byte is there.
#include "sampling/ctd_base.h"

#include <cmath>
#include <cstdio>

#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/reader_common.h"

// Runs the two CTD readings as stepped state machines: the caller passes in a state and hands the
// returned one to the next call until it gets 0. State 1 sets up the port and checks the
// configured instrument, the middle states send the command and gather the reply in uart4_prn_buf,
// and the last one parses it into ctd and sys_samp.sensor_sal. Both machines share ctd and that
// buffer, so one reading has to end before the next begins. A returned 0 does not tell success
// from failure; a step that gave up leaves -1 in ctd.state.
ctdDriver ctd;

namespace {

// SBE37 limits in 10 ms ticks.
constexpr unsigned int kSbeWakeTicks = 90;      // before the take-sample command
constexpr unsigned int kSbeReplyTicks = 350;    // the whole reply after the command
// 5860 limits.
constexpr unsigned int kAaPromptTicks = 250;    // "%" after power-up, "!" after the CR LF
constexpr unsigned int kAaReplyTicks = 500;     // first byte after "do sample"
// 50 ms between two bytes of the reply. A character at 9600 baud takes about 1 ms, so a gap this
// long means the instrument has stopped sending.
constexpr unsigned int kAaGapTicks = 5;

constexpr char kSampleCmd[] = "do sample\r\n";   // sent with its NUL: 12 bytes
static_assert(sizeof(kSampleCmd) == 12);

int prompt_restarts = 0;

// Common exit of a failed step: the 0 ends the caller's stepping and the -1 stays in ctd.state as
// the mark. ctd.type is left alone, so an overflow has to clear it first.
int fail(void) {
  ctd.state = -1;
  wait_consoleTx();
  return 0;
}

// Step 1 of both readers; `next` when the settings name this reader's instrument.
int start(unsigned int own, int next) {
  ctd_init();
  ctd_open();
  prompt_restarts = 0;
  delay_msec(1);
  // Drops bytes from before the set-up, so an old '%' or '<' is not taken for part of this
  // reading.
  ctd_flushRx();
  ctd_flushTx();
  reader::wait_start(ctd.old_tick10ms, ctd.new_tick10ms);
  const unsigned int configured = sys_data.data_cfg[CFG_UART4_INST];
  if (configured == own) {
    ctd.type = own;
    return next;
  }
  ctd.type = 0;
  uprintf("Error: sys_data.data_cfg[CFG_UART4_INST] = %u, no driver for this CTD type, Config -> Data Fields\r\n",
          configured);
  // A wrong setting ends with state 0 and type 0, which keeps it apart from the -1 of a failed
  // reading.
  ctd.state = 0;
  return 0;
}

// The inline store of both readers: true while the buffer has room.
bool store(unsigned char c) {
  if (ctd.bufIndx >= sizeof(uart4_prn_buf)) ctd.bufIndx = sizeof(uart4_prn_buf) - 1;
  uart4_prn_buf[ctd.bufIndx++] = c;
  // The buffer is full: the byte just stored in the last position gives way to the terminator.
  // With N bytes of buffer, N - 1 characters stay and the text is still a valid string.
  if (ctd.bufIndx >= sizeof(uart4_prn_buf)) {
    ctd.bufIndx = sizeof(uart4_prn_buf) - 1;
    uart4_prn_buf[ctd.bufIndx] = 0;
    return false;
  }
  uart4_prn_buf[ctd.bufIndx] = 0;
  return true;
}

void sbe37_send_take_sample(void) {
  ctd_putc('\r');
  delay_msec(20);
  ctd_putc('t');
  ctd_putc('s');
  ctd_putc('\r');
  delay_msec(20);
  ctd_flushRx();   // the wake-up's and the command's echo
}

// Takes at most one byte per call, so the stepping rate limits the reading: a 60-byte reply needs
// 60 calls within 3.5 s, one about every 58 ms. The limit runs from the command and is not
// extended by arriving bytes.
int sbe37_collect(void) {
  if (ctd_rxBytesAvail() != 0) {
    const unsigned char c = ctd_getc();
    if (c == '<' || c == '\n') {
      uart4_prn_buf[ctd.bufIndx] = 0;
      wait_consoleTx();
      ctd_sbe37_parseData();
      ctd.state = 0;
      return 0;
    }
    // The parser's format separates the fields by white space, so sscanf would stop at a comma:
    // "21.5,4.2" would give one value, "21.5\t4.2" gives two.
    if (!store(c == ',' ? '\t' : static_cast<unsigned char>(reader::line_byte(c)))) {
      READER_DIAG("\r\nST7: error in ctd driver bufIndx exceeds buf size, ctd.c\r\n");
      READER_TEXT(uart4_prn_buf, "ST7: error in ctd driver bufIndx exceeds buf size, ctd.c");
      ctd.type = 0;
      return fail();
    }
  }
  if (reader::waited(ctd.old_tick10ms, ctd.new_tick10ms) >= kSbeReplyTicks) {
    READER_TEXT(uart4_prn_buf, "CTD not responding with SBE37 data, check connection, make sure data config is SBE37");
    return fail();
  }
  return 3;
}

int aa_no_prompt(void) {
  READER_DIAG("\r\nNo CTD response in 2.5sec, statemachine pumping too slow or instrument not connected\r\n");
  READER_TEXT(uart4_prn_buf, "CTD not responding with Aanderaa %% then ! after powerup");
  return fail();
}

// Drops other bytes one per call until '%' comes; then the CR LF, the wait for '!' and the command
// all happen inside one call, which can block for up to 2.5 s.
int aa_await_prompt(void) {
  if (ctd_rxBytesAvail() != 0 && ctd_getc() == '%') {
    if (prompt_restarts < reader::kMaxPromptRestarts) {
      ++prompt_restarts;
      reader::wait_start(ctd.old_tick10ms, ctd.new_tick10ms);
    }
    ctd_putc('\r');
    ctd_putc('\n');
    ctd_waitRx(kAaPromptTicks);
    if (ctd_rxBytesAvail() == 0) return aa_no_prompt();
    if (ctd_getc() != '!') {
      // The line buffer keeps what it held.
      READER_DIAG("CTD Err: did not receive ! after crlf following %%\r\n");
      return fail();
    }
    reader::send(ctd_write, kSampleCmd, sizeof(kSampleCmd));
    reader::wait_start(ctd.old_tick10ms, ctd.new_tick10ms);
    return 5;
  }
  if (reader::waited(ctd.old_tick10ms, ctd.new_tick10ms) >= kAaPromptTicks) return aa_no_prompt();
  return 4;
}

int aa_read_reply(void) {
  if (ctd_rxBytesAvail() == 0) {
    if (reader::waited(ctd.old_tick10ms, ctd.new_tick10ms) >= kAaReplyTicks) {
      READER_TEXT(uart4_prn_buf, "CTD not responding with sample string after do sample");
      return fail();
    }
    return 5;
  }
  reader::wait_start(ctd.old_tick10ms, ctd.new_tick10ms);
  // Ends at '#', at a 50 ms gap or when store() reports a full buffer; the last bounds the loop
  // when '#' never comes.
  for (;;) {
    ctd_waitRx(kAaGapTicks);
    if (ctd_rxBytesAvail() == 0) {
      READER_DIAG("\r\nDEBUG: inter-character delay exceeded 50msec receiving do_sample string\r\n");
      READER_TEXT(uart4_prn_buf, "CTD driver Err: inter-character delay exceeded 50msec receiving do_sample string");
      return fail();
    }
    const unsigned char c = ctd_getc();
    if (c == '#') {
      ctd_aand5860_parseData();
      ctd.state = 0;
      return 0;
    }
    if (!store(static_cast<unsigned char>(reader::line_byte(c)))) {
      // The buffer keeps what fits of the reply; the notice goes to the console only.
      READER_DIAG("\r\nDEBUG: error in ctd driver bufIndx exceeds buf size, ctd_base.c\r\n");
      return fail();
    }
  }
}

}  // namespace

void ctd_init(void) {
  uart4_init();
  uart4_setup(kCtdBaud, kPortSrcClockHz);
  uart4_echo_set(0);
}

void ctd_open(void) {
  ctd.state = 0;
  ctd.bufIndx = 0;
  uart4_prn_buf[0] = 0;
}

void ctd_close(void) {}

unsigned char ctd_getc(void) { return uart4_rx_byte(); }

void ctd_flushTx(void) { uart4_tx_bufr_flush(1); }

unsigned int ctd_waitRx(unsigned int ticks) {
  return reader::wait_rx(ticks, ctd_rxBytesAvail, "DEBUG: ctd_waitRx 10msTick timer rolled over\r\n");
}

int ctd_rx_buf_size(void) { return static_cast<int>(sizeof(uart4_prn_buf)); }
int ctd_tx_buf_size(void) { return static_cast<int>(sizeof(uart4_prn_buf)); }

void ctd_tx_str(void) { uprintf("%s", reinterpret_cast<const char*>(uart4_prn_buf)); }

int ctd_sbe37_stateMachine(int state) {
  ctd.state = state;
  switch (state) {
    case 0: return 0;
    case 1: return start(kInstSbe37, 2);
    case 2:
      if (reader::waited(ctd.old_tick10ms, ctd.new_tick10ms) < kSbeWakeTicks) return 2;
      sbe37_send_take_sample();
      reader::wait_start(ctd.old_tick10ms, ctd.new_tick10ms);
      return 3;
    case 3: return sbe37_collect();
    default:
      ctd.type = 0;
      ctd.state = -1;
      return 0;
  }
}

// Uses states 4 and 5 where the SBE37 has 2 and 3, so a state handed to the wrong machine ends in
// the default branch with -1.
int ctd_aand5860_stateMachine(int state) {
  ctd.state = state;
  switch (state) {
    case 0: return 0;
    case 1: return start(kInstAa5860, 4);
    case 4: return aa_await_prompt();
    case 5: return aa_read_reply();
    default:
      ctd.type = 0;
      ctd.state = -1;
      return 0;
  }
}

void ctd_sbe37_parseData(void) {
  float temp = 0.0f, cond = 0.0f, sal = 0.0f;
  // Every word of the buffer fits a buffer of its size.
  char date[kUart4PrnBufSize], time[kUart4PrnBufSize];
  const int n = std::sscanf(reinterpret_cast<const char*>(uart4_prn_buf), "%f\t%f\t%f\t%s\t%s", &temp,
                            &cond, &sal, date, time);
  // %f accepts "nan" and "inf" and counts them as converted, so the count of 5 alone would let
  // them through.
  if (n != 5 || !std::isfinite(temp) || !std::isfinite(sal)) {
    uprintf("\r\nError:  sscanf for parsing MicroCat does not return 5 args.  ctd.state = %d.  TempC and salt are 0.0\r\n",
            ctd.state);
    uprintf("%s\r\n", reinterpret_cast<const char*>(uart4_prn_buf));
    ctd.salt = 0.0f;
    ctd.tempC = 0.0f;
    return;
  }
  ctd.salt = sal;
  sys_samp.sensor_sal = sal;
  ctd.tempC = temp;
}

void ctd_aand5860_parseData(void) {
  unsigned int product = 0, serial = 0;
  float cond = 0.0f, temp = 0.0f, sal = 0.0f, density = 0.0f, sound = 0.0f;
  const int n = std::sscanf(reinterpret_cast<const char*>(uart4_prn_buf), "%u %u %f %f %f %f %f", &product,
                            &serial, &cond, &temp, &sal, &density, &sound);
  if (n != 7 || !std::isfinite(cond) || !std::isfinite(temp) || !std::isfinite(sal)) {
    uprintf("\r\nError:  sscanf for parsing Aanderaa 5860 does not return 7 args.  ctd.type = %u.  TempC and salt are 0.0\r\n",
            ctd.type);
    uprintf("\r\nCheck setup of Aanderaa 5860, enable derived, raw, etc.   To Fix, use Test Menu, Communicate with Instrument\r\n");
    ctd.condo = 0.0f;
    ctd.tempC = 0.0f;
    ctd.salt = 0.0f;
    return;
  }
  ctd.condo = cond;
  ctd.tempC = temp;
  ctd.salt = sal;
  sys_samp.sensor_sal = sal;
}

// Optode reader. The reply is read in one step at the instrument's pace once its first byte is
// there; the dialogue before it one byte per step.
#include "sampling/optode.h"

#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/reader_common.h"

// Takes one sample from the optode as a short dialogue: state 1 sets up the port, state 2 answers
// "%" with CR LF and "!" with the sample command, and state 4 reads the reply into uart3_prn_buf.
// The steps share the clock and write position in optode, which state 1 resets, so a reading has
// to begin there. That buffer is common to the three readers on this port, and opening any of them
// clears the text.
optodeDriver optode;

namespace {

// Limits in 10 ms ticks.
constexpr unsigned int kPromptTicks = 160;     // "%" after power-up
constexpr unsigned int kReadyTicks = 200;      // "!" after the CR LF
constexpr unsigned int kReplyTicks = 500;      // first byte of the reply after "do sample"
constexpr unsigned int kGapTicks = 5;          // between two bytes of the reply

constexpr char kSampleCmd[] = "do sample\r\n";   // sent with its NUL: 12 bytes
// Nine characters, CR, LF and the NUL make 12; an edit that changes the length stops the build.
static_assert(sizeof(kSampleCmd) == 12);

// Lives outside await_prompt() because each step is a separate call; state 1 zeroes it for the
// next reading.
int prompt_restarts = 0;

// Failure returns 0 just as success does, so optode.state is what tells them apart. Calling the
// state machine again with that 0 would overwrite the -1.
int fail(void) {
  optode.state = -1;
  wait_consoleTx();
  return 0;
}

// State 2: the power-up "%", then "!" for the CR LF.
int await_prompt(void) {
  if (optode_rxBytesAvail() != 0) {
    const unsigned char c = optode_getc();
    if (c == '%') {
      // Each "%" restarts the 1.6 s clock, but only a limited number of times; without the cap a
      // sensor repeating "%" could keep the reader in state 2 for good.
      if (prompt_restarts < reader::kMaxPromptRestarts) {
        ++prompt_restarts;
        reader::wait_start(optode.old_tick10ms, optode.new_tick10ms);
      }
      optode_putc('\r');
      optode_putc('\n');
      // This wait holds the step for up to 2 s. The second test accepts a byte that arrives just
      // as the time runs out.
      if (optode_waitRx(kReadyTicks) >= kReadyTicks && optode_rxBytesAvail() == 0) {
        READER_DIAG("\r\nOptode power on did not receive ! char delimiter in 2000msec - check optode connection or setup\r\n");
        READER_TEXT(uart3_prn_buf, "Optode not responding with ! char after crlf");
        return fail();
      }
      // Any other byte is dropped and the code falls through to the time-out check; if time
      // remains, the reader waits for a new "%".
      if (optode_getc() == '!') {
        reader::send(optode_write, kSampleCmd, sizeof(kSampleCmd));
        reader::wait_start(optode.old_tick10ms, optode.new_tick10ms);
        return 4;
      }
    }
  }
  if (reader::waited(optode.old_tick10ms, optode.new_tick10ms) >= kPromptTicks) {
    READER_DIAG("\r\nOptode power on did not receive %% char delimiter in 600msec - check optode connection or setup\r\n");
    READER_TEXT(uart3_prn_buf, "Optode not responding with %% char after power up");
    return fail();
  }
  return 2;
}

// State 4: the reply to "do sample", read whole.
int read_reply(void) {
  if (optode_rxBytesAvail() == 0) {
    if (reader::waited(optode.old_tick10ms, optode.new_tick10ms) >= kReplyTicks) {
      READER_DIAG("\r\nOptode power on did not receive sample string after do sample - check optode connection or setup\r\n");
      READER_TEXT(uart3_prn_buf, "Optode not responding with sample string after do sample");
      return fail();
    }
    return 4;
  }
  reader::wait_start(optode.old_tick10ms, optode.new_tick10ms);
  for (;;) {
    // Returns at once on the first pass, as a byte is already there. At 9600 baud a byte takes
    // about 1 ms, so a 50 ms gap means the reply has broken off. The loop ends on such a gap, on
    // "#" or on a failed store.
    optode_waitRx(kGapTicks);
    if (optode_rxBytesAvail() == 0) {
      READER_DIAG("\r\nDEBUG: inter-character delay exceeded 50msec receiving do_sample string\r\n");
      READER_TEXT(uart3_prn_buf, "Optode Err ST4: inter-character delay exceeded 50msec receiving do_sample string");
      return fail();
    }
    const unsigned char c = optode_getc();
    if (c == '#') {
      optode.state = 0;
      return 0;
    }
    if (optode_buf_write(reader::line_byte(c)) == 0) return fail();
  }
}

}  // namespace

void optode_init(void) {
  uart3_init();
  uart3_setup(kOptodeBaud, kPortSrcClockHz);
  uart3_echo_set(0);
}

void optode_open(void) {
  optode.state = 0;
  optode.bufIndx = 0;
  uart3_prn_buf[0] = 0;
}

void optode_close(void) {}

unsigned char optode_getc(void) { return uart3_rx_byte(); }

unsigned int optode_waitRx(unsigned int ticks) {
  return reader::wait_rx(ticks, optode_rxBytesAvail, "DEBUG: optode_waitRx 10msTick timer rolled over\r\n");
}

int optode_buf_write(int c) {
  return reader::buf_store(uart3_prn_buf, sizeof(uart3_prn_buf), optode.bufIndx, c,
                           "\r\nDEBUG: error in optode driver bufIndx exceeds buf size, optode.c\r\n");
}

int optode_tx_buf_size(void) { return static_cast<int>(sizeof(uart3_prn_buf)); }

void optode_tx_str(void) { uprintf("%s", reinterpret_cast<const char*>(uart3_prn_buf)); }

int optode_stateMachine(int state) {
  optode.state = state;
  switch (state) {
    case 1:
      optode_init();
      optode_open();
      prompt_restarts = 0;
      delay_msec(1);
      optode_flushRx();
      optode_flushTx(1);
      reader::wait_start(optode.old_tick10ms, optode.new_tick10ms);
      return 2;
    case 2: return await_prompt();
    case 4: return read_reply();
    default: return 0;
  }
}

// Instrument console tools.
#include "sampling/instrument_tools.h"

#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/serial.h"
#include "board/upcalls.h"
#include "sampling/ctd_base.h"
#include "sampling/ocr.h"
#include "sampling/optode.h"
#include "sampling/pexorin.h"
#include "sampling/picoph.h"

namespace {

constexpr unsigned char kCtrlX = 0x18;
// SysCtlDelay spends three cycles per count, so 16667 counts are 50001 cycles, about 1 ms at the
// 50 MHz that init() sets (the 200 MHz PLL output divided by 4). Another system clock would change
// every wait in these tools.
constexpr uint32_t kSysCtlDelayPerMs = 16667;

// The product must fit 32 bits, which holds up to 257692 ms.
void wait_ms(uint32_t ms) { SysCtlDelay(ms * kSysCtlDelayPerMs); }

constexpr char kDoSample[] = "do sample\r\n";
// The array also holds the terminating NUL, so sizeof gives 12; senders pass sizeof - 1 to keep
// the NUL off the line.
static_assert(sizeof kDoSample - 1 == 11);

// Lets one listening loop serve both UARTs. The pointers are called without a null check, so a new
// port must fill in every one.
struct Port {
  int (*avail)(void);
  unsigned char (*getc)(void);
  void (*putc)(unsigned char);
  int (*write)(const unsigned char*, uint32_t);
  void (*init)(void);
  void (*reset)(void);
};

// Wrappers with exactly the signatures Port stores, since a function pointer converts neither
// parameter nor return types.
void optode_reset() { optode_open(); }
void ctd_reset() { ctd_open(); }
void pexorin_reset() { pexorin_open(); }
unsigned char port3_getc() { return uart3_rx_byte(); }
unsigned char port4_getc() { return uart4_rx_byte(); }
void port3_putc(unsigned char c) { uart3_tx_byte(c); }
void port4_putc(unsigned char c) { uart4_tx_byte(c); }
int port3_write(const unsigned char* p, uint32_t n) { return uart3_write(p, n); }
int port4_write(const unsigned char* p, uint32_t n) { return uart4_write(p, n); }

// The initializers are positional and must follow the member order of Port. Optode and Pexorin
// share UART 3 and differ only in init and reset; the CTDs use UART 4.
constexpr Port kOptodePort{uart3_rx_bytes_avail, port3_getc, port3_putc, port3_write, optode_init, optode_reset};
constexpr Port kCtdPort{uart4_rx_bytes_avail, port4_getc, port4_putc, port4_write, ctd_init, ctd_reset};
constexpr Port kPexorinPort{uart3_rx_bytes_avail, port3_getc, port3_putc, port3_write, pexorin_init, pexorin_reset};

// Selects the replies, not the port: the AA5860 analyzer combines the Optode replies with the CTD
// port.
enum class Answers : uint8_t { Optode, Sbe37, Pexorin };

void send_crlf(const Port& p) {
  p.putc('\r');
  p.putc('\n');
}

void send_ts(const Port& p) {
  p.putc('t');
  p.putc('s');
  p.putc('\r');
}

// One opening of an analyzer; true when it ended with Ctrl-X, false at a received CR of the
// Pexorin analyzer.
bool listen(const Port& port, Answers answers) {
  uprintf("open\r\n");
  port.reset();
  // The Pexorin is the only one addressed first. The flushes come after the reset, so bytes left
  // from before it are neither shown nor sent.
  if (answers == Answers::Pexorin) {
    wait_ms(10);
    uart3_rx_bufr_flush();
    uart3_tx_bufr_flush(1);
    port.putc(' ');
    wait_ms(25);
    send_ts(port);
  }
  // Taken after the opening exchange, so the first gap shown does not include it.
  uint32_t last = Timer_10ms(0);
  bool saw_s = false;
  for (;;) {
    if (port.avail() != 0) {
      const uint32_t now = Timer_10ms(0);
      const unsigned char c = port.getc();
      uprintf("RX: %c [0x%02x] ", c, c);
      // Ticks are 10 ms: a gap of 7 ticks prints 70, and two bytes within one tick print 0.
      uprintf(" time = %u msec\r\n", static_cast<unsigned>((now - last) * 10u));
      last = now;
      switch (answers) {
        case Answers::Optode:
          if (c == '%') {
            send_crlf(port);
            uprintf("TX: crlf \r\n");
          } else if (c == '!') {
            send_crlf(port);
            port.write(reinterpret_cast<const unsigned char*>(kDoSample), sizeof kDoSample - 1);
            uprintf("TX: crlf do sample crlf \r\n");
          }
          break;
        case Answers::Sbe37:
          if (c == 'S') {
            send_crlf(port);
            uprintf("TX: crlf \r\n");
            // The command waits for the next LF after an 'S'. Clearing the flag there gives one ts
            // per 'S'; further LFs are ignored until another 'S' arrives.
            saw_s = true;
          } else if (c == '\n' && saw_s) {
            saw_s = false;
            send_ts(port);
            uprintf("TX: ts cr \r\n");
          }
          break;
        case Answers::Pexorin:
          if (c == '\r') {
            uprintf("Break from while loop \r\n");
            return false;
          }
          break;
      }
    }
    // The availability test keeps UARTgetc from blocking the loop. Any console byte other than
    // Ctrl-X is consumed and dropped.
    if (UARTRxBytesAvail() != 0 && UARTgetc() == kCtrlX) return true;
    CPUPoll();
  }
}

void analyzer(const char* title, const Port& port, Answers answers) {
  uprintf("%s", title);
  port.init();
  for (;;) {
    const bool ctrl_x = listen(port, answers);
    // The first Ctrl-X only ends the current opening; a second one typed within this half second
    // quits, otherwise the port is opened again. A CR from the Pexorin skips the pause, so its
    // next opening follows at once.
    if (answers != Answers::Pexorin || ctrl_x) wait_ms(500);
    if (UARTRxBytesAvail() != 0 && UARTgetc() == kCtrlX) return;
  }
}

// Runs a reader from its first state to its end.
void run_reader(int (*step)(int)) {
  // Any nonzero state, a negative one included, is handed back to the reader, which must itself
  // get to 0 for this to end.
  int s = step(1);
  while (s != 0) s = step(s);
}

bool text_is(const unsigned char* buf, const char* text) {
  // Compares only the length of text, so whatever follows the prefix in the buffer, such as a line
  // end, does not matter.
  return strncmp(reinterpret_cast<const char*>(buf), text, strlen(text)) == 0;
}

}  // namespace

void optode_serial_analyzer(void) {
  analyzer("optode serial analyzer, bytes and times\r\n", kOptodePort, Answers::Optode);
}

void ctd_aand5860_serial_analyzer(void) {
  analyzer("ctd serial analyzer, bytes and times  Ctrl-X to quit\r\n", kCtdPort, Answers::Optode);
}

void ctd_sbe37_serial_analyzer(void) {
  analyzer("ctd microcat serial analyzer, bytes and times  Ctrl-X to quit\r\n", kCtdPort, Answers::Sbe37);
}

void pexorin_serial_analyzer(void) {
  analyzer("pexorin serial analyzer, bytes and times\r\n", kPexorinPort, Answers::Pexorin);
}

int optode_qa_test(void) {
  run_reader(optode_stateMachine);
  return optode.state == -1 ? 0 : 1;
}

// A CTD reader that the settings do not select ends at once with state 0 and reads nothing.
int ctd_sbe37_qa_test(void) {
  run_reader(ctd_sbe37_stateMachine);
  return ctd.state == -1 || ctd.type != kInstSbe37 ? 0 : 1;
}

int ctd_aand5860_qa_test(void) {
  run_reader(ctd_aand5860_stateMachine);
  return ctd.state == -1 || ctd.type != kInstAa5860 ? 0 : 1;
}

// The OCR-504 and Pico pH readers end a silent instrument with state 0 and a placeholder or
// error text, which is not an answer.
int ocr_qa_test(void) {
  run_reader(ocr_stateMachine);
  // A reading starts with 'S', but so does the error text "SATFI4_ERR", which is why the first
  // letter alone does not decide.
  if (ocr.state == -1 || uart3_prn_buf[0] != 'S') return 0;
  return text_is(uart3_prn_buf, "SATFI4_ERR") ? 0 : 1;
}

int picoph_qa_test(void) {
  run_reader(picoph_stateMachine);
  if (picoph.state == -1) return 0;
  if (text_is(uart3_prn_buf, "Pico-pH not responding") || text_is(uart3_prn_buf, "pico-pH did not finish")) return 0;
  // An empty line buffer counts as no answer, even though the reader ended without an error.
  return uart3_prn_buf[0] != 0 ? 1 : 0;
}

int pexorin_qa_test(void) {
  run_reader(pexorin_stateMachine);
  if (pexorin.state == -1) {
    uprintf("Pexorin driver error...\r\n");
    return 0;
  }
  uprintf("%s", reinterpret_cast<const char*>(uart3_prn_buf));
  return 1;
}

int picoph_oneMeas(void) {
  // Unlike run_reader, this stops at a negative state and returns it, so the caller can tell an
  // error from the normal end, 0. The line buffer is printed in both cases.
  int s = picoph_stateMachine(1);
  while (s > 0) s = picoph_stateMachine(s);
  // strnlen keeps the read inside the buffer even if the text has no terminator.
  UARTwrite(uart3_prn_buf, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(uart3_prn_buf), kUart3PrnBufSize)));
  return s;
}

// Only sends the request and gives the instrument a second; the reply is neither read nor shown
// here.
void optode_poll(void) {
  uart3_write(reinterpret_cast<const unsigned char*>(kDoSample), sizeof kDoSample - 1);
  wait_ms(1000);
}

void ctd_aand5860_poll(void) { uart4_write(reinterpret_cast<const unsigned char*>(kDoSample), sizeof kDoSample - 1); }

void ctd_sbe37_poll(void) {
  uart4_tx_byte('\r');
  wait_ms(1000);
  const char cmd[] = "tss\r";
  for (const char* p = cmd; *p != 0; ++p) uart4_tx_byte(static_cast<unsigned char>(*p));
  wait_ms(100);
  // Drops what arrived up to 100 ms after the command, leaving only later bytes for a reader of
  // the port.
  uart4_rx_bufr_flush();
}

void pexorin_poll(void) {
  uart3_tx_byte(' ');
  wait_ms(100);
  const char cmd[] = "ts\r\n";
  uart3_write(reinterpret_cast<const unsigned char*>(cmd), sizeof cmd - 1);
}

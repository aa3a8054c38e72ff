// UV spectrometer and lamp of the nitrate instrument: power, handshake, scans, lamp warm-up,
// bake, version query and the developer menu.
#include "sampling/spectrometer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "cpu_poll.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/drivers/serial.h"
#include "board/records/fram_images.h"
#include "sampling/sample.h"
#include "sampling/spectral.h"
#include "sampling/upcalls.h"

// Controls a UV spectrometer and its lamp: UART3 carries commands and pixels, RTS and CTS pace
// them, and expander port 0 switches power. A full scan powers up if needed, sends its settings,
// starts the instrument, follows CTS through start and integration, then clocks in 256 words,
// computes statistics and writes the line. Lamp warm-up needs the spectrometer on first, because
// it repeats short scans until the reference level is reached. The power flags in apf let repeated
// power-on calls return early, and the globals DataMean and DataStdDev carry results between
// steps.
int qemDbgFlg = 0;
uint16_t SpecData[256];
uint16_t DarkData[256];
double FitData[10];
float DataMean;
float DataStdDev;
float sysTemperature;

namespace {

constexpr uint32_t kCtsPin = GPIO_PIN_6;
constexpr uint32_t kRtsPin = GPIO_PIN_7;
constexpr uint32_t kHandshakeMs = 500;
constexpr uint32_t kIntegrationMs = 15000;
constexpr uint32_t kByteMs = 500;
constexpr uint32_t kWarmUpLimitMs = 9999;
constexpr int kCodePowerUp = -201;
constexpr int kCodeLamp = -202;
constexpr int kCodeScan = -206;
constexpr int kCodeData = -208;
// One above the largest byte value, 0xFF, so a received byte cannot be mistaken for a time-out.
constexpr uint32_t kRxTimeout = 0x100;

const char* const kCtsNeverAsserted = "Scan Timeout, Spectrometer CTS never asserted";
const char* const kCtsNeverReleased = "Scan Timeout, Spectrometer CTS never released";
const char* const kDataTimeout = "Data Timeout, Data Byte Read";

bool dbg() { return qemDbgFlg == 1; }

// A debug line: the text and a newline, only while debugging.
void dbg_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dbg_line(const char* fmt, ...) {
  if (!dbg()) return;
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  // Text past 159 characters is cut. The finished line is then printed through "%s", so a percent
  // sign in an instrument's reply is not read as a format.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  uprintf("%s", line);
  prn_nl();
}


// These outputs go on after the lamp supply kPcalLampPwr and off before it, so the supply bit is
// kept out of this mask.
constexpr uint8_t kLampOutputs = kPcalLampD | kPcalLampW | kPcalLampShutter;

void send_command(const char* fmt, unsigned long value) {
  char cmd[16];
  // The format must take one unsigned long. The longest command, "I4294967295" with its CR and
  // NUL, needs 13 of the 16 bytes.
  snprintf(cmd, sizeof cmd, fmt, value);
  qem_tx_str(cmd);
}

// A reply line read into buf; a time-out leaves what came, terminated.
int read_reply(unsigned char* buf, uint32_t size) {
  return qem_rx_str(buf, size, '\r', kByteMs);
}

// One pixel word per two RTS pulses; the first word lands at index 255. False on a byte
// time-out (the index of the word that did not come in *cell).
bool read_pixels(uint16_t* Data, bool feed_watchdog, int* cell) {
  // Drops leftover replies before the first RTS pulse; one stray byte would shift the high and low
  // halves of the words that follow.
  qem_flushRx();
  for (int idx = 255; idx >= 0; --idx) {
    if (feed_watchdog) wdog_pet();
    qem_set_rts(0);
    const uint32_t hi = qem_rx_byte_timeout(kByteMs);
    qem_set_rts(1);
    if (hi == kRxTimeout) {
      *cell = idx;
      // Words above idx are already stored while the other cells keep their old contents, so after
      // a failure Data is a mixture and must not be used as a scan.
      return false;
    }
    delay_usec(10);
    qem_set_rts(0);
    const uint32_t lo = qem_rx_byte_timeout(kByteMs);
    qem_set_rts(1);
    if (lo == kRxTimeout) {
      *cell = idx;
      return false;
    }
    // High byte first: 18 then 52 gives 18 * 256 + 52 = 4660. idx runs down, so arrival order is
    // reversed in the array.
    Data[idx] = static_cast<uint16_t>(hi * 256u + lo);
  }
  Data[255] = 0;
  return true;
}

// Every byte to the console, waiting for room in the transmit ring.
void console_write_all(const char* text, size_t len) {
  size_t done = 0;
  while (done < len) {
    done += static_cast<size_t>(
        UARTwrite(text + done, static_cast<uint32_t>(len - done)));
    if (done < len) CPUPoll();
  }
}

// Writes text whole to the console and/or a host stream.
void emit(const ScanOut& out, bool console, const char* text, size_t len) {
  if (console) console_write_all(text, len);
  if (out.console) host_printf("%.*s", static_cast<int>(len), text);
  if (out.file != nullptr) host_fwrite(text, 1, len, out.file);
}

// The scan line "<letter>,<date>,<temp>,<mean>,<sd>,p0,...,p255": built in prnBuf a part at a
// time (a full line of five-digit pixels is longer than the buffer) and written out whole.
void write_scan_line(const ScanOut& out, const uint16_t* Data, int ScanType, uint32_t startMs) {
  bt_tm tm{};
  bt_localtime_r(apf.orvo_sample_time, &tm);
  char head[96];
  // Mean and deviation come from the globals, so the statistics must have been computed from this
  // same Data before the call. Months count from 0 and years from 1900: tm_mon 0 and tm_year 125
  // print as 01 and 2025.
  const int hn = snprintf(head, sizeof head, "%s,%02d/%02d/%02d %02d:%02d:%02d,%.2f,%.2f,%.2f,",
                          ScanType == kScanDark ? "D" : "S", tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<double>(sysTemperature), static_cast<double>(DataMean),
                          static_cast<double>(DataStdDev));
  const size_t head_len = hn > 0 ? static_cast<size_t>(hn) : 0;
  const bool to_stdout = out.console;
  const bool to_file = out.file != nullptr;

  if (to_stdout || to_file) {
    // Pieces of the line: header, then pixels, each piece flushed before prnBuf would overflow.
    char* buf = reinterpret_cast<char*>(prnBuf);
    const size_t cap = kPrnbufSize - 1;
    // Console and host copies of the standard-output case.
    memcpy(buf, head, head_len);
    size_t n = head_len;
    for (int i = 0; i < 256; ++i) {
      // The longest piece, "65535,", takes 6 characters and a NUL, so 8 free bytes are enough for
      // the next snprintf; otherwise what has gathered is sent and the buffer starts again at 0.
      if (n + 8 > cap) {
        emit(out, to_stdout, buf, n);
        n = 0;
      }
      n += static_cast<size_t>(snprintf(buf + n, cap - n, i < 255 ? "%hu," : "%hu", Data[i]));
    }
    emit(out, to_stdout, buf, n);
    if (to_stdout) prn_nl();
    if (out.file != nullptr) host_fwrite("\n", 1, 1, out.file);
    if (out.console) host_putchar('\n');
    if (dbg()) {
      // Printed after the line has been written, so this time includes the output as well as the
      // scan; 2345 ms prints as 2.345.
      uprintf("DBG: Scan Time = %.3f sec", static_cast<double>(uptime_ms() - startMs) / 1000.0);
      prn_nl();
    }
    if (!to_stdout && dbg()) {
      uprintf("DBG: %.*s", static_cast<int>(head_len), head);
      prn_nl();
    }
    return;
  }
  // No destination: the console copy while debugging.
  if (!dbg()) return;
  uprintf("DBG: Scan Time = %.3f sec", static_cast<double>(uptime_ms() - startMs) / 1000.0);
  prn_nl();
  uprintf("DBG: %.*s", static_cast<int>(head_len), head);
  prn_nl();
  for (int i = 0; i < 256; ++i) uprintf("%hu,", Data[i]);
  prn_nl();
}

int scan_error(const char* text, int code) {
  LogErrorMsg(text, code, apf.sys_message_enable);
  return -2;
}

}  // namespace

// Read-modify-write of the expander's port-0 shadow, then the whole byte.
void qem_port0_bits(uint8_t mask, bool on) {
  // Bits outside mask keep the level the shadow holds, so the shadow must match the port; a write
  // that bypassed it would be undone by the next call here.
  if (on) {
    pcal6416_shadow_port0 = static_cast<uint8_t>(pcal6416_shadow_port0 | mask);
  } else {
    pcal6416_shadow_port0 = static_cast<uint8_t>(pcal6416_shadow_port0 & ~mask);
  }
  pcal6416_write_byte(PCAL6416_OUTPUT_PORT0, pcal6416_shadow_port0);
}

// ---- Port and handshake ---------------------------------------------------------------------------

void qem_uart_init(unsigned long qem_baud) {
  uart3_init();
  uart3_setup(static_cast<uint32_t>(qem_baud), kPortSrcClockHz);
  uart3_echo_set(0);
}

// Power comes first and gets 10 ms before the port and transceiver are set up; the last flush
// drops bytes picked up meanwhile. The power flag is left alone here, as qem_specPwrOn sets it
// after the CTS handshake.
void qem_open(void) {
  qem_port0_bits(kPcalSpecPwr, true);
  delay_msec(10);
  qem_uart_init(kQemBaud);
  qem_enable_rs232_xcvr(1);
  qem_flushRx();
}

// Clears the power flag, so the next qem_specPwrOn runs the full power-up again. RTS is left high
// here, while qem_specPwrOff leaves it low.
void qem_close(void) {
  qem_enable_rs232_xcvr(0);
  qem_port0_bits(kPcalSpecPwr, false);
  qem_set_rts(1);
  qem_flushRx();
  apf.orvo_spec_pwr = 0;
}


int qem_set_rts(unsigned state) {
  GPIOPinWrite(GPIO_PORTD_BASE, kRtsPin, state != 0 ? kRtsPin : 0);
  return static_cast<int>(state);
}

uint32_t qem_get_cts(void) {
  return (GPIOPinRead(GPIO_PORTD_BASE, kCtsPin) & kCtsPin) != 0 ? 1u : 0u;
}

// Success returns the level waited for, so 0 is the good result when waiting for low; callers
// compare with that level instead of testing for zero. The pin is read before the clock, so a
// timeout of 0 still gets one look.
int qem_wait_cts(int state, uint32_t timeout) {
  if (state != 0 && state != 1) return -1;
  const uint32_t start = uptime_ms();
  for (;;) {
    if (qem_get_cts() == static_cast<uint32_t>(state)) return state;
    if (uptime_ms() - start >= timeout) return -2;
    CPUPoll();
  }
}

void qem_tx_str(const char* text) {
  qem_tx_buf(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(strlen(text)));
}

uint32_t qem_rx_byte_timeout(uint32_t timeout_ms) {
  const uint32_t start = uptime_ms();
  for (;;) {
    if (qem_rxBytesAvail() > 0) return uart3_rx_byte();
    if (uptime_ms() - start > timeout_ms) return kRxTimeout;
    CPUPoll();
  }
}

// The result counts the stored characters plus the NUL, terminator included when it fits: "V1" and
// CR in a large buffer returns 4. With size 4, "ABCDE" and CR keeps "ABC" and also returns 4. The
// time limit applies to each byte, not to the line, and a time-out gives -1.
int qem_rx_str(unsigned char* buf, uint32_t size, int termChar, uint32_t timeout_msec) {
  if (size == 0) return -1;
  uint32_t n = 0;
  buf[0] = 0;
  for (;;) {
    const uint32_t b = qem_rx_byte_timeout(timeout_msec);
    if (b == kRxTimeout) return -1;
    // A line longer than the buffer keeps its first bytes; the rest is read and dropped.
    if (n + 1 < size) {
      buf[n++] = static_cast<unsigned char>(b);
      buf[n] = 0;
    }
    if (static_cast<int>(b) == termChar) return static_cast<int>(n) + 1;
  }
}

int qem_tx_buf(const unsigned char* text, uint32_t len) { return uart3_write(text, len); }
int qem_tx_buf_size(void) { return static_cast<int>(kUart3BufferSize); }
int qem_rx_buf_size(void) { return static_cast<int>(kUart3BufferSize); }
unsigned char qem_getc(void) { return uart3_rx_byte(); }

// ---- Power ----------------------------------------------------------------------------------------

int qem_specPwrOn(void) {
  // The flag is set after CTS has gone low and then high, so after a failed handshake the next
  // call goes through the whole sequence again.
  if (apf.orvo_spec_pwr == 1) return 1;
  qem_open();
  if (qem_wait_cts(0, kHandshakeMs) != 0) {
    dbg_line("DEBUG msg: Powerup Timeout, Spectrometer CTS never asserted");
    log_write_errorMsg("Powerup Timeout, Spectrometer CTS never asserted", kCodePowerUp, 0);
    return -2;
  }
  if (qem_wait_cts(1, kHandshakeMs) != 1) {
    dbg_line("DEBUG msg: Powerup Timeout, Spectrometer CTS never released");
    log_write_errorMsg("Powerup Timeout, Spectrometer CTS never released", kCodePowerUp, 0);
    return -2;
  }
  qem_set_rts(1);
  delay_msec(1);
  qem_flushRx();
  apf.orvo_spec_pwr = 1;
  return 1;
}

int qem_specPwrOff(void) {
  qem_flushRx();
  qem_set_rts(0);
  qem_enable_rs232_xcvr(0);
  qem_port0_bits(kPcalSpecPwr, false);
  apf.orvo_spec_pwr = 0;
  return 1;
}

// ---- Scans ----------------------------------------------------------------------------------------

int qem_scanSpectra(ScanOut out, int scan_num, uint16_t* Data, int ScanType) {
  // scan_num ends up as 0 or 1. With 0 the settings are sent and the humidity, temperature and
  // pressure read, then the call returns 1 with Data untouched.
  if (scan_num > 1) {
    dbg_line("qem_scanSpectra(), scan_num is limited to 1");
    scan_num = 1;
  }
  if (scan_num < 0) scan_num = 0;
  if (ScanType != kScanDark && ScanType != kScanLamp) {
    dbg_line("Scan type error %d", ScanType);
    return -1;
  }
  dbg_line(ScanType == kScanDark ? "qem_scanSpectra: Dark Current Scan"
                                 : "qem_scanSpectra: Fiberlite UV Scan");
  const uint32_t startMs = uptime_ms();
  wdog_pet();
  qem_set_rts(1);
  dbg_line("spec power on");
  qem_specPwrOn();
  if (apf.orvo_spec_pwr != 1) {
    dbg_line("apf.orvo_spec_pwr != TRUE, scan stopped");
    return -1;
  }
  unsigned char reply[kQemReplyLen];
  qem_set_rts(1);
  qem_tx_str("E5\r");
  delay_msec(50);
  // r and the text serve the debug line alone: a missing reply costs about 500 ms here but does
  // not stop the scan.
  int r = read_reply(reply, sizeof reply);
  dbg_line("E5 rx %d good: %s", r, reinterpret_cast<char*>(reply));
  qem_flushRx();
  wdog_pet();

  dbg_line("DBG: scan num to specCmd: R%u", static_cast<unsigned>(scan_num));
  send_command("R%lu\r", static_cast<unsigned long>(scan_num));
  delay_msec(50);
  r = read_reply(reply, sizeof reply);
  dbg_line("R%u good rx %d: %s", static_cast<unsigned>(scan_num), r,
           reinterpret_cast<char*>(reply));

  dbg_line("DBG: qem_spec qem_scanSpec I%lu", static_cast<unsigned long>(apf.orvo_spec_period));
  send_command("I%lu\r", apf.orvo_spec_period);
  delay_msec(50);
  wdog_pet();

  bme280_getValues(&apf.sys_humidity, &apf.sys_temperature, &apf.sys_pressure);

  if (scan_num == 0) {
    dbg_line("qem_scanSpectra, done, good");
    return 1;
  }
  apf.orvo_sample_time = HibernateRTCGet();
  qem_tx_str("S\r");
  // A dead instrument shows here: no CTS answer to the scan start or the send request.
  const int started = qem_wait_cts(0, kHandshakeMs);
  dbg_line("0 cts went low 1089");
  const int integrated = qem_wait_cts(1, kIntegrationMs);
  dbg_line("1 cts went hi 1100");
  qem_tx_str("g\r");
  const int sending = qem_wait_cts(0, kHandshakeMs);
  dbg_line("0 cts went lo 1117");
  // The three waits are judged together once they have run. With CTS stuck high, the first and
  // third time out after 500 ms each and "never asserted" is logged; with CTS stuck low, the
  // middle one takes 15 s and "never released" is logged.
  if (started != 0 || sending != 0) return scan_error(kCtsNeverAsserted, kCodeScan);
  if (integrated != 1) return scan_error(kCtsNeverReleased, kCodeScan);

  int cell = 0;
  if (!read_pixels(Data, true, &cell)) {
    dbg_line("ERR: Data Timeout, Data Byte of 256 spec shorts");
    return scan_error(kDataTimeout, kCodeData);
  }
  // The result is ignored, as the pixels are already in; qem_singleScanSpectra treats the same
  // time-out as a failure.
  qem_wait_cts(1, kHandshakeMs);
  // The lamp count of 255 leaves out the last cell, which read_pixels cleared; a dark scan uses
  // 100.
  ShortVectorMeanStdDev(ScanType == kScanDark ? 100 : 255, Data, &DataMean, &DataStdDev);
  write_scan_line(out, Data, ScanType, startMs);
  dbg_line("qem_scanSpectra, done, good");
  return 1;
}

// Needs the spectrometer on and returns -1 without logging if it is not. Unlike the full scan it
// stops at the first CTS time-out, reads no replies and computes no statistics. The end of
// integration gets scan_period plus 500 ms, so 250 allows 750 ms.
int qem_singleScanSpectra(uint32_t scan_period, uint16_t* Data) {
  if (apf.orvo_spec_pwr != 1) return -1;
  qem_set_rts(1);
  qem_tx_str("E5\r");
  delay_msec(50);
  qem_tx_str("R1\r");
  delay_msec(50);
  send_command("I%lu\r", scan_period);
  delay_msec(50);
  qem_tx_str("S\r");
  if (qem_wait_cts(0, kHandshakeMs) != 0) return scan_error(kCtsNeverAsserted, kCodeScan);
  // The integration itself takes scan_period: wait at least that long for its end.
  if (qem_wait_cts(1, kHandshakeMs + scan_period) != 1) {
    return scan_error(kCtsNeverReleased, kCodeScan);
  }
  qem_tx_str("g\r");
  if (qem_wait_cts(0, kHandshakeMs) != 0) {
    dbg_line("%s", kCtsNeverAsserted);
    return scan_error(kCtsNeverAsserted, kCodeScan);
  }
  int cell = 0;
  if (!read_pixels(Data, false, &cell)) {
    dbg_line("Data Timeout, cell = %d", cell);
    return scan_error(kDataTimeout, kCodeData);
  }
  if (qem_wait_cts(1, kHandshakeMs) != 1) return scan_error(kCtsNeverReleased, kCodeScan);
  return 1;
}

// ---- Lamp -----------------------------------------------------------------------------------------

namespace {
void lamp_ignite() {
  qem_port0_bits(kPcalLampPwr, true);
  delay_sec(1);
  qem_port0_bits(kLampOutputs, true);
  delay_msec(500);
}
}  // namespace

// Works by time alone, about 4 s (1.5 s to ignite and five steps of 0.5 s), and sets the flag
// without measuring light; qem_lampPwrOnUsingSpec is the variant that checks.
int qem_lampPwrOn(void) {
  if (apf.orvo_lamp_pwr == 1) return 1;
  lamp_ignite();
  for (int i = 0; i < 5; ++i) {
    qem_port0_bits(kPcalLampW, i % 2 == 1);   // off, on, off, on, off
    delay_msec(500);
  }
  apf.orvo_lamp_pwr = 1;
  return 1;
}

int qem_lampPwrOnUsingSpec(uint16_t* Data, int ShowRef) {
  dbg_line("qem_lampPwrOnUsingSpec in qem_spec");
  if (apf.orvo_lamp_pwr == 1) return 1;
  if (apf.orvo_spec_pwr != 1) {
    const char* text = "Powerup Failure, Lamp requires spectrometer to be powered";
    LogErrorMsg(text, kCodeLamp, apf.sys_message_enable);
    if (ShowRef == 1) host_printf("  %s\n", text);
    return -1;
  }
  if (ShowRef == 1) host_printf("  RefLimit = %hu\n", static_cast<unsigned short>(apf.orvo_ref_limit));
  lamp_ignite();
  dbg_line("RTCCountdown...qem_lampPwrOnUsingSpec in qem_spec");
  const uint32_t start = uptime_ms();
  int k = 0;
  uint32_t period = 250;
  for (;;) {
    qem_port0_bits(kPcalLampW, true);
    delay_msec(100);
    const int scanned = qem_singleScanSpectra(period, Data);
    uint16_t mn = 0;
    uint16_t mx = 0;
    ShortVectorMinMax(100, Data, &mn, &mx);
    qem_port0_bits(kPcalLampW, false);
    delay_msec(100);
    k += 1;
    // Integration grows from pass to pass: 250, 300, 400, 550, 750, since k adds 50, 100, 150 and
    // 200 in turn.
    period += 50u * static_cast<uint32_t>(k);
    if (ShowRef == 1) uprintf("  %d, %hu\n", k, mx);
    if (dbg()) uprintf("  %d, %hu\n", k, mx);
    // A failed scan holds no reading: it never counts as the reference reached.
    const bool reached = scanned == 1 && mx >= apf.orvo_ref_limit;
    if (!reached && k > 4) {
      LampCloseShutter();
      LampOpenShutter();
    }
    float volts = 0.0f;
    float amps = 0.0f;
    ina260_system_voltageCurrent(&volts, &amps);
    // Tested once a pass, so warm-up can run past 9999 ms by the length of a pass. It comes before
    // the success test: a reference reached too late still returns -2.
    if (uptime_ms() - start > kWarmUpLimitMs) {
      ina260_system_voltageCurrent(&volts, &amps);
      char text[128];
      snprintf(text, sizeof text,
               "Powerup Failure, Du Lamp could not turn on, RefLimit = %hu, VSYS = %.3f, "
               "ISYS = %.4e",
               static_cast<unsigned short>(apf.orvo_ref_limit), static_cast<double>(volts),
               static_cast<double>(amps));
      if (dbg()) uprintf("%s", text);
      LogErrorMsg(text, kCodeLamp, apf.sys_message_enable);
      if (ShowRef == 1) uprintf("  %s\n", text);
      return -2;
    }
    if (reached) {
      // On this path the two globals hold the highest and lowest reading of the last scan's first
      // 100 cells, not a mean and a deviation.
      DataMean = mx;
      DataStdDev = mn;
      apf.orvo_lamp_pwr = 1;
      dbg_line("qem_lampPwrOnUsingSpec(), done good");
      return 1;
    }
  }
}

// Reverse order of lamp_ignite, with 250 ms between outputs and supply. The flag is not tested, so
// this also switches off a lamp whose warm-up failed with the flag still 0.
int qem_lampPwrOff(void) {
  qem_port0_bits(kLampOutputs, false);
  delay_msec(250);
  qem_port0_bits(kPcalLampPwr, false);
  apf.orvo_lamp_pwr = 0;
  return 1;
}

// The time counts from the end of qem_lampPwrOn in steps of 1 s, and the console is looked at once
// a step. Ctrl-C (3), Esc (27) or X leave the loop early and still reach the switch-off.
int qem_bake(uint32_t bakeTimeSec) {
  qem_lampPwrOn();
  for (uint32_t i = 0; i < bakeTimeSec; ++i) {
    delay_sec(1);
    if (UARTrdy() > 0) {
      const int c = getChar();
      if (c == 3 || c == 27 || c == 'X' || c == 'x') break;
      uprintf("NAK, X to exit BAKE");
      prn_nl();
    }
  }
  qem_lampPwrOff();
  return 1;
}

void LampOpenShutter(void) {
  dbg_line("LampOpenShutter not supported");
  delay_msec(500);
}

void LampCloseShutter(void) {
  dbg_line("LampCloseShutter not supported");
  delay_msec(500);
}

int RefPwrOn(void) {
  dbg_line("RefPwrOn not supported");
  apf.orvo_ref_pwr = 1;
  return 1;
}

int RefPwrOff(void) {
  dbg_line("RefPwrOff not supported");
  apf.orvo_ref_pwr = 0;
  return 1;
}

int log_write_errorMsg(const char* ebuf, int errorCode, uint32_t) {
  if (dbg()) {
    uprintf("%s %02d", ebuf, errorCode);
    prn_nl();
    uprintf("log_write_errorMsg needs imp");
    prn_nl();
  }
  return 0;
}

float qem_calc_NO3(void) {
  uprintf("Imp es nada qem_calc_NO3 in qem_spec");
  prn_nl();
  return 0.0f;
}

// ---- Version, developer tests and menu ------------------------------------------------------------

namespace {
// "V" CR and its reply line; prints the outcome. 1 for a reply, -1 for a time-out.
int version_try() {
  unsigned char reply[kQemReplyLen];
  qem_tx_str("V\r");
  const int r = read_reply(reply, sizeof reply);
  if (r < 0) {
    uprintf("rx timed out\r\n");
    return -1;
  }
  uprintf("rx %d: %s\r\n", r, reinterpret_cast<char*>(reply));
  return 1;
}
}  // namespace

// Closing at the end also cuts power to a spectrometer that was on before the call. The result is
// a sum, not a number of replies: a time-out followed by two replies gives -1 + 1 + 1 = 1. A key
// press ends the tries early.
int qem_check_qemDig_version(void) {
  qem_specPwrOn();
  dbg_line("Sending V for version request to Qem Dig");
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    count += version_try();
    if (UARTrdy() > 0) {
      get_key();
      break;
    }
    uprintf("DBG: remove delay in qem_check_qemDig_version, figure out why first V doesnt work");
    prn_nl();
    delay_msec(500);
  }
  qem_close();
  return count;
}

namespace {

void dev_test_versions() {
  qem_set_rts(1);
  qem_specPwrOn();
  uprintf("Sending V for version request to Qem Dig\r\n");
  for (;;) {
    version_try();
    if (UARTrdy() > 0) {
      get_key();
      return;
    }
    delay_msec(500);
  }
}

// A scan in steps, with a console line after each CTS change. It leaves at the first CTS or data
// time-out and relies on qem_dev_test to close the port. The raw bytes go to prnBuf, so SpecData
// and the statistics stay as they were.
void dev_test_scan() {
  qem_set_rts(1);
  qem_specPwrOn();
  uprintf("dev ver of qem_scanSpectra (menu E)");
  qem_set_rts(1);
  unsigned char reply[kQemReplyLen];
  qem_tx_str("E5\r");
  delay_msec(50);
  int r = read_reply(reply, sizeof reply);
  if (r < 0) {
    uprintf("E5 rx timed out waiting for version string response from E5\r\n");
  } else {
    uprintf("E5 rx %d: %s\r\n", r, reinterpret_cast<char*>(reply));
    qem_flushRx();
  }
  qem_tx_str("R1\r");
  delay_msec(50);
  r = read_reply(reply, sizeof reply);
  if (r < 0) {
    uprintf("R1 rx timed out waiting for version string response from E5\r\n");
  } else {
    uprintf("R1 rx %d: %s\r\n", r, reinterpret_cast<char*>(reply));
  }
  send_command("I%lu\r", apf.orvo_spec_period);
  delay_msec(50);
  apf.orvo_sample_time = HibernateRTCGet();
  qem_tx_str("S\r");
  if (qem_wait_cts(0, kHandshakeMs) != 0) {
    scan_error(kCtsNeverAsserted, kCodeScan);
    return;
  }
  uprintf("1 cts went low 195\r\n");
  if (qem_wait_cts(1, kIntegrationMs) != 1) {
    scan_error(kCtsNeverReleased, kCodeScan);
    return;
  }
  uprintf("1 cts went hi 283\r\n");
  qem_tx_str("g\r");
  if (qem_wait_cts(0, kHandshakeMs) != 0) {
    scan_error(kCtsNeverAsserted, kCodeScan);
    return;
  }
  uprintf("1 cts went lo 269\r\n");
  qem_flushRx();
  // Byte pairs in arrival order; the last pair is cleared.
  for (int i = 0; i < 256; ++i) {
    for (int half = 0; half < 2; ++half) {
      if (half == 1) delay_usec(10);
      qem_set_rts(0);
      const uint32_t b = qem_rx_byte_timeout(kByteMs);
      qem_set_rts(1);
      if (b == kRxTimeout) {
        scan_error(kDataTimeout, kCodeData);
        return;
      }
      // Pair i fills 2 * i and 2 * i + 1, so pair 3 lands at 6 and 7 and the buffer must hold 512
      // bytes.
      prnBuf[2 * i + half] = static_cast<unsigned char>(b);
    }
  }
  prnBuf[510] = 0;
  prnBuf[511] = 0;
  if (qem_wait_cts(1, kHandshakeMs) != 1) {
    scan_error(kCtsNeverReleased, kCodeScan);
    return;
  }
  uprintf("1 cts went hi 352\r\n");
}

// The plug ties RTS to CTS, so a level set on one must come back on the other. A time-out is
// printed and the loop goes on. The 3000 passes take at least 150 s, from two delays of 25 ms
// each.
void dev_test_loopback() {
  uprintf("attach loop back DB9 connector(rx to tx (2-3)) (rts to cts (7-8))");
  prn_nl();
  uprintf("  success is on followed by off many times");
  prn_nl();
  for (int pass = 0; pass < 3000; ++pass) {
    qem_set_rts(1);
    if (qem_wait_cts(1, kHandshakeMs) != 1) {
      uprintf("timed out waiting for cts to go hi");
      prn_nl();
    }
    delay_msec(25);
    qem_set_rts(0);
    if (qem_wait_cts(0, kHandshakeMs) != 0) {
      uprintf("timed out waiting for cts to go lo");
      prn_nl();
    }
    delay_msec(25);
    if (UARTrdy() > 0) {
      get_key();
      uprintf("console key terminated loop");
      prn_nl();
      break;
    }
  }
}

}  // namespace

void qem_dev_test(int testNum) {
  switch (testNum) {
    case 0: dev_test_versions(); break;
    case 1: dev_test_scan(); break;
    case 2: dev_test_loopback(); break;
    default: break;
  }
  // Runs for an unknown number too, and lets the tests return at any point; afterwards the
  // spectrometer is off.
  qem_close();
}

namespace {
constexpr const char* kQemMenu[] = {
    "Qem Spec Menu:",
    "1 -- qem_dev_test(1), hack of qem_scanSpectra()",
    "2 -- qem_lampPwrOnUsingSpec()",
    "3 -- qem_OrvoLampTest()",
    "4 -- qem_bake(10)",
    "5 -- qem_takeOrvoSample() - T1 command",
    "6 -- qem_check_qemDig_version",
    "7 -- orvoTest_menu_E",
    "8 -- qem_scanSpectra()",
    "9 -- Exit to Main Menu",
    "",
};
// HibernateRTCGet counts seconds, so this is 8 h 20 min without a key.
constexpr uint32_t kMenuIdleS = 30000;
}  // namespace

void qem_test_menu(void) {
  for (;;) {
    prn_nl();
    prn_nl();
    for (const char* line : kQemMenu) {
      uprintf("%s", line);
      prn_nl();
    }
    uprintf("Enter Selection [9]: ");
    // Drops keys typed while the last choice was running, so they are not taken as the next
    // selection.
    UARTFlushRx();
    const uint32_t asked = HibernateRTCGet();
    while (!UARTrdy()) {
      if (HibernateRTCGet() - asked >= kMenuIdleS) sleep(IDLE, 0);
      CPUPoll();
    }
    switch (get_key()) {
      case '1': qem_dev_test(1); break;
      // Requires the spectrometer on from an earlier step: choices 1 and 6 end in qem_close, so
      // right after them this returns -1 unless the lamp flag is already set.
      case '2': qem_lampPwrOnUsingSpec(SpecData, 0); break;
      case '3': qem_OrvoLampTest(); break;
      case '4': qem_bake(10); break;
      case '5':
        qem_takeOrvoSample(&apf.acquire_time, apf.CTD_Time, apf.CTD_Temp, apf.CTD_Salinity,
                           apf.CTD_Depth, 1);
        break;
      case '6': qem_check_qemDig_version(); break;
      case '7': orvoTest_menu_E(); break;
      case '8': qem_scanSpectra(kScanToNowhere, 1, SpecData, kScanLamp); break;
      // A key without its own case, such as 9 or Enter, leaves the menu.
      default:
        prn_nl();
        uprintf("Press enter to bring up main menu");
        prn_nl();
        return;
    }
  }
}

// Float instrument commands: the board as the Orvo nitrate instrument (sample mode 1), the Dura pH
// instrument (mode 2) or its own datalogger (mode 0); clock, CTD hand-over, wavelength window,
// counters, lamp bake, help pages and developer commands. Arguments come from rx0.buf.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driverlib.h"
#include "cpu_poll.h"
#include "hostio.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sample.h"

namespace {

// Limit in milliseconds for the host's answer in apf_set_ctd and apf_set_spectra. Both readers
// start the timer afresh for each byte, so it bounds the silence between characters, not the whole
// answer.
constexpr uint32_t kAckWaitMs = 3000;
constexpr size_t kSendLastMax = 1535;
// Room for the check field that opens a pH record: "0x", four hex digits and a comma make 7
// characters, as in "0x1A2B,".
constexpr size_t kCheckLen = 7;
// The NAK texts below spell these limits out as [4,4000], [1,90] and [210,350], so a changed
// constant needs its message changed too.
constexpr uint32_t kMinTint = 4, kMaxTint = 4000;
constexpr uint32_t kMaxBakeS = 90;
constexpr int kMinLambda = 210, kMaxLambda = 350;

// The CTD values the board accepts: what its own instruments can measure in.
constexpr double kCtdTempMin = -5.0, kCtdTempMax = 40.0;
constexpr double kCtdSalMin = 0.0, kCtdSalMax = 45.0;
constexpr double kCtdPresMin = -10.0, kCtdPresMax = 7000.0;

const char* line() { return reinterpret_cast<const char*>(rx0.buf); }
// strnlen keeps the scan inside the buffer even when the line fills it and leaves no terminator.
size_t line_len() { return strnlen(line(), sizeof rx0.buf); }
// A position past the buffer reads as 0, which is no digit, so the parsers can look ahead without
// a bounds check of their own.
uint8_t at(size_t i) { return i < sizeof rx0.buf ? rx0.buf[i] : 0; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Formats into a local 200-byte buffer, so a reply is cut at 199 characters. The finished text
// goes out through "%s", so a percent sign in it is not taken as a format.
void reply(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void reply(const char* fmt, ...) {
  char text[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  uprintf("%s", text);
  prn_nl();
}

// Position just after the first comma, or -1 when the line has none.
int after_comma() {
  // For "MODE,1" the comma is at 4 and the result is 5. A line that ends in its comma gives the
  // position behind it, where at() finds no digit.
  const char* c = static_cast<const char*>(memchr(line(), ',', line_len()));
  return c == nullptr ? -1 : static_cast<int>(c - line()) + 1;
}

// The k-th comma-separated token (k = 0 is the command word) into out; false when missing.
bool token(int k, char* out, size_t n) {
  // Hops over k commas, then copies up to the next comma or the end of the line. In "CTD,5,20"
  // token 2 is "20" and token 3 is missing. Two commas in a row give an empty token and still
  // true.
  const char* p = line();
  const char* end = p + line_len();
  for (int i = 0; i < k; ++i) {
    p = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
    if (p == nullptr) return false;
    ++p;
  }
  const char* q = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
  const size_t len = static_cast<size_t>((q == nullptr ? end : q) - p);
  if (n == 0) return false;
  // A token too long for out is cut to n - 1 characters to leave room for the terminator; the
  // caller is not told.
  const size_t m = len < n - 1 ? len : n - 1;
  memcpy(out, p, m);
  out[m] = '\0';
  return true;
}

// The word that a sample's replies repeat. For other commands nullptr tells
// apf_take_sample_nitrate to leave those replies out.
const char* mode_word() {
  switch (rx0.cmd) {
    case kCmdTs: return "TS";
    case kCmdT1: return "T1";
    case kCmdS1: return "S1";
    default: return nullptr;
  }
}

// Writes a stored record as it is when it is 1 to 1535 characters long; else NAK,SL.
void send_stored(size_t len) {
  // The length is taken from the text up to its first zero byte, so a len counted too long sends
  // nothing from behind the record. No line end is added.
  const size_t text = strnlen(reinterpret_cast<const char*>(prnBuf), len);
  if (text >= 1 && text <= kSendLastMax) {
    wait_consoleTx();
    UARTwrite(prnBuf, static_cast<uint32_t>(text));
  } else {
    reply("NAK,SL");
  }
}

bool plausible_ctd(double t, double s, double p) {
  // strtod also accepts "nan" and "inf", so finiteness is asked for first. The limits themselves
  // pass: -5.0 and 40.0 are valid temperatures.
  return std::isfinite(t) && std::isfinite(s) && std::isfinite(p) && t >= kCtdTempMin &&
         t <= kCtdTempMax && s >= kCtdSalMin && s <= kCtdSalMax && p >= kCtdPresMin &&
         p <= kCtdPresMax;
}

// The CTD time: an unsigned decimal (none: 0); false for a negative one or one past 32 bits.
bool ctd_time(const char* tok, uint32_t* t) {
  const char* p = tok;
  while (*p == ' ') ++p;
  // strtoull takes a minus sign and wraps the value round: "-18446744073709551615" would come back
  // as 1 and pass the range test. The sign is therefore refused before the conversion.
  if (*p == '-') return false;
  errno = 0;
  const unsigned long long v = strtoull(p, nullptr, 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *t = static_cast<uint32_t>(v);
  return true;
}

// The SPECTRA wavelength tokens: false (with the NAK sent) when one is refused.
bool spectra_value(const char* tok, char which, uint32_t* field, long* value) {
  // strtol reports overflow through errno but does not clear it on success, so it has to be zero
  // before the call.
  errno = 0;
  char* end = nullptr;
  long v = strtol(tok, &end, 10);
  // The board's long is 32 bits: a value past that range overflows wherever this runs.
  const bool overflow = errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
  // Where long has 64 bits, "3000000000" converts without ERANGE; it is clamped to 2147483647,
  // which a 32-bit strtol would have returned.
  if (overflow) v = v < 0 ? INT32_MIN : INT32_MAX;
  *field = static_cast<uint32_t>(v);
  *value = v;
  // The order of the tests decides which error is named. Text without digits converts to 0, so it
  // must be caught as ConvertErr before the range test sees it. The letter in front tells the
  // start (S) from the end (E), as in SRangeErr.
  if (overflow) {
    uprintf("NAK,SPECTRA,%cOverflowErr: %s\n", which, tok);
  } else if (end == tok) {
    uprintf("NAK,SPECTRA,%cConvertErr: %s\n", which, tok);
  } else if (v < kMinLambda || v > kMaxLambda) {
    uprintf("NAK,SPECTRA,%cRangeErr [210,350]: %s\n", which, tok);
  } else {
    return true;
  }
  return false;
}

}  // namespace

// ---- Timed console reads ----------------------------------------------------------------------

uint32_t UART_rx_byte_timeout(uint32_t timeout_ms) {
  // Returns the byte, or 0x100 when none came in time, a value no byte can have. A waiting byte is
  // taken before the timer is looked at, and CPUPoll runs on each idle pass.
  Timer_1ms(1);
  for (;;) {
    if (UARTrdy()) return UARTgetc();
    if (Timer_1ms(0) > timeout_ms) return 0x100;
    CPUPoll();
  }
}

// Reads until CR, LF or a zero byte and stores that end character too if it fits. The result is
// the stored count plus one: "ACK\r" stores 4 characters and returns 5. A bufLen of 0 or a silence
// past the timeout gives -1.
int UART_GetStr_timeout(unsigned char* buffer, uint32_t bufLen, uint32_t timeout_msec) {
  if (bufLen == 0) return -1;
  uint32_t n = 0;
  buffer[0] = 0;
  for (;;) {
    const uint32_t b = UART_rx_byte_timeout(timeout_msec);
    if (b == 0x100) return -1;
    // Bytes past the buffer are read and dropped; the line stays terminated.
    if (n + 1 < bufLen) {
      buffer[n++] = static_cast<unsigned char>(b);
      buffer[n] = 0;
    }
    if (b == '\r' || b == '\n' || b == 0) return static_cast<int>(n) + 1;
  }
}

// Changes the caller's buffer: it is cut at the first CR or LF and upper-cased, so "ack\r\n"
// compares as "ACK". Returns 6 or 0x15, the ASCII codes of ACK and NAK, else -1. The buffer must
// be zero-terminated.
int MatchACK(unsigned char* buf) {
  if (unsigned char* cr = reinterpret_cast<unsigned char*>(strchr(reinterpret_cast<char*>(buf), '\r'))) *cr = 0;
  if (unsigned char* lf = reinterpret_cast<unsigned char*>(strchr(reinterpret_cast<char*>(buf), '\n'))) *lf = 0;
  strupr(buf);
  const char* s = reinterpret_cast<const char*>(buf);
  // With the length fixed at 3, the strstr calls below can match only the whole word; "ACKS" is
  // refused here.
  if (strlen(s) != 3) return -1;
  if (strstr(s, "ACK") != nullptr) return 6;
  if (strstr(s, "NAK") != nullptr) return 0x15;
  return -1;
}

// Returns 1 on the third letter of ACK without waiting for a line end, 0 for a wrong answer and -1
// for silence. "NAK" does not end the loop by itself; the CR or the fourth letter after it does,
// with 0.
int waitACK(uint32_t timeout_ms) {
  char got[4] = {};
  int n = 0;
  Timer_1ms(1);
  for (;;) {
    while (!UARTrdy()) {
      if (Timer_1ms(0) > timeout_ms) return -1;
      CPUPoll();
    }
    const int b = UARTgetc();
    if (b < 'A' || b > 'z') {
      reply("DBG: illegal char %c", b);
      return 0;
    }
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41) and leaves capitals alone, so either case
    // is accepted.
    const char c = static_cast<char>(b & ~0x20);
    reply("DBG: good char %c", c);
    if (n >= 3) {
      reply("DBG: string too big, %c", c);
      return 0;
    }
    got[n++] = c;
    if (n == 3 && memcmp(got, "ACK", 3) == 0) {
      reply("DBG: good ACK");
      return 1;
    }
    Timer_1ms(1);
  }
}

// ---- Simple replies -----------------------------------------------------------------------------

void apf_print_ping_response(void) { reply("ACK"); }
void print_cmd_version(void) { reply("%s", kFirmwareVersion); }

void apf_print_help(void) {
  prn_nl();
  reply("Commands: W,M,E,P,S,T,C,Q,INIT,TINT,MODE,SS,S1,S2,SL,TS,T1,T2,SE,SLP,OFF,RTC,FIT,CTD,"
        "BAKE,SPECTRA,VER");
  reply("term time = %u msec", static_cast<unsigned>(apf_get_h2m_timeout()));
}

void apf_get_cfg(void) {
  if (apf.sys_sensor_mode == kApfModeOrvo) {
    print_orvo_header();
  } else if (apf.sys_sensor_mode == kApfModeDura) {
    print_dura_header();
  } else {
    host_printf("NAK,C,InvalidModeValue: %d\n", static_cast<int>(apf.sys_sensor_mode));
  }
}

void apf_print_orvo_header(void) { print_write_orvodura_header(1, 0, kApfModeDura, nullptr); }
void apf_print_dura_header(void) { print_write_orvodura_header(1, 0, kApfModeDura, nullptr); }

void apf_get_pc(void) {
  reply("ACK,P,%lu,%lu,%lu", static_cast<unsigned long>(apf.sys_por_ctr),
        static_cast<unsigned long>(apf.sys_reset_ctr), static_cast<unsigned long>(apf.sys_reset_time));
}

void apf_get_sc(void) {
  // The two instruments keep separate counters and the mode picks the pair. Mode 0 has neither, so
  // it is answered with a NAK that carries the mode, as in apf_get_err.
  if (apf.sys_sensor_mode == kApfModeOrvo) {
    uprintf("ACK,S,%lu,%lu\n", static_cast<unsigned long>(apf.orvo_sample_ctr),
            static_cast<unsigned long>(apf.orvo_sample_time));
  } else if (apf.sys_sensor_mode == kApfModeDura) {
    uprintf("ACK,S,%lu,%lu\n", static_cast<unsigned long>(apf.dura_sample_ctr),
            static_cast<unsigned long>(apf.dura_sample_time));
  } else {
    uprintf("NAK,S,InvalidModeValue: %d\n", static_cast<int>(apf.sys_sensor_mode));
  }
}

void apf_get_err(void) {
  if (apf.sys_sensor_mode == kApfModeOrvo) {
    uprintf("ACK,E,%lu,%lu\n", static_cast<unsigned long>(apf.orvo_error_ctr),
            static_cast<unsigned long>(apf.orvo_error_time));
  } else if (apf.sys_sensor_mode == kApfModeDura) {
    uprintf("ACK,E,%lu,%lu\n", static_cast<unsigned long>(apf.dura_error_ctr),
            static_cast<unsigned long>(apf.dura_error_time));
  } else {
    uprintf("NAK,E,InvalidModeValue: %d\n", static_cast<int>(apf.sys_sensor_mode));
  }
}

void apf_get_se(void) { uprintf("ACK,SE?,%ld\n", static_cast<long>(apf.sys_error_ctr)); }
void apf_xfer_se(void) { uprintf("Imp es Nada apf_xfer_se, send error records\r\n"); }

void apf_get_acq_time(void) {
  // gotSample is set to 1 by a nitrate sample that succeeded and to 0 by one that failed, so the
  // time of a failed one is not reported.
  if (apf.gotSample == 1) {
    uprintf("ACK,T,%.3f\n", static_cast<double>(apf.acquire_time));
  } else {
    uprintf("NAK,T,-1.0\n");
  }
}

void apf_get_sensor_type(void) { reply("ACK,Q,%u", static_cast<unsigned>(apf.sys_sensor_type)); }

void apf_set_sensor_type(void) {
  // In "type,2" position 5 holds '2' (0x32), whose low four bits are 2. A result outside 1 to 4
  // changes nothing, and the reply shows the type in force either way.
  const unsigned t = at(5) & 0x0F;
  if (t >= 1 && t <= 4) apf.sys_sensor_type = static_cast<uint8_t>(t);
  apf_get_sensor_type();
}

void apf_get_mode(void) { reply("ACK,MODE?,%u", static_cast<unsigned>(apf.sys_sensor_mode)); }

void apf_set_mode(void) {
  // No record to send after a mode change, whatever follows: neither nitrate nor pH.
  apf.sendlast_byteCnt = 0;
  fram_apf_phrec_store(nullptr, 0);
  const int c = after_comma();
  if (c < 0 || !is_digit(at(static_cast<size_t>(c)))) {
    reply("NAK,MODE,FormatErr");
    return;
  }
  const unsigned d = at(static_cast<size_t>(c)) - '0';
  if (d >= 3) {
    reply("NAK,MODE,RangeErr [0,2]: %u", d);
    return;
  }
  reply("ACK,MODE,%u", d);
  apf.sys_sensor_mode = d;
  fram_apf_vars_store();
}

void apf_get_int_time(void) { reply("TINT,?,%u", static_cast<unsigned>(apf.orvo_spec_period)); }

void apf_set_int_time(void) {
  const int c = after_comma();
  if (c < 0) {
    reply("NAK,TINT,FormatErr");
    return;
  }
  uint32_t v = 0;
  // At most six digits are read, so v stays below 1000000 and cannot overflow. "TINT,400" builds
  // 4, 40, 400; without a digit v stays 0, which the range test refuses.
  for (size_t i = static_cast<size_t>(c); i < static_cast<size_t>(c) + 6 && is_digit(at(i)); ++i) {
    v = v * 10 + (at(i) - '0');
  }
  if (v >= kMinTint && v <= kMaxTint) {
    apf.orvo_spec_period = v;
    reply("ACK,TINT,%u", static_cast<unsigned>(v));
  } else {
    reply("NAK,TINT,RangeErr [4,4000], %u", static_cast<unsigned>(v));
  }
  fram_apf_vars_store();
}

// Puts counters, error state, fit settings and system limits back to defaults and drops both
// send-last records. Sensor mode, sensor type, integration time and CTD values are left as they
// are.
void apf_init_persistent_vars(void) {
  apf.sendlast_byteCnt = 0;
  fram_apf_phrec_store(nullptr, 0);
  apf.orvo_error_ctr = 0;
  apf.orvo_last_error = 0;
  apf.orvo_sample_time = 0;
  apf.orvo_error_time = 0;
  apf.orvo_fit_concs = 2;
  apf.orvo_sample_ctr = 0;
  // When neither coefficient test holds, the pixel windows and the wavelength limits keep their
  // old values.
  if (Zcoefs > 0 || Ecoefs == kSpecPixels) {
    MatchPixelsToLambda(LambdaData, 217, 240, &apf.orvo_pixel_beg, &apf.orvo_pixel_end);
    MatchPixelsToLambda(LambdaData, 217, 250, &apf.orvo_datpixel_beg, &apf.orvo_datpixel_end);
    // Both ends belong to the window, hence the + 1: pixels 30 to 60 make 31. This must follow the
    // first match, which writes the two ends.
    apf.orvo_fit_pixels = apf.orvo_pixel_end - apf.orvo_pixel_beg + 1;
    apf.lambda_beg = 217;
    apf.lambda_end = 250;
  }
  apf.orvo_tcomp_mode = 1;
  apf.orvo_salfit_mode = 0;
  apf.dura_error_time = 0;
  apf.dura_sample_time = 0;
  apf.dura_error_ctr = 0;
  apf.dura_last_error = 0;
  apf.dura_sample_ctr = 0;
  apf.dura_led_enable = 0;
  apf.sys_por_ctr = 0;
  apf.sys_reset_ctr = 0;
  apf.sys_ef_limit = 128;
  apf.sys_data_mode = 1;
  apf.sys_watchdog_enable = 1;
  apf.sys_message_enable = 0;
  apf.sys_apf_tmout = 10;
  apf.sys_df_limit = 5;
  apf.sys_last_error = 0;
  apf.sys_error_ctr = 0;
  apf.sys_error_time = 0;
  apf.errNum = 0;
  reply("ACK,INIT");
  fram_apf_vars_store();
  UARTFlushRx();
}

void apf_get_rtc(void) { reply("ACK,RTC?,%lu", static_cast<unsigned long>(HibernateRTCGet())); }

void apf_set_rtc(void) {
  char text[16] = {};
  const size_t n = line_len();
  // Position 4 is the first one behind "RTC,". A 32-bit value has at most ten digits, and the
  // zero-filled buffer keeps the copy terminated.
  if (n > 4) memcpy(text, line() + 4, std::min<size_t>(n - 4, 10));   // cut after character 14
  const char* p = text;
  while (*p == ' ') ++p;
  // No number, or one the 32-bit clock cannot hold, leaves the clock.
  uint64_t v = 0;
  const char* d = p;
  // The loop ends once v passes 32 bits, so the 64-bit value cannot overflow before it is refused
  // below.
  while (is_digit(static_cast<uint8_t>(*d)) && v <= 0xFFFFFFFFull) {
    v = v * 10 + static_cast<uint64_t>(*d - '0');
    ++d;
  }
  // The last test catches a number that runs on past the cut. In "RTC, 3936453226" the blank takes
  // one of the ten places and the final 6 is left at position 14; without the test the clock would
  // be set to 393645322.
  if (d == p || v > 0xFFFFFFFFull || (n > 14 && is_digit(at(14)) && d == text + 10)) {
    print_NAK();
    return;
  }
  const uint32_t t = static_cast<uint32_t>(v);
  HibernateRTCSet(t);
  reply("ACK,%u,%u", static_cast<unsigned>(t), static_cast<unsigned>(HibernateRTCGet()));
}

void apf_get_ctd(void) {
  uprintf("ACK,CTD?,%lu,%.4f,%.4f,%.2f\n", static_cast<unsigned long>(apf.CTD_Time),
          static_cast<double>(apf.CTD_Temp), static_cast<double>(apf.CTD_Salinity),
          static_cast<double>(apf.CTD_Depth));
}

// The hand-over has two steps: the parsed values are echoed, and they are stored only once the
// host has answered ACK. A missing value counts as 0, and so does text that is not a number.
void apf_set_ctd(void) {
  char tok[32];
  uint32_t t = 0;
  double v[3] = {0.0, 0.0, 0.0};
  bool time_ok = true;
  if (token(1, tok, sizeof tok)) time_ok = ctd_time(tok, &t);
  for (int i = 0; i < 3; ++i)
    if (token(2 + i, tok, sizeof tok)) v[i] = strtod(tok, nullptr);
  // Values no instrument of the board could see, or a time no clock holds, are refused before
  // they reach a sample.
  if (!time_ok || !plausible_ctd(v[0], v[1], v[2])) {
    reply("NAK,CTD,RangeErr");
    return;
  }
  const float temp = static_cast<float>(v[0]);
  const float sal = static_cast<float>(v[1]);
  const float pres = static_cast<float>(v[2]);
  reply("ACK,CTD,%lu,%.4f,%.4f,%.2f", static_cast<unsigned long>(t), static_cast<double>(temp),
        static_cast<double>(sal), static_cast<double>(pres));
  if (waitACK(kAckWaitMs) == 1) {
    apf.CTD_Temp = temp;
    apf.CTD_Salinity = sal;
    apf.CTD_Time = t;
    apf.CTD_Depth = pres;
  } else {
    // A wrong or missing answer also drops the values of an earlier hand-over. Of these marks only
    // the salinity lies outside the accepted range; -1 is a possible temperature and pressure, and
    // 0 is also what a missing time gives.
    apf.CTD_Temp = -1.0f;
    apf.CTD_Salinity = -1.0f;
    apf.CTD_Depth = -1.0f;
    apf.CTD_Time = 0;
    LogErrorMsg("CTD Command ACK Failure", -110, apf.sys_message_enable);
  }
}

void apf_get_spectra(void) {
  // The window is kept as pixels and converted back here, so the reply can differ from the whole
  // wavelengths that were set.
  uprintf("ACK,SPECTRA?,%.1lf,%.1lf\n",
          CellNumToLambda(static_cast<int>(apf.orvo_datpixel_beg), ZeissCoefs),
          CellNumToLambda(static_cast<int>(apf.orvo_datpixel_end), ZeissCoefs));
  UARTFlushRx();
}

void apf_set_spectra(void) {
  if (Zcoefs <= 0) {
    uprintf("NAK,SPECTRA,ZCoef File Error = %d\n", Zcoefs);
    UARTFlushRx();
    return;
  }
  char tok[32];
  long beg = 0, end = 0;
  // token() returns true for an empty token, hence the second test: "SPECTRA,,250" is a FormatErr.
  if (!token(1, tok, sizeof tok) || tok[0] == 0) {
    host_printf("NAK,SPECTRA,FormatErr\n");
    UARTFlushRx();
    return;
  }
  if (!spectra_value(tok, 'S', &apf.lambda_beg, &beg)) {
    UARTFlushRx();
    return;
  }
  if (!token(2, tok, sizeof tok) || tok[0] == 0) {
    host_printf("NAK,SPECTRA,FormatErr\n");
    UARTFlushRx();
    return;
  }
  if (!spectra_value(tok, 'E', &apf.lambda_end, &end)) {
    UARTFlushRx();
    return;
  }
  if (beg >= end) {
    uprintf("NAK,SPECTRA,EVal<SVal: %d, %d\n", static_cast<int>(beg), static_cast<int>(end));
  } else if (end - beg < 11) {
    // The span must be at least 11: 217 to 227 is refused, 217 to 228 passes.
    uprintf("NAK,SPECTRA,EVal-SVal!>10: %d, %d\n", static_cast<int>(beg), static_cast<int>(end));
  } else {
    uprintf("ACK,SPECTRA,%d,%d\n", static_cast<int>(beg), static_cast<int>(end));
    // Input from before this point is dropped so that old bytes are not taken for the host's
    // answer. Unlike waitACK, the reader below needs a line end after ACK; without one it times
    // out and the pixel window stays.
    UARTFlushRx();
    unsigned char answer[32];
    if (UART_GetStr_timeout(answer, sizeof answer, kAckWaitMs) > 0 && MatchACK(answer) == 6) {
      MatchPixelsToLambda(LambdaData, static_cast<int>(beg), static_cast<int>(end),
                          &apf.orvo_datpixel_beg, &apf.orvo_datpixel_end);
    } else {
      LogErrorMsg("SPECTRA Command ACK Failure", -110, apf.sys_message_enable);
    }
  }
  UARTFlushRx();
}

void apf_get_fit(void) { uprintf("Imp es Nada apf_get_fit\r\n"); }
void apf_set_fit(void) { uprintf("Imp es Nada apf_set_fit\r\n"); }
void apf_get_cal(void) { uprintf("Imp es Nada apf_get_cal\r\n"); }

void apf_bake_uv_lamp(void) {
  const int c = after_comma();
  unsigned s = 0;
  // Reads one or two digits: "BAKE,5" gives 5, and "BAKE,10" goes from 1 to 10. Without a comma or
  // a digit s stays 0, which is refused below.
  if (c >= 0) {
    if (is_digit(at(static_cast<size_t>(c)))) {
      s = at(static_cast<size_t>(c)) - '0';
      if (is_digit(at(static_cast<size_t>(c) + 1))) s = 10 * s + (at(static_cast<size_t>(c) + 1) - '0');
    }
  }
  if (s == 0 || s > kMaxBakeS) {
    reply("NAK,BAKE,RangeErr [1,90]: %u", s);
    return;
  }
  reply("ACK,BAKE,CMD,%u", s);
  reply("DEBUG: wait for ACK is not implemented, calling qem_bake, type X to terminate BAKE");
  qem_bake(s);
}

void apf_dbg(void) {
  if (qemDbgFlg != 1) {
    qemDbgFlg = 1;
    reply("qemDbgFlg=1, qem dbg printfs are on");
  } else {
    qemDbgFlg = 0;
    reply("qemDbgFlg=0, qem dbg printfs are off");
  }
}

void apf_wdog_status(void) {
  reply("DEV: wdog.longest = %u, tot = %u", static_cast<unsigned>(wdog.tickLongest),
        static_cast<unsigned>(wdog.tickTot));
  uprintf(">");
}

void apf_off(void) { reply("ACK,OFF"); }

void apf_get_get_sc(void) { uprintf("Imp es Nada apf_get_get_sc\r\n"); }

// ---- Send last -----------------------------------------------------------------------------------

void apf_send_last_nitrate(void) {
  if (apf.sendlast_byteCnt == 0) {
    reply("apf_send_last_nitrate, byteCnt is 0");
    reply("NAK,SL");
    return;
  }
  // One byte of prnBuf is kept for the terminator written below, where send_stored finds the end
  // of the text.
  const uint32_t n = apf.sendlast_byteCnt < kPrnbufSize ? apf.sendlast_byteCnt : kPrnbufSize - 1;
  fram_apf_dbuf_retrieve(prnBuf, n);
  prnBuf[n] = 0;
  send_stored(n);
}

void apf_send_last_pH(void) {
  // Only a pH record answers here; a nitrate record is never replayed as one.
  const size_t n = fram_apf_phrec_retrieve(prnBuf, kPrnbufSize);
  // apf_set_mode and apf_init_persistent_vars clear the pH record by storing a length of 0.
  if (n == 0) {
    reply("DBG: apf_send_last_pH, byteCnt is 0");
    reply("NAK,SL");
    return;
  }
  send_stored(n);
}

// ---- Samples -------------------------------------------------------------------------------------

void apf_take_sample_nitrate(int txFlg) {
  if (qemDbgFlg == 1) uprintf("Dev in progress on apf_take_sample_nitrate, calls qem_takeOrvoSample\r\n");
  const char* word = mode_word();
  if (word != nullptr) reply("ACK,%s,CMD", word);
  // The CTD values come from the last hand-over; they are -1 with time 0 if it failed or a pH
  // sample has run since. A result of 0 means success.
  const int r = qem_takeOrvoSample(&apf.acquire_time, apf.CTD_Time, apf.CTD_Temp,
                                   apf.CTD_Salinity, apf.CTD_Depth, txFlg);
  if (r == 0) {
    if (txFlg == 0) uprintf("ACK,S1,DAT\n");
    apf.gotSample = 1;
  } else {
    if (word != nullptr) reply("NAK,%s,CMD", word);
    apf.gotSample = 0;
  }
  uart3_rx_bufr_flush();
}

void apf_take_sample_pH(int) {
  // This has to run first: the fields and the record below are filled from sampl.
  get_sample(0, 0);
  HostFile* log = OpenApfLogFile(2);
  // The flag is cleared only after the header is written. If the log cannot be opened it stays
  // set, and the header goes out with a later sample.
  if (log != nullptr && apf.dura_reset_flag == 1) {
    print_write_orvodura_header(0, 1, kApfModeDura, log);
    apf.dura_reset_flag = 0;
  }
  apf.acquire_time = -1.0f;
  apf.CTD_Temp = -1.0f;
  apf.CTD_Salinity = -1.0f;
  apf.CTD_Depth = -1.0f;
  apf.CTD_Time = 0;
  apf.sys_temperature = 4.5f;
  apf.sys_current = 0.035f;
  apf.backupVoltage = 0.1f;
  apf.pH = sampl.pHext;
  apf.VrsExt = sampl.fVrse;
  apf.StdDevVrs = sampl.fVrse_std;
  apf.Vk = sampl.fVk;
  apf.StdDevVk = sampl.fVk_std;
  apf.Ik = sampl.fIk;
  apf.Ib = sampl.fIb;
  apf.sys_voltage = sampl.fVbat_main;
  apf.sys_humidity = sampl.uiHumidity;

  bt_tm tm{};
  bt_localtime_r(HibernateRTCGet(), &tm);
  char* buf = reinterpret_cast<char*>(prnBuf);
  // Seven blanks hold the place of the check, which is worked out while they stand there. Whoever
  // verifies a record must put the blanks back first.
  memset(buf, ' ', kCheckLen);
  int n = snprintf(buf + kCheckLen, kPrnbufSize - kCheckLen,
                   "pH,%02d/%02d/%02d %02d:%02d:%02d,%lu,%.2f,%.4f,%.4f,%lu,%lu,%lu,%.2f,%.2f,%.3f,"
                   "%.3e,%.4f,%.3f,%+f,%f,%+f,%f,%+.3e,%+.3e",
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   0ul, -1.0, -1.0, -1.0, 150ul, 12ul, 33ul, 4.50,
                   static_cast<double>(sampl.uiHumidity), static_cast<double>(sampl.fVbat_main),
                   0.035, static_cast<double>(sampl.pHext), 0.1, static_cast<double>(sampl.fVrse),
                   static_cast<double>(sampl.fVrse_std), static_cast<double>(sampl.fVk),
                   static_cast<double>(sampl.fVk_std), static_cast<double>(sampl.fIk),
                   static_cast<double>(sampl.fIb));
  // snprintf returns the length the full text would have had, even when it was cut, so len is then
  // held to what the buffer can contain.
  size_t len = kCheckLen + (n > 0 ? static_cast<size_t>(n) : 0);
  if (len >= kPrnbufSize) len = kPrnbufSize - 1;
  if (log != nullptr) {
    // The log is written before the check is put in, so its lines begin with the seven blanks.
    host_fwrite(buf, 1, len, log);
    host_fwrite("\n", 1, 1, log);
    host_fclose(log);
  }
  char check[kCheckLen + 1];
  snprintf(check, sizeof check, "0x%04X,", fCrc16Bit(prnBuf));
  // Copies the 7 characters without their terminator, which would otherwise end the record right
  // behind the check.
  memcpy(buf, check, kCheckLen);
  apf.dura_sample_ctr += 1;
  // The stored bytes are the same as those sent below, so apf_send_last_pH can repeat the record
  // with its check.
  fram_apf_phrec_store(prnBuf, static_cast<uint32_t>(len));
  wait_consoleTx();
  UARTwrite(prnBuf, static_cast<uint32_t>(len));
  prn_nl();
}

// Leaving command mode needs nothing of its own here.
void apf_slp_sleep(void) {}

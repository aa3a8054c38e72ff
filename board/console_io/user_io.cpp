// Console user I/O on top of the console port driver.
#include "board/console_io/user_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "boardtime.h"
#include "driverlib.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace {

constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
// Room for the longest text plus its closing NUL: 255 + 1 = 256 bytes.
constexpr uint32_t kFormatBufSize = kUprintfMaxLen + 1;
constexpr const char* kClockFormat = "%m/%d/%y %H:%M:%S";

// Read from the settings at every call, so a changed mode takes effect with the next output.
int newline_mode() { return sys_data.app_cfg[APPCFG_NEWLINE_MODE]; }

// Formats into buf (kFormatBufSize bytes); the length kept, at most 255.
uint32_t format_into(unsigned char* buf, const char* format, va_list ap) {
  const int n = vsnprintf(reinterpret_cast<char*>(buf), kFormatBufSize, format, ap);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  // vsnprintf returns the length the whole text would have had. A 300-character result leaves 255
  // characters and a NUL in buf, so 300 is cut to 255 here.
  return static_cast<uint32_t>(n) > kUprintfMaxLen ? kUprintfMaxLen : static_cast<uint32_t>(n);
}

// The buffer is static, so a second call must not start before the first has handed its text to
// UARTwrite. The result is the length after the newline rules, not the number of bytes the
// transmit ring accepted.
int uvprintf(const char* format, va_list ap) {
  static unsigned char buf[kFormatBufSize];
  uint32_t n = format_into(buf, format, ap);
  n = uprintf_newline_rules(buf, n, newline_mode());
  UARTwrite(buf, n);
  return static_cast<int>(n);
}

int dbg_vprintf(const char* format, va_list ap) {
  if (dbg_flag == 0) return 0;
  static unsigned char buf[kFormatBufSize];
  const int n = vsnprintf(reinterpret_cast<char*>(buf), kFormatBufSize, format, ap);
  if (n < 0) return n;
  // The length is measured in the buffer because n may exceed it: a 300-character text queues 255
  // bytes, yet 300 is returned.
  UARTwrite(buf, static_cast<uint32_t>(strlen(reinterpret_cast<char*>(buf))));
  return n;
}

// A line is ready to read: a CR is waiting, or the ring filled up without one (nothing more can
// arrive to end the line, so it is read as it stands).
bool line_ready() { return UARTPeek(kCR) >= 0 || UARTRxRingFull(); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A two-character field of the date entry as a base-10 number: it must convert completely.
bool convert_field(const char* s, long lo, long hi, int* out) {
  // The copy ends after two characters, so strtol cannot run on into the next field. Base 10 keeps
  // "08" from being read as octal. Leading space is skipped by strtol, so " 7" gives 7, while "7 "
  // leaves end on the space and is refused.
  char field[3] = {s[0], s[1], 0};
  char* end = nullptr;
  const long v = strtol(field, &end, 10);
  // strtol leaves end at the start when it found no digit; anything after the number is refused.
  if (end == field || *end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The date entry's checks; true with the clock value when the text is a valid time.
bool parse_date_time(const char* s, uint32_t* clock) {
  // Reads fixed positions up to s[16], so the caller must have checked that the entry has 17
  // characters. The two-digit fields start at 0, 3, 6, 9, 12 and 15, with the separators between
  // them.
  if (s[2] != '/' || s[5] != '/' || !is_space(s[8]) || s[11] != ':' || s[14] != ':') return false;
  int mon, day, year, hour, min, sec;
  if (!convert_field(s + 0, 1, 12, &mon) || !convert_field(s + 3, 1, 31, &day) ||
      !convert_field(s + 6, 0, 99, &year) || !convert_field(s + 9, 0, 23, &hour) ||
      !convert_field(s + 12, 0, 59, &min) || !convert_field(s + 15, 0, 61, &sec)) {
    return false;
  }
  bt_tm t{};
  t.tm_sec = sec;
  t.tm_min = min;
  t.tm_hour = hour;
  t.tm_mday = day;
  t.tm_mon = mon - 1;
  // Two-digit years all belong to 2000..2099, counted from 1900: "24" becomes 124. The month above
  // is counted from 0.
  t.tm_year = year + 100;
  t.tm_isdst = 0;
  // Kept in 64 bits so that the range check comes before the value is narrowed to the 32-bit
  // clock.
  const int64_t v = bt_mktime64(&t);
  // The clock cannot hold a time past early 2036; such an entry is refused like a bad field.
  if (v < 0 || v > static_cast<int64_t>(kBtClockMax)) return false;
  *clock = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// ---- Output -------------------------------------------------------------------------------------

uint32_t uprintf_newline_rules(unsigned char* buf, uint32_t n, int mode) {
  // One- and two-character texts pass unchanged, so a bare CR or CR LF is sent exactly as given.
  if (n <= 2) return n;
  if (mode == kNewlineModeCrlf) {
    // A closing CR gains an LF. The limit leaves room for the NUL: with n = 254 the LF goes to
    // index 254 and the NUL to index 255, the last byte of the buffer.
    if (buf[n - 1] == kCR && n < kUprintfMaxLen) {
      buf[n++] = kLF;
      buf[n] = 0;
    }
    if (buf[0] == kCR && buf[1] != kLF && n < kUprintfMaxLen - 1) {
      // Opens a gap after the leading CR by moving the other n - 1 bytes up one place; memmove is
      // needed because the ranges overlap. "\rHello" grows from 6 to 7 characters.
      memmove(buf + 2, buf + 1, n - 1);
      buf[1] = kLF;
      buf[++n] = 0;
    }
  } else if (mode == kNewlineModeCr) {
    if (buf[n - 1] == kLF) buf[--n] = 0;
    if (buf[0] == kCR && buf[1] == kLF && n < kUprintfMaxLen - 1) {
      // Closes over the LF that follows the leading CR: "\r\nHello" shrinks from 7 to 6
      // characters. If the line above has just cut n to 2, nothing is moved and only the CR
      // remains.
      memmove(buf + 1, buf + 2, n - 2);
      buf[--n] = 0;
    }
  }
  return n;
}

int uprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = uvprintf(format, ap);
  va_end(ap);
  return n;
}

int uprintf(const unsigned char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = uvprintf(reinterpret_cast<const char*>(format), ap);
  va_end(ap);
  return n;
}

void print_newline(int mode) {
  if (mode == kNewlineModeCrlf) {
    UARTputc(kCR);
    UARTputc(kLF);
  } else if (mode == kNewlineModeCr) {
    UARTputc(kLF);
  }
}

void prn_nl(void) { print_newline(newline_mode()); }

void prn_nls(int n) {
  for (int i = 0; i < n; ++i) prn_nl();
}

// The caller must have two bytes free at index, and must add its own NUL when the text ends there.
uint32_t sprintf_newline(unsigned char* buffer, uint32_t index, int mode) {
  if (mode == kNewlineModeCrlf) {
    buffer[index] = kCR;
    buffer[index + 1] = kLF;
    return 2;
  }
  if (mode == kNewlineModeCr) {
    buffer[index] = kLF;
    return 1;
  }
  // Nothing written: callers add the result to their index.
  return 0;
}

uint32_t sprn_nl(unsigned char* buffer, uint32_t index) { return sprintf_newline(buffer, index, newline_mode()); }

int dbg_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = dbg_vprintf(format, ap);
  va_end(ap);
  return n;
}

int dbg_printf(const unsigned char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = dbg_vprintf(reinterpret_cast<const char*>(format), ap);
  va_end(ap);
  return n;
}

size_t clock_text(uint32_t clock, char* buf, size_t size) {
  bt_tm t;
  bt_localtime_r(clock, &t);
  return bt_strftime(buf, size, kClockFormat, &t);
}

void print_time_t_Time(uint32_t time) {
  char buf[kClockTextSize];
  clock_text(time, buf, sizeof buf);
  uprintf("%s", buf);
}

void printCurrentTime(void) { print_time_t_Time(HibernateRTCGet()); }

void printCurrentEpochTime(void) {
  // The clock is read once, so the millisecond count and the date text show the same second.
  const uint32_t now = HibernateRTCGet();
  prn_nl();
  uprintf("%13llu", static_cast<unsigned long long>(bt_epoch_msec(now)));
  uprintf("   ");
  print_time_t_Time(now);
  prn_nl();
}

void newline_test(void) {
  for (int mode : {kNewlineModeCrlf, kNewlineModeCr}) {
    // uprintf takes its mode from the settings, so the test has to change the setting itself. The
    // four texts put CR LF and a lone CR at the start and at the end, which reaches each branch of
    // the newline rules over the two modes.
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = static_cast<uint8_t>(mode);
    uprintf("\r\nHello from the console");
    uprintf("\rHello from the console");
    uprintf("Hello from the console\r\n");
    uprintf("Hello from the console\r");
  }
}

// ---- Input --------------------------------------------------------------------------------------

unsigned char get_key(void) {
  while (!line_ready()) CPUPoll();
  unsigned char buf[5];
  // Only the first character counts, so "yes" answers like "y". An empty line leaves just the NUL,
  // which is the 0 returned.
  UARTgets(buf, sizeof buf);
  return buf[0];
}

unsigned char rx_console_byte(void) { return get_key(); }

int yesOrNoMenuChoice(const char* prompt, int default_response) {
  uprintf("%s", prompt);
  // A bare Enter arrives as 0 and so takes the default response.
  switch (get_key()) {
    case 'Y':
    case 'y':
      return 1;
    case 'N':
    case 'n':
      return 0;
    default:
      return default_response;
  }
}

int yesOrNoMenuChoice(unsigned char* prompt, int default_response) {
  return yesOrNoMenuChoice(reinterpret_cast<const char*>(prompt), default_response);
}

int getUserInput(unsigned char* userInputBuffer, int userInputBufferSize) {
  while (!line_ready()) CPUPoll();
  // A negative size would turn into a huge unsigned length; it is passed as 0 instead.
  return UARTgets(userInputBuffer, userInputBufferSize > 0 ? static_cast<uint32_t>(userInputBufferSize) : 0);
}

int getUserInputTimeLimit(unsigned char* userInputBuffer, int userInputBufferSize, int timeLimit) {
  const uint32_t start = HibernateRTCGet();
  while (!line_ready()) {
    // The difference is taken in unsigned arithmetic before widening, so it stays right if the
    // clock wraps. With a limit of 10 the wait ends when the difference reaches 11.
    if (static_cast<int64_t>(HibernateRTCGet() - start) > timeLimit) return -1;
    CPUPoll();
  }
  return getUserInput(userInputBuffer, userInputBufferSize);
}

int getchar_timed(int timeout) {
  Timer_10ms(1);
  // The counter runs at 100 steps a second, so 2 seconds give a limit of 200. The product is
  // formed in 64 bits so that a large timeout cannot overflow.
  const int64_t limit = 100 * static_cast<int64_t>(timeout);
  for (;;) {
    // Input is looked at before the limit, so a byte already waiting is returned even with a
    // timeout of 0. UARTgetc cannot block here, and no CR is needed, unlike in the line readers.
    if (UARTRxBytesAvail() != 0) return UARTgetc();
    if (static_cast<int64_t>(Timer_10ms(0)) > limit) return -1;
    CPUPoll();
  }
}

int getChar(void) { return UARTgetc(); }

unsigned char kbhit(void) {
  if (UARTRxBytesAvail() != 0) {
    // The key that was pressed is discarded too, so a caller learns that there was input but
    // cannot read it afterwards.
    UARTFlushRx();
    return 1;
  }
  return 0;
}

uint32_t getDateAndTime(void) {
  for (;;) {
    prn_nls(2);
    uprintf("Enter time [");
    printCurrentTime();
    uprintf("]: ");
    // Larger than the 17 characters needed, so an overlong entry shows up with a wrong length
    // instead of being cut to a valid-looking one.
    char buf[23];
    const int n = getUserInput(buf, sizeof buf);
    if (n == 0) return 0;
    if (n != 17) {
      uprintf("Enter a valid time string as MM/DD/YY HH:MM:SS");
      prn_nls(3);
      continue;
    }
    uint32_t clock = 0;
    // An entry of the right length that fails a check falls through to the loop and the prompt is
    // shown again.
    if (parse_date_time(buf, &clock)) return clock;
  }
}

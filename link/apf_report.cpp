// Status report ("H, " lines), system page, error log ERROR.LOG and the profile logs
// PROF<nnnn>.log of the float support. Both logs are debugger-host files.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "hostio.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sample.h"

// Builds the status header for the console, a host file or both, prints the system page, counts
// errors by code range and opens the per-power-cycle log. Report text goes through Chunk, which
// collects lines in the shared prnBuf and sends them on flush(). The header function refreshes
// size and avail, which the system page reads as they stand. The system page in turn computes hdiv
// and mdiv, the lamp time that the ORVO part of the header prints. OpenApfLogFile reports its own
// failures through LogErrorMsg, which opens its file directly and so cannot call back into it.
long size;
long avail;
ApfDiv hdiv;
ApfDiv mdiv;
// Kept writable because strupr() upper-cases it in place before it is printed. A repeat call finds
// no lower-case letters and changes nothing.
char bfile[20] = "apf_util.cpp";
// __DATE__ and __TIME__ are fixed when this source is compiled, so rebuilding other sources alone
// leaves the reported build date as it was.
const char bdate[20] = __DATE__;
const char btime[20] = __TIME__;

namespace {

// Both ends of a range are inclusive, and First is the more negative one. The three ranges touch
// without overlapping: -199 is a system code, -200 an ORVO code and -300 a DURA code.
constexpr int kSysCodeFirst = -199, kSysCodeLast = -100;
constexpr int kOrvoCodeFirst = -299, kOrvoCodeLast = -200;
constexpr int kDuraCodeFirst = -399, kDuraCodeLast = -300;
constexpr unsigned long kCardFullBytes = 5000;

bool dbg() { return qemDbgFlg == 1; }

// The text is passed as an argument to "%s", so a percent sign in it prints as it is.
void dbg_line(const char* text) {
  if (!dbg()) return;
  uprintf("%s", text);
  prn_nl();
}

// "MM/DD/YYYY hh:mm:ss" of a clock value.
void date_text(uint32_t clock, char* out, size_t n) {
  // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and + 1900 below: month 0 of year
  // 124 prints as 01 and 2024. The %02d of the year is a minimum width, so all four digits appear.
  bt_tm tm{};
  bt_localtime_r(clock, &tm);
  // A 32-bit clock gives 19 characters; a text that does not fit is not shown cut short.
  const int len = snprintf(out, n, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n > 0 && (len < 0 || static_cast<size_t>(len) >= n)) out[0] = 0;
}

// A status-report chunk being built in prnBuf; each line ends with the mode's newline.
class Chunk {
 public:
  // A flag counts as set at exactly 1. file_ stays null when writing is off, so flush() needs just
  // the one null test, and a null f with writeFlg 1 also writes nothing.
  Chunk(uint32_t printFlg, uint32_t writeFlg, HostFile* f)
      : print_(printFlg == 1), file_(writeFlg == 1 ? f : nullptr) {}
  // Appends at n_, so consecutive calls continue the same line until nl() ends it. The text sits
  // in prnBuf until flush(), and other code filling prnBuf in between would overwrite it.
  void text(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    const int r = vsnprintf(buf() + n_, room(), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have needed, not what it stored. The clamp
    // stops a cut text from moving n_ past the limit, and a negative result (a format error)
    // leaves n_ alone.
    if (r > 0) n_ = std::min(n_ + static_cast<size_t>(r), kPrnbufSize - 3);
  }
  void nl() { n_ += sprn_nl(buf(), static_cast<uint32_t>(n_)); }
  void dated(const char* label, uint32_t clock) {
    char d[32];
    date_text(clock, d, sizeof d);
    text("%s%s", label, d);
    nl();
  }
  // Writes the chunk out and starts over.
  void flush() {
    // The console write is bracketed by waits, so the file write and the next text() into the same
    // buffer start after the second wait has returned.
    if (print_) {
      wait_consoleTx();
      UARTwrite(buf(), static_cast<uint32_t>(n_));
      wait_consoleTx();
    }
    if (file_ != nullptr) host_fwrite(buf(), 1, n_, file_);
    n_ = 0;
  }

 private:
  static char* buf() { return reinterpret_cast<char*>(prnBuf); }
  // The three bytes held back leave space behind a full chunk for the line ending that nl()
  // appends.
  size_t room() const { return kPrnbufSize - 3 - n_; }
  bool print_;
  HostFile* file_;
  size_t n_ = 0;
};

// Returns nullptr for a model outside 1 to 4, so the result has to be tested before it is printed
// with %s.
const char* baseline_text(uint32_t model) {
  switch (model) {
    case 1: return "(ax + b)";
    case 2: return "(ax^2 + bx + c)";
    case 3: return "exp(ax + b)";
    case 4: return "exp(ax^2 + bx + c)";
    default: return nullptr;
  }
}

// Card use as a percentage; no figures yet gives 0.
float card_left_percent() {
  // Guards the division below: size is a zero-initialised global until storage figures are
  // fetched. With size 512000000 and avail 499000000 the result is 97.46.
  if (size <= 0) return 0.0f;
  return 100.0f * static_cast<float>(avail) / static_cast<float>(size);
}

}  // namespace

// The full clock value of the last system error: the spare word keeps it (sys_error_time holds
// only its low half).
uint32_t apf_sys_error_clock(void) { return static_cast<uint32_t>(apf.errNum); }

// Prints the common part for any smode, then the ORVO or DURA part; another mode gets the common
// part alone. Besides reporting, it updates the globals size, avail, bfile and rtc. The result is
// 0 in each case.
int print_write_orvodura_header(uint32_t printFlg, uint32_t writeFlg, uint32_t smode,
                                HostFile* fptr) {
  uint32_t sz = 0;
  uint32_t av = 0;
  get_storage_stat(&sz, &av);
  size = static_cast<long>(sz);
  avail = static_cast<long>(av);
  Chunk c(printFlg, writeFlg, fptr);
  c.text("H, Datalogger Serial Num , SN:%04hu", apf.sys_serial_num);
  c.nl();
  strupr(reinterpret_cast<unsigned char*>(bfile));
  c.text("H, Application      Name , %s", bfile);
  c.nl();
  c.text("H, App Build        Date , %s, %s", bdate, btime);
  c.nl();
  c.dated("H, Power Up Time   (GMT) , ", apf.sys_reset_time);
  // The clock is read into the shared rtc record, so rtc.current_time keeps the time of this
  // report afterwards, and the alarm time is reset to 0 along with it.
  rtc.current_time = HibernateRTCGet();
  rtc.alarm_time = 0;
  c.dated("H, Current  Time   (GMT) , ", rtc.current_time);
  c.dated("H, Alarm    Time   (GMT) , ", rtc.alarm_time);
  c.text("H, Power Active  Timeout , %hu", static_cast<unsigned short>(apf.sys_apf_tmout));
  c.nl();
  c.text("H, QAL3 Info, S/N:%.*s- Trelvaan:%s", TEXT_ARG(sys_data.board_SN), kFirmwareVersion);
  c.nl();
  c.text("H, Compact FLASH    Size , %ld", size);
  c.nl();
  c.text("H, Compact FLASH    Left , %.2f%%", static_cast<double>(card_left_percent()));
  c.nl();
  c.text("H, Power Cycle   Counter , %lu", static_cast<unsigned long>(apf.sys_por_ctr));
  c.nl();
  c.text("H, System Reset  Counter , %lu", static_cast<unsigned long>(apf.sys_reset_ctr));
  c.nl();
  c.text("H, System Error  Counter , %lu", static_cast<unsigned long>(apf.sys_error_ctr));
  c.nl();
  // The code is stored as an unsigned 16-bit value, so it goes back through int16_t to regain its
  // sign: -113 is held as 65423 and prints as -113 again.
  c.text("H, Last System     Error , %d", static_cast<int>(static_cast<int16_t>(apf.sys_last_error)));
  c.nl();
  c.dated("H, Last System ErrorTime , ", apf_sys_error_clock());
  // Sends the common part before the mode part begins, because both share the one prnBuf and text
  // beyond its limit is cut.
  c.flush();
  if (smode == kApfModeOrvo) {
    c.text("H, ORVO  Error   Counter , %lu", static_cast<unsigned long>(apf.orvo_error_ctr));
    c.nl();
    c.text("H, Last ORVO       Error , %d", static_cast<int>(static_cast<int32_t>(apf.orvo_last_error)));
    c.nl();
    c.dated("H, Last ORVO Error  Time , ", apf.orvo_error_time);
    c.text("H, ORVO Sample   Counter , %lu", static_cast<unsigned long>(apf.orvo_sample_ctr));
    c.nl();
    c.dated("H, Last Sample Rec. Time , ", apf.orvo_sample_time);
    // Hours are hdiv.quot, minutes mdiv.quot and seconds mdiv.rem, as split by DisplaySystemInfo.
    c.text("H, Fiberlite    Odometer , %02ld:%02ld:%02ld", hdiv.quot, mdiv.quot, mdiv.rem);
    c.nl();
    c.text("H, Fiberlite      Cycles , %hu", static_cast<unsigned short>(apf.orvo_lamp_evt));
    c.nl();
    c.text("H, Spec Intensity LampON , %hu", static_cast<unsigned short>(apf.orvo_ref_limit));
    c.nl();
    c.text("H, Spec Integration Time , %lu", static_cast<unsigned long>(apf.orvo_spec_period));
    c.nl();
    c.text("H, Spec Pre  scans taken , %hu", static_cast<unsigned short>(apf.orvo_pre_scans));
    c.nl();
    c.text("H, Spec Lite scans taken , %hu", static_cast<unsigned short>(apf.orvo_scan_num));
    c.nl();
    c.text("H, Spec Dark scans taken , %hu", static_cast<unsigned short>(apf.orvo_dark_num));
    c.nl();
    if (Zcoefs <= 0) {
      c.text("H, Zceof File    Error   , ZCoefs = %d", Zcoefs);
      c.nl();
    }
    // The calibration date is shown when there is exactly one coefficient per spectrometer pixel;
    // any other count is reported as an error. CalDate is printed with its array size as the
    // limit, so it need not end in a zero byte.
    if (Ecoefs == kSpecPixels) {
      c.text("H, Calibration      Date , %.*s", static_cast<int>(sizeof CalDate),
             reinterpret_cast<const char*>(CalDate));
    } else {
      c.text("H, Eceof File    Error   , ECoefs = %d", Ecoefs);
    }
    c.nl();
    c.text("H, Sw Calibration   Temp , %.2f", SwCalTemp);
    c.nl();
    // The fit limits are pixel numbers used directly as indices, so both must lie within
    // LambdaData.
    c.text("H, Wavelength Fit  Range , %.3f <-> %.3f",
           LambdaData[static_cast<int>(apf.orvo_pixel_beg)],
           LambdaData[static_cast<int>(apf.orvo_pixel_end)]);
    c.nl();
    c.text("H, Pixel Fit       Range , %d <-> %d", static_cast<int>(apf.orvo_pixel_beg),
           static_cast<int>(apf.orvo_pixel_end));
    c.nl();
    c.text("H, Fitted Concentrations , %d", static_cast<int>(apf.orvo_fit_concs));
    c.nl();
    c.text("H, Baseline        Model , ");
    if (const char* b = baseline_text(apf.orvo_bsl_model)) {
      c.text("%s", b);
      c.nl();
    }
    c.text("H, Br Temp  Compensation , %s", apf.orvo_tcomp_mode == 1 ? "ENABLED" : "DISABLED");
    c.nl();
    // Splits the long ORVO part into two chunks so that it stays within prnBuf.
    c.flush();
    c.text("H, Bromide Term in Model , %s", apf.orvo_salfit_mode == 1
                                               ? "will be FIT (to absorbance data)"
                                               : "will be FIXED (to external CTD value)");
    c.nl();
    if (Zcoefs > 0) {
      c.text("H, Zeiss Coefficient Vals, %e,%e,%e,%e,%e", ZeissCoefs[0], ZeissCoefs[1],
             ZeissCoefs[2], ZeissCoefs[3], ZeissCoefs[4]);
      c.nl();
    }
  } else if (smode == kApfModeDura) {
    c.text("H, DURA  Error   Counter , %lu", static_cast<unsigned long>(apf.dura_error_ctr));
    c.nl();
    c.text("H, Last DURA       Error , %d", static_cast<int>(static_cast<int32_t>(apf.dura_last_error)));
    c.nl();
    c.dated("H, Last DURA Error  Time , ", apf.dura_error_time);
    c.text("H, DURA Sample   Counter , %lu", static_cast<unsigned long>(apf.dura_sample_ctr));
    c.nl();
    c.dated("H, Last Sample Rec. Time , ", apf.dura_sample_time);
    c.text("H, AtoD Reads per Sample , %hu", static_cast<unsigned short>(apf.dura_atod_readings));
    c.nl();
    c.text("H, AtoD Reading    Delay , %hu", static_cast<unsigned short>(apf.dura_atod_delay));
    c.nl();
    c.text("H, Samps per AtoD  Recal , %lu", static_cast<unsigned long>(apf.dura_samps_per_cal));
    c.nl();
  }
  // Sends what the mode part left in the buffer; for a mode with no part of its own the chunk is
  // already empty.
  c.flush();
  return 0;
}

void print_orvo_header(void) { print_write_orvodura_header(1, 0, kApfModeOrvo, nullptr); }
void print_dura_header(void) { print_write_orvodura_header(1, 0, kApfModeDura, nullptr); }

// Files the error under its code range, appends a line to ERROR.LOG, echoes it to the console when
// outp is 1 and stores the variables. Returns 0, or -1 when the log could not be opened; the
// counters have moved in either case. emsg is printed with %s and must not be null.
int LogErrorMsg(const char* emsg, int ecode, int outp) {
  dbg_line("DBG: LogErrorMsg imp in progress, in LogErrorMsg apf_util");
  // One clock reading serves the record, the log line and the console echo, so their times agree.
  const uint32_t now = HibernateRTCGet();
  if (ecode >= kSysCodeFirst && ecode <= kSysCodeLast) {
    // The 16-bit field takes the low half and errNum the whole value: 0x12345678 gives 0x5678 here
    // and the full number in errNum. Both must be set together.
    apf.sys_error_time = static_cast<uint16_t>(now & 0xFFFF);
    apf.errNum = static_cast<int32_t>(now);
    apf.sys_last_error = static_cast<uint16_t>(ecode);
    apf.sys_error_ctr = static_cast<uint16_t>(apf.sys_error_ctr + 1);
  } else if (ecode >= kOrvoCodeFirst && ecode <= kOrvoCodeLast) {
    apf.orvo_error_time = now;
    apf.orvo_last_error = static_cast<uint32_t>(ecode);
    apf.orvo_error_ctr += 1;
  } else if (ecode >= kDuraCodeFirst && ecode <= kDuraCodeLast) {
    apf.dura_error_time = now;
    apf.dura_last_error = static_cast<uint32_t>(ecode);
    apf.dura_error_ctr += 1;
  } else {
    // A code outside the three ranges moves no counter and replaces no last error, but it is still
    // logged and echoed below.
    rtc.current_time = now;
  }
  char when[32];
  date_text(now, when, sizeof when);
  err_file = host_fopen("ERROR.LOG", "a");
  int result = 0;
  if (err_file == nullptr) {
    // The error is already counted under its own code; a log that cannot be opened does not
    // replace it.
    result = -1;
  } else {
    host_fprintf(err_file, "E, %s, %d, %s\n", when, ecode, emsg);
    host_fclose(err_file);
    err_file = nullptr;
  }
  if (outp == 1) {
    uprintf("%s, %d, %s", when, ecode, emsg);
    prn_nl();
  }
  // Reached whether or not the log opened, so a failed log file does not keep the new counters
  // from being stored.
  fram_apf_vars_store();
  return result;
}

// Returns an open file that the caller must close, or nullptr when the card is too full or the
// open fails. Either failure has by then been logged, as -113 or -112, and echoed if
// sys_message_enable is 1.
HostFile* OpenApfLogFile(unsigned int select) {
  CheckFileSize(0);
  memset(logfname, 0, sizeof logfname);
  const unsigned long left = check_storage_remaining();
  if (left < kCardFullBytes) {
    if (dbg()) {
      uprintf("DBG: FLASH Card is Full with %ld Bytes Remaining in apf_util", static_cast<long>(left));
      prn_nl();
    }
    char text[64];
    snprintf(text, sizeof text, "FLASH Card is Full with %ld Bytes Remaining", static_cast<long>(left));
    LogErrorMsg(text, -113, apf.sys_message_enable);
    return nullptr;
  }
  if (select == 1 || select == 2) {
    if (select == 1) dbg_line("DBG: todo support ORVO subdirectory in apf_util");
    // The cap keeps the number at four digits and the name in 8.3 form: power cycle 42 gives
    // PROF0042.log, while 12345 gives PROF9999.log. "a+" appends, so later opens in the same cycle
    // add to the same file.
    const unsigned long n = apf.sys_por_ctr >= 9999 ? 9999 : apf.sys_por_ctr;
    snprintf(logfname, sizeof logfname, "PROF%04lu.log", n);
  }
  HostFile* f = host_fopen(logfname, "a+");
  if (f == nullptr) {
    char text[96];
    snprintf(text, sizeof text, "File Open Failure on file: %s", logfname);
    LogErrorMsg(text, -112, apf.sys_message_enable);
    return nullptr;
  }
  if (dbg()) {
    uprintf("DBG: %s file opened a+, no dir", logfname);
    prn_nl();
  }
  return f;
}

void DisplaySystemInfo(void) {
  // Must be read before the version check: a spectrometer that was off beforehand is switched off
  // again below, and one that was on is left on.
  const bool wasOn = apf.orvo_spec_pwr == 1;
  uprintf("DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util");
  prn_nl();
  const int answers = qem_check_qemDig_version();
  if (!wasOn) qem_specPwrOff();
  prn_nls(2);
  uprintf("  Korvi Serial Number : %04hu", apf.sys_serial_num);
  prn_nls(2);
  strupr(reinterpret_cast<unsigned char*>(bfile));
  uprintf("  QAL3 App: %s Date: %s %s", bfile, bdate, btime);
  prn_nl();
  uprintf("  uSD Card: Size=%ld Avail=%.2f%%", size, static_cast<double>(card_left_percent()));
  prn_nls(2);
  DisplayTimes();
  prn_nl();
  uprintf("  System Batt Voltage = %.3f", 0.0);
  prn_nl();
  uprintf("  System Load Current = %.2e", 0.0);
  prn_nl();
  // The housing conditions come from the environment sensor.
  float temp = 0.0f;
  float humi = 0.0f;
  bme280_ReadTempHumidity(&temp, &humi);
  // The + flag forces a sign and counts towards the zero-padded width of 6, so 5 degrees prints as
  // +05.00.
  uprintf("  Housing Temperature = %+06.2fC = %+06.2fF", static_cast<double>(temp),
          static_cast<double>(CtoF(temp)));
  prn_nl();
  uprintf("  Housing    Humidity = %5.1f%%  = %5.1fC (DP)", static_cast<double>(humi),
          static_cast<double>(bme280_calc_dewpoint(temp, humi)));
  prn_nl();
  uprintf("  Power Cycle   Count = %lu", static_cast<unsigned long>(apf.sys_por_ctr));
  prn_nl();
  uprintf("  System Reset  Count = %lu", static_cast<unsigned long>(apf.sys_reset_ctr));
  prn_nl();
  uprintf("  System Error  Count = %lu", static_cast<unsigned long>(apf.sys_error_ctr));
  prn_nl();
  uprintf("  Last System   Error = %d", static_cast<int>(static_cast<int16_t>(apf.sys_last_error)));
  prn_nl();
  char asc[kBtAsctimeSize];
  bt_tm tm{};
  bt_localtime_r(apf_sys_error_clock(), &tm);
  uprintf("  Last Error     Time = %s", bt_asctime_r(&tm, asc));
  prn_nl();
  uprintf("  ORVO Error    Count = %lu", static_cast<unsigned long>(apf.orvo_error_ctr));
  prn_nl();
  uprintf("  Last ORVO     Error = %d", static_cast<int>(static_cast<int32_t>(apf.orvo_last_error)));
  prn_nl();
  bt_localtime_r(apf.orvo_error_time, &tm);
  // tm and asc are reused for each of the three error times, so each text has to be printed before
  // the next conversion.
  uprintf("  Last Error     Time = %s", bt_asctime_r(&tm, asc));
  prn_nl();
  uprintf("  DURA Error    Count = %lu", static_cast<unsigned long>(apf.dura_error_ctr));
  prn_nl();
  uprintf("  Last DURA     Error = %d", static_cast<int>(static_cast<int32_t>(apf.dura_last_error)));
  prn_nl();
  bt_localtime_r(apf.dura_error_time, &tm);
  uprintf("  Last Error     Time = %s", bt_asctime_r(&tm, asc));
  prn_nl();
  const long secs = static_cast<long>(apf.orvo_lamp_elp);
  // The first step gives hours and leftover seconds, the second splits that leftover into minutes
  // and seconds. 7384 s gives 2 rest 184, then 3 rest 4, printed as 02:03:04.
  hdiv = ApfDiv{secs / 3600, secs % 3600};
  mdiv = ApfDiv{hdiv.rem / 60, hdiv.rem % 60};
  uprintf("  Fiberlite  Odometer = %02ld:%02ld:%02ld = %lu secs", hdiv.quot, mdiv.quot, mdiv.rem,
          static_cast<unsigned long>(apf.orvo_lamp_elp));
  prn_nl();
  uprintf("  Fiberlite    Cycles = %hu", static_cast<unsigned short>(apf.orvo_lamp_evt));
  prn_nl();
  uprintf("\n  Spectrometer Status = %s", answers > 0 ? "ANSWERING" : "NOT ANSWERING");
  prn_nl();
  if (Zcoefs > 0) {
    uprintf("\n  Zeiss Coef File Found %d coefs loaded.", Zcoefs);
  } else {
    uprintf("\n  Zeiss Coef File Not Found!");
  }
  prn_nl();
  // Any positive count passes as found here, whereas the report header asks for exactly
  // kSpecPixels coefficients.
  if (Ecoefs > 0) {
    uprintf("  Ecoef File Found %d coefs loaded.", Ecoefs);
  } else {
    uprintf("  Ecoef File Not Found!");
  }
  prn_nl();
}

// Both pointers are written without a test and must be valid. The values stay below 2^31, so they
// remain positive when the header casts them to long, even where long has 32 bits.
int get_storage_stat(uint32_t* storageSize, uint32_t* storageRemaining) {
  if (dbg()) {
    uprintf("get_storage_stat, replaces pdcinfo in apf_util Imp es nada");
    prn_nl();
  }
  *storageSize = 512000000u;
  *storageRemaining = 499000000u;
  return 0;
}

unsigned int check_storage_remaining(void) {
  dbg_line("todo check_storage_remaining() apf_util");
  return 1000000000u;
}

int CheckFileSize(unsigned int) {
  dbg_line("CheckFileSize commented out, apf_util");
  return 0;
}

// Works in place on a zero-terminated, writable string and returns the same pointer. Just the
// ASCII letters a to z change, by 32 ('a' 97 becomes 'A' 65); digits, dots and bytes above 127
// stay as they are.
unsigned char* strupr(unsigned char* s) {
  for (unsigned char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 32);
  return s;
}

void DisplayTimes(void) { uprintf("DisplayTimes needs imp, apf_util\r\n"); }

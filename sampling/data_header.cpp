// Data-file headers: metadata block, data-field list, column header line, switch list.
#include "sampling/data_header.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/sample.h"

namespace {

// Longest formatted header line, as the file print allows.
constexpr size_t kLineMax = 255;
// Holds the longest time line, the pump delay: 20 characters of label, a TAB, 19 of date and time,
// CR LF and the terminator make 43 bytes. A longer label has to stay within the 50.
constexpr size_t kTimeBufSize = 50;

// Asked once when a writer is set up. With logging off a write request produces no file output and
// still returns 0, so the caller does not see it as an error.
bool logging_on() { return microsd_logging_on(); }

// One open-append-close cycle on the data file.
class FileCycle {
 public:
  // Opens the file (creating it) and moves to its end; false, with the message printed, when
  // either fails.
  bool open() {
    // One byte longer than the settings field, so a name that fills the whole field still gets its
    // terminator.
    char name[sizeof(sys_data.fileName) + 1];
    const int n = text_len(sys_data.fileName);
    memcpy(name, sys_data.fileName, static_cast<size_t>(n));
    name[n] = '\0';
    FRESULT fr = f_open(&fil_, name, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
    if (fr != FR_OK) {
      uprintf("f_open error: %s\r\n", StringFromFresult(fr));
      return false;
    }
    // FA_OPEN_ALWAYS keeps the content of an existing file but starts at offset 0; without the
    // seek the header would overwrite the oldest data.
    fr = f_lseek(&fil_, f_size(&fil_));
    if (fr != FR_OK) {
      uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
      (void)f_close(&fil_);   // the seek's error is the one reported
      return false;
    }
    // Set only after the seek has worked, so a failed open() leaves nothing for the caller to
    // close. failed_ is cleared here because HeaderOut uses the same object for several cycles.
    open_ = true;
    failed_ = false;
    return true;
  }
  bool is_open() const { return open_; }
  // Writes n bytes; a failed or short write prints the message (errFormat with the result
  // name) and returns false.
  bool write(const char* p, size_t n, const char* errFormat = "f_write error: %s\r\n") {
    UINT written = 0;
    FRESULT fr = f_write(&fil_, p, static_cast<UINT>(n), &written);
    // FatFs reports FR_OK with a short count in this case, for example 60 of 100 bytes. Turning it
    // into an error code sends it through the same message and return as a real failure.
    if (fr == FR_OK && written != n) fr = FR_DENIED;   // volume full
    if (fr != FR_OK) {
      uprintf(errFormat, StringFromFresult(fr));
      failed_ = true;
      return false;
    }
    return true;
  }
  // Stores the file length for "gdata" (only after a cycle that wrote everything) and closes.
  bool close() {
    if (!open_) return true;
    // Cleared before f_close, so a failed close is not tried again when HeaderOut::fail() asks
    // is_open().
    open_ = false;
    // Has to be read before f_close, which invalidates the file object. Writing started at the end
    // of the file, so the position is now the file length.
    const uint32_t pos = f_tell(&fil_);
    const FRESULT fr = f_close(&fil_);
    if (fr != FR_OK) {
      uprintf("f_close error: %s\r\n", StringFromFresult(fr));
      return false;
    }
    // After a failed write the pointer keeps its value from the last complete cycle.
    if (!failed_) sys_samp.next_gdata_fptr = pos;
    return true;
  }

 private:
  FIL fil_;
  bool open_ = false;
  bool failed_ = false;
};

// Output of one header writer: the console while printing, the file while writing.
class HeaderOut {
 public:
  HeaderOut(bool print, bool write) : print_(print), writing_(write) {}

  // Opens a file cycle while writing; a failure turns writing off and sets the result.
  void open_cycle() {
    if (!writing_) return;
    // A failed open only stops the file side; printing to the console goes on and result() reports
    // 1.
    if (!file_.open()) fail();
  }
  void close_cycle() {
    if (!file_.is_open()) return;
    if (!file_.close()) fail();
  }
  // A formatted line, the same on both outputs.
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[kLineMax + 1];
    va_list ap;
    va_start(ap, format);
    const size_t n = bounded(vsnprintf(buf, sizeof buf, format, ap), sizeof buf);
    va_end(ap);
    to_file(buf, n);
    if (print_) uprintf("%s", buf);
  }
  // Different texts for the file and the console.
  void split(const char* fileText, const char* consoleText) {
    to_file(fileText, strlen(fileText));
    if (print_) uprintf("%s", consoleText);
  }
  // A time line: plain write with its own error text, which ends the file output.
  void time_line(const char* text) {
    // Goes around to_file() to pass its own message, so it has to call fail() itself to end the
    // file output in the same way.
    if (writing_ && !file_.write(text, strlen(text), "Current time f_write error: %s\r\n")) {
      fail();
    }
    if (print_) uprintf("%s", text);
  }
  void console(const char* text) {
    if (print_) uprintf("%s", text);
  }
  void drain() {
    if (print_) wait_consoleTx();
  }
  bool printing() const { return print_; }
  bool writing() const { return writing_; }
  int result() const { return result_; }
  // Records the failure of a nested writer that has its own HeaderOut. Unlike fail() it leaves
  // writing_ on, so this object can still write its remaining lines.
  void set_failed() { result_ = 1; }

 private:
  // vsnprintf returns the length the full text would have had. For a 300-character line in the
  // 256-byte buffer this gives 255, the characters really there, so to_file() does not read past
  // the buffer; an encoding error gives 0.
  static size_t bounded(int n, size_t size) {
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
  }
  void to_file(const char* p, size_t n) {
    if (writing_ && !file_.write(p, n)) fail();
  }
  // After a file error the rest of the call writes nothing more to the file; an open cycle is
  // still closed.
  void fail() {
    result_ = 1;
    writing_ = false;
    // The failed write has already set failed_, so this close leaves next_gdata_fptr alone. Its
    // own result can be dropped because result_ is 1 by now.
    if (file_.is_open()) file_.close();
  }

  bool print_;
  bool writing_;
  int result_ = 0;
  FileCycle file_;
};

// The label is part of the strftime format, so a percent sign in a label would have to be doubled.
void clock_line(char* out, size_t size, const char* format, uint32_t clock) {
  bt_tm tm;
  bt_localtime_r(clock, &tm);
  bt_strftime(out, size, format, &tm);
}

// ---- Metadata lines -------------------------------------------------------------------------

void pump_block(HeaderOut& o) {
  const uint32_t p1 = sys_data.pump1_ontime;
  // With no on time for pump 1 the block is this single line, whatever the sequence type and the
  // pump 2 settings are.
  if (p1 == 0) {
    o.line("// Pump on time (s):\t%u\r\n", 0u);
    return;
  }
  char t[kTimeBufSize];
  // Zero stands for no delay; any other value is a clock time and is printed as a date, not as a
  // number of seconds.
  if (sys_data.start_pump_time == 0) {
    snprintf(t, sizeof t, "// Pump start delay: \t0\r\n");
  } else {
    clock_line(t, sizeof t, "// Pump delay until:\t%Y/%m/%d %H:%M:%S\r\n", sys_data.start_pump_time);
  }
  o.time_line(t);
  const char* seq = nullptr;
  switch (sys_data.pump_seq_type) {
    case 1:
      o.line("// Pump seq type:   \tPUMP_SINGLE\r\n");
      // Only the single-pump sequence marks test mode in its line; the two-pump sequences below
      // print the plain times.
      if (sys_data.test_mode == 0) {
        o.line("// Pump on time (s):\t%u\r\n", static_cast<unsigned>(p1));
      } else {
        o.line("// Pump on time (s):\t%u  (TEST MODE, pump disabled)\r\n", static_cast<unsigned>(p1));
      }
      return;
    case 2:
      seq = "2PUMP_DRUVOV1";
      break;
    case 3:
      seq = "2PUMP_DRUVOV2";
      break;
    case 4:
      seq = "2PUMP_SELFCAL";
      break;
    // For any other sequence type the block ends after the delay line already written, with no on
    // times.
    default:
      return;
  }
  o.line("// Pump seq type:   \t%s\r\n", seq);
  o.line("// Pump1 on time (s):\t%u\r\n", static_cast<unsigned>(p1));
  o.line("// Pump2 on time (s):\t%u\r\n", static_cast<unsigned>(sys_data.pump2_ontime));
  o.line("// Pump1 cycles:     \t%u\r\n", static_cast<unsigned>(sys_data.pump1_cycles));
  o.line("// Pump2 cycles:     \t%u\r\n", static_cast<unsigned>(sys_data.pump2_cycles));
}

// Coefficient lines: "S-H" in the file, "s-h" on the console.
void coefficient_line(HeaderOut& o, const char* label, double v) {
  char f[kLineMax + 1];
  char c[kLineMax + 1];
  snprintf(f, sizeof f, "// S-H %s\t%f\r\n", label, v);
  snprintf(c, sizeof c, "// s-h %s\t%f\r\n", label, v);
  // Only the two letters change case; the label keeps its own.
  o.split(f, c);
}

// The label is joined to the format at compile time, so it must be a string literal. TEXT_ARG
// supplies both the length and the pointer that %.*s takes, which keeps the print within the
// field. The macro expects a HeaderOut named o in scope.
#define TEXT_FIELD(label, field) o.line("// " label "\t%.*s\r\n", TEXT_ARG(sys_data.field))

void metadata_lines(HeaderOut& o) {
  const systemData& s = sys_data;
  o.line("//++************** Deployment Settings ***************\r\n");
  o.line("// Firmware version: \t%.*s\r\n", TEXT_ARG(s.firmware_version));
  o.line("// Sampling period (s)\t%u\r\n", static_cast<unsigned>(s.sampling_period));
  o.line(s.sample_aligned == 0 ? "// Samples hour align:\tNo\r\n" : "// Samples hour align:\tYes\r\n");
  o.line("// Vrsi sps,trials: \t%u, %u\r\n", static_cast<unsigned>(s.Vrsi_sps), static_cast<unsigned>(s.Vrsi_trials));
  o.line("// Vrse sps,trials: \t%u, %u\r\n", static_cast<unsigned>(s.Vrse_sps), static_cast<unsigned>(s.Vrse_trials));
  o.line("// Vtherm sps,trials\t%u, %u\r\n", static_cast<unsigned>(s.Vtherm_sps), static_cast<unsigned>(s.Vtherm_trials));
  o.line("// Ik sps, trials:   \t%u, %u\r\n", static_cast<unsigned>(s.Ik_sps), static_cast<unsigned>(s.Ik_trials));
  o.line("// Vk sps, trials:   \t%u, %u\r\n", static_cast<unsigned>(s.Vk_sps), static_cast<unsigned>(s.Vk_trials));
  o.line("// Ib sps, trials:   \t%u, %u\r\n", static_cast<unsigned>(s.Ib_sps), static_cast<unsigned>(s.Ib_trials));
  o.line("// Vb sps, trials:   \t%u, %u\r\n", static_cast<unsigned>(s.Vb_sps), static_cast<unsigned>(s.Vb_trials));
  o.line("// Vbias sps,trials: \t%u, %u\r\n", static_cast<unsigned>(s.Vbias_sps), static_cast<unsigned>(s.Vbias_trials));
  pump_block(o);
  // An on count of 0 leaves out both lines, so a set off count does not show by itself.
  if (s.sampleCnt_duty_on != 0) {
    o.line("// Exp Duty Cycle On \t%u\r\n", static_cast<unsigned>(s.sampleCnt_duty_on));
    o.line("// Exp Duty Cycle Off\t%u\r\n", static_cast<unsigned>(s.sampleCnt_duty_off));
  }
  o.line("// Low battery voltage:\t%.1f\r\n", static_cast<double>(s.low_batt_volt));
  // A mode other than these two gives no output-mode line at all.
  if (s.output == NORMAL) o.line("// Output mode:        \tNormal\r\n");
  if (s.output == VERBOSE) o.line("// Output mode:        \tVerbose\r\n");

  char t[kTimeBufSize];
  clock_line(t, sizeof t, "// Deploy time:   \t%Y/%m/%d %H:%M:%S\r\n", s.deploy_time);
  o.time_line(t);
  o.line(s.GMT == 0 ? "// Time zone:       \tLocal\r\n" : "// Time zone:       \tGMT\r\n");
  o.drain();

  o.line("// TCOffset:     \t%f\r\n", static_cast<double>(s.TCOffset));
  o.line("// k0int:        \t%f\r\n", static_cast<double>(s.k0int));
  o.line("// k0ext:        \t%f\r\n", static_cast<double>(s.k0ext));
  o.line("// k2int:        \t%f\r\n", static_cast<double>(s.k2int));
  o.line("// k2ext:        \t%f\r\n", static_cast<double>(s.k2ext));
  o.line("// Def Sal (ppt):\t%f\r\n", static_cast<double>(s.default_sal));
  o.line("// Offset Ik:    \t%f\r\n", static_cast<double>(s.offset_Ik));
  o.line("// Offset Ib:    \t%f\r\n", static_cast<double>(s.offset_Ib));
  // Prints only the coefficients of the selected temperature formula: four for 0, three for 1, and
  // none for any other value.
  if (s.app_cfg[APPCFG_TEMPC_SH_ALG] == 0) {
    coefficient_line(o, "c0        ", s.quadTherm_c0);
    coefficient_line(o, "c1        ", s.quadTherm_c1);
    coefficient_line(o, "c2        ", s.quadTherm_c2);
    coefficient_line(o, "c3        ", s.quadTherm_c3);
  } else if (s.app_cfg[APPCFG_TEMPC_SH_ALG] == 1) {
    coefficient_line(o, "A         ", s.shTherm_A);
    coefficient_line(o, "B         ", s.shTherm_B);
    coefficient_line(o, "C         ", s.shTherm_C);
  }
  TEXT_FIELD("Cal filename  ", cal_filename);
  TEXT_FIELD("PT_Cal_date   ", PT_Cal_date);
  // Printed with %e because %f keeps six decimals: a coefficient of 1.5e-8 would come out as
  // 0.000000 and be lost from the record.
  for (int i = 0; i < 4; ++i) o.line("// k2_C%d         \t%e\r\n", i, static_cast<double>(s.K2_Cal[i]));
  for (int i = 0; i < 7; ++i) o.line("// fP_%d          \t%e\r\n", i, static_cast<double>(s.fP_Cal[i]));
  TEXT_FIELD("k0_Cal_date   ", k0_Cal_date);
  o.line("// k0_HCl        \t%e\r\n", static_cast<double>(s.k0_HCL));
  o.line("// k0_SW         \t%e\r\n", static_cast<double>(s.k0_SW));
  o.line("// k0std_SW      \t%e\r\n", static_cast<double>(s.k0std_SW));
  TEXT_FIELD("service_date  ", service_date);
  // Comes from the constant kFirmwareVersion, while the firmware line at the top prints the field
  // stored in the settings.
  o.line("// Version Info: \t%s\r\n", kFirmwareVersion);
  TEXT_FIELD("File name:     ", fileName);
  TEXT_FIELD("User initials: ", user);
  o.drain();
  TEXT_FIELD("Board SN:      ", board_SN);
  TEXT_FIELD("BRAX SN:       ", brax_SN);
  TEXT_FIELD("Sensor SN:     ", sensor_SN);
  TEXT_FIELD("ISFET SN:      ", isfet_SN);
  TEXT_FIELD("ISE SN:        ", ise_SN);
  TEXT_FIELD("Optode SN:     ", optode_SN);
  TEXT_FIELD("CTD SN:        ", ctd_SN);
  TEXT_FIELD("Pump1 SN:      ", pump_SN);
  TEXT_FIELD("Pump2 SN:      ", pump2_SN);
  TEXT_FIELD("Package name:  ", package_name);
  TEXT_FIELD("Fab Note:      ", package_fab_note);
  TEXT_FIELD("Deploy note:   ", deploy_note);
  o.line("// MicroSD Logging:  \t%u\r\n", static_cast<unsigned>(s.app_cfg[APPCFG_MICROSD_ENABLE]));
  o.line("// Uart Echo:     \t%u\r\n", static_cast<unsigned>(s.app_cfg[APPCFG_DEPLOY_UARTECHO]));
  o.line("// App Exec:      \t%u\r\n", static_cast<unsigned>(s.app_cfg[APPCFG_EXEC_SWITCHERONI]));
}

#undef TEXT_FIELD

// ---- Data-field list -------------------------------------------------------------------------

struct FieldRow {
  const char* format;   // prefix, then the value
  uint8_t entry;
};

// Kept apart from the tail because the timestamp row B goes between them and its text depends on
// its value, which a FieldRow cannot express.
constexpr FieldRow kFieldRowsHead[] = {
    {"%sA -- Sample Num               = %u\r\n", CFG_SAMPLE_NUM},
};
constexpr FieldRow kFieldRowsTail[] = {
    {"%sD -- Bias Battery Pos         = %u\r\n", CFG_BIAS_BAT_POS},
    {"%sF -- Board Temperature        = %u\r\n", CFG_BRD_TEMP},
    {"%sG -- Board Humidity           = %u\r\n", CFG_BRD_HUMIDITY},
    {"%sH -- Vthermistor              = %u\r\n", CFG_V_THERMISTOR},
    {"%s     Vtermistor Std           = %u\r\n", CFG_V_THERMISTOR_STD},
    {"%sI -- Temperature Calc         = %u\r\n", CFG_CALC_TEMP},
    {"%sL -- Vrse (Ext Ref pH volt)   = %u\r\n", CFG_VRSE},
    {"%s     Vrse Std                 = %u\r\n", CFG_VRSE_STD},
    {"%sM -- pH Vrse Calc             = %u\r\n", CFG_CALC_PH_VRSE},
    {"%sR -- Counter Electrode Vk     = %u\r\n", CFG_V_COUNTER_ELECT},
    {"%s     Counter Electrode Vk Std = %u\r\n", CFG_V_COUNTER_ELECT_STD},
    {"%sT -- Counter Electrode Cur Ik = %u\r\n", CFG_I_COUNTER},
    {"%sU -- Substrate Current        = %u\r\n", CFG_I_SUBSTRATE},
};

// ---- Column header line ----------------------------------------------------------------------

enum class When : uint8_t { NonZero, Equals };

// One title and the condition under which it appears. value counts only with Equals; the NonZero
// rows carry a 0 there that column_on() does not look at.
struct Column {
  uint8_t entry;
  When when;
  uint8_t value;
  const char* title;
};

// The order here is the order of the titles in the line. Entries that select among several layouts
// use Equals, so at most one of their rows applies: timestamp 1 gives the date title, 2 the epoch
// title, and 0 or 3 gives no time column. Each title has to end in one separator character that
// format_data_header() may overwrite.
constexpr Column kColumns[] = {
    {CFG_SAMPLE_NUM, When::NonZero, 0, " SampNum\t"},
    {CFG_TIMESTAMP, When::Equals, 1, "     MM/DD/YYYY HH:MM:SS\t"},
    {CFG_TIMESTAMP, When::Equals, 2, "Epoch millisec\t"},
    {CFG_VIN_BAT_VOLT, When::NonZero, 0, "VbatMain\t"},
    {CFG_BIAS_BAT_POS, When::NonZero, 0, "VbiasPos\t"},
    {CFG_BIAS_BAT_NEG, When::NonZero, 0, "VbiasNeg\t"},
    {CFG_BRD_TEMP, When::NonZero, 0, " TC_cont\t"},
    {CFG_BRD_HUMIDITY, When::NonZero, 0, "Humidity\t"},
    {CFG_V_THERMISTOR, When::NonZero, 0, "  Vtherm\t"},
    {CFG_V_THERMISTOR_STD, When::NonZero, 0, "VthrmStd\t"},
    {CFG_CALC_TEMP, When::NonZero, 0, " TC_Dfet\t"},
    {CFG_VRSI, When::NonZero, 0, "    Vrsi\t"},
    {CFG_VRSI_STD, When::NonZero, 0, "Vrsi_std\t"},
    {CFG_CALC_PH_VRSI, When::NonZero, 0, "pHintEst\t"},
    {CFG_VRSE, When::NonZero, 0, "    Vrse\t"},
    {CFG_VRSE_STD, When::NonZero, 0, "Vrse_std\t"},
    {CFG_CALC_PH_VRSE, When::NonZero, 0, "pHextEst\t"},
    {CFG_VRSI_BIASED, When::NonZero, 0, "  Vrsi_B\t"},
    {CFG_VRSI_BIASED_STD, When::NonZero, 0, "VrsiBstd\t"},
    {CFG_VRSE_BIASED, When::NonZero, 0, "  Vrse_B\t"},
    {CFG_VRSE_BIASED_STD, When::NonZero, 0, "VrseBstd\t"},
    {CFG_V_COUNTER_ELECT, When::NonZero, 0, "      Vk\t"},
    {CFG_V_COUNTER_ELECT_STD, When::NonZero, 0, "  Vk_std\t"},
    {CFG_I_COUNTER, When::NonZero, 0, "      Ik\t"},
    {CFG_I_SUBSTRATE, When::NonZero, 0, "      Ib\t"},
    {CFG_UART3_INST, When::Equals, kInstOptode,
     "Opt_PN\tOpt_SN\tMoxy\tO2satper\tTC_opt\tDphase\tBphase\tRphase\tBamp\tBpot\tRamp\t"
     "Opt_rawtemp\t"},
    {CFG_UART3_INST, When::Equals, kInstOcr504, "OCR_PN  \tChan_1 \tChan_2 \tChan_3 \tChan_4 \t"},
    {CFG_UART3_INST, When::Equals, kInstPexorin,
     " SampNum\tMM/DD/YYYY HH:MM:SS\tVbiasPos\t TC_cont\tHumidity\t  Vtherm\tVthrmStd\t "
     "TC_Dfet\t    Vrse\tVrse_std\t      Vk\t  Vk_std\t      Ik \t      Ib\t"},
    {CFG_UART3_INST, When::Equals, kInstPicoph,
     "MEA  \tChan \tSensors \tErrors \tdphi \t0 \t0 \t0 \tTC_samp \tTC_case \tsigInt \t"
     "ambLight \tPres \tHum \tTO_res \t0 \t0 \tpH \t0 \t0 \t0 \t "},
    // The SBE37 reply carries temperature, conductivity, salinity, date and time (no pressure).
    {CFG_UART4_INST, When::Equals, kInstSbe37, "TC_MCat\tCond\tpSal\tDate_MC\tTime_MC\t"},
    {CFG_UART4_INST, When::Equals, kInstAa5860,
     "Cond_PN\tCond_SN\tCond\tTemp\tSal\tDensity \tSSpeed\t"},
};

bool column_on(const Column& c, const uint8_t* cfg) {
  return c.when == When::NonZero ? cfg[c.entry] != 0 : cfg[c.entry] == c.value;
}

// Not in the table because it depends on the pump sequence type and not on an entry of data_cfg.
constexpr char kPumpTitle[] = "   Pump\t";

}  // namespace

// ---- Metadata header -------------------------------------------------------------------------

int print_write_metadata_header(uint32_t currentTime, uint32_t printFlg, uint32_t writeFlg) {
  (void)currentTime;   // the time line shows the deployment time
  // Only the value 1 turns an output on; any other flag value counts as off.
  HeaderOut o(printFlg == 1, writeFlg == 1 && logging_on());
  o.open_cycle();
  // writing() is asked after open_cycle(), which turns it off when the file could not be opened.
  // The console gets its blank lines separately below.
  if (o.writing()) o.split("\r\n\r\n", "");
  o.console("\r\n\r\n");
  metadata_lines(o);
  // The field list opens the same file through its own FileCycle, so this one must be closed
  // first; otherwise two file objects would be appending to one file at once.
  o.close_cycle();

  // Passes on the present state of writing() and not writeFlg, so after a file error the list is
  // not written either. A failure inside the list only marks the result here, and the closing
  // lines below are still tried.
  if (print_write_config_data_fields(printFlg, o.writing() ? 1 : 0, 1) != 0) o.set_failed();

  // A new cycle seeks to the end again and so lands behind the field list just written.
  o.open_cycle();
  o.line("//--**************************************************\r\n");
  o.line("\r\n\r\n");
  o.close_cycle();
  o.drain();
  return o.result();
}

void print_metadata_header(uint32_t currentTime) { print_write_metadata_header(currentTime, 1, 0); }

int write_metadata_header(uint32_t currentTime) {
  return print_write_metadata_header(currentTime, 0, 1);
}

void print_all_metadata(void) { print_write_metadata_header(HibernateRTCGet(), 1, 0); }

// ---- Data-field list -------------------------------------------------------------------------

int print_write_config_data_fields(uint32_t printFlg, uint32_t writeFlg, uint32_t padFlg) {
  const char* prefix = padFlg == 1 ? "// " : "";
  const uint8_t* cfg = sys_data.data_cfg;
  HeaderOut o(printFlg == 1, writeFlg == 1 && logging_on());
  o.open_cycle();
  for (const FieldRow& r : kFieldRowsHead) o.line(r.format, prefix, static_cast<unsigned>(cfg[r.entry]));
  const uint8_t ts = cfg[CFG_TIMESTAMP];
  // 0 and 1 share the plain line, 2 adds the epoch note and a blank line, and a higher value
  // leaves row B out.
  if (ts == 0 || ts == 1) {
    o.line("%sB -- MM/DD/YYYY HH:MM:SS      = %u\r\n", prefix, static_cast<unsigned>(ts));
  } else if (ts == 2) {
    o.line("%sB -- MM/DD/YYYY HH:MM:SS      = %u,  Epoch millisec\r\n\r\n", prefix,
           static_cast<unsigned>(ts));
  }
  for (const FieldRow& r : kFieldRowsTail) o.line(r.format, prefix, static_cast<unsigned>(cfg[r.entry]));
  o.close_cycle();
  return o.result();
}

void print_config_data_fields(void) { print_write_config_data_fields(1, 0, 1); }

// ---- Column header line ----------------------------------------------------------------------

size_t format_data_header(char* buf, size_t size, const uint8_t* cfg, uint32_t pumpSeqType) {
  // Even the shortest output with a title needs room for CR, LF and the terminator. The 0 also
  // means that buf was not touched.
  if (size < 3) return 0;
  size_t n = 0;
  auto append = [&](const char* t) {
    const size_t k = strlen(t);
    // The 2 covers LF and the terminator; CR takes the place of the last separator and needs no
    // room of its own. A first title of 9 characters thus needs 11 bytes. A title that does not
    // fit is left out whole.
    if (n + k + 2 > size) return;   // cannot happen with the titles above
    memcpy(buf + n, t, k);
    n += k;
  };
  for (const Column& c : kColumns) {
    if (column_on(c, cfg)) append(c.title);
  }
  if (pumpSeqType == 2) append(kPumpTitle);
  // With no column on there is no separator to replace, and buf[n - 1] would lie before the
  // buffer, so a bare LF is returned.
  if (n == 0) {
    buf[0] = '\n';
    buf[1] = '\0';
    return 1;
  }
  // The last title's TAB (or the blank after the Pico pH titles) becomes the line end.
  buf[n - 1] = '\r';
  // With only the sample number on, the 9 characters " SampNum\t" become " SampNum\r\n" and 10 is
  // returned; the terminator is not counted.
  buf[n++] = '\n';
  buf[n] = '\0';
  return n;
}

int print_write_data_header(uint32_t printFlg, uint32_t writeFlg) {
  // These blank lines go to the console whatever printFlg is, and they are not part of what the
  // file gets.
  uprintf("\r\n\r\n");
  // The line is built in the shared prnBuf, so whatever the buffer held before this call is lost.
  char* line = reinterpret_cast<char*>(prnBuf);
  const size_t n = format_data_header(line, sizeof prnBuf, sys_data.data_cfg, sys_data.pump_seq_type);
  if (printFlg == 1) UARTwrite(prnBuf, static_cast<uint32_t>(n));

  int result = 0;
  if (writeFlg == 1 && logging_on()) {
    // Uses FileCycle directly because HeaderOut::line() cuts at 255 characters, and this line can
    // pass 300 when all plain columns and the optode titles are on.
    FileCycle f;
    if (!f.open()) {
      result = 1;
    } else {
      if (!f.write(line, n)) result = 1;
      // Closed after a failed write too, so the file does not stay open; FileCycle then keeps the
      // old next_gdata_fptr.
      if (!f.close()) result = 1;
    }
  }
  if (printFlg == 1) wait_consoleTx();
  return result;
}

void get_header(void) { print_write_data_header(1, 0); }
void print_data_header(void) { print_write_data_header(1, 0); }
int write_data_header(void) { return print_write_data_header(0, 1); }

// ---- Column switch list ----------------------------------------------------------------------

void print_config(void) {
  const uint8_t* cfg = sys_data.data_cfg;
  struct Item {
    const char* format;
    uint8_t entry;
  };
  static constexpr Item kItems[] = {
      {"sampnum=%u\r\n", CFG_SAMPLE_NUM},       {"timestamp=%u\r\n", CFG_TIMESTAMP},
      {"biaspos=%u\r\n", CFG_BIAS_BAT_POS},     {"brdtemp=%u\r\n", CFG_BRD_TEMP},
      {"brdhumid=%u\r\n", CFG_BRD_HUMIDITY},    {"vtherm=%u\r\n", CFG_V_THERMISTOR},
      {"vtherm_std=%u\r\n", CFG_V_THERMISTOR_STD}, {"tempc=%u\r\n", CFG_CALC_TEMP},
      {"vrse=%u\r\n", CFG_VRSE},                {"vrse_std=%u\r\n", CFG_VRSE_STD},
      {"ph_vrse=%u\r\n", CFG_CALC_PH_VRSE},     {"vk=%u\r\n", CFG_V_COUNTER_ELECT},
      {"vk_std=%u\r\n", CFG_V_COUNTER_ELECT_STD}, {"ik=%u\r\n", CFG_I_COUNTER},
      {"ib=%u\r\n", CFG_I_SUBSTRATE},
  };
  for (const Item& it : kItems) {
    // Leaves the line out for values above 2, the same range that the field list accepts for its
    // row B.
    if (it.entry == CFG_TIMESTAMP && cfg[CFG_TIMESTAMP] > 2) continue;
    uprintf(it.format, static_cast<unsigned>(cfg[it.entry]));
  }
}


// pH sensor calibration: the coefficient dialogue, the calibration file's upload and parser,
// and the two printed forms of the calibration block.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/field_edit.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/ymodem.h"
#include "board/upcalls.h"
#include "console/menus.h"
#include "sampling/menu_engine.h"
#include "sampling/sample.h"

namespace {

// Lets the operator view and change the calibration values in sys_data, by typed prompts or a
// YMODEM upload, and prints them in two forms. enter_pH_sensor_cal_coeff runs the whole dialogue:
// constants, thermistor set, optional upload, then the block field by field, with one store of
// sys_data at the end. For an uploaded file, parse_cal_packet cuts the text into lines with egets,
// gathers the values in a scratch CalValues and copies them over only when every key was found.
// g_matched carries that result to set_cal_filename and import_ymodem_cal_coeff, so parsing has to
// come before naming.
constexpr uint32_t kSysCtlDelayPerMs = 16667;
constexpr uint32_t kFastBaud = 115200;
constexpr int kCalLineMax = 32;
constexpr int kCalTextValueMax = 15;

// ---- Range-checked prompts --------------------------------------------------------------------

// Asks until the entry is empty or unscannable (the value kept) or inside [lo, hi] (stored).
template <class T>
bool ask_in_range(T& field, const char* prompt, double lo, double hi, const char* range_msg) {
  for (;;) {
    uprintf(prompt, static_cast<double>(field));
    char line[kEditNumberBuf];
    getUserInput(line, sizeof line);
    double v = 0.0;
    if (!scan_double(line, &v)) return false;
    // The range is tested on the number as typed, finiteness after the cast to T, because the cast
    // value is what gets stored. With bounds -2 and 2, typing 3 prints range_msg and asks again,
    // while 1.5 is stored.
    if (in_range(v, lo, hi) && std::isfinite(static_cast<T>(v))) {
      field = static_cast<T>(v);
      return true;
    }
    uprintf("%s", range_msg);
    prn_nls(2);
  }
}

// The member pointer lets one loop serve different sys_data fields. Bounds are not in the row: the
// loop passes -2 and 2, so a constant with another range needs its own call.
struct FloatPrompt {
  float systemData::*field;
  const char* prompt;
  const char* range_msg;
};

constexpr FloatPrompt kPhConstants[] = {
    {&systemData::k0int, "\r\nEnter k0int (ex. -0.4) [%f]: ", "Enter number between -2 and 2 (ex. -0.4)"},
    {&systemData::k0ext, "\r\nEnter k0ext (ex. -1.3) [%f]: ", "Enter number between -2 and 2 (ex. -1.3)"},
    {&systemData::k2int, "\r\nEnter k2int (ex. -0.001455) [%f]: ", "Enter number between -2 and 2 (ex. -0.001)"},
    {&systemData::k2ext, "\r\nEnter k2ext (ex. -0.001081) [%f]: ", "Enter number between -2 and 2 (ex. -0.001)"},
};

struct DoublePrompt {
  double systemData::*field;
  const char* prompt;
  double lo, hi;
  const char* range_msg;
  const char* confirm;
};

constexpr DoublePrompt kQuadTherm[] = {
    {&systemData::quadTherm_c0, "\r\nEnter 4 Var S-H c0 (ex. 340.9819863) [%.11lf]: ", 0, 500,
     "Enter number between 0 and 500 (ex. 340.9819863)", "c0 = %.11lf"},
    {&systemData::quadTherm_c1, "\r\nEnter 4 Var S-H c1 (ex. -0.0000910257, -9.10257E-05) [%.11lf]: ", -0.1, 0.1,
     "Enter number between 0.1 and -0.1 (ex. 0.0000910257)", "c1 = %.11lf"},
    {&systemData::quadTherm_c2, "\r\nEnter 4 Var S-H  c2 (ex. -95.08806667) [%.11lf]: ", -200, 200,
     "Enter number between -200.0 and 200.0 (ex. -95.08806667)", "c2 = %.11lf"},
    {&systemData::quadTherm_c3, "\r\nEnter 4 Var S-H  c3 (ex. 0.965370274) [%.11lf]: ", -2, 2,
     "Enter number between -2.0 and 2.0 (ex. 0.965370274)", "c3 = %.11lf"},
};

constexpr const char* kShMsg = "Enter number between -500 and 500, not sure what to recommend ";
constexpr DoublePrompt kShTherm[] = {
    {&systemData::shTherm_A, "\r\nEnter 3 Var Steinhart-Hart A  [%.11lf]: ", -500, 500, kShMsg, "A = %.11lf"},
    {&systemData::shTherm_B, "\r\nEnter 3 Var Steinhart-Hart B  [%.11lf]: ", -500, 500, kShMsg, "B = %.11lf"},
    {&systemData::shTherm_C, "\r\nEnter 3 Var Steinhart-Hart C  [%.11lf]: ", -500, 500, kShMsg, "C = %.11lf"},
};

template <size_t N>
void ask_thermistor(const DoublePrompt (&rows)[N]) {
  for (const DoublePrompt& p : rows) {
    double& field = sys_data.*p.field;
    if (ask_in_range(field, p.prompt, p.lo, p.hi, p.range_msg)) uprintf(p.confirm, field);
  }
}

// ---- The calibration block, field by field ------------------------------------------------------

template <size_t N>
void ask_text(char (&field)[N], const char* prompt, const char* bracket) {
  // A stored field may fill all its N bytes with no NUL, so the copy has one byte more: eight
  // characters in an 8-byte field need nine here.
  char shown[N + 1];
  const int n = text_len(field);
  memcpy(shown, field, static_cast<size_t>(n));
  shown[n] = 0;
  uprintf(prompt, shown);
  edit_string(field);
  field[N - 1] = 0;
  uprintf(bracket, field);
}

// indexed must agree with the prompt: true when it has %u before %e, false for %e alone, or the
// variadic arguments are misread. Only a changed value is echoed, though a stored NaN differs from
// itself and is echoed anyway.
void ask_number(float& field, const char* prompt, const char* bracket, unsigned index, bool indexed) {
  const float old = field;
  if (indexed) {
    uprintf(prompt, index, static_cast<double>(field));
  } else {
    uprintf(prompt, static_cast<double>(field));
  }
  edit_float(&field);
  if (field != old) uprintf(bracket, static_cast<double>(field));
}

void ask_cal_block() {
  ask_text(sys_data.cal_filename, "cal_filename [%s]: ", "             [%s]\r\n");
  ask_text(sys_data.sensor_SN, "sensor_SN [%s]: ", "          [%s]\r\n");
  ask_text(sys_data.isfet_SN, "isfet_SN [%s]: ", "         [%s]\r\n");
  ask_text(sys_data.ise_SN, "ise_SN [%s]: ", "       [%s]\r\n");
  // Cuts the stored date to 10 characters, the length of 12/31/2020, before it is shown; ask_text
  // forces its own NUL only after the edit.
  sys_data.PT_Cal_date[10] = 0;
  ask_text(sys_data.PT_Cal_date, "PT_Cal_date [%s]: ", "            [%s]\r\n");
  for (unsigned i = 0; i < 7; ++i) ask_number(sys_data.fP_Cal[i], "Enter Fp C%u  [%e]: ", "             [%e]\r\n", i, true);
  for (unsigned i = 0; i < 4; ++i) ask_number(sys_data.K2_Cal[i], "Enter K2 C%u  [%e]: ", "             [%e]\r\n", i, true);
  ask_text(sys_data.k0_Cal_date, "k0_Cal_date [%s]: ", "            [%s]\r\n");
  ask_number(sys_data.k0_HCL, "Enter k0_HCL  [%e]: ", "          [%e]\r\n", 0, false);
  ask_number(sys_data.k0_SW, "Enter k0_SW  [%e]: ", "         [%e]\r\n", 0, false);
  ask_number(sys_data.k0std_SW, "Enter k0std_SW  [%e]: ", "             [%e]\r\n", 0, false);
  ask_text(sys_data.service_date, "service_date [%s]: ", "             [%s]\r\n");
}

// ---- Calibration file -------------------------------------------------------------------------

enum class CalKind : uint8_t { Text, Number };

// kind selects which CalValues array take_line fills. The row's position matters as much as its
// name, because parse_cal_packet fetches the value by that slot number.
struct CalKey {
  const char* key;
  CalKind kind;
};

// The file's keys in their order.
constexpr CalKey kCalFile[kCalKeys] = {
    {"Sensor_SN", CalKind::Text},   {"ISFET_SN", CalKind::Text},  {"ISE_SN", CalKind::Text},
    {"PT_Cal_date", CalKind::Text}, {"k2_C0", CalKind::Number},   {"k2_C1", CalKind::Number},
    {"k2_C2", CalKind::Number},     {"k2_C3", CalKind::Number},   {"fP_0", CalKind::Number},
    {"fP_1", CalKind::Number},      {"fP_2", CalKind::Number},    {"fP_3", CalKind::Number},
    {"fP_4", CalKind::Number},      {"fP_5", CalKind::Number},    {"fP_6", CalKind::Number},
    {"k0_Cal_date", CalKind::Text}, {"k0_HCl", CalKind::Number},  {"k0_SW", CalKind::Number},
    {"k0std_SW", CalKind::Number},  {"service_date", CalKind::Text},
};

struct CalValues {
  char text[kCalKeys][kCalTextValueMax + 1];
  float number[kCalKeys];
  bool seen[kCalKeys];
};

// -1 before any upload, else the keys the last parse matched.
int g_matched = -1;

bool is_word_end(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Matches one line against the keys; true when it gave a key its value.
bool take_line(const char* line, CalValues& v) {
  const char* comma = strchr(line, ',');
  if (comma == nullptr) return false;
  const size_t key_len = static_cast<size_t>(comma - line);
  for (int k = 0; k < kCalKeys; ++k) {
    // The length test demands the whole key: with strncmp alone, a line starting "fP_," would
    // match fP_0 on its first three characters. Case counts too, so k0_HCL does not match k0_HCl.
    if (strlen(kCalFile[k].key) != key_len || strncmp(line, kCalFile[k].key, key_len) != 0) continue;
    const char* value = comma + 1;
    if (kCalFile[k].kind == CalKind::Text) {
      // The value runs to the first blank or line end, at most 15 characters. A space right after
      // the comma gives n = 0, and the line is refused.
      int n = 0;
      while (n < kCalTextValueMax && !is_word_end(value[n])) ++n;
      if (n == 0) return false;
      memcpy(v.text[k], value, static_cast<size_t>(n));
      v.text[k][n] = 0;
    } else if (!scan_float(value, &v.number[k])) {
      return false;
    }
    // A repeated key overwrites the earlier value but sets the same flag, so duplicates cannot
    // raise the count.
    v.seen[k] = true;
    return true;
  }
  return false;
}

// keep may be at most N - 1, so that the NUL still fits. With keep 7, ABCDEFGHIJ becomes ABCDEFG;
// bytes behind the NUL keep their old contents.
template <size_t N>
void copy_cut(char (&field)[N], const char* text, size_t keep) {
  const size_t n = strnlen(text, keep);
  memcpy(field, text, n);
  field[n] = 0;
}

void print_piece(const char* text) {
  uprintf("%s", text);
  wait_consoleTx();
}

char* buf() { return reinterpret_cast<char*>(prnBuf); }

}  // namespace

// Copies one line into a buffer of at least kCalLineMax + 1 bytes and returns where the next one
// starts. A line ends at LF, at end, or after 32 bytes; the rest of a longer one comes back as the
// next line. The input needs no NUL.
const unsigned char* egets(unsigned char* line, const unsigned char* text, const unsigned char* end) {
  int n = 0;
  while (n < kCalLineMax && text < end) {
    const unsigned char c = *text++;
    if (c == '\r' || c == '\n') {
      // CR and LF both become NULs and count towards the 32 bytes. CR alone does not end the line,
      // but string functions stop there: "ab\r\n" reads as "ab".
      line[n++] = 0;
      if (c == '\n') break;
      continue;
    }
    line[n++] = c;
  }
  line[n < kCalLineMax ? n : kCalLineMax] = 0;
  return text;
}

int cal_keys_matched(void) { return g_matched; }

void parse_cal_packet(const unsigned char* data) {
  static CalValues v;
  // The scratch record is static and outlives the call; without this, seen flags left from an
  // earlier file would complete an incomplete one.
  memset(&v, 0, sizeof v);
  const unsigned char* end = data + kYmCalTextSize;
  const unsigned char* nul = static_cast<const unsigned char*>(memchr(data, 0, kYmCalTextSize));
  if (nul != nullptr) end = nul;
  unsigned char line[kCalLineMax + 1];
  for (const unsigned char* p = data; p < end;) {
    p = egets(line, p, end);
    take_line(reinterpret_cast<const char*>(line), v);
  }
  int matched = 0;
  for (bool s : v.seen) matched += s ? 1 : 0;
  g_matched = matched;
  if (matched < kCalKeys) return;   // an incomplete file changes nothing
  // The fixed slot numbers are rows of kCalFile: 4 to 7 are K2, 8 to 14 fP. With i = 3, number[4 +
  // i] is slot 7, k2_C3. Reordering the table without changing these lines would put values into
  // the wrong fields.
  copy_cut(sys_data.sensor_SN, v.text[0], 7);
  copy_cut(sys_data.isfet_SN, v.text[1], 7);
  copy_cut(sys_data.ise_SN, v.text[2], 7);
  copy_cut(sys_data.PT_Cal_date, v.text[3], 10);
  for (int i = 0; i < 4; ++i) sys_data.K2_Cal[i] = v.number[4 + i];
  for (int i = 0; i < 7; ++i) sys_data.fP_Cal[i] = v.number[8 + i];
  copy_cut(sys_data.k0_Cal_date, v.text[15], 10);
  sys_data.k0_HCL = v.number[16];
  sys_data.k0_SW = v.number[17];
  sys_data.k0std_SW = v.number[18];
  copy_cut(sys_data.service_date, v.text[19], 10);
}

// Has to run after parse_cal_packet in the same upload: import_ymodem_cal_coeff first resets the
// count to -1, so a name offered earlier is dropped.
void set_cal_filename(const char* name) {
  // The name belongs to the values: a file that was refused leaves both as they were.
  if (g_matched != kCalKeys) return;
  copy_cut(sys_data.cal_filename, name, sizeof sys_data.cal_filename - 1);
}

void import_ymodem_cal_coeff(void) {
  prn_nls(2);
  if (yesOrNoMenuChoice("Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? ", 0) != 1) return;
  uprintf("OK!  Calling ymodem_receive...(Ctrl-C to cancel)");
  prn_nl();
  wait_consoleTx();
  uprintf("TeraTerm: File->Transfer->Ymodem->Send *.cal file");
  prn_nl();
  wait_consoleTx();
  const bool slow = sys_data.baud_rate != kFastBaud;
  if (slow) {
    uprintf("   Note: 15 sec delay after transfer for slow baud ymodem workaround\r\n");
    wait_consoleTx();
  }
  // Forgets the result of an earlier upload, so a transfer that never reaches the parser neither
  // admits a name nor reports a count.
  g_matched = -1;
  calFileFlg = 1;
  char word[] = "yr";
  char* argv[] = {word, nullptr};
  ymodem_receive(1, argv);
  if (slow) {
    for (int i = 0; i < 8; ++i) {
      uprintf("   delay...");
      prn_nl();
      delay_msec(2000);
    }
    UARTFlushRx();
  }
  // -1 means the parser did not run, and a full match needs no warning; only a partial count, such
  // as 19 of 20, is reported.
  if (g_matched >= 0 && g_matched < kCalKeys) {
    uprintf("\r\nCalibration file matched %d of %d keys, nothing changed\r\n", g_matched, kCalKeys);
  }
  prn_nls(2);
}

void enter_pH_sensor_cal_coeff(void) {
  for (const FloatPrompt& p : kPhConstants) {
    ask_in_range(sys_data.*p.field, p.prompt, -2.0, 2.0, p.range_msg);
  }
  // An out-of-range stored value is replaced before the prompt because an empty entry keeps
  // whatever is there: 900 would otherwise survive, and now becomes 0.
  if (!in_range(sys_data.TCOffset, -400.0, 400.0)) sys_data.TCOffset = 0.0f;
  ask_in_range(sys_data.TCOffset, "\r\nEnter TCOffset [%f]: ", -400.0, 400.0, "Enter a reasonable TCOffset such as 0.0");
  if (!in_range(sys_data.default_sal, 0.0, 100.0)) {
    uprintf("Salinity out of range, recommend running the test menu, qa board menu to initialize vars in eeprom\r\n");
    sys_data.default_sal = 35.0f;
  }
  ask_in_range(sys_data.default_sal, "\r\nEnter Salinity for Ext Ref pH calc (typical is 35) [%f]: ", 0.0, 100.0,
               "Enter 35.0");
  switch (sys_data.app_cfg[APPCFG_TEMPC_SH_ALG]) {
    case 0:
      uprintf("\r\n4 Var S-H coefficients for Thermistor to Temperature Celsius:\r\n");
      uprintf("     c0 = %.11lf\r\n", sys_data.quadTherm_c0);
      uprintf("     c1 = %.11lf\r\n", sys_data.quadTherm_c1);
      uprintf("     c2 = %.11lf\r\n", sys_data.quadTherm_c2);
      uprintf("     c3 = %.11lf\r\n", sys_data.quadTherm_c3);
      prn_nl();
      ask_thermistor(kQuadTherm);
      break;
    case 1:
      uprintf("\r\n3 Var S-H coefficients for Thermistor to Temperature Celsius:\r\n");
      uprintf("      A = %.11lf\r\n", sys_data.shTherm_A);
      uprintf("      B = %.11lf\r\n", sys_data.shTherm_B);
      uprintf("      C = %.11lf\r\n", sys_data.shTherm_C);
      prn_nl();
      ask_thermistor(kShTherm);
      break;
    default:
      break;
  }
  // The upload comes before the block prompts, so they show the imported values for correction; if
  // it is declined or refused they show the old ones.
  import_ymodem_cal_coeff();
  SysCtlDelay(200 * kSysCtlDelayPerMs);
  UARTFlushRx();
  ask_cal_block();
  if (storeSysDataVariables() != 0) {
    prn_nls(2);
    uprintf("%s", kStoreErrorText);
  }
}

// Keys and order match kCalFile, so the lines have the form parse_cal_packet reads. %e gives seven
// significant digits, so a float may lose its last bits on a round trip.
void export_pH_sensor_cal_coeff(void) {
  const systemData& d = sys_data;
  prn_nl();
  char* b = buf();
  const size_t size = sizeof prnBuf;
  snprintf(b, size, "Cal filename: %.*s\r\n\r\n", TEXT_ARG(d.cal_filename));
  print_piece(b);
  snprintf(b, size, "Sensor_SN,%.*s\r\nISFET_SN,%.*s\r\nISE_SN,%.*s\r\nPT_Cal_date,%.*s\r\n", TEXT_ARG(d.sensor_SN),
           TEXT_ARG(d.isfet_SN), TEXT_ARG(d.ise_SN), TEXT_ARG(d.PT_Cal_date));
  print_piece(b);
  size_t n = 0;
  for (int i = 0; i < 4; ++i) n += snprintf(b + n, size - n, "k2_C%d,%e\r\n", i, static_cast<double>(d.K2_Cal[i]));
  print_piece(b);
  n = 0;
  for (int i = 0; i < 7; ++i) n += snprintf(b + n, size - n, "fP_%d,%e\r\n", i, static_cast<double>(d.fP_Cal[i]));
  print_piece(b);
  snprintf(b, size, "k0_Cal_date,%.*s\r\nk0_HCl,%e\r\nk0_SW,%e\r\nk0std_SW,%e\r\nservice_date,%.*s\r\n",
           TEXT_ARG(d.k0_Cal_date), static_cast<double>(d.k0_HCL), static_cast<double>(d.k0_SW),
           static_cast<double>(d.k0std_SW), TEXT_ARG(d.service_date));
  print_piece(b);
  prn_nl();
}

void get_pH_sensor_cal_coeff(void) {
  const systemData& d = sys_data;
  char* b = buf();
  const size_t size = sizeof prnBuf;
  size_t n = static_cast<size_t>(snprintf(b, size, "%.*s\t%.*s\t%.*s\t%.*s\t", TEXT_ARG(d.sensor_SN),
                                          TEXT_ARG(d.isfet_SN), TEXT_ARG(d.ise_SN), TEXT_ARG(d.PT_Cal_date)));
  for (int i = 0; i < 4; ++i) n += snprintf(b + n, size - n, "%e\t", static_cast<double>(d.K2_Cal[i]));
  print_piece(b);
  n = 0;
  for (int i = 0; i < 7; ++i) n += snprintf(b + n, size - n, "%e\t", static_cast<double>(d.fP_Cal[i]));
  snprintf(b + n, size - n, "%.*s\t%e\t%e\t%e\t%.*s\r\n", TEXT_ARG(d.k0_Cal_date), static_cast<double>(d.k0_HCL),
           static_cast<double>(d.k0_SW), static_cast<double>(d.k0std_SW), TEXT_ARG(d.service_date));
  print_piece(b);
}

// Record dumps and the record editor.
#include "board/records/record_tools.h"

#include <cstddef>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/field_edit.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "board/storage/file_names.h"
#include "board/upcalls.h"

namespace {

// ---- Sampling-state dump --------------------------------------------------------------------

void samp_u(const char* format, uint32_t v) { uprintf(format, static_cast<unsigned>(v)); }
void samp_f(const char* format, float v) { uprintf(format, static_cast<double>(v)); }

// ---- Settings dump ----------------------------------------------------------------------------

void sep() { uprintf("//\r\n"); }

// A text field of the record, terminated whatever the stored bytes.
template <size_t N>
void text_line(const char* label, const char (&field)[N]) {
  // "%.*s" takes two arguments, a length and a pointer, so TEXT_ARG has to supply both. The
  // parameter is an array reference, not a pointer, so that the field's size N is still known
  // here.
  uprintf("// %s: %.*s\r\n", label, TEXT_ARG(field));
}

// Pairs a label with a pointer to member rather than an address, so the table stays constant and
// the dump applies it to whichever record it is given, with d.*a.member.
struct NamedU32 {
  const char* name;
  uint32_t systemData::*member;
};

// Used by the dump only. The editor prompts for the same 18 words through its own rows 18 to 35 of
// kFields, so a new converter setting has to be added in both tables.
constexpr NamedU32 kAdcFields[] = {
    {"Vrsi_sps", &systemData::Vrsi_sps},       {"Vrsi_trials", &systemData::Vrsi_trials},
    {"Vrse_sps", &systemData::Vrse_sps},       {"Vrse_trials", &systemData::Vrse_trials},
    {"Vtherm_sps", &systemData::Vtherm_sps},   {"Vtherm_trials", &systemData::Vtherm_trials},
    {"Ik_sps", &systemData::Ik_sps},           {"Ik_trials", &systemData::Ik_trials},
    {"Vk_sps", &systemData::Vk_sps},           {"Vk_trials", &systemData::Vk_trials},
    {"Ib_sps", &systemData::Ib_sps},           {"Ib_trials", &systemData::Ib_trials},
    {"Vb_sps", &systemData::Vb_sps},           {"Vb_trials", &systemData::Vb_trials},
    {"Vbias_sps", &systemData::Vbias_sps},     {"Vbias_trials", &systemData::Vbias_trials},
    {"offset_Ik", &systemData::offset_Ik},     {"offset_Ib", &systemData::offset_Ib},
};

// The position in this list is the app_cfg index: the dump prints app_cfg[i] beside name i, so the
// order must follow the APP(0) to APP(5) rows of the editor. Entries without a name here are not
// dumped.
constexpr const char* kAppCfgNames[] = {
    "APPCFG_SAMPLING_DIAG", "APPCFG_TEMPC_SH_ALG",     "APPCFG_MICROSD_ENABLE",
    "APPCFG_MENU_LEVEL",    "APPCFG_DEPLOY_UARTECHO", "APPCFG_EXEC_SWITCHERONI",
};

// ---- Record editor ----------------------------------------------------------------------------

enum class Kind : uint8_t {
  U32,       // "%u" word
  U8,        // "%u" one-byte switch
  F32,       // single precision; the prompt gives the format
  F64,       // double
  Text,      // text of `size` bytes
  FileName,  // the data-file name: a plain 8.3 name only
  Show,      // a word shown without taking input
  Period,    // the sampling period with its range checks
};

// One editor prompt and where its value lives. The value is reached by byte offset, so the
// compiler cannot check `kind` against the member's real type: a U32 row on a one-byte member
// would also overwrite the three bytes after it.
struct Field {
  const char* prompt;
  Kind kind;
  bool samp;        // a field of the sampling state, not of the settings record
  uint16_t offset;  // in its record
  // The full array size, terminator included; 0 for the kinds that are not text. The cast in TXT
  // cuts to eight bits without a warning, so a text field must stay at 255 bytes or less: 256
  // would become 0.
  uint8_t size;     // text fields
};

// Expands to two initialisers, the record flag and the offset, so a row written with SD, SS, CFG
// or APP still needs its own trailing size of 0.
#define SD(member) false, static_cast<uint16_t>(offsetof(systemData, member))
#define SS(member) true, static_cast<uint16_t>(offsetof(systemSamplingData, member))
// The index is added as a byte count, which is right only while the array's entries are one byte
// wide. The same goes for APP.
#define CFG(i) false, static_cast<uint16_t>(offsetof(systemData, data_cfg) + (i))
#define APP(i) false, static_cast<uint16_t>(offsetof(systemData, app_cfg) + (i))
// Expands to three initialisers, size included, which is why the text rows have no trailing 0.
#define TXT(member) SD(member), static_cast<uint8_t>(sizeof(systemData::member))

// The row order is both the order of the prompts and the index space used by kBatches,
// edit_sys_data_fields and kEditorAdcFirst, so inserting a row moves every later index. A member
// may appear twice: pump1_ontime is rows 3 and 102, sensor_SN rows 108 and 117. Both rows edit the
// same bytes, so the later entry wins.
constexpr Field kFields[] = {
    // 1
    {"sampling_period [%u] sec: ", Kind::Period, SD(sampling_period), 0},
    {"sampling_average [%u] sec: ", Kind::Show, SD(chksum), 0},
    {"averaging_interval: [%u] sec: ", Kind::U32, SD(averaging_interval), 0},
    {"pump1_ontime [%u] sec: ", Kind::U32, SD(pump1_ontime), 0},
    {"low_batt_volt [%.1f]: ", Kind::F32, SD(low_batt_volt), 0},
    // 2
    {"TCOffset [%.6f]: ", Kind::F32, SD(TCOffset), 0},
    {"k0ext [%.6f]: ", Kind::F32, SD(k0ext), 0},
    {"k0int [%.6f]: ", Kind::F32, SD(k0int), 0},
    {"k2ext [%.6f]: ", Kind::F32, SD(k2ext), 0},
    {"k2int [%.6f]: ", Kind::F32, SD(k2int), 0},
    {"quadTherm_c0 [%.11f]: ", Kind::F64, SD(quadTherm_c0), 0},
    {"quadTherm_c1 [%.11f]: ", Kind::F64, SD(quadTherm_c1), 0},
    {"quadTherm_c2 [%.11f]: ", Kind::F64, SD(quadTherm_c2), 0},
    {"quadTherm_c3 [%.11f]: ", Kind::F64, SD(quadTherm_c3), 0},
    {"shTherm_A [%.11f]: ", Kind::F64, SD(shTherm_A), 0},
    {"shTherm_B [%.11f]: ", Kind::F64, SD(shTherm_B), 0},
    {"default_sal [%.3f]: ", Kind::F32, SD(default_sal), 0},
    {"sensor_sal [%.3f]: ", Kind::F32, SS(sensor_sal), 0},
    // 3
    {"Vrsi_sps [%u]: ", Kind::U32, SD(Vrsi_sps), 0},
    {"Vrsi_trials [%u]: ", Kind::U32, SD(Vrsi_trials), 0},
    {"Vrse_sps [%u]: ", Kind::U32, SD(Vrse_sps), 0},
    {"Vrse_trials [%u]: ", Kind::U32, SD(Vrse_trials), 0},
    {"Vtherm_sps [%u]: ", Kind::U32, SD(Vtherm_sps), 0},
    {"Vtherm_trials [%u]: ", Kind::U32, SD(Vtherm_trials), 0},
    {"Ik_sps [%u]: ", Kind::U32, SD(Ik_sps), 0},
    {"Ik_trials [%u]: ", Kind::U32, SD(Ik_trials), 0},
    {"Vk_sps [%u]: ", Kind::U32, SD(Vk_sps), 0},
    {"Vk_trials [%u]: ", Kind::U32, SD(Vk_trials), 0},
    {"Ib_sps [%u]: ", Kind::U32, SD(Ib_sps), 0},
    {"Ib_trials [%u]: ", Kind::U32, SD(Ib_trials), 0},
    {"Vb_sps [%u]: ", Kind::U32, SD(Vb_sps), 0},
    {"Vb_trials [%u]: ", Kind::U32, SD(Vb_trials), 0},
    {"Vbias_sps [%u]: ", Kind::U32, SD(Vbias_sps), 0},
    {"Vbias_trials [%u]: ", Kind::U32, SD(Vbias_trials), 0},
    {"offset_Ik [%u]: ", Kind::U32, SD(offset_Ik), 0},
    {"offset_Ib [%u]: ", Kind::U32, SD(offset_Ib), 0},
    // 4
    {"output [%u]: ", Kind::U8, SD(output), 0},
    {"test_mode [%u]: ", Kind::U32, SD(test_mode), 0},
    {"fast_mode [%u]: ", Kind::U32, SD(fast_mode), 0},
    {"solenoid_on2hold_msec [%u]: ", Kind::U32, SD(solenoid_on2hold_msec), 0},
    {"solenoid_hold_pwm [%u]: ", Kind::U32, SD(solenoid_hold_pwm), 0},
    {"solenoid_holdtime [%u]: ", Kind::U32, SD(solenoid_holdtime), 0},
    {"baud_rate [%u]: ", Kind::U32, SD(baud_rate), 0},
    // 5
    {"sys_data.data_cfg[CFG_SAMPLE_NUM] [%u]: ", Kind::U8, CFG(0), 0},
    {"sys_data.data_cfg[CFG_TIMESTAMP] [%u]: ", Kind::U8, CFG(1), 0},
    {"sys_data.data_cfg[CFG_V_THERMISTOR] [%u]: ", Kind::U8, CFG(2), 0},
    {"sys_data.data_cfg[CFG_V_THERMISTOR_STD] [%u]: ", Kind::U8, CFG(3), 0},
    {"sys_data.data_cfg[CFG_CALC_TEMP] [%u]: ", Kind::U8, CFG(4), 0},
    {"sys_data.data_cfg[CFG_VRSI] [%u]: ", Kind::U8, CFG(5), 0},
    {"sys_data.data_cfg[CFG_VRSI_STD] [%u]: ", Kind::U8, CFG(6), 0},
    {"sys_data.data_cfg[CFG_CALC_PH_VRSI] [%u]: ", Kind::U8, CFG(7), 0},
    {"sys_data.data_cfg[CFG_VRSE] [%u]: ", Kind::U8, CFG(8), 0},
    {"sys_data.data_cfg[CFG_VRSE_STD] [%u]: ", Kind::U8, CFG(9), 0},
    {"sys_data.data_cfg[CFG_CALC_PH_VRSE] [%u]: ", Kind::U8, CFG(10), 0},
    {"sys_data.data_cfg[CFG_VRSI_BIASED] [%u]: ", Kind::U8, CFG(11), 0},
    {"sys_data.data_cfg[CFG_VRSI_BIASED_STD] [%u]: ", Kind::U8, CFG(12), 0},
    {"sys_data.data_cfg[CFG_VRSE_BIASED] [%u]: ", Kind::U8, CFG(13), 0},
    {"sys_data.data_cfg[CFG_VRSE_BIASED_STD] [%u]: ", Kind::U8, CFG(14), 0},
    {"sys_data.data_cfg[CFG_V_COUNTER_ELECT] [%u]: ", Kind::U8, CFG(15), 0},
    {"sys_data.data_cfg[CFG_V_COUNTER_ELECT_STD] [%u]: ", Kind::U8, CFG(16), 0},
    {"sys_data.data_cfg[CFG_I_COUNTER] [%u]: ", Kind::U8, CFG(17), 0},
    {"sys_data.data_cfg[CFG_I_SUBSTRATE] [%u]: ", Kind::U8, CFG(18), 0},
    {"sys_data.data_cfg[CFG_VIN_BAT_VOLT] [%u]: ", Kind::U8, CFG(19), 0},
    {"sys_data.data_cfg[CFG_BIAS_BAT_POS] [%u]: ", Kind::U8, CFG(20), 0},
    {"sys_data.data_cfg[CFG_BIAS_BAT_NEG] [%u]: ", Kind::U8, CFG(21), 0},
    {"sys_data.data_cfg[CFG_BRD_TEMP] [%u]: ", Kind::U8, CFG(22), 0},
    {"sys_data.data_cfg[CFG_BRD_HUMIDITY] [%u]: ", Kind::U8, CFG(23), 0},
    {"sys_data.data_cfg[CFG_UART3_INST] [%u]: ", Kind::U8, CFG(24), 0},
    {"sys_data.data_cfg[CFG_UART4_INST] [%u]: ", Kind::U8, CFG(25), 0},
    {"sys_data.data_cfg[CFG_SPARE1] [%u]: ", Kind::U8, CFG(26), 0},
    {"sys_data.data_cfg[CFG_SPARE2] [%u]: ", Kind::U8, CFG(27), 0},
    {"sys_data.data_cfg[CFG_SPARE3] [%u]: ", Kind::U8, CFG(28), 0},
    {"sys_data.data_cfg[CFG_SPARE4] [%u]: ", Kind::U8, CFG(29), 0},
    {"sys_data.data_cfg[CFG_SPARE5] [%u]: ", Kind::U8, CFG(30), 0},
    {"sys_data.data_cfg[CFG_SPARE6] [%u]: ", Kind::U8, CFG(31), 0},
    // 6
    {"app_cfg[APPCFG_SAMPLING_DIAG] [%u]: ", Kind::U8, APP(0), 0},
    {"app_cfg[APPCFG_TEMPC_SH_ALG] [%u]: ", Kind::U8, APP(1), 0},
    {"app_cfg[APPCFG_MICROSD_ENABLE] [%u]: ", Kind::U8, APP(2), 0},
    {"app_cfg[APPCFG_MENU_LEVEL] [%u]: ", Kind::U8, APP(3), 0},
    {"app_cfg[APPCFG_DEPLOY_UARTECHO] [%u]: ", Kind::U8, APP(4), 0},
    {"app_cfg[APPCFG_EXEC_SWITCHERONI] [%u]: ", Kind::U8, APP(5), 0},
    // 7
    {"GMT [%u]: ", Kind::U8, SD(GMT), 0},
    {"sample_aligned [%u]: ", Kind::U8, SD(sample_aligned), 0},
    {"deploy_time [%u]: ", Kind::U32, SD(deploy_time), 0},
    {"start_pump_time [%u]: ", Kind::U32, SD(start_pump_time), 0},
    {"start_pump_cntdown [%u]: ", Kind::U32, SS(start_pump_cntdown), 0},
    {"diag [%u]: ", Kind::U32, SD(diag), 0},
    {"debug_flag [%u]: ", Kind::U32, SD(debug_flag), 0},
    {"pHOffset [%.6f]: ", Kind::F32, SD(pHOffset), 0},
    {"pHSlope [%.6f]: ", Kind::F32, SD(pHSlope), 0},
    {"TCSlope [%.6f]: ", Kind::F32, SD(TCSlope), 0},
    {"sensor_ctd_TC [%.6f]: ", Kind::F32, SD(sensor_ctd_TC), 0},
    {"sensor_optode_TC [%.6f]: ", Kind::F32, SD(sensor_optode_TC), 0},
    {"spare[0] [%.6f]: ", Kind::F32, SD(spare[0]), 0},
    {"spare[1] [%.6f]: ", Kind::F32, SD(spare[1]), 0},
    {"spare[2] [%.6f]: ", Kind::F32, SD(spare[2]), 0},
    {"spare[3] [%.6f]: ", Kind::F32, SD(spare[3]), 0},
    // 8
    {"pump_seq_type [%u]: ", Kind::U32, SD(pump_seq_type), 0},
    {"sampleCnt_duty_on [%u]: ", Kind::U32, SD(sampleCnt_duty_on), 0},
    {"sampleCnt_duty_off [%u]: ", Kind::U32, SD(sampleCnt_duty_off), 0},
    {"pump1_cycles [%u]: ", Kind::U32, SD(pump1_cycles), 0},
    {"pump2_cycles [%u]: ", Kind::U32, SD(pump2_cycles), 0},
    {"pump1_ontime [%u]: ", Kind::U32, SD(pump1_ontime), 0},
    {"pump2_ontime [%u]: ", Kind::U32, SD(pump2_ontime), 0},
    // 9
    {"Filename [%s]: ", Kind::FileName, TXT(fileName)},
    {"User Initials [%s]: ", Kind::Text, TXT(user)},
    {"board_SN [%s]: ", Kind::Text, TXT(board_SN)},
    {"brax_SN [%s]: ", Kind::Text, TXT(brax_SN)},
    {"sensor_SN [%s]: ", Kind::Text, TXT(sensor_SN)},
    {"package_name [%s]: ", Kind::Text, TXT(package_name)},
    {"optode_SN [%s]: ", Kind::Text, TXT(optode_SN)},
    {"ctd_SN [%s]: ", Kind::Text, TXT(ctd_SN)},
    {"pump1_SN [%s]: ", Kind::Text, TXT(pump_SN)},
    {"pump2_SN [%s]: ", Kind::Text, TXT(pump2_SN)},
    {"package_fab_note [%s]: ", Kind::Text, TXT(package_fab_note)},
    {"deploy_note [%s]: ", Kind::Text, TXT(deploy_note)},
    // 10
    {"cal_filename [%s]: ", Kind::Text, TXT(cal_filename)},
    {"sensor_SN [%s]: ", Kind::Text, TXT(sensor_SN)},
    {"isfet_SN [%s]: ", Kind::Text, TXT(isfet_SN)},
    {"ise_SN [%s]: ", Kind::Text, TXT(ise_SN)},
    {"PT_Cal_date [%s]: ", Kind::Text, TXT(PT_Cal_date)},
    {"Enter K2_C0  [%e]: ", Kind::F32, SD(K2_Cal[0]), 0},
    {"Enter K2_C1  [%e]: ", Kind::F32, SD(K2_Cal[1]), 0},
    {"Enter K2_C2  [%e]: ", Kind::F32, SD(K2_Cal[2]), 0},
    {"Enter K2_C3  [%e]: ", Kind::F32, SD(K2_Cal[3]), 0},
    {"Enter Fp_0  [%e]: ", Kind::F32, SD(fP_Cal[0]), 0},
    {"Enter Fp_1  [%e]: ", Kind::F32, SD(fP_Cal[1]), 0},
    {"Enter Fp_2  [%e]: ", Kind::F32, SD(fP_Cal[2]), 0},
    {"Enter Fp_3  [%e]: ", Kind::F32, SD(fP_Cal[3]), 0},
    {"Enter Fp_4  [%e]: ", Kind::F32, SD(fP_Cal[4]), 0},
    {"Enter Fp_5  [%e]: ", Kind::F32, SD(fP_Cal[5]), 0},
    {"Enter Fp_6  [%e]: ", Kind::F32, SD(fP_Cal[6]), 0},
    {"Enter k0_HCL  [%e]: ", Kind::F32, SD(k0_HCL), 0},
    {"Enter k0_SW  [%e]: ", Kind::F32, SD(k0_SW), 0},
    {"Enter k0std_SW  [%e]: ", Kind::F32, SD(k0std_SW), 0},
    {"k0_Cal_date [%s]: ", Kind::Text, TXT(k0_Cal_date)},
    {"service_date [%s]: ", Kind::Text, TXT(service_date)},
};

#undef SD
#undef SS
#undef CFG
#undef APP
#undef TXT

// Runs at the end of the sixth batch even if each of its prompts was left unchanged. The 6 must
// stay equal to the number of APP rows: if a row APP(6) were added without moving it, the value
// just typed would be cleared here.
void after_app_cfg() {
  // Entries past the ones shown go back to 0: float mode off, newline mode CR LF.
  for (int i = 6; i < APPCFG_COUNT; ++i) sys_data.app_cfg[i] = 0;
}

// Puts the version of the running build into the settings record in RAM; it is not stored by this
// step. A second pass through the ninth batch therefore shows the new text as the old version too.
void after_firmware() {
  // The stored text may lack a terminator, so it is printed with a length limit. It has to be
  // printed before the copy below replaces it.
  uprintf("\r\nOld firmware version: %.*s\r\n", TEXT_ARG(sys_data.firmware_version));
  uprintf("New firmware version: %s\r\n", kFirmwareVersion);
  // The size counts the terminating zero, and the assertions beside each version text make sure it
  // fits the field. Bytes beyond it keep their old content: a 17-byte text over a 28-byte one
  // leaves bytes 17 to 27 as they were, behind the new terminator.
  memcpy(sys_data.firmware_version, kFirmwareVersion, kFirmwareVersionSize);
  uprintf("\r\nIf the old firmware version is corrupt or shifted, please re-run QA routine\r\n\r\n");
}

// dbg_flag is a separate variable, so a newly entered debug_flag has to be copied over to act in
// this run.
void after_flags() { dbg_flag = static_cast<int>(sys_data.debug_flag); }

// A run of consecutive kFields rows that are asked for together under one heading. The narrow
// types hold row numbers up to 255; the table now ends at row 136.
struct Batch {
  const char* heading;
  uint8_t first, count;
  // Called once after the last prompt of the batch, and again on each re-visit; nullptr when the
  // batch has no follow-up work.
  void (*after)(void);
};

// `first` and `count` alone choose the prompts; the heading is just printed. When rows are added
// to kFields, raise the count of their batch and the `first` of every batch after it, or the check
// below stops the build.
constexpr Batch kBatches[kEditorBatches] = {
    {"\r\nFirst 5 sys_data fields:\r\n\r\n", 0, 5, nullptr},
    {"\r\nSecond batch of 13 sys_data fields:\r\n\r\n", 5, 13, nullptr},
    {"\r\nThird batch of 20 sys_data fields:\r\n\r\n", 18, 18, nullptr},
    {"\r\nFourth batch of 7 sys_data fields:\r\n\r\n", 36, 7, nullptr},
    {"\r\nFifth batch of 32 sys_data fields:\r\n\r\n", 43, 32, nullptr},
    {"\r\nSixth batch of 8 sys_data fields:\r\n\r\n", 75, 6, after_app_cfg},
    {"\r\nSeventh batch of 14 sys_data fields:\r\n\r\n", 81, 16, after_flags},
    {"\r\nEighth batch of 7 sys_data fields:\r\n\r\n", 97, 7, nullptr},
    {"\r\nNineth batch of 11 sys_data fields:\r\n\r\n", 104, 12, after_firmware},
    {"\r\nTenth batch, Cal data, sys_data fields:\r\n\r\n", 116, 21, nullptr},
};

// Walks the batches at compile time, with `next` as the row the following batch must start at: 0,
// 5, 18, 36, 43, 75, 81, 97, 104, 116 and finally 137, the number of rows. A batch missing from
// the table would be zero-filled, and its `first` of 0 fails the comparison.
constexpr bool batches_cover_fields() {
  size_t next = 0;
  for (const Batch& b : kBatches) {
    if (b.first != next) return false;
    next += b.count;
  }
  // Catches rows added at the end of kFields that no batch reaches, which the loop alone would not
  // notice.
  return next == sizeof kFields / sizeof kFields[0];
}
static_assert(batches_cover_fields(), "every field in exactly one batch, in order");

// The result points into the live record in RAM, so whatever is written through it takes effect at
// once, before anything is stored.
uint8_t* field_addr(const Field& f) {
  uint8_t* base = f.samp ? reinterpret_cast<uint8_t*>(&sys_samp) : reinterpret_cast<uint8_t*>(&sys_data);
  return base + f.offset;
}

// Copies bytes instead of casting the pointer, so neither the alignment of p nor the aliasing
// rules matter. T must have the width of the member behind p.
template <class T>
T load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// T is deduced from the argument, so the type of the caller's variable decides how many bytes of
// the record are overwritten.
template <class T>
void save_to(uint8_t* p, T v) {
  memcpy(p, &v, sizeof v);
}

// Asks again (the prompt with the value kept) until the entry is empty, unscannable or allowed.
void edit_period(const Field& f, uint8_t* p) {
  for (;;) {
    // The value is read afresh on each round; since refused entries are never written, the prompt
    // keeps showing the last accepted period.
    uprintf(f.prompt, static_cast<unsigned>(load<uint32_t>(p)));
    char line[kEditNumberBuf];
    getUserInput(line, sizeof line);
    uint32_t v = 0;
    // Leaving here without a save is how the operator keeps the current period.
    if (!scan_uint(line, &v)) return;
    // Judged against the alignment flag as it stands now; the flag itself is asked for later, in
    // the seventh batch.
    if (sampling_period_acceptable(v, sys_data.sample_aligned)) {
      save_to(p, v);
      return;
    }
    // Both refusal messages end without a line break, so this puts the repeated prompt on a line
    // of its own.
    prn_nl();
  }
}

// Replaces a text field only after the whole entry has been read and accepted. Input goes to a
// local buffer first, limited to the size of the field; kEditTextBuf must therefore be no smaller
// than the largest text field.
void edit_text(uint8_t* p, uint8_t size, bool file_name) {
  char line[kEditTextBuf];
  const int n = getUserInput(line, size);
  // An empty or failed entry keeps the stored text, so a text field cannot be blanked from this
  // prompt.
  if (n <= 0) return;
  if (file_name && !filename_is_plain_83(line)) {
    uprintf("\r\nNot a plain 8.3 file name (such as DATA01.TXT), kept as it was\r\n");
    return;
  }
  // The extra byte is the terminator: "DATA01.TXT" has 10 characters, so 11 bytes are copied. The
  // rest of the field keeps its earlier bytes.
  memcpy(p, line, static_cast<size_t>(n) + 1);
}

// Shows the current value in the prompt, takes the entry and writes it back to the record in RAM.
// Words, floats and doubles go through a local copy, because p is only a byte pointer into the
// record. A new Kind needs its own case here: the switch has no default, so without one the row
// would do nothing.
void edit_field(const Field& f) {
  uint8_t* p = field_addr(f);
  switch (f.kind) {
    case Kind::U32: {
      uprintf(f.prompt, static_cast<unsigned>(load<uint32_t>(p)));
      // Starts from the stored value, so if edit_uint leaves v alone the write-back changes
      // nothing.
      uint32_t v = load<uint32_t>(p);
      edit_uint(&v);
      save_to(p, v);
      break;
    }
    case Kind::Period:
      edit_period(f, p);
      break;
    case Kind::Show:
      uprintf(f.prompt, static_cast<unsigned>(load<uint32_t>(p)));
      break;
    case Kind::U8:
      uprintf(f.prompt, static_cast<unsigned>(*p));
      // A single byte has no alignment to respect, so it is edited in place without a local copy.
      edit_uint(p);
      break;
    case Kind::F32: {
      float v = load<float>(p);
      uprintf(f.prompt, static_cast<double>(v));
      edit_float(&v);
      save_to(p, v);
      break;
    }
    case Kind::F64: {
      double v = load<double>(p);
      uprintf(f.prompt, v);
      edit_double(&v);
      save_to(p, v);
      break;
    }
    case Kind::Text:
    case Kind::FileName: {
      char shown[kEditTextBuf];
      // The stored text may fill its field with no terminator, so the search stops at the field
      // size. A 20-byte field without a zero gives n = 20 and puts the terminator in shown[20], so
      // kEditTextBuf must be at least one byte larger than the largest text field.
      const size_t n = strnlen(reinterpret_cast<const char*>(p), f.size);
      memcpy(shown, p, n);
      shown[n] = 0;
      uprintf(f.prompt, shown);
      edit_text(p, f.size, f.kind == Kind::FileName);
      break;
    }
  }
}

}  // namespace

// Tells whether a period may be stored and prints the reason when it may not, so callers need no
// message of their own. Without alignment only the upper limit counts; with it the period must
// also divide kMaxSamplingPeriodS exactly. Taking that as an hour of 3600 s, 900 leaves 0 and
// passes, while 700 leaves 100 and is refused.
bool sampling_period_acceptable(uint32_t period, uint8_t aligned) {
  // Only a notice: zero means polled mode and goes on to be accepted, with or without alignment.
  if (period == 0) uprintf("\r\nSample period is zero - polled mode\r\n");
  // The test for zero must come before the remainder, which would otherwise divide by zero. An
  // aligned period above the maximum is refused here as well, since the remainder is then the
  // maximum itself.
  if (aligned != 0 && period != 0 && kMaxSamplingPeriodS % period != 0) {
    uprintf("\r\nSample period must evenly divide hour (e.g. 5, 10, 15, 20, 30 minutes)");
    return false;
  }
  if (period > kMaxSamplingPeriodS) {
    prn_nl();
    uprintf("Enter time less than or equal to %u sec", static_cast<unsigned>(kMaxSamplingPeriodS));
    return false;
  }
  return true;
}

// Prints the working copy in RAM, which can be ahead of the FRAM image until the state is next
// stored.
void print_sys_samp_data_structure(void) {
  prn_nl();
  uprintf("// ------ sys_samp FRAM volatile data structure, size = %u ---- \r\n",
          static_cast<unsigned>(kSysSampSize));
  // The state is an enumeration, so it is converted to a number before it goes to the "%u" format.
  samp_u("// state:           %u    \r\n", static_cast<uint32_t>(sys_samp.state));
  samp_u("// nextWakeUp:      %u    \r\n", sys_samp.nextWakeUp);
  samp_u("// next_gdata_fptr: %u    \r\n", sys_samp.next_gdata_fptr);
  samp_u("// current_sample:  %u    \r\n", sys_samp.current_sample);
  samp_f("// AD24_std:        %8.6f    \r\n", sys_samp.AD24_std);
  samp_f("// sensor_sal:      %8.4f    \r\n", sys_samp.sensor_sal);
  samp_f("// spare1:          %8.4f    \r\n", sys_samp.spare1);
  samp_f("// spare2:          %8.4f    \r\n", sys_samp.spare2);
  samp_f("// spare3:          %8.4f    \r\n", sys_samp.spare3);
  samp_f("// spare4:          %8.4f    \r\n", sys_samp.spare4);
  samp_u("// initNum:         %08x    \r\n", sys_samp.initNum);
  samp_u("// pump_seq_state:  %u    \r\n", sys_samp.pump_seq_state);
  samp_u("// pump1_cnt:       %u    \r\n", sys_samp.pump1_cnt);
  samp_u("// pump2_cnt:       %u    \r\n", sys_samp.pump2_cnt);
  samp_u("// start_pump_cntdown: %u    \r\n", sys_samp.start_pump_cntdown);
  prn_nl();
}

// Lists the settings record from RAM group by group, calling wait_consoleTx between groups because
// the listing is long. The order is written out here and does not come from kFields, so a new
// setting needs a line here as well as an editor row.
void print_sys_data_structure(void) {
  const systemData& d = sys_data;
  auto u = [](const char* f, uint32_t v) { uprintf(f, static_cast<unsigned>(v)); };
  auto f6 = [](const char* f, float v) { uprintf(f, static_cast<double>(v)); };
  prn_nl();
  u("// ------ sys_data EEPROM structure, size = %u ---- \r\n", kSysDataSize);
  text_line("firmware version", d.firmware_version);
  u("// sampling_period: %u\r\n", d.sampling_period);
  u("// chksum:          %u\r\n", d.chksum);
  u("// averaging_interval: %u\r\n", d.averaging_interval);
  u("// pump1_ontime: %u\r\n", d.pump1_ontime);
  f6("// low_batt_volt: %.2f\r\n", d.low_batt_volt);
  prn_nl();
  f6("// TCOffset: %.6f\r\n", d.TCOffset);
  f6("// k0ext: %.6f\r\n", d.k0ext);
  f6("// k0int: %.6f\r\n", d.k0int);
  f6("// k2ext: %.6f\r\n", d.k2ext);
  f6("// k2int: %.6f\r\n", d.k2int);
  // The thermistor coefficients are doubles already and need no cast; the l in "%.11lf" makes no
  // difference to printf-style formatting.
  uprintf("// quadTherm_c0: %.11lf\r\n", d.quadTherm_c0);
  uprintf("// quadTherm_c1: %.11lf\r\n", d.quadTherm_c1);
  uprintf("// quadTherm_c2: %.11lf\r\n", d.quadTherm_c2);
  uprintf("// quadTherm_c3: %.11lf\r\n", d.quadTherm_c3);
  uprintf("// shTherm_A: %.11lf\r\n", d.shTherm_A);
  uprintf("// shTherm_B: %.11lf\r\n", d.shTherm_B);
  uprintf("// shTherm_C: %.11lf\r\n", d.shTherm_C);
  f6("// default_sal: %.6f\r\n", d.default_sal);
  // This one value comes from the sampling state, not the settings record, just as its editor row
  // uses SS instead of SD.
  f6("// sensor_sal: %.6f\r\n", sys_samp.sensor_sal);
  sep();
  wait_consoleTx();
  for (const NamedU32& a : kAdcFields) uprintf("// %s: %u\r\n", a.name, static_cast<unsigned>(d.*a.member));
  sep();
  wait_consoleTx();
  u("// output: %u\r\n", d.output);
  u("// test_mode: %u\r\n", d.test_mode);
  u("// fast_mode: %u\r\n", d.fast_mode);
  u("// solenoid_on2hold_msec: %u msec\r\n", d.solenoid_on2hold_msec);
  u("// solenoid_hold_pwm: %u\r\n", d.solenoid_hold_pwm);
  u("// solenoid_holdtime: %u sec\r\n", d.solenoid_holdtime);
  u("// baud_rate: %u\r\n", d.baud_rate);
  sep();
  wait_consoleTx();
  print_write_config_data_fields(1, 0, 1);
  wait_consoleTx();
  sep();
  // Bounded by the name list, not by APPCFG_COUNT, so the entries that after_app_cfg resets do not
  // show up in the dump.
  for (size_t i = 0; i < sizeof kAppCfgNames / sizeof kAppCfgNames[0]; ++i) {
    uprintf("// app_cfg[%s]: %u\r\n", kAppCfgNames[i], static_cast<unsigned>(d.app_cfg[i]));
  }
  sep();
  wait_consoleTx();
  u("// GMT: %u\r\n", d.GMT);
  u("// sample_aligned: %u\r\n", d.sample_aligned);
  u("// deploy_time: %u\r\n", d.deploy_time);
  // Printed as a calendar time, whereas the editor shows and takes the same field as a plain
  // number of seconds.
  uprintf("// start_pump_time: ");
  print_time_t_Time(d.start_pump_time);
  prn_nl();
  f6("// pHOffset: %.6f\r\n", d.pHOffset);
  f6("// pHSlope:  %.6f\r\n", d.pHSlope);
  f6("// TCSlope: %.6f\r\n", d.TCSlope);
  f6("// sensor_ctd_TC:  %.6f\r\n", d.sensor_ctd_TC);
  f6("// sensor_optode_TC:  %.6f\r\n", d.sensor_optode_TC);
  for (unsigned i = 0; i < 4; ++i) uprintf("// spare[%u] : %.6f\r\n", i, static_cast<double>(d.spare[i]));
  wait_consoleTx();
  uprintf("// Cal filename: %.*s\r\n", TEXT_ARG(d.cal_filename));
  uprintf("// PT_Cal_date,%.*s\r\n", TEXT_ARG(d.PT_Cal_date));
  for (unsigned i = 0; i < 4; ++i) uprintf("// k2_C%u,%e\r\n", i, static_cast<double>(d.K2_Cal[i]));
  wait_consoleTx();
  for (unsigned i = 0; i < 7; ++i) uprintf("// fP_%u,%e\r\n", i, static_cast<double>(d.fP_Cal[i]));
  wait_consoleTx();
  uprintf("// k0_Cal_date,%.*s\r\n", TEXT_ARG(d.k0_Cal_date));
  uprintf("// k0_HCl,%e\r\n", static_cast<double>(d.k0_HCL));
  uprintf("// k0_SW,%e\r\n", static_cast<double>(d.k0_SW));
  uprintf("// k0std_SW,%e\r\n", static_cast<double>(d.k0std_SW));
  uprintf("// service_date,%.*s\r\n", TEXT_ARG(d.service_date));
  wait_consoleTx();
  text_line("fileName", d.fileName);
  text_line("user", d.user);
  text_line("board_SN", d.board_SN);
  text_line("brax_SN", d.brax_SN);
  text_line("sensor_SN", d.sensor_SN);
  text_line("isfet_SN", d.isfet_SN);
  text_line("ise_SN", d.ise_SN);
  text_line("package_name", d.package_name);
  text_line("optode_SN", d.optode_SN);
  text_line("ctd_SN", d.ctd_SN);
  text_line("pump1_SN", d.pump_SN);
  text_line("pump2_SN", d.pump2_SN);
  text_line("deploy_note", d.deploy_note);
  text_line("package_fab_note", d.package_fab_note);
  sep();
  wait_consoleTx();
}

// Prompts for any run of rows without regard to batches, so no heading is printed, no `after` step
// runs and nothing is stored. Rows outside the table are skipped: with 137 rows, first 135 and
// count 5 asks for rows 135 and 136 only.
void edit_sys_data_fields(int first, int count) {
  constexpr int kCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);
  for (int i = first; i < first + count && i < kCount; ++i) {
    if (i >= 0) edit_field(kFields[i]);
  }
}

// Ties the converter range in the header to this table: it must start at Vrsi_sps and end at
// offset_Ib, now rows 18 to 35. Moving those rows without changing the constants stops the build,
// where it would otherwise prompt for the wrong settings.
static_assert(kFields[kEditorAdcFirst].offset == offsetof(systemData, Vrsi_sps));
static_assert(kFields[kEditorAdcFirst + kEditorAdcCount - 1].offset == offsetof(systemData, offset_Ib));

void edit_sys_data_batch(int batch) {
  // Batches are numbered from 1, as in the section marks of kFields; any other number is ignored
  // without a message.
  if (batch < 1 || batch > kEditorBatches) return;
  const Batch& b = kBatches[batch - 1];
  uprintf("%s", b.heading);
  for (unsigned i = b.first; i < unsigned{b.first} + b.count; ++i) edit_field(kFields[i]);
  // Comes after all the prompts because the step works on the values just entered, as after_flags
  // does with debug_flag.
  if (b.after != nullptr) b.after();
}

// Leads the operator through all ten batches and stores the settings record once, at the end.
// Until then the edits exist in RAM only, though the running program already sees them.
void copy_edit_sys_data_structure(void) {
  uprintf("// ------ sys_data structure, size = %u ---- \r\n", static_cast<unsigned>(kSysDataSize));
  for (int batch = 1; batch <= kEditorBatches; ++batch) {
    do {
      // Each batch runs at least once and repeats only on an answer of 1. A re-visit starts from
      // the values just entered, not from those before the first pass.
      edit_sys_data_batch(batch);
    } while (yesOrNoMenuChoice("\r\n\r\nRe-visit? (Y/N) [N]? ", 0) == 1);
  }
  uprintf("\r\nEEPROM sys_data copy/edit is complete\r\n\r\n");
  // A failed store is reported but not retried, and the edited values stay in use in RAM.
  if (storeSysDataVariables() != 0) {
    prn_nls(2);
    uprintf("Error storing system data.\r\n");
  }
}

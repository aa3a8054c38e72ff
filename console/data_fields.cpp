// The data-field menu and the use-case presets.
#include <cstdint>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "console/menus.h"
#include "sampling/data_header.h"
#include "sampling/menu_engine.h"

namespace {

// Runs a console menu that edits the data switches in sys_data, and applies fixed sets of them.
// config_data_fields draws the menu, passes each key to run_key and repeats until a key is not
// accepted, then stores the settings once. Letters are looked up in kLetters and written by
// set_all, while digits 0 to 6 lead to apply_preset, which copies one column of kGroups and one
// row of kApp into the same record. A Preset value indexes kGroups columns, kApp and kConfirm, so
// the enum and these tables must change together.
constexpr uint8_t kEnd = 0xFF;
// Shares the value of kEnd without a clash, because kEnd stands only in field lists and kKeep only
// among values. So 255 can be neither a switch number nor a preset value.
constexpr uint8_t kKeep = 0xFF;
constexpr uint32_t kSysCtlDelayPerMs = 16667;

// ---- Menu letters ---------------------------------------------------------------------------
// Upper case sets the `on` switches to 1, lower case the `off` switches to 0; an empty list
// changes nothing (the menu is drawn again).
struct LetterRow {
  char letter;
  // At most five switches fit along with kEnd, as in the upper-case list of M.
  uint8_t on[6];
  uint8_t off[6];
};

// B and W are absent because run_key handles them before the lookup. A row with two empty lists,
// such as S, still matters: it makes the key a known one that redraws the menu, where a letter
// without a row would end it. Some lists carry related switches along: h also clears both
// calculated pH fields, and M also turns on the thermistor, temperature and CFG_VRSE fields.
constexpr LetterRow kLetters[] = {
    {'A', {CFG_SAMPLE_NUM, kEnd}, {CFG_SAMPLE_NUM, kEnd}},
    {'C', {kEnd}, {CFG_VIN_BAT_VOLT, kEnd}},
    {'D', {CFG_BIAS_BAT_POS, kEnd}, {CFG_BIAS_BAT_POS, kEnd}},
    {'E', {kEnd}, {CFG_BIAS_BAT_NEG, kEnd}},
    {'F', {CFG_BRD_TEMP, kEnd}, {CFG_BRD_TEMP, kEnd}},
    {'G', {CFG_BRD_HUMIDITY, kEnd}, {CFG_BRD_HUMIDITY, kEnd}},
    {'H', {CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD, kEnd},
     {CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD, CFG_CALC_PH_VRSI, CFG_CALC_PH_VRSE, kEnd}},
    {'I', {CFG_CALC_TEMP, kEnd}, {CFG_CALC_TEMP, CFG_CALC_PH_VRSI, CFG_CALC_PH_VRSE, kEnd}},
    {'J', {kEnd}, {CFG_VRSI, CFG_VRSI_STD, kEnd}},
    {'K', {kEnd}, {CFG_CALC_PH_VRSI, kEnd}},
    {'L', {CFG_VRSE, CFG_VRSE_STD, kEnd}, {CFG_VRSE, CFG_VRSE_STD, kEnd}},
    {'M', {CFG_CALC_PH_VRSE, CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD, CFG_CALC_TEMP, CFG_VRSE, kEnd},
     {CFG_CALC_PH_VRSE, kEnd}},
    {'N', {kEnd}, {CFG_VRSI_BIASED, CFG_VRSI_BIASED_STD, kEnd}},
    {'O', {kEnd}, {CFG_VRSI_BIASED_STD, kEnd}},
    {'P', {kEnd}, {CFG_VRSE_BIASED, CFG_VRSE_BIASED_STD, kEnd}},
    {'Q', {kEnd}, {CFG_VRSE_BIASED_STD, kEnd}},
    {'R', {CFG_V_COUNTER_ELECT, CFG_V_COUNTER_ELECT_STD, kEnd}, {CFG_V_COUNTER_ELECT, CFG_V_COUNTER_ELECT_STD, kEnd}},
    {'S', {kEnd}, {kEnd}},
    {'T', {CFG_I_COUNTER, kEnd}, {CFG_I_COUNTER, kEnd}},
    {'U', {CFG_I_SUBSTRATE, kEnd}, {CFG_I_SUBSTRATE, kEnd}},
    {'V', {kEnd}, {CFG_UART3_INST, kEnd}},   // off: no auxiliary-port instrument (0)
    {'X', {kEnd}, {kEnd}},
    {'Y', {kEnd}, {kEnd}},
    {'Z', {kEnd}, {kEnd}},
};

void set_all(const uint8_t* list, uint8_t value) {
  for (int i = 0; i < 6 && list[i] != kEnd; ++i) sys_data.data_cfg[list[i]] = value;
}

// ---- Presets -----------------------------------------------------------------------------------

enum Preset : uint8_t { kNone, kAll, kGlider, kDoln, kQuiba, kM2mQuiba, kPexorin, kWirewalker, kPresets };

struct PresetGroup {
  // A full list of four needs no kEnd, since the loop in apply_preset is bounded by the array; a
  // shorter one must have it.
  uint8_t fields[4];
  uint8_t value[kPresets];   // kKeep leaves the fields
};

constexpr uint8_t K = kKeep;

// Columns follow the Preset order. For kDoln, column 3, the CFG_VRSI group is left alone and the
// CFG_VRSE group becomes 0. The kNone column is zero except for CFG_UART4_INST, which gets 5 in
// every preset, so clearing does not write 0 there.
constexpr PresetGroup kGroups[] = {
    {{CFG_SAMPLE_NUM, kEnd}, {0, 1, 1, 1, 1, 1, 1, 0}},
    {{CFG_TIMESTAMP, kEnd}, {0, 1, 1, 1, 1, 0, 1, 2}},
    {{CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD, CFG_CALC_TEMP, kEnd}, {0, 1, 0, 1, 1, 1, 1, 0}},
    {{CFG_VRSI, CFG_VRSI_STD, CFG_CALC_PH_VRSI, kEnd}, {0, K, 0, K, K, K, 0, 0}},
    {{CFG_VRSE, CFG_VRSE_STD, kEnd}, {0, 1, 1, 0, 1, 0, 1, 1}},
    {{CFG_CALC_PH_VRSE, kEnd}, {0, 1, 0, 0, 1, 0, 0, 0}},
    {{CFG_VRSI_BIASED, CFG_VRSI_BIASED_STD, CFG_VRSE_BIASED, CFG_VRSE_BIASED_STD}, {0, K, 0, 0, 0, K, 0, 0}},
    {{CFG_V_COUNTER_ELECT, CFG_V_COUNTER_ELECT_STD, CFG_I_COUNTER, CFG_I_SUBSTRATE}, {0, 1, 1, 1, 1, 1, 1, 1}},
    {{CFG_VIN_BAT_VOLT, CFG_BIAS_BAT_NEG, kEnd}, {0, K, K, K, K, K, 0, 0}},
    {{CFG_BIAS_BAT_POS, kEnd}, {0, 1, 1, 1, 1, 1, 1, 0}},
    {{CFG_BRD_TEMP, kEnd}, {0, 1, 0, 1, 1, 1, 1, 0}},
    {{CFG_BRD_HUMIDITY, kEnd}, {0, 1, 0, 1, 1, 1, 1, 1}},
    {{CFG_UART3_INST, kEnd}, {0, K, 0, 0, K, 0, 0, 0}},
    {{CFG_UART4_INST, kEnd}, {5, 5, 5, 5, 5, 5, 5, 5}},
};

struct PresetApp {
  uint8_t microsd, echo, exec;
  bool adc_defaults;
};

// microsd and echo may be K, but exec is written for every preset, so clearing the fields also
// selects EXEC_DEPLOY.
constexpr PresetApp kApp[kPresets] = {
    {K, K, EXEC_DEPLOY, false},  // none
    {1, K, EXEC_DEPLOY, false},  // all
    {K, K, EXEC_DEPLOY, true},   // glider
    {1, K, EXEC_DEPLOY, true},   // Doln
    {1, 1, EXEC_DEPLOY, true},   // Quiba
    {0, 0, EXEC_DEPLOY, true},   // m2m Quiba
    {0, K, EXEC_DEPLOY, true},   // Pexorin
    {0, K, EXEC_FASTSAMP, false},  // wirewalker
};

// Confirmation lines (verbose), in the order of the settings they confirm.
constexpr const char* kSdOn = "MicroSD card enabled\r\n";
constexpr const char* kDeploySleep = "Deploy mode sampling enabled, sleep between samples\r\n";
constexpr const char* kDeploySleep2 = "Deploy mode sampling mode enabled, sleep between samples\r\n";
constexpr const char* kAdcDefaults = "Default ADS1248 sps and trial settings\r\n";

// Five slots hold the longest list, four lines, and its closing nullptr. The wirewalker row is
// empty because apply_preset prints that preset's lines itself and returns before it reads this
// table.
constexpr const char* kConfirm[kPresets][5] = {
    {nullptr},
    {kSdOn, kDeploySleep, nullptr},
    {kAdcDefaults, kDeploySleep, nullptr},
    {kAdcDefaults, kSdOn, kDeploySleep, nullptr},
    {"MicroSD data logging is enabled\r\n", "Console echo of deployment commands is enabled\r\n", kAdcDefaults,
     kDeploySleep2, nullptr},
    {"MicroSD data logging is Disabled\r\n", "Console echo of deployment commands is disabled\r\n", kAdcDefaults,
     kDeploySleep2, nullptr},
    {kAdcDefaults, "Data logging is Disabled\r\n", kDeploySleep2, nullptr},
    {nullptr},
};

struct WirewalkerAdc {
  const char* line;
  uint32_t systemData::*member;
  uint32_t value;
};

constexpr WirewalkerAdc kWirewalkerAdc[] = {
    {"   Vrse_sps = %u\r\n", &systemData::Vrse_sps, 20},    {"   Vrse_trials = %u\r\n", &systemData::Vrse_trials, 5},
    {"   Vk_sps = %u\r\n", &systemData::Vk_sps, 320},       {"   Vk_trials = %u\r\n", &systemData::Vk_trials, 3},
    {"   Ik_sps = %u\r\n", &systemData::Ik_sps, 160},       {"   Ik_trials = %u\r\n", &systemData::Ik_trials, 1},
    {"   Ib_sps = %u\r\n", &systemData::Ib_sps, 160},       {"   Ib_trials = %u\r\n", &systemData::Ib_trials, 1},
};
constexpr uint32_t kWirewalkerPeriodS = 2;

void apply_preset(Preset p, int verbose) {
  for (const PresetGroup& g : kGroups) {
    // Skipping the whole group here keeps 255 from being stored as a switch value.
    if (g.value[p] == kKeep) continue;
    // A short list ends at kEnd; the entries after it are zero, which names a switch too.
    for (uint8_t f : g.fields) {
      if (f == kEnd) break;
      sys_data.data_cfg[f] = g.value[p];
    }
  }
  const PresetApp& a = kApp[p];
  if (a.microsd != kKeep) sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = a.microsd;
  if (a.echo != kKeep) sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = a.echo;
  sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = a.exec;
  if (a.adc_defaults) ads1248_sampling_defaults();
  if (p == kWirewalker) {
    if (verbose) uprintf("Changes from default ADS1248 sps and trials:\r\n");
    for (const WirewalkerAdc& w : kWirewalkerAdc) {
      // Written through a pointer to member whether or not verbose is set; only the printing
      // depends on it.
      sys_data.*w.member = w.value;
      if (verbose) uprintf(w.line, static_cast<unsigned>(w.value));
    }
    sys_data.sampling_period = kWirewalkerPeriodS;
    if (verbose) {
      prn_nl();
      uprintf("Sampling period = %u\r\n", static_cast<unsigned>(sys_data.sampling_period));
      uprintf("MicroSD data logging is Disabled\r\n");
      uprintf("Timestamp in Epoch millisec format\r\n");
      uprintf("Continuous sampling mode (databarf) enabled\r\n");
    }
    return;
  }
  if (!verbose) return;
  for (const char* line : kConfirm[p]) {
    if (line == nullptr) break;
    uprintf("%s", line);
  }
}

void draw() {
  uprintf("\r\n\r\n\r\nChange Data Field - lower case turns data field off (=0), upper case turns field on (=1)"
          "\r\n\r\n\r\n");
  print_write_config_data_fields(1, 0, 0);
  wait_consoleTx();
  uprintf("\r\n0 -- Zero (Clear) all config fields");
  uprintf("\r\n1 -- Set all config fields");
  SysCtlDelay(200 * kSysCtlDelayPerMs);
  prn_nl();
  uprintf("\r\n9 -- Exit to Main Menu");
  uprintf("\r\nEnter Selection [9]: ");
}

const LetterRow* letter_row(unsigned char key) {
  // Folds ASCII lower case only, for example h (104) to H (72); other keys pass unchanged and find
  // no row.
  const unsigned char upper = (key >= 'a' && key <= 'z') ? static_cast<unsigned char>(key - 32) : key;
  for (const LetterRow& r : kLetters) {
    if (static_cast<unsigned char>(r.letter) == upper) return &r;
  }
  return nullptr;
}

// One key; false when the key leaves the menu.
bool run_key(unsigned char key) {
  if (key >= '0' && key <= '6') {
    if (key == '0') {
      config_data_fields_none();
    } else {
      // The digit is the Preset value, so key 3 gives kDoln. Reordering the enum would change what
      // the keys do.
      apply_preset(static_cast<Preset>(key - '0'), 1);
    }
    return true;
  }
  if (key == '7') {
    uprintf("\r\nDoln config and fast sample for wire walker\r\n");
    return true;
  }
  if (key == '8') return true;
  if (key == 'B') {
    // Stored before the question is asked, so this 1 cannot overwrite a choice made there.
    sys_data.data_cfg[CFG_TIMESTAMP] = 1;
    user_select_timestamp();
    return true;
  }
  if (key == 'b') {
    sys_data.data_cfg[CFG_TIMESTAMP] = 0;
    return true;
  }
  if (key == 'W' || key == 'w') {
    sys_data.data_cfg[CFG_UART4_INST] = kInstCtdNone;
    return true;
  }
  const LetterRow* row = letter_row(key);
  // A key without a row ends the menu. That covers 9 and also a carriage return, which matches the
  // default shown in the prompt.
  if (row == nullptr) return false;
  if (key >= 'A' && key <= 'Z') {
    set_all(row->on, 1);
  } else {
    set_all(row->off, 0);
  }
  return true;
}

}  // namespace

void config_data_fields(void) {
  for (;;) {
    draw();
    if (!run_key(menu_wait_key(kMenuIdleConfigS))) break;
  }
  // Reached on every way out of the loop, even when no field was changed. The flag is set before
  // the store so that it belongs to the settings being stored.
  sys_data.fast_mode = 1;
  store_settings("System data stored. (910) -- Press enter to bring up main menu\r\n");
}

// None of these wrappers calls store_settings, so a caller that wants the preset to last must
// store it afterwards.
void config_data_fields_none(void) { apply_preset(kNone, 0); }
void config_data_fields_all(int verbose) { apply_preset(kAll, verbose); }
void config_data_fields_glider(int verbose) { apply_preset(kGlider, verbose); }
void config_data_fields_doln(int verbose) { apply_preset(kDoln, verbose); }
void config_data_fields_quiba(int verbose) { apply_preset(kQuiba, verbose); }
void config_data_fields_m2m_quiba(int verbose) { apply_preset(kM2mQuiba, verbose); }
void config_data_fields_pexorin(int verbose) { apply_preset(kPexorin, verbose); }
void config_data_fields_wirewalker(int verbose) { apply_preset(kWirewalker, verbose); }

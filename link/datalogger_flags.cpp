// Datalogger flag commands (set, get and test forms of the column switches) and the
// configuration presets of "config".
#include <cstring>

#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "console/menus.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

constexpr uint8_t kNone = 0xFF;

// A flag word: the switches its set form turns on, the one its off form and getter address,
// and its test measurement.
struct FlagWord {
  uint8_t on[2];
  uint8_t flag;
  void (*test)(void);
};

void test_vtherm_1() { test_vtherm(1, 0, 0, 0, 500); }
void test_vtherm_std_1() { test_vtherm(1, 1, 5, 0, 500); }
void test_tempc_1() { test_tempc(1, 0, 0, 0, 500); }
void test_vrsi_1() { test_vrsi(1, 0, 0, 0, 500); }
void test_vrsi_std_1() { test_vrsi(1, 1, 5, 0, 500); }
void test_vrse_1() { test_vrse(1, 0, 0, 0, 500); }
void test_vrse_std_1() { test_vrse(1, 1, 5, 0, 500); }
void test_vk_1() { test_vk(1, 0, 0, 0, 500); }
void test_vk_std_1() { test_vk(1, 1, 5, 0, 500); }
void test_ik_1() { test_ik(1, 0, 0, 0, 500); }
void test_ib_1() { test_ib(1, 0, 0, 0, 500); }
void test_biaspos_1() { test_bias_bat(1, 0, 1, 0); }
void test_biasneg_1() { test_bias_bat(1, 1, 0, 0); }
// A float that asks for the live battery line is not a person: the line ends with command
// mode's own idle time, and the float's next command is left for the receiver.
void test_vbat_float() { display_battery_boardSensors_for(kCommandModeIdleS, LiveKey::LeaveByte); }

enum Word : uint8_t {
  kVtherm, kVthermStd, kTempc, kVrsi, kVrsiStd, kVrse, kVrseStd, kVk, kVkStd, kIk, kIb, kVbat,
  kBiaspos, kBiasneg, kWords
};

constexpr FlagWord kWordsTable[kWords] = {
    {{CFG_V_THERMISTOR, kNone}, CFG_V_THERMISTOR, test_vtherm_1},
    {{CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD}, CFG_V_THERMISTOR_STD, test_vtherm_std_1},
    {{CFG_V_THERMISTOR, CFG_CALC_TEMP}, CFG_CALC_TEMP, test_tempc_1},
    {{CFG_VRSI, kNone}, CFG_VRSI, test_vrsi_1},
    {{CFG_VRSI, CFG_VRSI_STD}, CFG_VRSI_STD, test_vrsi_std_1},
    {{CFG_VRSE, kNone}, CFG_VRSE, test_vrse_1},
    {{CFG_VRSE, CFG_VRSE_STD}, CFG_VRSE_STD, test_vrse_std_1},
    {{CFG_V_COUNTER_ELECT, kNone}, CFG_V_COUNTER_ELECT, test_vk_1},
    {{CFG_V_COUNTER_ELECT_STD, kNone}, CFG_V_COUNTER_ELECT_STD, test_vk_std_1},
    {{CFG_I_COUNTER, kNone}, CFG_I_COUNTER, test_ik_1},
    {{CFG_I_SUBSTRATE, kNone}, CFG_I_SUBSTRATE, test_ib_1},
    {{CFG_VIN_BAT_VOLT, kNone}, CFG_VIN_BAT_VOLT, test_vbat_float},
    {{CFG_BIAS_BAT_POS, kNone}, CFG_BIAS_BAT_POS, test_biaspos_1},
    {{CFG_BIAS_BAT_NEG, kNone}, CFG_BIAS_BAT_NEG, test_biasneg_1},
};

// The digit "1" or the byte 1 turns a flag on; any other character off.
void set_word(Word w, uint8_t value) {
  const FlagWord& f = kWordsTable[w];
  if (value == '1' || value == 1) {
    for (uint8_t i : f.on) {
      if (i != kNone) sys_data.data_cfg[i] = 1;
    }
  } else {
    sys_data.data_cfg[f.flag] = 0;
  }
  // A store that did not reach the EEPROM is answered, not taken as done.
  if (save() != 0) print_NAK();
}

void get_word(Word w) { uprintf("%u", static_cast<unsigned>(sys_data.data_cfg[kWordsTable[w].flag])); }

void test_word(Word w) { kWordsTable[w].test(); }

// The preset words of "config", compared over their first n characters.
struct PresetWord {
  const char* word;
  uint8_t n;
  char digit;   // a first character that also selects it, 0 for none
  void (*apply)(void);
};

void none_quiet() { config_data_fields_none(); }
void all_quiet() { config_data_fields_all(0); }
void glider_quiet() { config_data_fields_glider(0); }
void wirewalker_quiet() { config_data_fields_wirewalker(0); }
void doln_quiet() { config_data_fields_doln(0); }
void quiba_quiet() { config_data_fields_quiba(0); }
void m2m_quiba_quiet() { config_data_fields_m2m_quiba(0); }
void pexorin_quiet() { config_data_fields_pexorin(0); }
void not_available() { uprintf("not available\r\n"); }

constexpr PresetWord kPresetWords[] = {
    {"glider", 4, 0, glider_quiet},       {"wirewalker", 6, 0, wirewalker_quiet},
    {"doln", 4, 0, doln_quiet},           {"quiba", 5, 0, quiba_quiet},
    {"m2m quiba", 8, 0, m2m_quiba_quiet}, {"pexorin", 4, 0, pexorin_quiet},
    {"all", 3, '1', all_quiet},           {"none", 4, '0', none_quiet},
    {"test", 4, 0, not_available},
};

constexpr size_t kConfigArg = 7;   // after "config "

}  // namespace

#define FLAG_WORD(word, id)                                   \
  void cmd_set_##word(uint8_t value) { set_word(id, value); } \
  void cmd_get_##word(void) { get_word(id); }                  \
  void cmd_test_##word(void) { test_word(id); }

FLAG_WORD(vtherm, kVtherm)
FLAG_WORD(vtherm_std, kVthermStd)
FLAG_WORD(tempc, kTempc)
FLAG_WORD(vrsi, kVrsi)
FLAG_WORD(vrsi_std, kVrsiStd)
FLAG_WORD(vrse, kVrse)
FLAG_WORD(vrse_std, kVrseStd)
FLAG_WORD(vk, kVk)
FLAG_WORD(vk_std, kVkStd)
FLAG_WORD(ik, kIk)
FLAG_WORD(ib, kIb)
FLAG_WORD(vbat, kVbat)
FLAG_WORD(biaspos, kBiaspos)
FLAG_WORD(biasneg, kBiasneg)

#undef FLAG_WORD

void cmd_set_config(void) {
  const char* arg = reinterpret_cast<const char*>(rx0.buf) + kConfigArg;
  const size_t room = sizeof rx0.buf - kConfigArg;
  for (const PresetWord& p : kPresetWords) {
    if ((p.digit != 0 && arg[0] == p.digit) || strncmp(arg, p.word, p.n < room ? p.n : room) == 0) {
      p.apply();
      return;
    }
  }
  print_NAK();
}

void cmd_help_config(void) { not_available(); }

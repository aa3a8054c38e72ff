// The Help Menu: short pages for configuration, tests and deployment, reference voltages, the
// converter's sample times, and the hidden switches of the experimental level.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "console/menus.h"
#include "sampling/menu_engine.h"

namespace {

// The closing nullptr is no saying: kSayings leaves it out and sayings() picks below that count,
// so strlen() there never meets a null pointer. A new saying goes in before it.
constexpr const char* wisdom_arr[] = {
    "Trust the bath you calibrate in, not the sea you reach.",   // 55 characters
    "A sensor left to dry forgets its offsets.",                 // 41 characters
    nullptr,
};
constexpr size_t kSayings = sizeof wisdom_arr / sizeof wisdom_arr[0] - 1;
// strlen() is not a constant expression by the standard, so this recursion counts the characters
// for the static_assert below.
constexpr size_t text_length(const char* t) { return *t == 0 ? 0 : 1 + text_length(t + 1); }
static_assert(text_length(wisdom_arr[0]) == 55 && text_length(wisdom_arr[1]) == 41,
              "the sayings' display times (14 s and 12 s) follow their lengths");

// The level must be exactly 1 here, while the test menu accepts any value but 0 for its instrument
// tools. It is read anew at every call, so a switch by Q or q counts from the next key on.
bool level1() { return sys_data.app_cfg[APPCFG_MENU_LEVEL] == 1; }

// The texts go out as arguments of "%s", so a percent sign in one prints as it stands. Line ends
// are up to the texts; nothing is added between them.
void lines(std::initializer_list<const char*> texts) {
  for (const char* t : texts) uprintf("%s", t);
}

void config_page() {
  prn_nls(2);
  uprintf("--------- Configuration --------------");
  prn_nls(2);
  lines({"Configuration checklist: (use Main Menu 1--Configure)\r\n", "1 -- Set Clock\r\n", "2 -- Change File Name\r\n",
         "3 -- Set Deployment Parameters\r\n", "        - Sample aligned to hour? (Y/N) [Y]?\r\n",
         "        - Enter sample period [20] sec:   Polled Mode: configure with a period of 0 seconds\r\n",
         "        - Enter pump on time [0] sec:\r\n",
         "        - Enter low battery_voltage (10.5 V for Quiba with pump, 5.5 V for Doln) [5.5 V]:\r\n",
         "4 -- Enter pH Sensor Calibration Coefficients\r\n", "7 -- Config Data Fields\r\n",
         "        - Upper case letter to enable data field, Lower case letter to disable\r\n",
         "        - 4 -- Use Case: Quiba Default,  MicroSD logging is enabled, Console echo is enabled\r\n",
         "        - 5 -- Use Case: Quiba m2m,    MicroSD logging is disabled, Console echo is disabled\r\n"});
  prn_nls(2);
  lines({"Optional config settings\r\n",
         "A -- App Config Fields     For disabling MicroSD logging, or suppressing character echo for machine-to-machine\r\n",
         "E -- Edit/Copy EEPROM sys_data structure     Run this after firmware upgrade to insure settings are correctly copied\r\n"});
  prn_nls(2);
  wait_consoleTx();
}

void test_page() {
  prn_nls(2);
  uprintf("--------- Test Mode commands ---------");
  prn_nls(2);
  uprintf("Test menu: (use Main Menu ");
  uprintf("%u--Test)\r\n", 2u);
  prn_nl();
  uprintf("Run QA and setup after board manufacture to initialize EEPROM and configuration defaults - CLEARS EEPROM "
          "MetaData and config, restores defaults\r\n");
  prn_nl();
  uprintf("For 24bit ADC and Analog board bringup, use 8 -- Test 24bit ADC and MUX channels\r\n");
  prn_nl();
  uprintf("Use d -- Data Header to see the data fields configured for logging as well as sampling sequence timing, "
          "Use D for continuous sampling\r\n");
  prn_nl();
  uprintf("Test communications with periperhal instruments such as Aanderaa optode, conductivity, SBE37 MicroCat CTD\r\n");
  prn_nls(2);
  wait_consoleTx();
}

void deploy_page() {
  prn_nls(2);
  uprintf("------ Deployment Mode commands ------");
  prn_nls(2);
  lines({"any character to wake, then issue command:\r\n", "stop  -- stop sampling, exit deployment mode\r\n",
         "ts    -- take sample\r\n",
         "ss    -- start sample followed by 'sl' command to send last sample, times out after 8 sec\r\n",
         "gh    -- get data header\r\n", "gm    -- get metadata\r\n",
         "Ctrl-X, then <Enter> during sampling pump cycle to end pump cycle\r\n"});
  prn_nls(2);
  wait_consoleTx();
}

void voltage_page() {
  prn_nls(2);
  uprintf("------ pH and DuraFET Voltage Wisdom ------");
  prn_nls(2);
  // These texts carry their line break in front, so the prn_nls(2) after the list ends the last
  // one. In "\xb1 30" the blank also ends the hex escape; without it the digits 30 would be read
  // as part of the character code.
  lines({"\r\nVtherm:        ~1.1V at 20C",
         "\r\nVrsi:          Internal reference based pH in seawater: ~-0.9V. In original buffer solution: ~-1.1V",
         "\r\nVrsi_B:        Electrical bias on ISFET voltage so that 7pH is 0V with respect to internal reference",
         "\r\n                  Then it changes by approximately 60 mV / pH.",
         "\r\n                  So nominal seawater (pH~=8), VrsiBiased ~= 60mV \xb1 30 mV",
         "\r\nVrsi std:      Standard deviation should be < 50uV, typical is ~20uV",
         "\r\nVrse:          External reference based pH in seawater (DeepSea Durafet only) ",
         "\r\nVk:            Between -1.5 and -0.7, expected to move around",
         "\r\nIk:            15uV/nA + amplifier offset (~800uV).  Should be < ~20nA",
         "\r\nIb:            1mV/nA.   Should be < 10nA"});
  prn_nls(2);
  wait_consoleTx();
}

// Milliseconds of `trials` conversions at `sps`; a rate of 0 gives the largest value.
uint32_t sample_ms(uint32_t sps, uint32_t trials) {
  // A rate of 0 with 0 trials would make infinity times 0, a NaN that passes the range test below
  // and has no defined conversion to an integer.
  if (sps == 0) return UINT32_MAX;
  // Ten trials at 20 samples per second give 0.05 * 10000 = 500 ms. A fraction of a millisecond is
  // cut off, not rounded.
  const float t = (1.0f / static_cast<float>(sps)) * (1000.0f * static_cast<float>(trials));
  // 4294967296.0f is 2 to the 32nd, the first value uint32_t cannot hold. Converting it or
  // anything larger is undefined in C++, so such times become UINT32_MAX.
  return t >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(t);
}

// One printed row. The three numbers of the format are time, trials and rate in that order, though
// the members name the rate first. They are member pointers, so the page shows the settings as
// they are when the key is pressed.
struct SampleTimeRow {
  const char* format;
  uint32_t systemData::*sps;
  uint32_t systemData::*trials;
};

constexpr SampleTimeRow kSampleTimes[] = {
    {"VTherm=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vtherm_sps, &systemData::Vtherm_trials},
    {"  Vrsi=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vrsi_sps, &systemData::Vrsi_trials},
    {"  Vrse=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vrse_sps, &systemData::Vrse_trials},
    {"    Ik=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Ik_sps, &systemData::Ik_trials},
    {"    Vk=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vk_sps, &systemData::Vk_trials},
    {"    Ib=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Ib_sps, &systemData::Ib_trials},
    {"    Vb=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vb_sps, &systemData::Vb_trials},
    {" Vbias=%4u ms,   trials=%2u, sps=%u\r\n", &systemData::Vbias_sps, &systemData::Vbias_trials},
};

void sample_time_page() {
  prn_nls(2);
  uprintf("--------- ADC24 Sample Times ---------------");
  prn_nls(2);
  uprintf("User variables for trials and sps:\r\n");
  for (const SampleTimeRow& r : kSampleTimes) {
    const uint32_t sps = sys_data.*r.sps;
    const uint32_t trials = sys_data.*r.trials;
    uprintf(r.format, static_cast<unsigned>(sample_ms(sps, trials)), static_cast<unsigned>(trials),
            static_cast<unsigned>(sps));
  }
  prn_nls(2);
}

// Silent when the store succeeds. On failure the new value stays in sys_data, so memory and the
// stored copy can differ until a later store.
void store_quietly() {
  if (storeSysDataVariables() != 0) {
    prn_nls(2);
    uprintf("%s", kStoreErrorText);
  }
}

// The hidden rows stay in kHelpRows at every level, so the handler itself has to turn the key
// away: unless the level is 1, M changes nothing and prints nothing.
void microsd_on() {
  if (!level1()) return;
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
  uprintf("MicroSD card Enabled for Logging");
  prn_nls(2);
  store_quietly();
}

void microsd_off() {
  if (!level1()) return;
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
  uprintf("MicroSD card DISabled, no Logging");
  prn_nls(2);
  store_quietly();
}

// No level1() test here, since this is the way into that level. diag and the menu level must move
// together: the window check of the test menu prints its heading by diag but its rows by the menu
// level. Nothing is stored; only the copy in memory changes.
void level_on() {
  prn_nl();
  uprintf("Experimental menus enabled, sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1");
  prn_nl();
  sys_data.diag = 1;
  sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1;
}

void level_off() {
  prn_nl();
  uprintf("Experimental menus disabled");
  prn_nl();
  sys_data.diag = 0;
  sys_data.app_cfg[APPCFG_MENU_LEVEL] = 0;
}

// sys_data.debug_flag and the global dbg_flag are a pair; this handler and debug_off() set both,
// so that they agree.
void debug_on() {
  if (!level1()) return;
  prn_nl();
  uprintf("Debug Printf statements are enabled");
  prn_nl();
  sys_data.debug_flag = 1;
  dbg_flag = 1;
}

void debug_off() {
  if (!level1()) return;
  prn_nl();
  uprintf("Debug Printf statements are disabled");
  prn_nl();
  sys_data.debug_flag = 0;
  dbg_flag = 0;
}

void sayings() {
  prn_nls(2);
  srand(HibernateRTCGet());
  for (;;) {
    const char* s = wisdom_arr[static_cast<size_t>(rand()) % kSayings];
    uprintf("  %s\r\n", s);
    // The time on screen grows with the text: 55 characters give (55 / 15 + 4) * 2 = (3 + 4) * 2 =
    // 14 seconds, 41 give (2 + 4) * 2 = 12. The division drops its remainder before the doubling.
    const int c = getchar_timed(static_cast<int>((strlen(s) / 15 + 4) * 2));
    char blank[215];   // 213 blanks and a CR
    memset(blank, ' ', 213);
    blank[213] = '\r';
    blank[214] = 0;
    uprintf("%s", blank);
    wait_consoleTx();
    // A negative result and the letter n both bring the next saying; any other key ends the show.
    if (c >= 0 && c != 'n') return;
  }
}

void redraw() {}

void bug_picture() {
  prn_nls(3);
  lines({"      \\   /        NA NA\r\n", "    .-'---'-.      NANA\r\n", "   /  o   o  \\     NA !!!\r\n",
         "  |    ___    |\r\n", "   \\  \\___/  /    You Cant Get Me...\r\n", "    '-.___.-'\r\n",
         "    //  |  \\\\     Bug Hunt!!!\r\n"});
  prn_nl();
  prn_nls(2);
}

// Exact is needed wherever the two cases of a letter do different things, as with M and m or H and
// h; Any takes both.
constexpr MenuRow kHelpRows[] = {
    {'C', KeyCase::Any, config_page},   {'T', KeyCase::Any, test_page},   {'D', KeyCase::Any, deploy_page},
    {'P', KeyCase::Any, voltage_page},  {'S', KeyCase::Any, sample_time_page},
    {'M', KeyCase::Exact, microsd_on},  {'m', KeyCase::Exact, microsd_off},
    {'Q', KeyCase::Exact, level_on},    {'q', KeyCase::Exact, level_off},
    {'Z', KeyCase::Exact, debug_on},    {'z', KeyCase::Exact, debug_off},
    {'H', KeyCase::Exact, sayings},     {'h', KeyCase::Exact, redraw},
    {'b', KeyCase::Exact, bug_picture},
};
constexpr Menu kHelpMenu = make_menu(print_help_menu, kMenuIdleTestS, kHelpRows);

}  // namespace

// Drawn through kHelpMenu. Q works at every level but is listed only at level 1. 9 has no row in
// kHelpRows, so leaving is the work of run_menu().
void print_help_menu(void) {
  prn_nls(3);
  lines({"Help Menu\r\n", "C -- Configuration help\r\n", "T -- Test help\r\n", "D -- Deployment help\r\n",
         "P -- pH and DuraFET Voltage Wisdom\r\n", "S -- Sampling info\r\n"});
  if (level1()) {
    prn_nl();
    lines({"M/m -MicroSD Logging Enable / disable\r\n", "Q/q -Advanced menus Enable / disable\r\n",
           "Z/z -dbg_printf statements Enable / disable\r\n"});
  }
  prn_nl();
  uprintf("9 -- Exit to Main Menu\r\n");
  uprintf("\r\nEnter Selection [9]: ");
}

void help_menu(void) {
  prn_nls(2);
  uprintf("Version -- %s, %s \r\n ", kFirmwareVersion, "Nonvol mem: i2c Ferroelectric RAM");
  run_menu(kHelpMenu);
}

// Operator console menus on the simulated board: a transcript per menu (keys and answers in,
// literal texts and settings out), the field editors, the calibration-file parser, the menu
// nesting bound and DEL as backspace.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ads1248_model.h"
#include "sim_fixture.h"
#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/upcalls.h"
#include "board/console_io/field_edit.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/record_tools.h"
#include "board/records/system.h"
#include "console/menus.h"
#include "link/apf.h"
#include "sampling/ph.h"
#include "sampling/sampling.h"

namespace {

// What to type once a text has been printed, after a delay in seconds.
struct Reply {
  // The simulated console watches the output for the needle and then sends the bytes. Where one
  // needle is listed several times, the answers are meant for its successive appearances, so their
  // order in the list is the order of the dialogue.
  std::string needle, bytes;
  double delay = 0.01;
};
using Replies = std::vector<Reply>;

// One menu session: the before hook prepares settings on the started board, the menu runs against
// the scripted replies, and the check hook looks at settings and output after the boot has ended.
// Both hooks default to doing nothing, so a row gives them when it needs them.
struct Transcript {
  const char* name;
  void (*menu)(void);
  Replies replies;
  std::vector<std::string> expect;   // texts printed, in order
  std::function<void()> before = [] {};
  std::function<void(const std::string&)> check = [](const std::string&) {};
  std::string typed = {};   // bytes on the line from the start
};

// Starts the board, runs one menu function on it and keeps the position where the menu's own
// output begins. Tests that need a different start sequence call run_boot directly instead.
class ConsoleMenus : public simtest::SimFixture {
 protected:
  // A started board with factory settings, then the menu with its answers.
  sim::BootEnd run_menu_fn(void (*menu)(void), const Replies& replies, const std::function<void()>& before) {
    // The answers are registered before the boot, because nothing can be added while the menu
    // waits at its prompts inside the run.
    for (const Reply& r : replies) console.reply_on(r.needle, r.bytes, r.delay);
    return run_boot([&] {
      i2c0_initFlg = 0;
      init();
      dev_init_apf_vars();
      wake_handler();
      // Factory defaults go in after the start sequence, so settings loaded by init() are
      // overwritten and the transcripts begin alike. The transcript's own preparation must come
      // later still, or the defaults would wipe it out.
      init_sys_data_default();
      sys_samp.state = IDLE;
      before();
      // Pending start-up text is sent first; the mark is then taken at the end of it, which keeps
      // boot messages out of the expected texts.
      wait_consoleTx();
      mark_ = output().size();
      menu();
      // Lets the last text leave the transmitter before the boot ends, as many transcripts expect
      // the menu's closing line.
      wait_consoleTx();
      delay_msec(5);
    });
  }
  std::string menu_output() const { return output().substr(mark_); }
  // Offset into the console output, set anew by each menu run; before one it is 0 and
  // menu_output() gives the whole output.
  size_t mark_ = 0;
};

// Each text is searched from the end of the previous match, so a text listed twice must be printed
// twice, and unlisted output in between is allowed. The assertion leaves just this helper; the
// caller goes on with its own checks.
void expect_in_order(const std::string& out, const std::vector<std::string>& texts, const char* name) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t f = out.find(t, at);
    ASSERT_NE(f, std::string::npos) << name << ": missing \"" << t << "\" after position " << at << "\n" << out;
    at = f + t.size();
  }
}

// Built once on first use. The rows run in list order on one fixture, so a row that changes
// simulator state, such as the failing EEPROM, has to undo it in its check.
const std::vector<Transcript>& transcripts() {
  static const std::vector<Transcript> cases = {
      // ---- Configuration Menu ----
      {"ConfigEnterStores", configuration_menu, {{"Enter Selection [9]: ", "\r"}},
       {"Configuration Menu:\r\n1 -- Set Clock\r\n", "Y -- Advanced Setup Menu\r\n\r\n9 -- Exit to Main Menu\r\n",
        "System data stored.  -- Press enter to bring up main menu\r\n"}},
      {"ConfigPeriodAligned", configuration_menu,
       {{"Enter Selection [9]: ", "3\r"}, {"[N]? ", "y\r"}, {"sec: ", "7\r"}, {"sec: ", "900\r"},
        {"Enter Selection [1]: ", "2\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"Sample period must evenly divide hour (e.g. 5, 10, 15, 20, 30 minutes)", "Sample period now 900 sec.", "Output mode now: VERBOSE",
        "Estimated sample time = 2.30 sec, sample period = 900 sec\r\n"},
       [] {},
       [](const std::string&) {
         // The period is entered as aligned, so 7 is refused because 3600 / 7 is not whole, and
         // the prompt comes back; 900 divides the hour into four and is kept.
         EXPECT_EQ(sys_data.sampling_period, 900u);
         EXPECT_EQ(sys_data.sample_aligned, 1);
         EXPECT_EQ(sys_data.output, VERBOSE);
       }},
      {"ConfigPolledEstimate", configuration_menu,
       {{"Enter Selection [9]: ", "3\r"}, {"[N]? ", "\r"}, {"sec: ", "0\r"}, {"Enter Selection [1]: ", "\r"},
        {"Enter Selection [9]: ", "9\r"}},
       {"Sample period is zero - polled mode",
        "Estimated sample time = 2.30 sec in polled mode (sample period is 0)\r\n"}},
      {"ConfigFileNameIsPlain83", configuration_menu,
       {{"Enter Selection [9]: ", "2\r"}, {"[DATA.TXT]: ", "../x.txt\r"}, {"]: ", "ab\r"},
        {"Enter Selection [9]: ", "2\r"}, {"[DATA.TXT]: ", "DEP01.TXT\r"}, {"]: ", "\r"},
        {"Enter Selection [9]: ", "9\r"}},
       {"Not a plain 8.3 file name", "User initials now: ab", "File name now: DEP01.TXT\r\n"},
       [] { set_text(sys_data.fileName, "DATA.TXT"); },
       [](const std::string&) { EXPECT_STREQ(sys_data.fileName, "DEP01.TXT"); }},
      {"ConfigStoreFailureIsReported", configuration_menu, {{"Enter Selection [9]: ", "9\r"}},
       {"\r\n\r\nError storing system data.\r\n"}, [] { sim::set_eeprom_fails(true); },
       [](const std::string& out) {
         // Undone first, as later rows store their settings and would fail with the EEPROM still
         // refusing writes.
         sim::set_eeprom_fails(false);
         EXPECT_EQ(out.find("System data stored."), std::string::npos);
       }},
      {"BaudVerify", change_baud_rate, {{"Enter Selection [9]: ", "V\r"}},
       {"1 -- 115200\r\n", "6 -- 4800\r\n9 -- Exit to Main Menu\r\nEnter Selection [9]: ",
        "\r\nBaud rate verify 115200\r\n"}},
      {"Metadata", enter_metadata,
       {{"8.3 format) [", "\r"}, {"initials [", "JB\r"}, {"QAL3 Serial # [", "QAL-17\r"}, {"Brax Serial # [", "\r"},
        {"notes [", "\r"}, {"Package name [", "\r"}, {"Durafet Serial # [", "SN123456789012\r"},
        {"ISFET Serial # [", "\r"}, {"ISE Serial # [", "\r"}, {"Optode Serial # [", "\r"}},
       {"\r\nUser initials now: JB\r\n", "\r\nBoard Serial #: QAL-17\r\n", "\r\nSensor Serial #: SN12345\r\n"},
       [] {},
       [](const std::string&) {
         // Fourteen characters were typed and the first seven are kept; the board serial entered
         // earlier must come through whole.
         EXPECT_STREQ(sys_data.sensor_SN, "SN12345");
         EXPECT_STREQ(sys_data.board_SN, "QAL-17");
       }},
      // ---- Advanced Setup Menu ----
      {"AdvancedSAtLevel0Redraws", advanced_setup_menu, {{"Enter Selection [9]: ", "S\r"}, {"Enter Selection [9]: ", "\r"}},
       {"A -- App Config Fields\r\n", "Enter Selection [9]: ", "A -- App Config Fields\r\n",
        "\r\n\r\nSystem data stored.  \r\n"},
       [] {},
       [](const std::string& out) { EXPECT_EQ(out.find("sizeof sys_data"), std::string::npos); }},
      {"AdvancedDebugFlag", advanced_setup_menu,
       {{"Enter Selection [9]: ", "V\r"}, {"Enter Selection [9]: ", "v\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"\r\nsys_data.debug_flag is OFF\r\n"}, [] {},
       [](const std::string&) { EXPECT_EQ(sys_data.debug_flag, 0u); }},
      {"AdvancedFramTestAsksFirst", advanced_setup_menu,
       {{"Enter Selection [9]: ", "F\r"}, {"proceed? [N]? ", "\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"The FRAM test overwrites FRAM 0x0000-0x01FF"}, [] {},
       [](const std::string& out) { EXPECT_EQ(out.find("fram test:"), std::string::npos); }},
      {"AdvancedDefaults", advanced_setup_menu,
       {{"Enter Selection [9]: ", "D\r"}, {"proceed? [N]? ", "y\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"Defaults assigned and stored in EEPROM for sys_data and FRAM for sys_samp structures",
        "// ------ sys_data EEPROM structure, size = 1352 ---- \r\n", "// fileName: ",
        "// ------ sys_samp FRAM volatile data structure, size = 60 ---- \r\n", "// initNum:         55aa55aa    \r\n",
        // The float record's defaults, then both status reports, whole.
        "H, Datalogger Serial Num , SN:", "H, Last System     Error , -116\r\n", "H, ORVO  Error   Counter , 0\r\n",
        "H, Bromide Term in Model , will be FIXED (to external CTD value)\r\n", "H, Datalogger Serial Num , SN:",
        "H, DURA  Error   Counter , 0\r\n", "H, Samps per AtoD  Recal , 250\r\n\r\n\r\n\r\n"},
       [] { sys_data.sampling_period = 77; },
       [](const std::string& out) {
         // The row planted 77 beforehand, so a different value shows that the defaults were put in
         // place.
         EXPECT_NE(sys_data.sampling_period, 77u);
         EXPECT_EQ(out.find("NAK"), std::string::npos) << out;   // no link reply in a menu
       }},
      {"AppConfigExecModeBounds", edit_appcfg_fields,
       {{"logging? (Y/N) [", "\r"}, {"deployment commands? (Y/N) [", "\r"}, {"SWITCHERONI] [0]: ", "5\r"},
        {"SWITCHERONI] [0]: ", "2\r"}, {"Float Mode? (Y/N) [N]? ", "y\r"}, {"newline mode? (Y/N) [Y]? ", "n\r"}},
       {"\r\nEntry out of bounds, 5   Try again\r\n", "Argo Profiling Float Mode Enabled", "Argo Profiling Float Mode Enabled"},
       [] {},
       [](const std::string&) {
         // 5 is refused and asked again, 2 is taken. The answers contain no sampling period, so
         // the 2 s expected next is not something the operator typed.
         EXPECT_EQ(sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI], EXEC_FASTSAMP);
         EXPECT_EQ(sys_data.sampling_period, 2u);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_FLOAT_MODE], 1);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_NEWLINE_MODE], 0);
         sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
       }},
      // ---- Data-field menu ----
      {"DataFieldsLetters", config_data_fields,
       {{"Enter Selection [9]: ", "h\r"}, {"Enter Selection [9]: ", "J\r"}, {"Enter Selection [9]: ", "w\r"},
        {"Enter Selection [9]: ", "7\r"}, {"Enter Selection [9]: ", "\r"}},
       {"Change Data Field - lower case", "\r\nDoln config and fast sample for wire walker\r\n",
        "\r\n\r\nSystem data stored. (910) -- Press enter to bring up main menu\r\n"},
       [] {
         // Both are given values the finished dialogue must not leave behind; without them the
         // matching checks below could pass on the defaults alone.
         sys_data.data_cfg[CFG_CALC_PH_VRSI] = 1;
         sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
       },
       [](const std::string&) {
         // These look at the state after the whole key sequence, so they cover the combined effect
         // of the letters and the preset. The thermistor column and its deviation column must both
         // end up cleared.
         EXPECT_EQ(sys_data.data_cfg[CFG_V_THERMISTOR], 0);
         EXPECT_EQ(sys_data.data_cfg[CFG_V_THERMISTOR_STD], 0);
         EXPECT_EQ(sys_data.data_cfg[CFG_CALC_PH_VRSI], 0);
         EXPECT_EQ(sys_data.data_cfg[CFG_CALC_TEMP], 1);
         EXPECT_EQ(sys_data.data_cfg[CFG_UART4_INST], kInstCtdNone);
         EXPECT_EQ(sys_data.fast_mode, 1u);
       }},
      {"DataFieldsPresetM2m", config_data_fields, {{"Enter Selection [9]: ", "5\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"MicroSD data logging is Disabled\r\nConsole echo of deployment commands is disabled\r\n"
        "Default ADS1248 sps and trial settings\r\nDeploy mode sampling mode enabled, sleep between samples\r\n"},
       [] {},
       [](const std::string&) {
         EXPECT_EQ(sys_data.data_cfg[CFG_TIMESTAMP], 0);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], 0);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO], 0);
       }},
      // ---- Calibration dialogue ----
      {"CalibrationRanges", enter_pH_sensor_cal_coeff,
       {{"k0int (ex. -0.4) [", "2.1\r"}, {"k0int (ex. -0.4) [", "nan\r"}, {"k0ext (ex. -1.3) [", "-1.25\r"},
        {"k2int", "\r"}, {"k2ext", "abc\r"}, {"TCOffset [", "inf\r"}, {"typical is 35) [35.000000]: ", "101\r"},
        {"typical is 35) [35.000000]: ", "100\r"}, {"c0 (ex.", "\r"}, {"c1 (ex.", "\r"}, {"c2 (ex.", "\r"},
        {"c3 (ex.", "\r"}, {"YMODEM? (Y/N) [N]? ", "\r"}, {"cal_filename [", "\r"}, {"sensor_SN [", "\r"},
        {"isfet_SN [", "\r"}, {"ise_SN [", "\r"}, {"PT_Cal_date [", "\r"}, {"Enter Fp C0", "1.5e-3\r"},
        {"Enter Fp C1", "\r"}, {"Enter Fp C2", "\r"}, {"Enter Fp C3", "\r"}, {"Enter Fp C4", "\r"}, {"Enter Fp C5", "\r"},
        {"Enter Fp C6", "\r"}, {"Enter K2 C0", "\r"}, {"Enter K2 C1", "\r"}, {"Enter K2 C2", "\r"}, {"Enter K2 C3", "\r"},
        {"k0_Cal_date [", "\r"}, {"k0_HCL", "\r"}, {"k0_SW", "\r"}, {"k0std_SW", "\r"}, {"service_date [", "\r"}},
       {"Enter number between -2 and 2 (ex. -0.4)\r\n\r\n", "Salinity out of range, recommend running", "Enter 35.0", "             [1.500000e-03]\r\n"},
       [] { sys_data.default_sal = 120.0f; },
       [](const std::string&) {
         EXPECT_FLOAT_EQ(sys_data.k0ext, -1.25f);
         // The planted 120 is out of range and the prompt offers 35 in its place. 101 is refused
         // and 100 accepted: the upper bound is inclusive.
         EXPECT_FLOAT_EQ(sys_data.default_sal, 100.0f);
         EXPECT_TRUE(std::isfinite(sys_data.TCOffset));
         EXPECT_FLOAT_EQ(sys_data.fP_Cal[0], 1.5e-3f);
       }},
      {"BathCalibrationRefusesAKeptSalinityOfZero", ph_calib,
       {{"Enter pH calibration point [", "8\r"}, {"calibration (Y/N) [N]? ", "y\r"}, {"stabilized...", "k", 3.0},
        {"Values acceptable (Y/N) [N]? ", "y\r"}, {"Enter bath temperature [", "20\r"},
        {"Enter bath salinity [0.000000]: ", "\r"}, {"Enter bath salinity [0.000000]: ", "0\r"},
        {"Enter bath salinity [0.000000]: ", "35\r"}, {"Accept and store calibration values(Y/N) [N]? ", "y\r"}},
       {"Enter bath salinity [0.000000]: ", "\r\nEnter between 0 and 100", "Enter bath salinity [0.000000]: ",
        "\r\nEnter between 0 and 100", "Enter bath salinity [0.000000]: ", "\r\nCalibration values stored"},
       [] { sys_data.k0ext = -1.3f; },
       [](const std::string& out) {
         // Enter keeps the offered 0 and a typed 0 is the same value; both are refused although
         // the message names 0 as a limit, and 35 then goes through. No infinity may be printed on
         // the way.
         EXPECT_EQ(out.find("inf"), std::string::npos);
         EXPECT_TRUE(std::isfinite(sys_data.k0ext));
         // Differs from the planted -1.3, which shows that the accepted result was stored.
         EXPECT_NE(sys_data.k0ext, -1.3f);
       }},
      {"BathCalibrationRefusesANonFiniteResult", ph_calib,
       {{"Enter pH calibration point [", "8\r"}, {"calibration (Y/N) [N]? ", "\r"}, {"Enter Vrsi [", "0.07\r"},
        {"Enter Vrse [", "-0.85\r"}, {"Enter bath temperature [", "20\r"}, {"Enter bath salinity [", "1e-45\r"}},
       {"Eo Ext @ 25C = -inf", "\r\n\r\nCalibration values are not finite, nothing stored\r\n"},
       [] {
         // Known coefficients, compared exactly afterwards. The salinity of 1e-45 is above 0 and
         // passes the range check, but it drives the result to minus infinity; the dialogue then
         // has to end without offering to store.
         sys_data.k0int = -0.4f;
         sys_data.k0ext = -1.3f;
       },
       [](const std::string& out) {
         EXPECT_EQ(out.find("Accept and store"), std::string::npos);
         EXPECT_EQ(sys_data.k0int, -0.4f);
         EXPECT_EQ(sys_data.k0ext, -1.3f);
       }},
      // ---- Record editor ----
      {"EditorPeriodHasTheMenusRange", [] { edit_sys_data_batch(1); },
       {{"sampling_period [", "3601\r"}, {"sampling_period [", "\r"}, {"averaging_interval: [", "\r"},
        {"pump1_ontime [", "\r"}, {"low_batt_volt [", "\r"}},
       {"\r\nFirst 5 sys_data fields:\r\n\r\n", "Enter time less than or equal to 3600 sec",
        "sampling_average [", "low_batt_volt ["},
       [] { sys_data.sampling_period = 600; },
       [](const std::string&) { EXPECT_EQ(sys_data.sampling_period, 600u); }},
      // ---- Test Menu, Help, developer menu ----
      {"TestMenuLeaves", test_menu, {{"Enter Selection [9]: ", "7\r"}, {"Enter Selection [9]: ", "\r"}},
       {"Test Menu:\r\n1 -- Battery and Board Sensors\r\n", "Enter Selection [9]: ", "Test Menu:",
        "Press enter to bring up main menu\r\r\n"}},
      {"HelpSampleTimes", help_menu,
       {{"Enter Selection [9]: ", "S\r"}, {"Enter Selection [9]: ", "Q\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"Version -- Davlo v5.0.3 QAL3 123g revB, Nonvol mem: i2c Ferroelectric RAM \r\n ",
        "VTherm= 250 ms,   trials= 5, sps=20\r\n", "    Vb=4294967295 ms,   trials= 5, sps=0\r\n",
        "Experimental menus enabled", "M/m -MicroSD Logging Enable / disable\r\n"},
       [] { sys_data.Vb_sps = 0; }},
      {"DeveloperMenuLeaves", yarl_zone_menu, {{"Enter Selection [9]: ", "x\r"}},
       {"Test Menu:\r\n1 -- qem_OrvoLampTest", "A -- ina260 soak test\r\n9 -- Exit to Main Menu\r\n\r\nEnter Selection [9]: ",
        "\r\nPress enter to bring up main menu\r\n"}},
      {"HelpPagesAndSwitches", help_menu,
       {{"Enter Selection [9]: ", "M\r"}, {"Enter Selection [9]: ", "C\r"}, {"Enter Selection [9]: ", "T\r"},
        {"Enter Selection [9]: ", "D\r"}, {"Enter Selection [9]: ", "P\r"}, {"Enter Selection [9]: ", "Q\r"},
        {"Enter Selection [9]: ", "M\r"}, {"Enter Selection [9]: ", "m\r"}, {"Enter Selection [9]: ", "Z\r"},
        {"Enter Selection [9]: ", "z\r"}, {"Enter Selection [9]: ", "h\r"}, {"Enter Selection [9]: ", "b\r"},
        {"Enter Selection [9]: ", "H\r"}, {"\r\n\r\n  ", "x", 1.0}, {"Enter Selection [9]: ", "q\r"},
        {"Enter Selection [9]: ", "B\r"}},
       {"Help Menu\r\nC -- Configuration help\r\nT -- Test help\r\nD -- Deployment help\r\n"
        "P -- pH and DuraFET Voltage Wisdom\r\nS -- Sampling info\r\n\r\n9 -- Exit to Main Menu\r\n",
        "--------- Configuration --------------", "Configuration checklist: (use Main Menu 1--Configure)\r\n",
        "E -- Edit/Copy EEPROM sys_data structure     Run this after firmware upgrade to insure settings are correctly copied\r\n",
        "--------- Test Mode commands ---------", "Test menu: (use Main Menu 2--Test)\r\n",
        "------ Deployment Mode commands ------", "stop  -- stop sampling, exit deployment mode\r\n",
        "Ctrl-X, then <Enter> during sampling pump cycle to end pump cycle\r\n",
        "------ pH and DuraFET Voltage Wisdom ------", "VrsiBiased ~= 60mV \xB1 30 mV",
        "\r\nIb:            1mV/nA.   Should be < 10nA",
        "Experimental menus enabled, sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1",
        "\r\nM/m -MicroSD Logging Enable / disable\r\nQ/q -Advanced menus Enable / disable\r\n"
        "Z/z -dbg_printf statements Enable / disable\r\n",
        "MicroSD card Enabled for Logging", "MicroSD card DISabled, no Logging", "Debug Printf statements are enabled",
        "Debug Printf statements are disabled", "Help Menu\r\n", "Bug Hunt!!!", "  ", "Experimental menus disabled",
        "Help Menu\r\n"},
       [] {
         // The level must start at 0 and the card enabled: the keys go M, then Q, M and m, and
         // later q, and the check expects the card to end disabled and the level back at 0.
         sys_data.app_cfg[APPCFG_MENU_LEVEL] = 0;
         sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
       },
       [](const std::string& out) {
         // At level 0 M only redrew the menu; the sayings showed one of the two.
         size_t n = 0;
         // Counts the appearances; searching on from at + 1 steps past the match just found, so
         // the loop ends.
         for (size_t at = out.find("MicroSD card Enabled"); at != std::string::npos; at = out.find("MicroSD card Enabled", at + 1)) ++n;
         EXPECT_EQ(n, 1u);
         // Which of the two sayings comes up is not fixed by the test, so either one passes.
         EXPECT_TRUE(out.find("  Trust the bath") != std::string::npos || out.find("  A sensor left") != std::string::npos);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], 0);
         EXPECT_EQ(sys_data.app_cfg[APPCFG_MENU_LEVEL], 0);
         // Z switches debug printing on and z off, so these settings and the separate dbg_flag
         // must be back at 0.
         EXPECT_EQ(sys_data.diag, 0u);
         EXPECT_EQ(sys_data.debug_flag, 0u);
         EXPECT_EQ(dbg_flag, 0);
       }},
      {"PowerOutputKeys", [] { power_output_tests(); },
       {{"Enter Selection [9]: ", "a\r"}, {"Enter Selection [9]: ", "D\r"},
        {"Enter Selection [9]: ", "G\r"}, {"Enter Selection [9]: ", "R\r"}, {"Enter Selection [9]: ", "F\r"},
        {"Enter Selection [9]: ", "f\r"}, {"Enter Selection [9]: ", "r\r"}, {"Enter Selection [9]: ", "S\r"},
        {"Enter Selection [9]: ", "P\r"}, {"X to exit\r\n", "PPpPs", 0.1}, {"updated to ", "x", 0.1},
        {"Enter Selection [9]: ", "p\r"}, {"X to exit\r\n", "PPPx", 0.1}, {"Enter Selection [9]: ", "9\r"}},
       {"Power Output Test Menu -- ", "\r\n\r\n9 -- Exit to Test Menu\r\n\r\nEnter Selection [9]: ", "Green On\r\n",
        "Red On\r\n", "F/f -- 5v for Optode ON\r\n", "F/f -- 5v for Optode off\r\n", "Red Off\r\n",
        "Power Output Test Menu -- ",
        "Lower case p to lower pwm value, Upper case P to raise pwm value, \r\ns/S to save PWM solenoid hold value, X to exit\r\n097",
        "\b\b\b098\b\b\b099\r\nsys_data.solenoid_hold updated to 099\r\n099", "Power Output Test Menu -- ", "X to exit\r\n099",
        "Power Output Test Menu -- "},
       [] {
         // The start value sets up both entries into the trim: P, P, p, P goes 98, 99, 98, 99 and
         // s keeps 99. On the second entry the value is already at its upper limit, so three more
         // P change nothing. The LEDs start dark so that the keys decide their final state.
         sys_data.solenoid_hold_pwm = 97;
         led_red(0);
         led_green(0);
       },
       [](const std::string& out) {
         // At 99 a P changes and prints nothing; the trim leaves with echo on.
         EXPECT_EQ(out.find("\b\b\b100"), std::string::npos);
         // Finds the last entry into the trim; the text from there to the next menu heading may
         // hold no backspace, since one would mean the number was redrawn.
         const size_t at_limit = out.rfind("X to exit\r\n099");
         // Fatal, because substr would throw with npos as its start.
         ASSERT_NE(at_limit, std::string::npos);
         EXPECT_EQ(out.substr(at_limit, out.find("Power Output", at_limit) - at_limit).find('\b'), std::string::npos);
         EXPECT_EQ(sys_data.solenoid_hold_pwm, 99u);
         // Green was switched on by G and not touched again; red went on with R and off with r.
         EXPECT_EQ(ledGreenState, 1u);
         EXPECT_EQ(ledRedState, 0u);
         // The typed 9 shows up right behind the prompt only if characters are echoed, so leaving
         // the trim has to restore echo.
         EXPECT_NE(out.find("Enter Selection [9]: 9"), std::string::npos) << "echo on again";
       }},
      {"ConverterMenuKeys", test_24bit_adc_mux,
       {{"Enter Selection [9]: ", "0\r"}, {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "4\r"},
        {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "6\r"}, {"20Hz\r\n", "\r", 0.5},
        {"Enter Selection [9]: ", "8\r"}, {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "1\r"},
        {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "2\r"}, {"20Hz\r\n", "\r", 0.5},
        {"Enter Selection [9]: ", "3\r"}, {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "5\r"},
        {"20Hz\r\n", "\r", 0.5}, {"Enter Selection [9]: ", "7\r"}, {"20Hz\r\n", "\r", 0.5},
        {"Enter Selection [9]: ", "s\r"},
        {"Vb,     VTherm\r\n", "\r", 2.5}, {"Enter Selection [9]: ", "9\r"}},
       {"\r\niso power on, init ADG1609 mux", "Test pH (24bit ADC and Mux) Menu\r\n0 -- Vrsi    - ISFET Source (pH) Voltage wrt Int Ref\r\n",
        "8 -- Vtherm  - Thermistor Temperature\r\nS -- Sample all channels (0-8)\r\n"
        "X -- Brax sample test (error check voltages), assumes Tolvenian Analog Board\r\n9 -- Exit to Main Menu\r\n",
        "0 -- Vrsi (pH Int Ref) Voltage, Mux = 11,  AIN1+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n", "Vrsi   = ",
        "Samp = 0000,  Time = ", " ms 5Hz\r\r\n", "Vrsi   = ", "Samp = 0001,", "20Hz\r\n",
        "4 -- Ik (Counter Electrode Current), Mux = 01,  AIN1+ AIN5-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n", "Ik = (",
        " V / 15k) = ", " ms 5Hz\r\n",
        "6 -- Ib Substrate Current (voltage across 1M resistor), Mux = 10,  AIN1+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n",
        "Vb= ", " V, Ib= ", " nA, Vb Std = ",
        "8 -- Thermistor ISFET Temperature, Mux = XX,  AIN0+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n", "Vtherm = ",
        "1 -- Vrsi_B (pH Int Ref with bias offset), Mux = 11,  AIN1+ AIN5, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n",
        "Vrsi_B = ", " ms 5Hz\r\r\n",
        "2 -- Vrse (pH Ext Ref) Voltage, Mux = 00,  AIN1+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n", "Vrse   = ",
        "3 -- Vrse_B (pH Ext Ref with bias offset) Voltage, Mux = 00,  AIN1+ AIN5-, sampleCnt = 10 for 5Hz and 10 for "
        "20Hz\r\n",
        "Vrse_B = ", " ms 5Hz\r\r\n",
        "5 -- Vk (Counter Electrode Voltage), Mux = 01,  AIN1+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n", "Vk = ",
        " ms 5Hz\r\n", "7 -- Substrate Voltage, Mux = 10,  AIN5+ AIN6-, sampleCnt = 10 for 5Hz and 10 for 20Hz\r\n",
        "Vsubstrate = ", " ms 20Hz\r\n",
        "    Date Time,         Vrsi,      Vrsi_B,    Vrse,       Vrse_B,      Ik,       Vk,        Ib,       Vb,     VTherm\r\n",
        "01/01/24 ", "\r\nPress enter to bring up menu\r\n", "iso power off\r\n"}},
      {"DeveloperMenuKeys", yarl_zone_menu,
       {{"Enter Selection [9]: ", "2\r"}, {"Enter Selection [9]: ", "3\r"}, {"Enter Selection [9]: ", "A\r"},
        {"Enter Selection [9]: ", "9\r"}, {"Enter Selection [9]: ", "6\r"}, {"Enter Selection [9]: ", "8\r"},
        {", H=", "\r", 0.5}, {"Enter Selection [9]: ", "A\r"}, {"Enter Selection [9]: ", "a\r"},
        {"Enter Selection [9]: ", "4\r"}, {"Enter Selection [9]: ", "9\r"}, {"Enter Selection [9]: ", "5\r"},
        {"5", "y", 2.0}, {"NAK, X to exit BAKE", "x", 1.0}, {"Enter Selection [9]: ", "x\r"}},
       {"\r\nI2C0 Bus-Scan start...\r\n", "Address found:     0x20 -  32   (0x10)  PCAL6416 I/O expander on baseboard \r\n",
        "\r\nI2C0 Bus-Scan done...\r\n", "PCAL6416 Menu:\r\nA/a -- Spec Pwr\r\n", "H/h -- Spare pin 2T   -- PCAL6416 dev test\r\n",
        "Press enter to bring up main menu\r\r\n", "Test Menu:\r\n1 -- qem_OrvoLampTest", "chipId 0x", "0000000, H=",
        ", T=", ", P=", "Imp es nada ina260_soak_test in i2c_ina260\r\n", "Imp es nada ina260_soak_test in i2c_ina260\r\n",
        "Qem Spec Menu:\r\n1 -- qem_dev_test(1), hack of qem_scanSpectra()\r\n",
        "8 -- qem_scanSpectra()\r\n9 -- Exit to Main Menu\r\n\r\nEnter Selection [9]: ", "Press enter to bring up main menu",
        "Test Menu:\r\n", "NAK, X to exit BAKE\r\n", "Test Menu:\r\n", "\r\nPress enter to bring up main menu\r\n"},
       [] { pcal6416_shadow_port0 = 0; },
       [](const std::string&) {
         EXPECT_EQ(pcal6416_shadow_port0 & 0x01, 0x01) << "A set bit 0 of port 0";
         // The lamp state is held twice, as a bit in the expander shadow and in the float record;
         // both must say off after the bake is left with x.
         EXPECT_EQ(pcal6416_shadow_port0 & kPcalLampPwr, 0) << "the bake switched the lamp off again";
         EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
       }},
      {"AdvancedRecordDumps", advanced_setup_menu,
       {{"Enter Selection [9]: ", "T\r"}, {"Enter Selection [9]: ", "S\r"}, {"Enter Selection [9]: ", "9\r"}},
       {"// ------ sys_samp FRAM volatile data structure, size = 60 ---- \r\n", "// initNum:         55aa55aa    \r\n",
        "// start_pump_cntdown: ", "sys_data structure:\r\r\n\r\r\n", "// ------ sys_data EEPROM structure, size = 1352 ---- \r\n",
        "// sampling_period: 600\r\n", "sizeof sys_data = 1352\r\r\n", "EEPROM Size 2048 bytes\r\r\n"},
       [] {
         // At level 0 the S key just redraws the menu, so the level has to be 1 for the settings
         // dump to appear. The check puts it back.
         sys_data.app_cfg[APPCFG_MENU_LEVEL] = 1;
         sys_data.sampling_period = 600;
       },
       [](const std::string&) { sys_data.app_cfg[APPCFG_MENU_LEVEL] = 0; }},
      {"QaReportLevel0", print_qa_report, {},
       {"Tester: ", "FRAM ", "ADC24 report:\r\n", "\t Vbias+ \t  Vbias-\r\n"}},
  };
  return cases;
}

using ConsoleTranscript = ConsoleMenus;

// Runs the rows one after another, each in a boot of its own. Failures are reported with the row's
// name and do not stop the loop, so one broken menu does not hide the others.
TEST_F(ConsoleTranscript, EveryMenuAnswersAsItsTranscriptSays) {
  for (const Transcript& t : transcripts()) {
    SCOPED_TRACE(t.name);
    // The rows share prompts such as the selection one, so an answer left unused by one row must
    // not reach the next.
    console.reset();
    if (!t.typed.empty()) console.send_at(0.2, t.typed);
    EXPECT_EQ(run_menu_fn(t.menu, t.replies, t.before), sim::kBootReturned) << t.name << "\n" << menu_output();
    const std::string out = menu_output();
    expect_in_order(out, t.expect, t.name);
    t.check(out);
    // The check above still reads the settings of the finished boot, so the reset comes last.
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(ConsoleTranscript, MenuIdleTimeOutResumesADeployment) {
  // No key within the configuration menu's 300 s: a deployed board goes back to sampling.
  const sim::BootEnd how = run_menu_fn(configuration_menu, {}, [] {
    // Set in the hook because run_menu_fn puts the state to IDLE just before it. The wake-up lies
    // 4000 s ahead, well past the 300 s idle limit, so it is still in the future when the menu
    // gives up.
    sys_samp.state = DEPLOYED;
    sys_samp.nextWakeUp = HibernateRTCGet() + 4000;
  });
  EXPECT_EQ(how, sim::kBootHibernated);
  // Read from the FRAM image because the boot has ended in hibernation: the deployed state has to
  // be there for the next wake.
  EXPECT_EQ(fram_as<int32_t>(0x40), DEPLOYED);
}

// Baud-rate keys 1 to 6: the rate is taken, said at the old rate, the console reopened at the new
// one, and nothing is stored (the configuration menu stores it when it is left).
TEST_F(ConsoleTranscript, BaudRateKeysReopenTheConsoleWithoutStoring) {
  const std::pair<char, uint32_t> keys[] = {{'1', 115200}, {'2', 57600}, {'3', 38400},
                                            {'4', 19200},  {'5', 9600},  {'6', 4800}};
  for (const auto& [key, rate] : keys) {
    SCOPED_TRACE(key);
    console.reset();
    static std::vector<uint8_t> stored;
    run_menu_fn(change_baud_rate, {{"Enter Selection [9]: ", std::string(1, key) + "\r"}}, [] {
      // 1200 is none of the six menu rates, so if a key stored its setting, the EEPROM image would
      // differ from the copy taken here.
      sys_data.baud_rate = 1200;
      storeSysDataVariables();
      stored.assign(sim::eeprom_bytes(), sim::eeprom_bytes() + 2048);
    });
    const std::string out = menu_output();
    EXPECT_NE(out.find("baud rate = " + std::to_string(rate) + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("System data stored"), std::string::npos);
    EXPECT_EQ(sys_data.baud_rate, rate);
    EXPECT_EQ(sim::uart_baud(0), rate);
    EXPECT_EQ(std::vector<uint8_t>(eeprom(), eeprom() + 2048), stored);
    next_boot(simtest::Wake::Reset);
  }
}

// The window check keeps each reading, its deviation and how far it lies outside its window:
// above the window positive, below negative, inside 0.
TEST_F(ConsoleTranscript, WindowCheckStoresHowFarEachReadingLiesOutside) {
  run_boot([] {
    i2c0_initFlg = 0;
    init();
    init_sys_data_default();
    // The QA's analog simulator board, then two readings moved out of their windows.
    const std::pair<int, double> volts[] = {
        {sim::kFeVrsi, -0.050},  {sim::kFeVrsiB, 0.676}, {sim::kFeVrse, -0.810}, {sim::kFeVrseB, -0.06375},
        {sim::kFeIk, 0.2965},    {sim::kFeVk, -0.4995},  {sim::kFeIb, -0.397},   {sim::kFeVb, 0.00105},
        {sim::kFeVtherm, 0.996},
    };
    for (const auto& [input, v] : volts) sim::set_front_end_volts(input, v);
    // Sentinels: a 0 found later must have been written by the check, not left over from the
    // defaults.
    sys_data.qa.Vrsi_err = sys_data.qa.Vrse_err = sys_data.qa.Ib_err = sys_data.qa.Vtherm_err = 99.0f;
    // Order matters here: the converter is opened, given 100 ms and has its pins set up before
    // sampling begins, and it is closed when the readings are done.
    openADS1248_iso();
    delay_msec(100);
    ADS1248_gpio_init();
    EXPECT_EQ(test_sampling_brax(1), 2);
    closeADS1248_iso();
    const qaData& qa = sys_data.qa;
    EXPECT_NEAR(qa.Vrsi, -0.050, 1e-4);
    // The stored figure is measured from the limit that was crossed: -0.050 against the upper
    // limit -0.0535 gives +0.0035, and -0.810 against the lower limit -0.801 gives -0.009.
    EXPECT_NEAR(qa.Vrsi_err, -0.050 - -0.0535, 1e-4) << "above its window";
    EXPECT_NEAR(qa.Vrse, -0.810, 1e-4);
    EXPECT_NEAR(qa.Vrse_err, -0.810 - -0.801, 1e-4) << "below its window";
    // Compared exactly, as a reading inside its window stores a plain 0 and not a small distance.
    EXPECT_EQ(qa.Ib_err, 0.0f) << "inside its window";
    EXPECT_EQ(qa.Ik_err, 0.0f);
    EXPECT_EQ(qa.Vtherm_err, 0.0f);
    EXPECT_NEAR(qa.Vtherm, 0.996, 1e-4);
    EXPECT_GE(qa.Vrsi_std, 0.0f);
    EXPECT_LT(qa.Vrsi_std, 1e-3f);
    // Replaces the nine voltages set above with NAN, so that none of them stays in the simulator
    // for a later run.
    for (int input : {sim::kFeVrsi, sim::kFeVrsiB, sim::kFeVrse, sim::kFeVrseB, sim::kFeIk, sim::kFeVk, sim::kFeIb,
                      sim::kFeVb, sim::kFeVtherm})
      sim::set_front_end_volts(input, NAN);
    wait_consoleTx();
    delay_msec(5);
  });
  EXPECT_NE(output().find(" Err"), std::string::npos);
  EXPECT_NE(output().find("  ERROR count = 2  "), std::string::npos) << output();
}

// Enter at every prompt of the record editor changes nothing: the stored settings stay byte for
// byte, with values the factory defaults would not show (a thermistor deviation column apart
// from the thermistor column, pump and deployment times set).
TEST_F(ConsoleTranscript, EditorWithEnterEverywhereLeavesTheStoredSettingsAsTheyWere) {
  // The keys follow a timetable, one per 30 ms from 0.5 s on, the last at 0.5 + 0.03 * 169 = 5.57
  // s. No answer is tied to a prompt, so a prompt added to the editor uses up one more of the 170.
  for (int i = 0; i < 170; ++i) console.send_at(0.5 + 0.03 * i, "\r");
  std::vector<uint8_t> before;
  std::vector<uint8_t> samp_before;
  run_boot([&] {
    i2c0_initFlg = 0;
    init();
    init_sys_data_default();
    sys_data.sampling_period = 600;
    sys_data.data_cfg[CFG_V_THERMISTOR] = 0;
    sys_data.data_cfg[CFG_V_THERMISTOR_STD] = 1;
    sys_data.pump1_ontime = 12;
    sys_data.pump2_ontime = 7;
    sys_data.pump1_cycles = 3;
    sys_data.deploy_time = 654321;
    sys_data.start_pump_time = 123456;
    sys_samp.start_pump_cntdown = 99;
    // Has more digits than six decimals can hold: if Enter re-read a default printed that way,
    // -1.234568 would be stored and the byte comparison would fail.
    sys_data.k0ext = -1.2345678f;
    sys_data.quadTherm_c1 = 1.5e-3;
    set_text(sys_data.deploy_note, "bay, 3 m");
    for (int i = 6; i < APPCFG_COUNT; ++i) sys_data.app_cfg[i] = 0;
    // The snapshots are taken after a successful store, so they are what the EEPROM and the live
    // sampling record hold when the editor starts.
    ASSERT_EQ(storeSysDataVariables(), 0);
    before.assign(sim::eeprom_bytes(), sim::eeprom_bytes() + 2048);
    samp_before.assign(reinterpret_cast<const uint8_t*>(&sys_samp),
                       reinterpret_cast<const uint8_t*>(&sys_samp) + sizeof sys_samp);
    copy_edit_sys_data_structure();
    wait_consoleTx();
  }, 60.0);
  // Without the closing message the byte comparison would prove little, as an editor that stopped
  // halfway might not have stored anything yet.
  ASSERT_NE(output().find("EEPROM sys_data copy/edit is complete"), std::string::npos) << output();
  EXPECT_NE(output().find("sys_data.data_cfg[CFG_V_THERMISTOR_STD] [1]: "), std::string::npos);
  EXPECT_NE(output().find("pump2_ontime [7]: "), std::string::npos);
  const std::vector<uint8_t> after(sim::eeprom_bytes(), sim::eeprom_bytes() + 2048);
  // Compared byte by byte instead of as whole vectors, so that the first difference is reported
  // with its EEPROM offset.
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << "EEPROM byte " << i;
  const std::vector<uint8_t> samp_after(reinterpret_cast<const uint8_t*>(&sys_samp),
                                        reinterpret_cast<const uint8_t*>(&sys_samp) + sizeof sys_samp);
  EXPECT_EQ(samp_after, samp_before);
  EXPECT_EQ(sys_samp.start_pump_cntdown, 99u);
}

// The developer menu's FRAM soak test writes the float record over and over with its own
// values; afterwards the live record is in FRAM again as it was, and in RAM.
TEST_F(ConsoleTranscript, FramSoakTestPutsTheLiveFloatRecordBack) {
  static std::vector<uint8_t> before;
  static float std_dev;
  run_menu_fn(yarl_zone_menu, {{"Enter Selection [9]: ", "7\r"}, {"Enter Selection [9]: ", "9\r"}}, [] {
    // Recognisable values, stored to FRAM before the snapshot so that the image and the live
    // record agree when the soak test begins. The later comparisons are exact, so a value the soak
    // test leaves behind would be seen.
    apf.DataStdDev = 0.125f;
    apf.errNum = -7;
    fram_apf_vars_store();
    std_dev = apf.DataStdDev;
    before.assign(sim::fram_bytes() + kApfFramAddr, sim::fram_bytes() + kApfFramAddr + kApfImageSize);
  });
  const std::string out = menu_output();
  EXPECT_NE(out.find("fram soak test start"), std::string::npos) << out;
  EXPECT_EQ(out.find("Err:"), std::string::npos) << out;
  const std::vector<uint8_t> after(fram() + kApfFramAddr, fram() + kApfFramAddr + kApfImageSize);
  EXPECT_EQ(after, before);
  EXPECT_EQ(apf.DataStdDev, std_dev);
  EXPECT_EQ(apf.errNum, -7);
}

TEST(FieldEditors, ScanRefusesWhatDoesNotFit) {
  struct Case {
    const char* line;
    bool ok;
    uint32_t v;
  };
  // The number may have blanks before it and text behind it. A minus sign is refused instead of
  // wrapping to a large value, and 4294967295 is the last value that fits; one more is refused,
  // not cut to 0.
  for (const Case c : {Case{"42", true, 42}, Case{" 7 sec", true, 7}, Case{"-5", false, 0}, Case{"", false, 0},
                       Case{"abc", false, 0}, Case{"4294967295", true, 4294967295u}, Case{"4294967296", false, 0}}) {
    uint32_t v = 0;
    EXPECT_EQ(scan_uint(c.line, &v), c.ok) << c.line;
    if (c.ok) EXPECT_EQ(v, c.v) << c.line;
  }
  float f = 0;
  // 1e39 is beyond the float range of about 3.4e38 and would turn into infinity, so it is refused
  // along with the spelled-out forms.
  for (const char* bad : {"nan", "inf", "-inf", "1e39", "x"}) EXPECT_FALSE(scan_float(bad, &f)) << bad;
  EXPECT_TRUE(scan_float("-9.10257E-05", &f));
  // Ordered comparisons with NaN are false, so a range test written as a check for being outside
  // would let it through. The limits themselves count as inside.
  EXPECT_FALSE(in_range(std::nan(""), -2, 2));
  EXPECT_TRUE(in_range(2.0, -2, 2));
}

TEST_F(ConsoleTranscript, OneByteFieldRefusesALargeNumberAndKeepsItsNeighbour) {
  // 300 is 0x12C: cut to one byte it would be 44, and a wider write would carry the 1 into the
  // next byte. The first edit therefore has to leave the old 1 in place, while 200 fits and is
  // taken.
  console.reply_on("x", "300\r");
  console.reply_on("x", "200\r");
  run_boot([] {
    sys_data.GMT = 1;
    sys_data.sample_aligned = 0;
    uprintf("x");
    edit_uint(&sys_data.GMT);
    EXPECT_EQ(sys_data.GMT, 1);
    uprintf("x");
    edit_uint(&sys_data.GMT);
    EXPECT_EQ(sys_data.GMT, 200);
    EXPECT_EQ(sys_data.sample_aligned, 0);
  });
}

TEST_F(ConsoleTranscript, CalibrationFileNeedsAllTwentyKeysInAnyOrder) {
  run_boot([] {
    init_sys_data_default();
    static unsigned char text[1024];
    // Two entries are longer than their fields: ABCDEFGHIJ is kept as ABCDEFG, and the X after the
    // first date is dropped.
    const char* file =
        "Cal filename: s1.cal\r\n\r\nISFET_SN,I77\r\nSensor_SN,ABCDEFGHIJ\r\nISE_SN,E5\r\nPT_Cal_date,2024-05-17X\r\n"
        "k2_C0,1.0e-3\r\nk2_C1,2\r\nk2_C2,3\r\nk2_C3,4\r\nfP_0,5\r\nfP_1,6\r\nfP_2,7\r\nfP_3,8\r\nfP_4,9\r\n"
        "fP_5,10\r\nfP_6,11\r\nk0_Cal_date,2024-01-01\r\nk0_HCl,-1.081000e-03\r\nk0_SW,12\r\nk0std_SW,13\r\n"
        "service_date,2025-02-02\r\n";
    // Zeroing first gives the copied text its terminator, since memcpy takes strlen characters
    // without it.
    memset(text, 0, sizeof text);
    memcpy(text, file, strlen(file));
    parse_cal_packet(text);
    EXPECT_EQ(cal_keys_matched(), kCalKeys);
    EXPECT_STREQ(sys_data.sensor_SN, "ABCDEFG");
    EXPECT_STREQ(sys_data.isfet_SN, "I77");
    EXPECT_STREQ(sys_data.PT_Cal_date, "2024-05-17");
    EXPECT_FLOAT_EQ(sys_data.k0_HCL, -1.081e-3f);
    EXPECT_FLOAT_EQ(sys_data.fP_Cal[6], 11.0f);
    // Without its k0_SW line nothing changes.
    const std::string f2 = std::string(file);
    // Cuts from k0_SW up to the line behind it. The search cannot stop at k0std_SW by mistake,
    // because that name does not contain k0_SW.
    const std::string cut = f2.substr(0, f2.find("k0_SW")) + f2.substr(f2.find("k0std_SW"));
    // Needed again: the cut text is shorter, so the end of the first file would remain behind it
    // and could supply keys.
    memset(text, 0, sizeof text);
    memcpy(text, cut.data(), cut.size());
    // The first parse left 12 here, so 99 makes a write of either the old or a default value
    // visible. One key short of the set, 19 matches must not be enough to apply the others.
    sys_data.k0_SW = 99.0f;
    parse_cal_packet(text);
    EXPECT_EQ(cal_keys_matched(), 19);
    EXPECT_FLOAT_EQ(sys_data.k0_SW, 99.0f);
  });
}

// ---- Nesting and DEL -----------------------------------------------------------------------

TEST_F(ConsoleTranscript, APeerCannotNestTheMainMenu) {
  std::string bytes;
  // 700 bytes arrive in one burst. If this sequence could open the main menu from inside another
  // menu, a hundred repeats would deepen the call stack round after round.
  for (int i = 0; i < 100; ++i) bytes += "U\r\r\r\rxm";
  console.send_at(0.5, bytes);
  // Later input leads out again after the burst: an Enter at 30 s, then 2 for the test menu 35 s
  // after a main-menu prompt, and Enter to leave it.
  console.send_at(30.0, "\r");
  console.reply_on("Enter Selection: ", "2\r", 35.0);
  console.reply_on("Enter Selection [9]: ", "\r");
  const sim::BootEnd how = run_boot([] {
    i2c0_initFlg = 0;
    init();
    dev_init_apf_vars();
    wake_handler();
    exec_main_menu();
  }, 200.0);
  // How the boot ends is left open; what matters is that it does not run into the 200 s limit.
  EXPECT_NE(how, sim::kBootTimeLimit);
  EXPECT_NE(output().find("Press enter to bring up main menu"), std::string::npos) << output().substr(output().size() - 500);
}

TEST_F(ConsoleTranscript, DelEditsLikeBackspace) {
  // The literal is split because a hex escape takes the hex digits that follow it, and c is one:
  // unsplit it would read \x7fc. The line grows to abx, DEL removes the x, and c makes it abc.
  console.reply_on("name? ", std::string("abx\x7f" "c\r"));
  console.reply_on("again? ", std::string("q\x08z\r"));
  run_boot([] {
    char line[20];
    uprintf("name? ");
    getUserInput(line, sizeof line);
    EXPECT_STREQ(line, "abc");
    // Editing must work with echo off too: backspace removes q and z remains. Echo is switched on
    // again at the end.
    UARTEchoSet(0);
    uprintf("again? ");
    getUserInput(line, sizeof line);
    EXPECT_STREQ(line, "z");
    UARTEchoSet(1);
  });
}

}  // namespace

// Operator console menus on the simulated board: a transcript per menu (keys and answers in,
// literal texts and settings out), the field editors, the calibration-file parser, the menu
// nesting bound and DEL as backspace.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim_fixture.h"
#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/upcalls.h"
#include "board/console_io/field_edit.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/record_tools.h"
#include "board/records/system.h"
#include "console/menus.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

using Replies = std::vector<std::pair<std::string, std::string>>;

struct Transcript {
  const char* name;
  void (*menu)(void);
  Replies replies;
  std::vector<std::string> expect;   // texts printed, in order
  std::function<void()> before = [] {};
  std::function<void(const std::string&)> check = [](const std::string&) {};
  std::string typed = {};   // bytes on the line from the start
};

class ConsoleMenus : public simtest::SimFixture {
 protected:
  // A started board with factory settings, then the menu with its answers.
  sim::BootEnd run_menu_fn(void (*menu)(void), const Replies& replies, const std::function<void()>& before) {
    for (const auto& r : replies) console.reply_on(r.first, r.second);
    return run_boot([&] {
      i2c0_initFlg = 0;
      init();
      dev_init_apf_vars();
      wake_handler();
      init_sys_data_default();
      sys_samp.state = IDLE;
      before();
      wait_consoleTx();
      mark_ = output().size();
      menu();
      wait_consoleTx();
      delay_msec(5);
    });
  }
  std::string menu_output() const { return output().substr(mark_); }
  size_t mark_ = 0;
};

void expect_in_order(const std::string& out, const std::vector<std::string>& texts, const char* name) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t f = out.find(t, at);
    ASSERT_NE(f, std::string::npos) << name << ": missing \"" << t << "\" after position " << at << "\n" << out;
    at = f + t.size();
  }
}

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
        "// ------ sys_samp FRAM volatile data structure, size = 60 ---- \r\n", "// initNum:         55aa55aa    \r\n"},
       [] { sys_data.sampling_period = 77; },
       [](const std::string&) { EXPECT_NE(sys_data.sampling_period, 77u); }},
      {"AppConfigExecModeBounds", edit_appcfg_fields,
       {{"logging? (Y/N) [", "\r"}, {"deployment commands? (Y/N) [", "\r"}, {"SWITCHERONI] [0]: ", "5\r"},
        {"SWITCHERONI] [0]: ", "2\r"}, {"Float Mode? (Y/N) [N]? ", "y\r"}, {"newline mode? (Y/N) [Y]? ", "n\r"}},
       {"\r\nEntry out of bounds, 5   Try again\r\n", "Argo Profiling Float Mode Enabled", "Argo Profiling Float Mode Enabled"},
       [] {},
       [](const std::string&) {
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
         sys_data.data_cfg[CFG_CALC_PH_VRSI] = 1;
         sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
       },
       [](const std::string&) {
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
         EXPECT_FLOAT_EQ(sys_data.default_sal, 100.0f);
         EXPECT_TRUE(std::isfinite(sys_data.TCOffset));
         EXPECT_FLOAT_EQ(sys_data.fP_Cal[0], 1.5e-3f);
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
      {"QaReportLevel0", print_qa_report, {},
       {"Tester: ", "FRAM ", "ADC24 report:\r\n", "\t Vbias+ \t  Vbias-\r\n"}},
  };
  return cases;
}

using ConsoleTranscript = ConsoleMenus;

TEST_F(ConsoleTranscript, EveryMenuAnswersAsItsTranscriptSays) {
  for (const Transcript& t : transcripts()) {
    SCOPED_TRACE(t.name);
    console.reset();
    if (!t.typed.empty()) console.send_at(0.2, t.typed);
    EXPECT_EQ(run_menu_fn(t.menu, t.replies, t.before), sim::kBootReturned) << t.name << "\n" << menu_output();
    const std::string out = menu_output();
    expect_in_order(out, t.expect, t.name);
    t.check(out);
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(ConsoleTranscript, MenuIdleTimeOutResumesADeployment) {
  // No key within the configuration menu's 300 s: a deployed board goes back to sampling.
  const sim::BootEnd how = run_menu_fn(configuration_menu, {}, [] {
    sys_samp.state = DEPLOYED;
    sys_samp.nextWakeUp = HibernateRTCGet() + 4000;
  });
  EXPECT_EQ(how, sim::kBootHibernated);
  EXPECT_EQ(fram_as<int32_t>(0x40), DEPLOYED);
}

TEST(FieldEditors, ScanRefusesWhatDoesNotFit) {
  struct Case {
    const char* line;
    bool ok;
    uint32_t v;
  };
  for (const Case c : {Case{"42", true, 42}, Case{" 7 sec", true, 7}, Case{"-5", false, 0}, Case{"", false, 0},
                       Case{"abc", false, 0}, Case{"4294967295", true, 4294967295u}, Case{"4294967296", false, 0}}) {
    uint32_t v = 0;
    EXPECT_EQ(scan_uint(c.line, &v), c.ok) << c.line;
    if (c.ok) EXPECT_EQ(v, c.v) << c.line;
  }
  float f = 0;
  for (const char* bad : {"nan", "inf", "-inf", "1e39", "x"}) EXPECT_FALSE(scan_float(bad, &f)) << bad;
  EXPECT_TRUE(scan_float("-9.10257E-05", &f));
  EXPECT_FALSE(in_range(std::nan(""), -2, 2));
  EXPECT_TRUE(in_range(2.0, -2, 2));
}

TEST_F(ConsoleTranscript, OneByteFieldRefusesALargeNumberAndKeepsItsNeighbour) {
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
    const char* file =
        "Cal filename: s1.cal\r\n\r\nISFET_SN,I77\r\nSensor_SN,ABCDEFGHIJ\r\nISE_SN,E5\r\nPT_Cal_date,2024-05-17X\r\n"
        "k2_C0,1.0e-3\r\nk2_C1,2\r\nk2_C2,3\r\nk2_C3,4\r\nfP_0,5\r\nfP_1,6\r\nfP_2,7\r\nfP_3,8\r\nfP_4,9\r\n"
        "fP_5,10\r\nfP_6,11\r\nk0_Cal_date,2024-01-01\r\nk0_HCl,-1.081000e-03\r\nk0_SW,12\r\nk0std_SW,13\r\n"
        "service_date,2025-02-02\r\n";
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
    const std::string cut = f2.substr(0, f2.find("k0_SW")) + f2.substr(f2.find("k0std_SW"));
    memset(text, 0, sizeof text);
    memcpy(text, cut.data(), cut.size());
    sys_data.k0_SW = 99.0f;
    parse_cal_packet(text);
    EXPECT_EQ(cal_keys_matched(), 19);
    EXPECT_FLOAT_EQ(sys_data.k0_SW, 99.0f);
  });
}

// ---- Nesting and DEL -----------------------------------------------------------------------

TEST_F(ConsoleTranscript, APeerCannotNestTheMainMenu) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "U\r\r\r\rxm";
  console.send_at(0.5, bytes);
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
  EXPECT_NE(how, sim::kBootTimeLimit);
  EXPECT_NE(output().find("Press enter to bring up main menu"), std::string::npos) << output().substr(output().size() - 500);
}

TEST_F(ConsoleTranscript, DelEditsLikeBackspace) {
  console.reply_on("name? ", std::string("abx\x7f" "c\r"));
  console.reply_on("again? ", std::string("q\x08z\r"));
  run_boot([] {
    char line[20];
    uprintf("name? ");
    getUserInput(line, sizeof line);
    EXPECT_STREQ(line, "abc");
    UARTEchoSet(0);
    uprintf("again? ");
    getUserInput(line, sizeof line);
    EXPECT_STREQ(line, "z");
    UARTEchoSet(1);
  });
}

}  // namespace

// The operator console of the sensorctl-sim program as a person uses it: a new board taken from
// its erased EEPROM to a deployment, and the board QA on boards with a fault. The data files are
// read back from card.img with mtools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_tools.h"
#include "shell.h"
#include "sim_runner.h"
#include "board/records/system.h"
#include "sampling/ph.h"
#include "ads1248_model.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;

// The value after "label" up to the line end, "" when the label is missing.
std::string value_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + label.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

simtest::CardTools card_of(const SimBoard& b) { return {b.path("card.img"), b.scratch()}; }

// From the main menu of a new board: Configuration, Advanced, assign the defaults, then the board
// QA with its answers, back out to the main menu and to sleep. `tail` follows the front-end rows.
std::string defaults_and_qa_script() {
  return "timeout 120\n"
         "expect \\r\\n>\n"
         "send m\\r\n"
         "expect EEPROM data check failed\n"
         "expect Enter Selection: \n"
         "send 1\\r\n"
         "expect Enter Selection [9]: \n"
         "send Y\\r\n"
         "expect Enter Selection [9]: \n"
         "send D\\r\n"
         "expect do you wish to proceed? [N]? \n"
         "send y\\r\n"
         "expect // ------ sys_data EEPROM structure\n"
         "expect Enter Selection [9]: \n"
         "send Q\\r\n"
         "expect do you wish to proceed? [N]? \n"
         "send y\\r\n"
         "expect lottery drawing) [\n"
         "send Jo Tester\\r\n"
         "expect Enter time [\n"
         "send 06/01/26 09:00:00\\r\n"
         "expect 8.3 format) [\n"
         "send QA0601.TXT\\r\n"
         "expect initials [\n"
         "send JT\\r\n"
         "expect Serial # [\n"
         "send QAL3-042\\r\n"
         "expect Brax Serial # [\n"
         "send BRX-7\\r\n"
         "expect Fabrication notes [\n"
         "send rev B build\\r\n"
         "expect Redo metadata entry (Y/N) [N]:  \n"
         "send \\r\n"
         "expect more or less is a Fail.\n"
         "send \\r\n"
         "expect loop = 2\n"
         "send \\r\n"
         "expect VTherm\n"
         "wait 8\n"
         "send \\r\n"
         "expect Have a nice day.\n"
         "expect Enter Selection [9]: \n"
         "send 9\\r\n"
         "expect Enter Selection [9]: \n"
         "send 9\\r\n"
         "expect Enter Selection: \n"
         "send 3\\r\n"
         "expect *\n";
}

// The QA report's verdict rows and the front-end check's error count, from a QA transcript.
struct QaVerdict {
  bool microsd, eeprom, sys_data, fram, env_sensor;
  int adc_errors;   // -1: no count printed (every signal in its window)
};

QaVerdict verdict_of(const std::string& c) {
  QaVerdict v{};
  v.microsd = has(c, "microSD passed\r\n") && !has(c, "microSD failed");
  v.eeprom = has(c, "EEPROM passed\r\n") && !has(c, "EEPROM failed");
  v.sys_data = has(c, "sys_data initialized, passed\r\n");
  v.fram = has(c, "FRAM passed\r\n") && !has(c, "FRAM failed");
  v.env_sensor = has(c, "   Pass environment sensor") && !has(c, "   Fail environment sensor");
  const std::string n = value_after(c, "sys_data.qa.adc24 error count = ");
  v.adc_errors = n.empty() ? -1 : std::atoi(n.c_str());
  return v;
}

TEST(ConsoleScenario, NewBoardToDeploymentAsAPersonWould) {
  SimBoard board;
  // The QA with its analog simulator board in place of the sensor.
  RunResult r = board.run(defaults_and_qa_script(), {"--frontend", "analog-sim"});
  ASSERT_EQ(r.status, 0) << r.describe();
  const QaVerdict qa = verdict_of(r.console);
  EXPECT_TRUE(qa.microsd && qa.eeprom && qa.sys_data && qa.fram && qa.env_sensor) << r.console;
  EXPECT_EQ(qa.adc_errors, -1) << r.console;
  EXPECT_TRUE(has(r.console, "\t    0   \t")) << "the report's ADC24 count";
  EXPECT_TRUE(has(r.console, "Test timestamp:  06/01/26 09:00:00\r\n"));
  EXPECT_TRUE(has(r.console, "bias(+,-) =  3.62V, -3.62V"));
  const simtest::CardTools card = card_of(board);
  EXPECT_TRUE(has(card.file("qa060126.txt"), "QA microSD write test\r\n"));
  EXPECT_TRUE(has(card.file("QA0601.TXT"), "// Board SN:      \tQAL3-042\r\n"));

  // The sensor back in a bath of pH 8 at 20 C and salinity 35: clock, file name, period,
  // calibration and the deployment.
  const std::string script =
      "timeout 120\n"
      "send \\r\n"
      "expect \\r\\n>\n"
      "send m\\r\n"
      "expect Enter Selection: \n"
      "send 1\\r\n"
      "expect Enter Selection [9]: \n"
      "send 1\\r\n"
      "expect Is time GMT? (Y/N) [N]? \n"
      "send y\\r\n"
      "expect Enter time [\n"
      "send 06/02/26 08:00:00\\r\n"
      "expect Time now: 06/02/26 08:00:00 GMT\n"
      "expect Enter Selection [9]: \n"
      "send 2\\r\n"
      "expect .txt or .xls) [QA0601.TXT]: \n"
      "send DEP0602.TXT\\r\n"
      "expect initials [JT]: \n"
      "send AB\\r\n"
      "expect Enter Selection [9]: \n"
      "send 3\\r\n"
      "expect Sample aligned to hour? (Y/N) [N]? \n"
      "send y\\r\n"
      "expect sec: \n"
      "send 900\\r\n"
      "expect Sample period now 900 sec.\n"
      "expect Enter Selection [\n"
      "send 1\\r\n"
      "expect Estimated sample time = \n"
      "expect Enter Selection [9]: \n"
      "send 5\\r\n"
      "expect Enter pH calibration point [\n"
      "send 8\\r\n"
      "expect Perform automatic DuraFET calibration (Y/N) [N]? \n"
      "send y\\r\n"
      "expect Hit any key when values have stabilized...\n"
      "wait 10\n"
      "send x\n"
      "expect Values acceptable (Y/N) [N]? \n"
      "send y\\r\n"
      "expect Enter bath temperature [\n"
      "send 20\\r\n"
      "expect Enter bath salinity [\n"
      "send 35\\r\n"
      "expect Accept and store calibration values(Y/N) [N]? \n"
      "send y\\r\n"
      "expect Calibration values stored\n"
      "expect Enter Selection [9]: \n"
      "send 9\\r\n"
      "expect System data stored.  -- Press enter to bring up main menu\n"
      "expect Enter Selection: \n"
      "send 4\\r\n"
      "expect Enter Deployment Note [ ]: \n"
      "send bath test deploy\\r\n"
      "expect Starting deployment...\n";
  r = board.run(script, {"--water", "20,35,8", "--skip-sleep", "--until", "06/02/26 08:40:00"});
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::string k0int = value_after(r.console, "Eo Int @ 25C = ");
  const std::string k0ext = value_after(r.console, "Eo Ext @ 25C = ");
  const std::string offset = value_after(r.console, "\r\nTCOffset = ");
  ASSERT_FALSE(k0int.empty() || k0ext.empty() || offset.empty()) << r.console;
  // The bath's pH 8 at 20 C gives back the factory potentials the simulated sensor follows.
  EXPECT_NEAR(std::atof(k0int.c_str()), -0.4, 0.002) << k0int;
  EXPECT_NEAR(std::atof(k0ext.c_str()), -1.3, 0.01) << k0ext;

  const std::string data = card.file("DEP0602.TXT");
  ASSERT_FALSE(data.empty()) << card.mdir("/").out;
  const struct {
    const char* line;
  } settings[] = {
      {"// Sampling period (s)\t900\r\n"},
      {"// Samples hour align:\tYes\r\n"},
      {"// Output mode:        \tNormal\r\n"},
      {"// Time zone:       \tGMT\r\n"},
      {"// File name:     \tDEP0602.TXT\r\n"},
      {"// User initials: \tAB\r\n"},
      {"// Board SN:      \tQAL3-042\r\n"},
      {"// BRAX SN:       \tBRX-7\r\n"},
      {"// Deploy note:   \tbath test deploy\r\n"},
      {"// Deploy time:   \t2026/06/02 08:"},
  };
  for (const auto& s : settings) EXPECT_TRUE(has(data, s.line)) << s.line << "\n" << data.substr(0, 3000);
  // The record keeps them in single precision.
  EXPECT_NEAR(std::atof(value_after(data, "// k0int:        \t").c_str()), std::atof(k0int.c_str()), 2e-6);
  EXPECT_NEAR(std::atof(value_after(data, "// k0ext:        \t").c_str()), std::atof(k0ext.c_str()), 2e-6);
  EXPECT_NEAR(std::atof(value_after(data, "// TCOffset:     \t").c_str()), std::atof(offset.c_str()), 2e-6);
  // Samples at 08:15 and 08:30 follow the header, the calibrated sensor reading the bath.
  for (const char* at : {"06/02/2026 08:15:00", "06/02/2026 08:30:00"}) {
    const std::string rec = value_after(data, at);
    EXPECT_TRUE(has(rec, "\t  20.000\t")) << at << ": TC_Dfet " << rec;
    EXPECT_TRUE(has(rec, "\t   8.000\t")) << at << ": pHintEst " << rec;
  }
  EXPECT_EQ(card.fsck().rc, 0);
}

// The board QA on boards with one fault each: the matching verdicts fail, the others pass.
TEST(ConsoleScenario, BoardQaFailsTheRowsOfEachFault) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    QaVerdict want;
    const char* also;   // a line the run prints, or nullptr
  };
  const Case cases[] = {
      {"healthy", {}, {true, true, true, true, true, -1}, nullptr},
      {"no converter", {"--frontend", "absent"}, {true, true, true, true, true, 8}, "bias(+,-) =  0.00V,  0.00V"},
      {"one signal out of its window", {"--frontend", "analog-sim,vk=-0.502"}, {true, true, true, true, true, 1},
       nullptr},
      {"no card", {"--no-card"}, {false, true, true, true, true, -1},
       "QA file failed to open, check microSD card slot for 8GB uSD\r\n"},
      {"no environment sensor", {"--env-sensor", "none"}, {true, true, true, true, false, -1},
       "   Fail environment sensor: no answer on I2C0\r\n"},
      {"no FRAM", {"--no-fram"}, {true, true, true, false, true, -1}, "   Fail FRAM.   This board cannot be used"},
      {"EEPROM store fails", {"--eeprom-fails"}, {true, false, false, true, true, -1},
       "Error storing system data in EEPROM\r\n"},
      // The power monitor's readings are fixed values in this firmware: nothing the QA checks
      // depends on it.
      {"no power monitor", {"--no-ina260"}, {true, true, true, true, true, -1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBoard board;
    std::vector<std::string> args = {"--frontend", "analog-sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = board.run(defaults_and_qa_script(), args);
    ASSERT_EQ(r.status, 0) << r.describe();
    const QaVerdict v = verdict_of(r.console);
    EXPECT_EQ(v.microsd, c.want.microsd);
    EXPECT_EQ(v.eeprom, c.want.eeprom);
    EXPECT_EQ(v.sys_data, c.want.sys_data);
    EXPECT_EQ(v.fram, c.want.fram);
    EXPECT_EQ(v.env_sensor, c.want.env_sensor);
    EXPECT_EQ(v.adc_errors, c.want.adc_errors);
    if (c.also != nullptr) EXPECT_TRUE(has(r.console, c.also)) << c.also;
  }
}

// ---- The float link's flag rows and "config" presets --------------------------------------

// A settings record with the factory defaults, then command mode.
constexpr const char* kDefaultsThenCommandMode =
    "timeout 120\n"
    "expect \\r\\n>\n"
    "send m\\r\n"
    "expect Enter Selection: \n"
    "send 1\\r\n"
    "expect Enter Selection [9]: \n"
    "send Y\\r\n"
    "expect Enter Selection [9]: \n"
    "send D\\r\n"
    "expect do you wish to proceed? [N]? \n"
    "send y\\r\n"
    "expect Enter Selection [9]: \n"
    "send 9\\r\n"
    "expect Enter Selection [9]: \n"
    "send 9\\r\n"
    "expect Enter Selection: \n"
    "send 6\\r\n"
    // Leaving the main menu for command mode prints the prompt twice.
    "expect \\r\\n>\\r\\n>\n";

struct Exchange {
  std::string line;    // the command as typed, without its CR
  std::string reply;   // what the board prints between the echoed line and its next prompt
};

// Each line typed in command mode, then its reply as the board printed it.
std::string command_script(const std::vector<Exchange>& xs) {
  std::string s;
  for (const Exchange& x : xs) s += "send " + x.line + "\\r\nexpect \\r\\n>\n";
  return s;
}

// The replies in console.log, in order: the text after "LINE\r\n" up to the prompt "\r\n>".
std::vector<std::string> replies_of(const std::string& console, const std::vector<Exchange>& xs) {
  std::vector<std::string> out;
  size_t at = 0;
  for (const Exchange& x : xs) {
    const std::string echo = ">" + x.line + "\r\n";
    const size_t e = console.find(echo, at);
    if (e == std::string::npos) {
      out.push_back("(no echo of " + x.line + ")");
      continue;
    }
    const size_t from = e + echo.size();
    const size_t end = console.find("\r\n>", from);
    out.push_back(console.substr(from, end == std::string::npos ? std::string::npos : end - from));
    at = end == std::string::npos ? from : end;
  }
  return out;
}

// Front-end voltages that convert exactly (multiples of the converter's step), without noise.
const std::vector<std::string> kExactFrontEnd = {
    "--frontend",
    "vtherm=0.512,vrsi=0.256,vrse=-0.768,vk=-0.384,ik=0.256,ib=0.128,bias_pos=1.792,bias_neg=-1.024,noise=0"};

constexpr const char* kIsoOn = "\r\npwr_iso_on is not ported on QAL3, board_util, line 190\r\n";
constexpr const char* kIsoOff = "\r\npwr_iso_off is not ported on QAL3, board_util, line 201\r\n";

std::string measured(const std::string& value) { return kIsoOn + value + "\r\n" + kIsoOff; }

TEST(ConsoleScenario, FlagRowsSetGetAndMeasure) {
  // The thermistor equation with the factory coefficients the board has after its defaults.
  init_sys_data_default();
  char tempc[32];
  std::snprintf(tempc, sizeof tempc, "%8.3f", static_cast<double>(DuraFET_temp(0.512f, 0.0f)));
  // Each word: set 1 and the getters of every switch it turns on, set 0 and what it clears, the
  // test measurement (from the voltages above).
  struct Word {
    const char* word;
    std::vector<const char*> on;   // words whose getters read 1 after "set 1"
    std::vector<const char*> off;  // words whose getters read 0 after "set 0"; the rest of `on` stay 1
    std::string test;              // the test form's reading
  };
  const Word words[] = {
      {"vtherm", {"vtherm"}, {"vtherm"}, "0.512000"},
      {"vtherm_std", {"vtherm", "vtherm_std"}, {"vtherm_std"}, "0.512000, 0.000000"},
      {"tempc", {"vtherm", "tempc"}, {"tempc"}, tempc},
      {"vrsi", {"vrsi"}, {"vrsi"}, "0.256000"},
      {"vrsi_std", {"vrsi", "vrsi_std"}, {"vrsi_std"}, "0.256000, 0.000000"},
      {"vrse", {"vrse"}, {"vrse"}, "-0.768000"},
      {"vrse_std", {"vrse", "vrse_std"}, {"vrse_std"}, "-0.768000, 0.000000"},
      {"vk", {"vk"}, {"vk"}, "-0.384000"},
      {"vk_std", {"vk_std"}, {"vk_std"}, "-0.384000, 0.000000"},
      {"ik", {"ik"}, {"ik"}, "17066.67"},
      {"ib", {"ib"}, {"ib"}, " 128.000"},
      {"vbat", {"vbat"}, {"vbat"}, ""},
      {"biaspos", {"biaspos"}, {"biaspos"}, "  3.584 "},
      {"biasneg", {"biasneg"}, {"biasneg"}, " -2.048 "},
  };
  std::vector<Exchange> xs;
  for (const Word& w : words) {
    const std::string word = w.word;
    // Every switch the word touches off first, so "set 1" shows what it turns on.
    for (const char* o : w.on) xs.push_back({std::string(o) + " set 0", ""});
    xs.push_back({word + " set 1", ""});
    for (const char* o : w.on) xs.push_back({std::string(o) + " get", "1"});
    xs.push_back({word + " set 0", ""});
    for (const char* o : w.on) {
      bool cleared = false;
      for (const char* f : w.off) cleared = cleared || std::string(f) == o;
      xs.push_back({std::string(o) + " get", cleared ? "0" : "1"});
    }
    if (!w.test.empty()) xs.push_back({word, measured(w.test)});
  }
  // A setter stores the record: the next start still has it.
  xs.push_back({"vk_std set 1", ""});
  SimBoard board;
  RunResult r = board.run(std::string(kDefaultsThenCommandMode) + command_script(xs), kExactFrontEnd);
  ASSERT_EQ(r.status, 0) << r.describe();
  std::vector<std::string> got = replies_of(r.console, xs);
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(got[i], xs[i].reply) << "\"" << xs[i].line << "\"";

  // "vbat" runs the battery and board-sensor line until a key.
  r = board.run("send \\r\nexpect \\r\\n>\nsend vk_std get\\r\nexpect \\r\\n>\nsend vbat\\r\nexpect loop = 1\n"
                "send \\r\nexpect \\r\\n>\n",
                kExactFrontEnd);
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_EQ(replies_of(r.console, {{"vk_std get", ""}})[0], "1");
  EXPECT_TRUE(has(r.console, "Humidity = 35   Temp =  16.00 C   Pressure = 1008.00 hPa   bias(+,-) =  3.58V, -2.05V  loop = 0"))
      << r.console;
}

TEST(ConsoleScenario, ConfigPresetsAnswerWithTheirSwitches) {
  // "config" lists sampnum, timestamp, biaspos, brdtemp, brdhumid, vtherm, vtherm_std, tempc,
  // vrse, vrse_std, ph_vrse, vk, vk_std, ik, ib; each preset sets all of them.
  auto listing = [](const char* v) {
    static constexpr const char* kNames[] = {"sampnum", "timestamp", "biaspos", "brdtemp", "brdhumid",
                                             "vtherm",  "vtherm_std", "tempc", "vrse",    "vrse_std",
                                             "ph_vrse", "vk",         "vk_std", "ik",     "ib"};
    std::string s;
    for (size_t i = 0; i < 15; ++i) s += std::string(kNames[i]) + "=" + v[i] + "\r\n";
    return s;
  };
  struct Preset {
    const char* line;
    const char* switches;   // the 15 listed values
  };
  const Preset presets[] = {
      {"config glider", "111000001101111"},     {"config wirewalker", "020010001101111"},
      {"config doln", "111111110001111"},       {"config quiba", "111111111111111"},
      {"config m2m quiba", "101111110001111"},  {"config pexorin", "111111111101111"},
      {"config none", "000000000000000"},       {"config 1", "111111111111111"},
      {"config 0", "000000000000000"},          {"config all", "111111111111111"},
  };
  std::vector<Exchange> xs;
  for (const Preset& p : presets) {
    xs.push_back({p.line, ""});
    xs.push_back({"config", listing(p.switches)});
  }
  xs.push_back({"config wirewalker", ""});
  xs.push_back({"per", "2"});
  for (const char* w : {"config test", "config help"}) xs.push_back({w, "not available\r\n"});
  xs.push_back({"config zzz", "NAK\r\n"});
  SimBoard board;
  const RunResult r = board.run(std::string(kDefaultsThenCommandMode) + command_script(xs));
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::vector<std::string> got = replies_of(r.console, xs);
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(got[i], xs[i].reply) << "\"" << xs[i].line << "\"";
}

// ---- Test Menu measurements against the simulated world ------------------------------------

// The numbers of the line after `label` (comma- or blank-separated, "=" names skipped).
std::vector<double> numbers_after(const std::string& text, const std::string& label) {
  std::vector<double> v;
  const size_t at = text.find(label);
  if (at == std::string::npos) return v;
  const size_t end = text.find('\n', at + label.size());
  const std::string line = text.substr(at + label.size(), end - at - label.size());
  const char* p = line.c_str();
  while (*p != 0) {
    char* e = nullptr;
    const double d = std::strtod(p, &e);
    if (e != p && (std::isdigit(static_cast<unsigned char>(p[0])) || p[0] == '-' || p[0] == '.')) {
      v.push_back(d);
      p = e;
    } else {
      ++p;
    }
  }
  return v;
}

TEST(ConsoleScenario, TestMenuReadingsFollowTheSimulatedWorld) {
  const sim::WaterVolts w20 = sim::water_volts(20.0, 35.0, 8.0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;   // script lines from the Test Menu's prompt, ending back at it
    std::function<void(const std::string&)> check;
  };
  const std::string stop_at_loop_1 = "expect loop = 1\nsend \\r\nexpect Enter Selection [9]: \n";
  // The converter menu's window check (key X) for one row, then back to the Test Menu.
  const std::string window_check =
      "send 8\\r\nexpect Enter Selection [9]: \nsend X\\r\nexpect VTherm\\r\\n\nexpect \\r\\n\nsend \\r\n"
      "expect Enter Selection [9]: \nsend 9\\r\nexpect iso power off\nexpect Enter Selection [9]: \n";
  // A live pH display (Test Menu key 3 or 4) for one line: its pH and temperature.
  auto live_ph = [](const char* name, const char* water, char key, const char* label, double ph, double tc,
                    double tol) {
    return Case{name, {"--water", water},
                std::string("send ") + key + "\\r\nexpect " + label +
                    "\nexpect \\r\\n\nsend \\r\nexpect Enter Selection [9]: \n",
                [=](const std::string& c) {
                  const std::vector<double> v = numbers_after(c, label);
                  ASSERT_GE(v.size(), 2u);
                  EXPECT_NEAR(v[0], ph, tol);
                  EXPECT_NEAR(v[1], tc, 0.01);
                }};
  };
  const Case cases[] = {
      {"board sensors follow the housing",
       {"--housing", "22.5,40,1013.25"},
       "send 1\\r\n" + stop_at_loop_1,
       [](const std::string& c) {
         EXPECT_TRUE(has(c, "Humidity = 40   Temp =  22.50 C   Pressure = 1013.2")) << c.substr(c.rfind("Humidity = "), 120);
         EXPECT_TRUE(has(c, "bias(+,-) =  3.62V, -3.62V  loop = 0"));
       }},
      {"a housing below zero keeps its sign",
       {"--housing", "-5.25,80,900"},
       "send 1\\r\n" + stop_at_loop_1,
       [](const std::string& c) {
         EXPECT_TRUE(has(c, "Humidity = 80   Temp =  -5.25 C   Pressure = ")) << c.substr(c.rfind("Humidity = "), 120);
         const std::vector<double> v = numbers_after(c, "Pressure = ");
         ASSERT_FALSE(v.empty());
         EXPECT_NEAR(v[0], 900.0, 0.05);
       }},
      {"bias batteries follow the front end",
       {"--frontend", "bias_pos=1.7,bias_neg=-1.65"},
       "send 1\\r\n" + stop_at_loop_1,
       [](const std::string& c) { EXPECT_TRUE(has(c, "bias(+,-) =  3.40V, -3.30V  loop = 0")); }},
      {"front-end voltages follow the water",
       {"--water", "20,35,8"},
       "send 2\\r\nexpect Vtherm\\r\\r\\n\nexpect \\r\\n\\r\\n\nsend \\r\nexpect Enter Selection [9]: \n",
       [&](const std::string& c) {
         // After the time: Vrse_B, Vrse, Vrsi_B, Vrsi, Ik, Vk, Ib, Vtherm.
         const size_t row = c.find("Vtherm\r\r\n");
         ASSERT_NE(row, std::string::npos);
         const std::vector<double> v = numbers_after(c.substr(c.find(", ", row)), ", ");
         ASSERT_EQ(v.size(), 8u) << c.substr(row, 300);
         EXPECT_NEAR(v[1], w20.vrse, 2e-5);
         EXPECT_NEAR(v[0], w20.vrse + 3e-4, 2e-5);
         EXPECT_NEAR(v[3], w20.vrsi, 2e-5);
         EXPECT_NEAR(v[2], w20.vrsi + 3e-4, 2e-5);
         EXPECT_NEAR(v[7], w20.vtherm, 2e-5);
       }},
      live_ph("live pH against the internal reference", "10,35,7.5", '3', "pH= ", 7.5, 10.0, 0.002),
      live_ph("live pH against the external reference", "25,35,8.2", '4', "pHext= ", 8.2, 25.0, 0.005),
      {"window check on the analog simulator passes",
       {"--frontend", "analog-sim"},
       window_check,
       [](const std::string& c) {
         const std::string row = c.substr(c.find("VTherm\r\n") + 8, 140);
         EXPECT_FALSE(has(row.substr(0, row.find('\n')), "Err")) << row;
       }},
      {"window check flags the signal outside its window",
       {"--frontend", "analog-sim,ib=-0.41"},
       window_check,
       [](const std::string& c) {
         EXPECT_TRUE(has(c, "  -0.4") && has(c, " Err 0.99")) << c.substr(c.find("VTherm\r\n"), 200);
         EXPECT_TRUE(has(c, "ERROR count = 1  "));
       }},
      {"instrument tools read the optode on its port",
       {"--port3", "optode"},
       // The tools need the menu level that Help's Q sets.
       "send 9\\r\nexpect Enter Selection: \nsend H\\r\nexpect Enter Selection [9]: \nsend Q\\r\n"
       "expect Enter Selection [9]: \nsend 9\\r\nexpect Enter Selection: \nsend 2\\r\nexpect Enter Selection [9]: \n"
       "send 5\\r\nexpect Enter Selection [9]: \nsend o\\r\nexpect Debug Optode Read Time = \n"
       "expect Enter Selection [9]: \nsend 9\\r\nexpect Enter Selection [9]: \n",
       [](const std::string& c) { EXPECT_TRUE(has(c, "4831\t1234\t252.352\t95.621")) << c.substr(c.rfind("Test Optode"), 400); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimBoard board;
    const std::string script = std::string(kDefaultsThenCommandMode) + "send m\\r\nexpect Enter Selection: \nsend 2\\r\n"
                               "expect Enter Selection [9]: \n" + k.keys +
                               // Out of the Test Menu and to sleep, not through its long idle time-out.
                               "send \\r\nexpect Enter Selection: \nsend 3\\r\nexpect *\n";
    const RunResult r = board.run(script, k.args);
    ASSERT_EQ(r.status, 0) << r.describe();
    k.check(r.console);
  }
}

}  // namespace

// The shipped image on the chip model (sensorctl-chip): what the register-level model sees of the
// chip backend that the function-level simulated board cannot, and the image's data file beside
// the simulated board's for the same settings and world.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "default_settings.h"
#include "deploy_support.h"
#include "shell.h"
#include "sim_runner.h"

using scenario::RunResult;
using scenario::SimBoard;
using namespace deploy;

namespace {

using simtest::has;

const char* const kChip = SENSORCTL_CHIP_PROGRAM;
const char* const kSim = SENSORCTL_SIM_PROGRAM;

// The model's reports of accesses the chip would refuse or ignore ("sensorctl-chip: pc ...").
std::string reports(const RunResult& r) {
  std::string out;
  size_t at = 0;
  while ((at = r.err.find("sensorctl-chip: pc ", at)) != std::string::npos) {
    const size_t end = r.err.find('\n', at);
    out += r.err.substr(at, end - at) + "\n";
    at = end;
  }
  return out;
}

void set_hib_field(SimBoard& b, const std::string& key, const std::string& value) {
  std::string hib = b.read_file("hib.bin");
  const std::regex line("(^|\n)" + key + "=[^\n]*");
  hib = std::regex_replace(hib, line, "$1" + key + "=" + value);
  b.write_file("hib.bin", hib);
}

}  // namespace

// Start-up of a new board, command mode, the main menu and its sleep key: the same console as
// on the simulated board, and nothing the chip would refuse.
TEST(ChipModel, StartUpMenuAndSleepAsOnTheSimulatedBoard) {
  const std::string script =
      "expect APF Set Defaults Into FRAM\n"
      "expect \\r\\n>\n"
      "send m\\r\n"
      "expect Enter Selection: \n"
      "send 3\\r\n"
      "expect *\n";
  SimBoard chip(kChip), sim(kSim);
  const RunResult c = chip.run(script);
  const RunResult s = sim.run(script);
  ASSERT_EQ(c.status, 0) << c.describe();
  ASSERT_EQ(s.status, 0) << s.describe();
  EXPECT_EQ(reports(c), "");
  EXPECT_EQ(c.console, s.console);
  EXPECT_EQ(c.boot_log, s.boot_log);
}

// A cold battery domain (its clock never started) whose status still shows a write complete,
// with a deployment in FRAM: a first power-up, which ends the deployment rather than carrying
// on with its schedule.
TEST(ChipModel, ColdBatteryDomainEndsTheDeployment) {
  SimBoard board(kChip);
  board.write_file("eeprom.bin", simtest::default_settings_eeprom());
  const RunResult start = board.run(deploy_script(60), {"--boots", "1"});
  ASSERT_EQ(start.status, 0) << start.describe();
  ASSERT_TRUE(has(start.boots().at(0), "hibernate until")) << start.describe();

  // The domain lost its power while the board was off; the status bit outlived it.
  set_hib_field(board, "active", "0");
  set_hib_field(board, "raw_status", "0x10");
  set_hib_field(board, "hibernating", "0");
  const RunResult r = board.run("expect MAIN: state = IDLE\n", {"--boots", "1"});
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  ASSERT_FALSE(boots.empty()) << r.describe();
  EXPECT_FALSE(has(boots.back(), "hibernate until")) << boots.back();
}

// A deployment of five samples: the data file on the model's card passes fsck.fat and holds the
// simulated board's records; the settings stored on the way land in the EEPROM alike.
TEST(ChipModel, DeploymentRecordsMatchTheSimulatedBoard) {
  SimBoard chip(kChip), sim(kSim);
  const std::string eeprom = simtest::default_settings_eeprom();
  chip.write_file("eeprom.bin", eeprom);
  sim.write_file("eeprom.bin", eeprom);
  const std::vector<std::string> args = {"--skip-sleep", "--boots", "6"};
  const RunResult c = chip.run(deploy_script(60), args);
  const RunResult s = sim.run(deploy_script(60), args);
  ASSERT_EQ(c.status, 0) << c.describe();
  ASSERT_EQ(s.status, 0) << s.describe();
  EXPECT_EQ(reports(c), "");
  EXPECT_EQ(c.boot_log, s.boot_log);

  const DataFile dc = parse_data_file(card_file(chip, "NONAME.TXT"));
  const DataFile ds = parse_data_file(card_file(sim, "NONAME.TXT"));
  ASSERT_EQ(ds.records.size(), 5u);
  EXPECT_EQ(dc.metadata, ds.metadata);
  EXPECT_EQ(dc.titles, ds.titles);
  EXPECT_EQ(dc.records, ds.records);
  EXPECT_EQ(fsck_card(chip), "");
  EXPECT_EQ(chip.read_file("eeprom.bin"), sim.read_file("eeprom.bin"));
}

// A 32.768 kHz oscillator that does not run: start-up's battery-domain writes never complete,
// and the board says so on the console and in the error log instead of going on in silence.
// (Its clock stands, so the run ends on the model's time, not on a sleep.)
TEST(ChipModel, HibernationWriteThatNeverCompletesIsReported) {
  SimBoard board(kChip);
  board.write_file("eeprom.bin", simtest::default_settings_eeprom());
  const RunResult r = board.run(
      "expect Hibernation module: a register write did not complete (32.768 kHz clock not running?)\n"
      "expect \\r\\n>\n",
      {"--dead-rtc-oscillator", "--until", "01/01/24 00:00:03"});
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(card_file(board, "ERROR.TXT"), "Hibernation module: a register write did not complete"))
      << card_file(board, "ERROR.TXT");
  EXPECT_EQ(fsck_card(board), "");
}

// Deployments of the sensorctl-sim program with the board's firmware: a day of samples from the
// main menu's deploy key, the wake prompt's "gdata" dumps, and instruments on both ports. What
// lands on the card is read back from card.img with mtools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boardtime.h"
#include "default_settings.h"
#include "fsck.h"
#include "shell.h"
#include "sim.h"
#include "deploy_support.h"
#include "sim_runner.h"
#include "board/records/system.h"
#include "sampling/data_header.h"
#include "sampling/ph.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;
using simtest::sh_text;
using namespace deploy;

double field(const std::vector<std::string>& titles, const std::vector<std::string>& f,
             const char* title) {
  for (size_t i = 0; i < titles.size() && i < f.size(); ++i)
    if (titles[i] == title) return std::strtod(f[i].c_str(), nullptr);
  ADD_FAILURE() << "no column " << title;
  return NAN;
}

uint32_t clock_of(const std::string& mmddyyyy) {
  bt_tm tm{};
  if (sscanf(mmddyyyy.c_str(), "%d/%d/%d %d:%d:%d", &tm.tm_mon, &tm.tm_mday, &tm.tm_year,
             &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return 0;
  tm.tm_mon -= 1;
  tm.tm_year -= 1900;
  return bt_mktime(&tm);
}

}  // namespace

// A deployment started from the main menu with a 60 s period, run on for a day.
// A day of samples at the period DAY_PERIOD_S (60 s unless set: the chip model runs the day at
// 900 s, its boots costing a hundred of the simulated board's).
TEST(ScenarioDeployment, DayOfSamplesFromTheMainMenu) {
  const char* env = std::getenv("DAY_PERIOD_S");
  const unsigned period = env && *env ? unsigned(std::strtoul(env, nullptr, 10)) : 60u;
  ASSERT_TRUE(period >= 10 && 86400 % period == 0) << "DAY_PERIOD_S " << period;
  const unsigned samples = 86400 / period;
  SimBoard board;
  // Factory defaults with the external-reference pH column on as well.
  board.write_file("eeprom.bin", simtest::default_settings_eeprom([](systemData& s) {
    s.data_cfg[CFG_CALC_PH_VRSE] = 1;
  }));
  // One boot for the deployment start, one for each of the day's samples.
  const RunResult r = board.run(deploy_script(period),
                                {"--skip-sleep", "--boots", std::to_string(samples + 1)}, {}, 300.0);
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), samples + 1) << r.describe();
  EXPECT_TRUE(has(r.boots()[0], "hibernate until")) << r.boots()[0];
  EXPECT_TRUE(has(r.boots()[samples], "\tclock\thibernate until")) << r.boots()[samples];

  const std::string file = card_file(board, "NONAME.TXT");
  const DataFile d = parse_data_file(file);
  ASSERT_FALSE(d.metadata.empty()) << file.substr(0, 2000);
  EXPECT_TRUE(has(d.metadata, "// Sampling period (s)\t" + std::to_string(period) + "\r\n"));
  EXPECT_TRUE(has(d.metadata, "// Deploy note:   \tscenario run\r\n"));
  EXPECT_EQ(file.substr(0, 4), "\r\n\r\n");
  const std::vector<std::string> titles = split_tabs(d.titles);
  ASSERT_EQ(d.records.size(), samples);

  const simtest::DefaultsBoard defaults;   // the equations read the factory coefficients

  uint32_t prev_time = 0;
  for (size_t i = 0; i < d.records.size(); ++i) {
    const std::vector<std::string> f = split_tabs(d.records[i]);
    ASSERT_EQ(f.size(), titles.size()) << i << ": " << d.records[i];
    char num[16];
    snprintf(num, sizeof num, "#%07zu", i);
    ASSERT_EQ(f[0], num);
    const uint32_t t = clock_of(f[1]);
    // The first sample follows the start by 2 s; the rest keep the period's grid of the start.
    if (i == 1) ASSERT_LE(t - prev_time, period) << d.records[i];
    if (i > 1) ASSERT_EQ(t, prev_time + period) << d.records[i];
    prev_time = t;
    const double vtherm = field(titles, f, "  Vtherm");
    const double tc = field(titles, f, " TC_Dfet");
    const double phi = field(titles, f, "pHintEst");
    const double phe = field(titles, f, "pHextEst");
    ASSERT_TRUE(std::isfinite(tc) && std::isfinite(phi) && std::isfinite(phe)) << d.records[i];
    ASSERT_NEAR(tc, 15.0, 0.5) << d.records[i];
    ASSERT_NEAR(phi, 8.0, 0.1) << d.records[i];
    ASSERT_NEAR(phe, 8.0, 0.1) << d.records[i];
    // The record's own voltages through the equations give its figures (to the digits printed).
    const float tcf = DuraFET_temp(static_cast<float>(vtherm), 0.0f);
    ASSERT_NEAR(tc, tcf, 0.0015) << d.records[i];
    ASSERT_NEAR(phi, calc_pHint(static_cast<float>(field(titles, f, "    Vrsi")), tcf), 0.0015);
    ASSERT_NEAR(phe,
                calc_pHext(static_cast<float>(field(titles, f, "    Vrse")), tcf,
                           sys_data.default_sal),
                0.0015);
  }
  EXPECT_EQ(fsck_card(board), "");
}

// The program stopped while the deployed board sleeps and started again: the board sleeps on to
// its next slot, so the records keep the schedule's grid, with nothing extra between the runs.
TEST(ScenarioDeployment, AStoppedAndRestartedProgramKeepsTheSlots) {
  SimBoard board;
  board.write_file("eeprom.bin", simtest::default_settings_eeprom());
  const RunResult first =
      board.run(deploy_script(900), {"--skip-sleep", "--until", "01/01/24 01:05:00"});
  ASSERT_EQ(first.status, 0) << first.describe();
  const size_t first_boots = first.boots().size();
  EXPECT_TRUE(has(first.boots().back(), "hibernate until")) << first.describe();
  const RunResult second = board.run("", {"--skip-sleep", "--until", "01/01/24 02:05:00"});
  ASSERT_EQ(second.status, 0) << second.describe();
  // Every boot of the second run is a sample on its slot.
  const std::vector<std::string> boots = second.boots();
  ASSERT_EQ(boots.size(), first_boots + 4) << second.describe();
  for (size_t i = first_boots; i < boots.size(); ++i)
    EXPECT_TRUE(has(boots[i], "\tclock\thibernate until")) << boots[i];

  const DataFile d = parse_data_file(card_file(board, "NONAME.TXT"));
  ASSERT_EQ(d.records.size(), first_boots - 1 + 4);
  uint32_t prev = 0;
  for (size_t i = 0; i < d.records.size(); ++i) {
    const std::vector<std::string> f = split_tabs(d.records[i]);
    char num[16];
    snprintf(num, sizeof num, "#%07zu", i);
    ASSERT_EQ(f[0], num) << d.records[i];
    const uint32_t t = clock_of(f[1]);
    if (i > 1) EXPECT_EQ(t, prev + 900) << d.records[i];
    prev = t;
  }
}

// "gdata" at the wake prompt dumps the records since the headers, a second one those since the
// first: every record exactly once. The keys come between two samples, while the board sleeps.
TEST(ScenarioDeployment, GdataDumpsEachRecordOnce) {
  SimBoard board;
  board.write_file("eeprom.bin", simtest::default_settings_eeprom());
  const std::string script = deploy_script(60) +
                             "expect #0000003\t\n"
                             "wait 20\n"
                             "send x\n"
                             "wait 1\n"
                             "send gdata\\r\n"
                             "expect #0000003\t\n"
                             "expect #0000006\t\n"
                             "wait 20\n"
                             "send x\n"
                             "wait 1\n"
                             "send gdata\\r\n"
                             "expect #0000006\t\n";
  // Deployment start, samples 0-3, a key wake, samples 4-6, a key wake, sample 7.
  const RunResult r = board.run(script, {"--skip-sleep", "--boots", "11"});
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 11u) << r.describe();
  EXPECT_TRUE(has(r.boots()[5], "\tpin\t")) << r.boots()[5];
  EXPECT_TRUE(has(r.boots()[9], "\tpin\t")) << r.boots()[9];
  const std::string file = card_file(board, "NONAME.TXT");
  const DataFile d = parse_data_file(file);
  ASSERT_EQ(d.records.size(), 8u) << file;

  // After the deployment start the console holds each sample's own copy of its record and the
  // two dumps: records 0-6 twice, record 7 (after the last dump) once.
  const std::string after = r.console.substr(r.console.find("Starting deployment..."));
  for (size_t i = 0; i < d.records.size(); ++i) {
    size_t n = 0;
    for (size_t pos = after.find(d.records[i]); pos != std::string::npos;
         pos = after.find(d.records[i], pos + 1))
      ++n;
    EXPECT_EQ(n, i < 7 ? 2u : 1u) << d.records[i];
  }
  // Each dump starts where the previous one ended, and the headers are not dumped again.
  const size_t second = after.find("gdata", after.find("gdata") + 5);
  ASSERT_NE(second, std::string::npos);
  const size_t first_rec = after.find('#', second);
  EXPECT_EQ(after.compare(first_rec, d.records[4].size(), d.records[4]), 0)
      << after.substr(second, 200);
  EXPECT_EQ(after.find("//++"), std::string::npos);
}

// An SBE37 on the CTD port and an optode on the auxiliary port: each record carries their
// replies; with both silent the sample still ends in time, says so, and the board sleeps on
// schedule.
TEST(ScenarioDeployment, InstrumentsOnBothPorts) {
  struct Case {
    const char* port3;
    const char* port4;
    const char* expect_aux;
    const char* expect_ctd;
  };
  const Case cases[] = {
      {"optode", "sbe37", nullptr, nullptr},
      {"optode:silent", "sbe37:silent", "\tOptode not responding", "\tCTD not responding"},
  };
  for (const Case& c : cases) {
    SimBoard board;
    board.write_file("eeprom.bin", simtest::default_settings_eeprom([](systemData& s) {
      s.data_cfg[CFG_UART3_INST] = kInstOptode;
      s.data_cfg[CFG_UART4_INST] = kInstSbe37;
    }));
    const RunResult r = board.run(deploy_script(60),
                                  {"--skip-sleep", "--boots", "4", "--port3", c.port3, "--port4",
                                   c.port4});
    ASSERT_EQ(r.status, 0) << c.port3 << r.describe();
    const DataFile d = parse_data_file(card_file(board, "NONAME.TXT"));
    ASSERT_EQ(d.records.size(), 3u) << r.describe();
    const std::vector<std::string> titles = split_tabs(d.titles);
    EXPECT_TRUE(has(d.titles, "Opt_PN\tOpt_SN\t"));
    EXPECT_TRUE(has(d.titles, "TC_MCat\tCond\t"));
    uint32_t prev = 0;
    for (const std::string& rec : d.records) {
      if (c.expect_aux == nullptr) {
        // The instruments' values fill the columns their titles name.
        EXPECT_EQ(split_tabs(rec).size(), titles.size()) << rec;
        EXPECT_FALSE(has(rec, "not responding")) << rec;
      } else {
        EXPECT_TRUE(has(rec, c.expect_aux)) << rec;
        EXPECT_TRUE(has(rec, c.expect_ctd)) << rec;
      }
      // The slots stay on the deployment's 60 s grid (the first sample follows the start).
      const uint32_t t = clock_of(split_tabs(rec)[1]);
      if (prev != 0) EXPECT_EQ(t % 60, 0u) << rec;
      if (prev != 0) EXPECT_LE(t - prev, 60u) << rec;
      prev = t;
    }
    // Every sample boot ends in a sleep until its next slot.
    for (size_t i = 1; i < r.boots().size(); ++i)
      EXPECT_TRUE(has(r.boots()[i], "\tclock\thibernate until")) << r.boots()[i];
  }
}

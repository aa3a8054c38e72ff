// Power cuts of a deployed board (sensorctl-sim --cut-at and --random-cuts): the card stays
// consistent, no record number is given twice, at most the record in flight is lost per cut,
// and the board goes on logging; a settings save cut at any word leaves a board that logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cut_checks.h"
#include "default_settings.h"
#include "fsck.h"
#include "shell.h"
#include "sim.h"
#include "sim_runner.h"
#include "sd_card_model.h"
#include "board/records/system.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;
using simtest::sh_text;

// The factory-default settings, logging to the card, with a sampling period.
std::string default_eeprom(uint32_t period = 0) {
  return simtest::default_settings_eeprom([&](systemData& s) { s.sampling_period = period; });
}

std::string card_file(const SimBoard& b, const std::string& name) {
  int rc = -1;
  const std::string out = sh_text("MTOOLS_SKIP_CHECK=1 mtype -i " + b.path("card.img") +
                                      "@@4194304 ::" + name + " 2>/dev/null",
                                  &rc);
  return rc == 0 ? out : std::string();
}

// The data file wherever the settings sent it: the card's root file that is not the error log.
std::string data_file(const SimBoard& b) {
  const std::string names = sh_text("MTOOLS_SKIP_CHECK=1 mdir -b -i " + b.path("card.img") +
                                    "@@4194304 :: 2>/dev/null");
  size_t pos = 0;
  while (pos < names.size()) {
    size_t end = names.find('\n', pos);
    if (end == std::string::npos) end = names.size();
    std::string n = names.substr(pos, end - pos);
    pos = end + 1;
    if (n.compare(0, 3, "::/") == 0) n = n.substr(3);
    if (!n.empty() && n != "ERROR.TXT") return card_file(b, n);
  }
  return {};
}

// Damage on the card beyond what the shared list allows; `appending`: files whose chain may
// run one write ahead of their entry (being appended to at a cut).
std::string card_damage(const SimBoard& b, const std::vector<std::string>& appending = {}) {
  const simtest::Cmd r = simtest::fsck_volume(b.path("card.img"), 8192, b.scratch());
  return cutcheck::damage_in(r.out, r.rc, appending);
}

// Cuts among the boots of the log from boot `from` on (the board's boot log keeps every run's).
size_t cuts_in(const RunResult& r, size_t from = 0) {
  const std::vector<std::string> boots = r.boots();
  size_t n = 0;
  for (size_t i = from; i < boots.size(); ++i) n += has(boots[i], "\tpower cut (");
  return n;
}

uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

const char kDeploy[] =
    "expect \\r\\n>\n"
    "send m\\r\n"
    "expect Enter Selection: \n"
    "send 4\\r\n"
    "expect Enter Deployment Note [ ]: \n"
    "send cuts\\r\n"
    "expect Starting deployment...\n";

// A small card (64 MiB, one FAT partition at the usual place) keeps copies of a board cheap.
void small_card(SimBoard& b) {
  b.write_file("eeprom.bin", default_eeprom());
  std::string err;
  ASSERT_TRUE(sim::make_card_image(b.path("card.img"), 64ull << 20, err)) << err;
}

// A board deployed with a 60 s period (one boot: the deployment's start).
void deploy(SimBoard& b) {
  small_card(b);
  b.write_file("eeprom.bin", default_eeprom(60));
  const RunResult r = b.run(kDeploy, {"--skip-sleep", "--boots", "1"});
  ASSERT_EQ(r.status, 0) << r.describe();
}

}  // namespace

// Random cuts over a deployment (seeded; POWER_CUT_BOOTS and POWER_CUT_SEED make a longer
// campaign, bench/robustness.sh). The deployment runs in runs of POWER_CUT_CHUNK boots, each
// with a seed of its own; after each run the card is looked at (its last boot may have been
// cut), and at the end a run without cuts is the recovery boot.
TEST(PowerCuts, RandomCutsOverADeploymentLoseAtMostTheRecordInFlight) {
  SimBoard b;
  deploy(b);
  const uint64_t boots = env_count("POWER_CUT_BOOTS", 300);
  const uint64_t chunk = std::max<uint64_t>(1, env_count("POWER_CUT_CHUNK", 100));
  const uint64_t seed = env_count("POWER_CUT_SEED", 20240601);
  size_t cuts = 0, damaged_runs = 0, runs = 0, logged = 1;   // the deployment's start logged
  for (uint64_t done = 0; done < boots; done += chunk, ++runs) {
    const uint64_t n = std::min(chunk, boots - done);
    const RunResult r = b.run("", {"--skip-sleep", "--boots", std::to_string(n), "--random-cuts",
                                   std::to_string(seed * 1000 + runs)},
                              {}, 600.0);
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.boots().size(), logged + n) << r.describe();
    cuts += cuts_in(r, logged);
    logged += n;
    const std::string damage = card_damage(b, {"/NONAME.TXT"});
    EXPECT_EQ(damage, "") << "after boot " << done + n;
    damaged_runs += !damage.empty();
  }
  // About one boot in eight is cut over a long run; a short one of its own seeds, fewer.
  EXPECT_GT(cuts, boots / 20) << "the campaign cut too rarely";
  // Power back without cuts: the recovery boot and a sample.
  const RunResult last = b.run("", {"--skip-sleep", "--boots", "2"});
  ASSERT_EQ(last.status, 0) << last.describe();

  const cutcheck::Records rec = cutcheck::records_of(card_file(b, "NONAME.TXT"));
  EXPECT_TRUE(rec.damaged.empty()) << rec.damaged.front();
  const cutcheck::NumberFindings f = cutcheck::number_findings(rec.numbers);
  EXPECT_EQ(f.duplicates, 0u);
  EXPECT_LE(f.missing, cuts);
  const std::string damage = card_damage(b);
  EXPECT_EQ(damage, "");
  // Still logging: the last boot sleeps to its next slot, and the records reach past the last
  // cut (every boot not cut samples once).
  ASSERT_FALSE(last.boots().empty());
  EXPECT_TRUE(has(last.boots().back(), "\thibernate until ")) << last.boots().back();
  EXPECT_GE(rec.numbers.size() + cuts, boots + 2);
  if (std::getenv("POWER_CUT_REPORT"))
    std::printf("boots %llu in %zu runs, cuts %zu, records %zu, duplicated %zu, missing %zu, "
                "cards damaged after a run %zu, after the recovery boot %d, stopped logging %d\n",
                static_cast<unsigned long long>(boots), runs, cuts, rec.numbers.size(), f.duplicates,
                f.missing, damaged_runs, damage.empty() ? 0 : 1,
                has(last.boots().back(), "\thibernate until ") ? 0 : 1);
}

// A cut at every card block, FRAM write and EEPROM word of one sample's boot (the run's second:
// the run goes on from the sleep the copied board was left in, and its first boot samples),
// with three or four records on the card before it (512-byte clusters: the fifth record's
// append takes a new cluster). CUT_VERBOSE=1 prints each cut's outcome. Right after the cut, and again after the power-up and the next sample,
// the card shows only what the shared list allows, the interrupted record is on the card whole
// or not at all, and no number that reached the card is given again.
TEST(PowerCuts, CutAtEveryWriteOfASampleBootLosesAtMostItsRecord) {
  size_t kept = 0, lost = 0;
  for (int base_boots = 2; base_boots <= 3; ++base_boots) {
    SimBoard base;
    deploy(base);
    ASSERT_EQ(base.run("", {"--skip-sleep", "--boots", std::to_string(base_boots)}).status, 0);
    // The number of the record in flight: the base's records and the one the run's first boot adds.
    const uint32_t in_flight = static_cast<uint32_t>(cutcheck::records_of(card_file(base, "NONAME.TXT")).numbers.size()) + 1;
    for (const char* kind : {"card", "fram", "eeprom"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE("record " + std::to_string(in_flight) + " in flight, " + kind + ":" + std::to_string(n));
        SimBoard b;
        sh_text("mkdir -p " + b.dir() + " && cp -a --sparse=always " + base.dir() + "/. " + b.dir());
        const std::string at = std::string(kind) + ":" + std::to_string(n) +
                               (std::string(kind) == "fram" ? "+2" : "") + "@2";
        RunResult r = b.run("", {"--skip-sleep", "--boots", "2", "--cut-at", at});
        ASSERT_EQ(r.status, 0) << r.describe();
        const bool cut = cuts_in(r) == 1;
        // Right after the cut (or the whole sample, when the boot made fewer such writes).
        EXPECT_EQ(card_damage(b, {"/NONAME.TXT"}), "");
        const cutcheck::Records after_cut = cutcheck::records_of(card_file(b, "NONAME.TXT"));
        EXPECT_EQ(cutcheck::numbering_fault(after_cut, in_flight + 1, cut ? in_flight : in_flight + 1), "");
        if (!cut) break;
        ASSERT_LT(n, 400) << "the cut points never end";
        (after_cut.numbers.size() == in_flight + 1 ? kept : lost) += 1;
        if (std::getenv("CUT_VERBOSE")) std::printf("%u in flight, %s:%d %s\n", in_flight, kind, n, after_cut.numbers.size() == in_flight + 1 ? "kept" : "lost");

        // Power back: the power-up and the next sample, which follows the last number given.
        r = b.run("", {"--skip-sleep", "--boots", "2"});
        ASSERT_EQ(r.status, 0) << r.describe();
        EXPECT_TRUE(has(r.boots().back(), "\thibernate until ")) << r.describe();
        EXPECT_EQ(card_damage(b), "");
        const cutcheck::Records rec = cutcheck::records_of(card_file(b, "NONAME.TXT"));
        ASSERT_GT(rec.numbers.size(), after_cut.numbers.size()) << "no sample after the cut";
        EXPECT_EQ(cutcheck::numbering_fault(rec, rec.numbers.back() + 1, in_flight), "");
      }
    }
  }
  // Both outcomes of a cut occurred: the record lost, and the record whole with the cut after
  // its data (the directory entry, the second FAT, FSInfo, the sampling state's stores).
  EXPECT_GT(lost, 0u);
  EXPECT_GT(kept, 0u);
}

// Settings saves cut at each EEPROM word they program, with and without the FRAM that holds a
// save's copy: after the cut the board deploys from the main menu and its first sample lands in
// a data file on the card. CI cuts the float link's "filename" save; POWER_CUT_ALL_SAVES=1
// (bench/robustness.sh) adds the period's save and a deployment's start, which stores the
// whole record.
TEST(PowerCuts, SettingsSaveCutAtEveryWordLeavesABoardThatLogs) {
  struct Save {
    const char* what;
    std::string script;
    const char* whole_save_logs_to;   // the data file once the save is whole, or nullptr
    bool ci;
  };
  const Save saves[] = {
      {"filename", "expect \\r\\n>\nsend filename abcdefgh.txt\\r\nwait 1\n", "ABCDEFGH.TXT", true},
      {"period", "expect \\r\\n>\nsend per 900\\r\nwait 1\n", nullptr, false},
      {"deployment start", std::string("expect \\r\\n>\nsend per 60\\r\n") + kDeploy, nullptr, false},
  };
  const bool all = std::getenv("POWER_CUT_ALL_SAVES") != nullptr;
  size_t boards = 0;
  for (const Save& save : saves) {
    if (!save.ci && !all) continue;
    for (const bool fram : {true, false}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(save.what) + (fram ? ", " : ", no FRAM, ") + "eeprom:" + std::to_string(n));
        SimBoard b;
        small_card(b);
        std::vector<std::string> args = {"--skip-sleep", "--boots", "1", "--cut-at", "eeprom:" + std::to_string(n)};
        if (!fram) args.push_back("--no-fram");
        RunResult r = b.run(save.script, args);
        ASSERT_EQ(r.status, 0) << r.describe();
        const bool cut = cuts_in(r) == 1;
        // Power back (the reset pin, for a board the cut missed and left asleep): a deployment
        // from the main menu and its first sample.
        std::vector<std::string> again = {"--skip-sleep", "--boots", "2", "--reset"};
        if (!fram) again.push_back("--no-fram");
        r = b.run(std::string("expect \\r\\n>\nsend per 60\\r\n") + kDeploy, again);
        ASSERT_EQ(r.status, 0) << r.describe();
        ++boards;
        // A torn name that is still a plain 8.3 name is a name the board may log under.
        const std::string file = data_file(b);
        const cutcheck::Records rec = cutcheck::records_of(file);
        // Without FRAM no deployment outlives a hibernation: there the data file's header
        // shows that the board writes to the card.
        if (fram) EXPECT_GE(rec.numbers.size(), 1u) << r.console.substr(0, 3000);
        EXPECT_TRUE(rec.damaged.empty()) << rec.damaged.front();
        EXPECT_TRUE(has(file, "// Deploy note:")) << r.console.substr(0, 3000);
        EXPECT_FALSE(has(r.console, "FR_INVALID_NAME"));
        if (!cut) {
          if (save.whole_save_logs_to)
            EXPECT_FALSE(card_file(b, save.whole_save_logs_to).empty()) << "the whole save stores its change";
          break;
        }
        ASSERT_LT(n, 200) << "the cut points never end";
      }
    }
  }
  if (std::getenv("POWER_CUT_REPORT"))
    std::printf("settings saves cut at every word: %zu boards, stopped logging: %s\n", boards,
                ::testing::Test::HasFailure() ? "some (the failures above)" : "0");
}

// A stored field that fails its check (a torn name, a period out of range, a logging switch
// that is neither 0 nor 1) is named at start and takes its factory value, so a deployment from
// the main menu logs records to a data file.
TEST(PowerCuts, StoredFieldsThatFailTheirCheckAreNamedAndTheBoardLogs) {
  struct Case {
    std::function<void(systemData&)> adjust;
    const char* says;
  };
  const Case cases[] = {
      {[](systemData& s) { std::memcpy(s.fileName, "abcdefghxt", 11); },
       "Settings: data file name is not a plain 8.3 name; using noname.txt\r\n"},
      {[](systemData& s) { std::memcpy(s.fileName, "abc\x01.txt", 9); },
       "Settings: data file name is not a plain 8.3 name; using noname.txt\r\n"},
      {[](systemData& s) { s.sampling_period = 86400; },
       "Settings: sampling period 86400 s is out of range (0 to 3600); using 0 (polled)\r\n"},
      {[](systemData& s) { s.app_cfg[APPCFG_MICROSD_ENABLE] = 2; },
       "Settings: microSD logging switch 2 is neither 0 nor 1; logging on\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    SimBoard b;
    small_card(b);
    b.write_file("eeprom.bin", simtest::default_settings_eeprom(c.adjust));
    const RunResult r =
        b.run(std::string("expect \\r\\n>\nsend per 60\\r\n") + kDeploy, {"--skip-sleep", "--boots", "2"});
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_TRUE(has(r.console, c.says)) << r.console.substr(0, 3000);
    const cutcheck::Records rec = cutcheck::records_of(card_file(b, "NONAME.TXT"));
    EXPECT_EQ(rec.numbers.size(), 1u) << r.console.substr(0, 3000);
    EXPECT_EQ(card_damage(b), "");
  }
}

// The whole simulated board under input nobody meant: a seeded random console stream, and
// random or foreign EEPROM and FRAM images. The board neither crashes nor stops; with a
// damaged image it says what it found and still sleeps with a way to wake it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "default_settings.h"
#include "shell.h"
#include "sim.h"
#include "sim_runner.h"
#include "board/records/system.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;

uint64_t env_count(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A script of `bytes` random console bytes in bursts, each byte written as \xHH.
std::string random_stream(uint64_t seed, size_t bytes) {
  std::mt19937_64 rng(seed);
  std::string s;
  size_t sent = 0;
  while (sent < bytes) {
    const size_t burst = 1 + rng() % 40;
    s += "send ";
    for (size_t i = 0; i < burst && sent < bytes; ++i, ++sent) {
      // Mostly printable text and line ends, so the menus and the link see words.
      uint8_t b = static_cast<uint8_t>(rng());
      static constexpr char kText[] = " \r0123456789abcdefghijklmnopqrstuvwxyz.-?\x1b\x7f";
      if (rng() % 4 != 0) b = static_cast<uint8_t>(kText[rng() % (sizeof kText - 1)]);
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      s += hex;
    }
    s += "\nwait " + std::to_string(rng() % 3) + "." + std::to_string(rng() % 10) + "\n";
  }
  return s;
}

}  // namespace

// RANDOM_STREAM_SEEDS and RANDOM_STREAM_BYTES make a longer campaign (bench/robustness.sh).
TEST(RandomInput, SeededConsoleStreamNeitherCrashesNorStopsTheBoard) {
  const uint64_t seeds = env_count("RANDOM_STREAM_SEEDS", 2);
  const size_t bytes = env_count("RANDOM_STREAM_BYTES", 1200);
  uint64_t fed = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SimBoard b;
    const RunResult r = b.run(random_stream(seed, bytes), {"--skip-sleep", "--no-card", "--boots", "200",
                                                          "--until", "01/03/24 00:00:00"},
                              {}, 300.0);
    fed += bytes;
    // 0: done; 3: an expect-less script cannot fail. Crashes (5), a fault or a returned main
    // (4) and a run that hangs are findings.
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_FALSE(r.timed_out);
  }
  if (std::getenv("RANDOM_STREAM_REPORT"))
    std::printf("console bytes fed %llu over %llu seeds\n", static_cast<unsigned long long>(fed),
                static_cast<unsigned long long>(seeds));
}

// Random images and images of other layouts: the board boots, names what it found, and
// sleeps with the key to wake it.
TEST(RandomInput, RandomAndForeignImagesBootAndSayWhatTheyFound) {
  struct Case {
    const char* name;
    std::string eeprom, fram;
    const char* says;   // a line the board prints about it
  };
  std::vector<Case> cases;
  std::mt19937_64 rng(99);
  for (int i = 0; i < 4; ++i) {
    std::string e(2048, '\0'), f(8192, '\0');
    for (char& c : e) c = static_cast<char>(rng());
    for (char& c : f) c = static_cast<char>(rng());
    cases.push_back({"random", e, f, "Settings: data file name is not a plain 8.3 name"});
  }
  cases.push_back({"zeros", std::string(2048, '\0'), std::string(8192, '\0'),
                   "Settings: data file name is not a plain 8.3 name"});
  {
    // The factory settings one word off their place, and an FRAM of 0xFF.
    const std::string e = simtest::default_settings_eeprom().substr(4) + "\xFF\xFF\xFF\xFF";
    cases.push_back({"shifted", e, std::string(8192, '\xFF'), "FRAM sys_samp.init, Num is not 0x55AA55AA"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBoard b;
    b.write_file("eeprom.bin", c.eeprom);
    b.write_file("fram.bin", c.fram);
    const RunResult r = b.run("", {"--skip-sleep", "--no-card", "--boots", "2"}, {}, 120.0);
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_TRUE(has(r.console, c.says)) << r.console.substr(0, 2000);
    ASSERT_FALSE(r.boots().empty());
    EXPECT_TRUE(has(r.boots().back(), "\thibernate")) << r.describe();
  }
}

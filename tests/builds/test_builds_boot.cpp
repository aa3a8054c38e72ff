// Every build's simulated board: a new board boots into command mode, the main menu opens with
// the build's version text (and the processor-module banner where the build has it), and a
// typed key is echoed. Each build's image for the 64-pin part does the same on the chip model,
// with the console and boot log of its simulated board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim_runner.h"

namespace {

struct Program {
  std::string build, path;
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.build; }

// "build=path,build=path,..."
std::vector<Program> listed(const char* text) {
  std::vector<Program> out;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) out.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return out;
}

std::vector<Program> programs() { return listed(SENSORCTL_BUILD_PROGRAMS); }
std::vector<Program> images() { return listed(SENSORCTL_BUILD_IMAGES); }

std::string program_of(const std::string& build) {
  for (const Program& p : programs())
    if (p.build == build) return p.path;
  return "";
}

struct Expected {
  const char* build;
  const char* version;
  const char* banner;   // printed before the first prompt, or nullptr
  const char* port2;    // --port2 argument, or nullptr
  const char* menu;     // script lines run from the main menu's prompt, or nullptr
};
constexpr const char* kRevB = "Davlo v5.0.3 QAL3 123g revB";
constexpr Expected kExpected[] = {
    {"reva", "v5.0.3 QAL3 revA", nullptr, nullptr, nullptr},
    {"module", kRevB, "Processor module: TIVA_MOD_REVB", nullptr, nullptr},
    // The velocimeter's way in: key V of the main menu opens its menu.
    {"velocimeter", kRevB, nullptr, "velocimeter",
     "send V\\r\n"
     "expect Successfully read in ADV's user config info.\n"
     "expect Current mode is Confirmation mode.\n"
     "expect Enter Selection [9]: \n"
     "send 1\\r\n"
     "expect ADV battery voltage is 12340 mV.\n"
     "expect Enter Selection [9]: \n"
     "send 9\\r\n"
     "expect Press enter to bring up main menu\n"
     "expect Enter Selection: \n"},
};

Expected expected_for(const std::string& build) {
  for (const Expected& e : kExpected)
    if (build == e.build) return e;
  return {"", kRevB, nullptr, nullptr, nullptr};
}

class BuildsBoot : public ::testing::TestWithParam<Program> {};

std::string boot_script(const Expected& e) {
  std::string script;
  if (e.banner) script += "expect " + std::string(e.banner) + "\n";
  script += "expect \\r\\n>\n"
            "send m\\r\n"
            "expect Main Menu -- " + std::string(e.version) + " -- Will sleep in 30 seconds\n"
            "expect Enter Selection: \n";
  if (e.menu) script += e.menu;
  script += "send 6\\r\n"
            "expect 6\n";
  return script;
}

std::vector<std::string> board_args(const Expected& e) {
  if (e.port2) return {"--port2", e.port2};
  return {};
}

std::string name_of(const ::testing::TestParamInfo<Program>& info) {
  std::string n = info.param.build;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
}

TEST_P(BuildsBoot, ConsoleAnswersWithTheBuildsVersion) {
  const Program& p = GetParam();
  const Expected e = expected_for(p.build);
  scenario::SimBoard board(p.path);
  const scenario::RunResult r = board.run(boot_script(e), board_args(e));
  ASSERT_EQ(r.status, 0) << p.build << "\n" << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildsBoot, ::testing::ValuesIn(programs()), name_of);

class ImagesOnChip : public ::testing::TestWithParam<Program> {};

// The image on the chip model: the same console and boot log as the build's simulated board, and
// nothing the chip would refuse ("sensorctl-chip: pc ...").
TEST_P(ImagesOnChip, ConsoleAsOnTheSimulatedBoard) {
  const Program& p = GetParam();
  const Expected e = expected_for(p.build);
  ASSERT_EQ(access(p.path.c_str(), R_OK), 0) << "no image " << p.path << " (build the tm4c123 preset)";
  const std::string sim_program = program_of(p.build);
  ASSERT_FALSE(sim_program.empty()) << p.build;
  scenario::SimBoard chip(SENSORCTL_CHIP_PROGRAM), sim(sim_program);
  std::vector<std::string> chip_args = board_args(e);
  chip_args.insert(chip_args.end(), {"--image", p.path});
  const scenario::RunResult c = chip.run(boot_script(e), chip_args);
  const scenario::RunResult s = sim.run(boot_script(e), board_args(e));
  ASSERT_EQ(c.status, 0) << p.build << "\n" << c.describe();
  ASSERT_EQ(s.status, 0) << p.build << "\n" << s.describe();
  EXPECT_EQ(c.console, s.console);
  EXPECT_EQ(c.boot_log, s.boot_log);
  EXPECT_EQ(c.err.find("sensorctl-chip: pc "), std::string::npos) << c.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, ImagesOnChip, ::testing::ValuesIn(images()), name_of);

}  // namespace

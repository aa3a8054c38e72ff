// Every build's simulated board: a new board boots into command mode, the main menu opens with
// the build's version text (and the processor-module banner where the build has it), and a
// typed key is echoed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim_runner.h"

namespace {

struct Program {
  std::string build, path;
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.build; }

std::vector<Program> programs() {
  std::vector<Program> out;
  std::stringstream list(SENSORCTL_BUILD_PROGRAMS);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) out.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return out;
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

TEST_P(BuildsBoot, ConsoleAnswersWithTheBuildsVersion) {
  const Program& p = GetParam();
  const Expected e = expected_for(p.build);
  scenario::SimBoard board(p.path);
  std::string script;
  if (e.banner) script += "expect " + std::string(e.banner) + "\n";
  script += "expect \\r\\n>\n"
            "send m\\r\n"
            "expect Main Menu -- " + std::string(e.version) + " -- Will sleep in 30 seconds\n"
            "expect Enter Selection: \n";
  if (e.menu) script += e.menu;
  script += "send 6\\r\n"
            "expect 6\n";
  std::vector<std::string> args;
  if (e.port2) args = {"--port2", e.port2};
  const scenario::RunResult r = board.run(script, args);
  ASSERT_EQ(r.status, 0) << p.build << "\n" << r.describe();
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildsBoot, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string n = info.param.build;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace

// The command-line processor: word splitting, table look-up and its results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"

namespace {

std::vector<std::string> g_words;

// Copies the words into strings so the test can compare them after the processor returns. The 7
// differs from the processor's own codes, which shows that a handler's result is passed through.
int record(int argc, char* argv[]) {
  g_words.assign(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
  return 7;
}
int returns_minus_five(int, char*[]) { return -5; }

const tCmdLineEntry kTable[] = {
    {"go", record, "  : record the words"},
    {"Go", returns_minus_five, "  : another row"},
    {"gone", returns_minus_five, "  : a longer name"},
    {nullptr, nullptr, nullptr},
};

struct Case {
  const char* line;
  int result;
  std::vector<std::string> words;   // what the handler saw (when it ran)
};

class CmdLine : public ::testing::TestWithParam<Case> {};

TEST_P(CmdLine, SplitsAtBlanksAndDispatches) {
  const Case& c = GetParam();
  g_words.clear();
  // The processor takes a writable char*, so it gets a copy and c.line stays intact for the
  // messages.
  std::string buf = c.line;
  EXPECT_EQ(CmdLineProcess(buf.data(), kTable), c.result) << '"' << c.line << '"';
  EXPECT_EQ(g_words, c.words) << '"' << c.line << '"';
}

// Here -1 means no row matched and -2 more than eight words, counting the command itself; 7 and -5
// come from the handlers. Words are expected just where record ran.
INSTANTIATE_TEST_SUITE_P(
    Lines, CmdLine,
    ::testing::Values(
        Case{"", -1, {}},
        Case{"   ", -1, {}},
        Case{"nothing here", -1, {}},
        Case{"GO", -1, {}},                       // names are case-sensitive
        Case{"g", -1, {}},                        // no prefix matching
        Case{"go", 7, {"go"}},
        Case{"  go   a  b ", 7, {"go", "a", "b"}},
        Case{"go 1 2 3 4 5 6 7", 7, {"go", "1", "2", "3", "4", "5", "6", "7"}},
        Case{"go 1 2 3 4 5 6 7 8", -2, {}},       // nine words
        Case{"Go x", -5, {}},
        Case{"gone", -5, {}}));

}  // namespace

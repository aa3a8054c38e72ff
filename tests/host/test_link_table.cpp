// The link dispatcher's command table on the host, with the lines of the target test: the row,
// code and argument of each, without running a handler.
#include <gtest/gtest.h>

#include <cstring>

#include "../target/link_table_cases.h"
#include "link/link_table.h"

namespace {

TEST(LinkTable, SharedLinesGiveTheirRowCodeAndArgument) {
  for (const link_cases::Case& c : link_cases::kCases) {
    const LinkMatch m = link_cases::match(c.line);
    const char* word = link_cases::row_word(m);
    if (c.word == nullptr) {
      EXPECT_EQ(word, nullptr) << c.line;
      EXPECT_EQ(m.row, -1) << c.line;
    } else {
      ASSERT_NE(word, nullptr) << c.line;
      EXPECT_STREQ(word, c.word) << c.line;
    }
    EXPECT_EQ(m.code, c.code) << c.line;
    EXPECT_EQ(m.action, c.action) << c.line;
    EXPECT_EQ(m.arg, c.arg) << c.line;
  }
}

TEST(LinkTable, LineFillingTheBufferIsReadOnlyWithinIt) {
  uint8_t buf[link_cases::kLineBuffer];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(link_match(buf, sizeof buf).code, 10);
  memcpy(buf, "sampnum", 7);
  EXPECT_EQ(link_match(buf, 8).action, LinkAction::ResetSampnum);
  EXPECT_EQ(link_match(buf, 7).action, LinkAction::TestSampnum);
}

// Every action and flag word of the table is one the dispatcher knows.
TEST(LinkTable, RowsNameKnownActionsAndFlagsOnlyOnFlagRows) {
  size_t count = 0;
  const LinkRow* rows = link_rows(&count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    const LinkRow& r = rows[i];
    EXPECT_NE(r.forms[0].action, LinkAction::None) << r.word;
    const bool flagRow = r.rule == LinkRule::Flag;
    EXPECT_EQ(flagRow, r.flag != LinkFlag::None) << r.word;
    EXPECT_LT(static_cast<size_t>(r.flag), static_cast<size_t>(LinkFlag::Count)) << r.word;
    for (const LinkForm& f : r.forms) {
      EXPECT_LT(static_cast<size_t>(f.action), static_cast<size_t>(LinkAction::Count)) << r.word;
    }
    if (r.exact) EXPECT_EQ(r.rule, LinkRule::One) << r.word;
  }
}

}  // namespace

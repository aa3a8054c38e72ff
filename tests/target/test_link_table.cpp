// The link dispatcher's command table on the target: the row, code and argument of each line of
// the shared table, with no handler linked.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "link_table_cases.h"
#include "tt.h"
#include "link/link_table.h"

namespace {

void shared_cases() {
  for (const link_cases::Case& c : link_cases::kCases) {
    const LinkMatch m = link_cases::match(c.line);
    const char* word = link_cases::row_word(m);
    if (c.word == nullptr) {
      TT_CHECK(word == nullptr);
      TT_EQ_I(m.row, -1);
    } else {
      TT_EQ_STR(word, c.word);
    }
    TT_EQ_U(m.code, c.code);
    TT_EQ_U(m.action, c.action);
    TT_EQ_U(m.arg, c.arg);
    if (m.code != c.code || m.action != c.action || m.arg != c.arg) {
      printf("  line \"%s\"\n", c.line);
    }
  }
}

// A buffer with no NUL in it (a line cut at the buffer's size) is still read only within it.
void full_buffer() {
  uint8_t buf[link_cases::kLineBuffer];
  memset(buf, 'z', sizeof buf);
  const LinkMatch m = link_match(buf, sizeof buf);
  TT_EQ_U(m.code, 10);
  memcpy(buf, "sampnum", 7);
  TT_EQ_U(link_match(buf, 8).action, LinkAction::ResetSampnum);
  TT_EQ_U(link_match(buf, 7).action, LinkAction::TestSampnum);
}

}  // namespace

int main() {
  shared_cases();
  full_buffer();
  return tt::finish();
}

// Float-link commands "ys NAME" and "yr": YMODEM transfers started from command mode.
#include <cstring>

#include "board/storage/ymodem.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {
char ys_word[] = "ys";
char yr_word[] = "yr";
constexpr size_t kNameMaxLen = 29;
}  // namespace

void cmd_ymodem_send(uint32_t unused) {
  // The file name is the word after the command word: "ys data.txt".
  static char name[kNameMaxLen + 1];
  const char* p = reinterpret_cast<const char*>(rx0.buf);
  while (*p != '\0' && *p != ' ') ++p;
  while (*p == ' ') ++p;
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ' ' && p[n] != '\r' && p[n] != '\n' && n < kNameMaxLen) {
    name[n] = p[n];
    ++n;
  }
  name[n] = '\0';
  char* argv[] = {ys_word, name, nullptr};
  ymodem_send(n > 0 ? 2 : 1, argv);
}

void cmd_ymodem_receive(void) {
  calFileFlg = 0;
  char* argv[] = {yr_word, nullptr};
  ymodem_receive(1, argv);
}

// Console questions of the float support (see float_prompts.h).
#include "console/float_prompts.h"

#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "hostio.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"

namespace {
// Asks questions on the console and converts the typed answers. InputLine collects one edited
// line, and the Query functions share a pattern around it: show the prompt and default, read a
// line, let an empty line stand for the default, and ask again when the text does not fit. They
// return 0 as soon as InputLine does, so callers must test the result before they use the value.
constexpr unsigned char kBS = 8;

bool has_lower(const char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') return true;
  return false;
}
bool has_upper(const char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') return true;
  return false;
}

// A prompt that begins with a newline starts its own line when it is repeated, so only the others
// need one here.
void newline_unless(const char* prompt) {
  if (prompt == nullptr || prompt[0] != '\n') host_putchar('\n');
}
}  // namespace

int InputLine(unsigned char* linebuf, int linelen) {
  int pos = 0;
  linebuf[0] = 0;
  for (;;) {
    wait_consoleTx();
    // The limit applies to each key, so it starts afresh after every character.
    const int c = UARTgetc_timed(kInputLineLimitMs);
    if (c < 0) {
      prn_nl();
      uprintf("Input Timeout!");
      prn_nl();
      linebuf[pos] = 0;
      return 0;
    }
    if (c == 0 || c == 3) {
      linebuf[0] = 0;
      return 0;
    }
    if (c == kBS) {
      if (pos > 0) {
        host_putchar(kBS);
        --pos;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      linebuf[pos] = 0;
      return 1;
    }
    if (c == 18) {   // Ctrl-R: the line again
      prn_nl();
      // The length comes from pos because a backspace lowers pos without writing a new terminator.
      UARTwrite(linebuf, static_cast<uint32_t>(pos));
      continue;
    }
    if (c == 21) {   // Ctrl-U: rub the line out
      while (pos > 0) {
        UARTputc(kBS);
        --pos;
      }
      continue;
    }
    if (pos < linelen - 1) {
      linebuf[pos++] = static_cast<unsigned char>(c);
      linebuf[pos] = 0;
      UARTputc(c);
    } else if (pos > 0) {
      // A full buffer goes on accepting keys by replacing its last character. With linelen 2, as
      // QueryChar uses, Y then N leaves N.
      linebuf[pos - 1] = static_cast<unsigned char>(c);
      UARTputc(kBS);
      UARTputc(c);
    }
  }
}

short QueryChar(const char* prompt, int defChar, const char* scanSet, unsigned char* reply) {
  // Folding follows the case of scanSet: with YN, a typed y (121) becomes Y (89). A set holding
  // both cases turns folding off.
  const bool upper = scanSet != nullptr && !has_lower(scanSet);
  const bool lower = scanSet != nullptr && !upper && !has_upper(scanSet);
  for (;;) {
    host_printf("%s", prompt);
    if (defChar != 0) {
      *reply = static_cast<unsigned char>(defChar);
      host_printf(" [%c]", defChar);
    }
    unsigned char line[2];
    if (InputLine(line, sizeof line) == 0) return 0;
    if (line[0] == 0 && defChar != 0) return 1;
    unsigned char c = line[0];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    *reply = c;
    if (scanSet != nullptr && (c == 0 || strchr(scanSet, c) != nullptr)) return 1;
    newline_unless(prompt);
  }
}

short QueryYesNo(const char* prompt, int defYes) {
  char text[104];
  // 90 characters of prompt, 9 of suffix and the terminator make 100, which fits in 104.
  snprintf(text, sizeof text, "%.90s (Yes/No)", prompt);
  unsigned char reply = 0;
  // A timeout or Ctrl-C counts as No even when the default is Yes.
  if (QueryChar(text, defYes != 0 ? 'Y' : 'N', "YN", &reply) == 0) return 0;
  return reply == 'Y' ? 1 : 0;
}

int QueryNum(const char* prompt, const char* defFmt, const char* scanFmt, unsigned long* value) {
  for (;;) {
    uprintf("%s", prompt);
    if (defFmt != nullptr && defFmt[0] != 0) {
      char def[32];
      snprintf(def, sizeof def, defFmt, *value);
      uprintf(" [%s]", def);
    }
    uprintf(" ? ");
    unsigned char line[20];
    if (InputLine(line, sizeof line) == 0) return 0;
    if (line[0] == 0) return 1;
    // One conversion is enough, so with %lu the entry 12abc gives 12. scanFmt must suit an
    // unsigned long pointer.
    if (sscanf(reinterpret_cast<char*>(line), scanFmt, value) >= 1) return 1;
    newline_unless(prompt);
  }
}

int QueryFloat(const char* prompt, const char* defFmt, const char* scanFmt, float* value) {
  for (;;) {
    host_printf("%s", prompt);
    if (defFmt != nullptr && defFmt[0] != 0) {
      char def[32];
      snprintf(def, sizeof def, defFmt, static_cast<double>(*value));
      host_printf(" [%s]", def);
    }
    host_printf(" ? ");
    unsigned char line[20];
    if (InputLine(line, sizeof line) == 0) return 0;
    if (line[0] == 0) return 1;
    if (sscanf(reinterpret_cast<char*>(line), scanFmt, value) >= 1) return 1;
    newline_unless(prompt);
  }
}

short QueryDateTime(const char* prompt, int defTime, bt_tm* tm) {
  for (;;) {
    host_printf("%s", prompt);
    bt_tm def{};
    if (defTime != 0) {
      bt_localtime_r(HibernateRTCGet(), &def);
    } else {
      // Works on a copy, so the caller's time stays untouched until an answer parses.
      def = *tm;
      bt_mktime64(&def);
    }
    char deftext[40];
    bt_strftime(deftext, sizeof deftext, "%m/%d/%Y %H:%M:%S", &def);
    host_printf(" [%s] ? ", deftext);
    unsigned char line[40];
    if (InputLine(line, sizeof line) == 0) return 0;
    const char* text = line[0] == 0 ? deftext : reinterpret_cast<char*>(line);
    int f[6] = {};
    // Each %*c skips one separator of any kind. The entry 3/5/2024 gives tm_mon 2, tm_mday 5 and
    // tm_year 124, and the zeroed f leaves the time at 00:00:00.
    const int got = sscanf(text, "%d%*c%d%*c%d%*c%d%*c%d%*c%d", &f[0], &f[1], &f[2], &f[3], &f[4],
                           &f[5]);
    if (got < 1) {
      newline_unless(prompt);
      continue;
    }
    tm->tm_mon = f[0] - 1;
    tm->tm_mday = f[1];
    tm->tm_year = f[2] - 1900;
    tm->tm_hour = f[3];
    tm->tm_min = f[4];
    tm->tm_sec = f[5];
    return 1;
  }
}

void RangeError(long val1, long val2) {
  uprintf("\n  Invalid Entry, valid range = %ld - %ld\n", val1, val2);
}

void DisplayFile(void) { uprintf("DisplayFile needs imp, apf_util\r\n"); }

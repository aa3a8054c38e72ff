#include "clock_text.h"

#include <cstdio>

namespace simprog {
namespace {

// Days from 1900-01-01 to the given civil date (proleptic Gregorian).
int64_t days_since_1900(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  constexpr int64_t kDays1970To1900 = 25567;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + kDays1970To1900;
}

void civil_from_days(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468 - 25567;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool two_digits(std::string_view s, size_t at, unsigned& out) {
  if (at + 2 > s.size()) return false;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = static_cast<unsigned>((a - '0') * 10 + (b - '0'));
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<uint32_t> parse_clock(std::string_view s) {
  if (s.size() != 17 || s[2] != '/' || s[5] != '/' || s[8] != ' ' || s[11] != ':' || s[14] != ':')
    return std::nullopt;
  unsigned mo, da, yy, hh, mi, se;
  if (!two_digits(s, 0, mo) || !two_digits(s, 3, da) || !two_digits(s, 6, yy) ||
      !two_digits(s, 9, hh) || !two_digits(s, 12, mi) || !two_digits(s, 15, se))
    return std::nullopt;
  const int year = 2000 + static_cast<int>(yy);
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return std::nullopt;
  const unsigned mdays = kMonthDays[mo - 1] + (mo == 2 && leap(year) ? 1 : 0);
  if (da < 1 || da > mdays || hh > 23 || mi > 59 || se > 59) return std::nullopt;
  const int64_t secs = days_since_1900(year, mo, da) * 86400 + hh * 3600 + mi * 60 + se;
  if (secs < 0 || secs > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(secs);
}

std::string format_clock(uint32_t seconds) {
  int y;
  unsigned m, d;
  civil_from_days(seconds / 86400, y, m, d);
  const unsigned t = seconds % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02d %02u:%02u:%02u", m, d, y % 100, t / 3600,
                t / 60 % 60, t % 60);
  return buf;
}

}  // namespace simprog

/*
 * Converts between the operator's clock text and counter seconds through the bt_ calendar
 * routines. Parsing accepts only the 17-character layout that format_clock prints, and checks the
 * date by a round trip.
 */
#include "clock_text.h"

#include <cstdio>

#include "boardtime.h"

namespace simprog {
namespace {

bool two_digits(std::string_view s, size_t at, int& out) {
  if (at + 2 > s.size()) return false;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  out = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

std::optional<uint32_t> parse_clock(std::string_view s) {
  if (s.size() != 17 || s[2] != '/' || s[5] != '/' || s[8] != ' ' || s[11] != ':' || s[14] != ':')
    return std::nullopt;
  int mo, da, yy, hh, mi, se;
  if (!two_digits(s, 0, mo) || !two_digits(s, 3, da) || !two_digits(s, 6, yy) ||
      !two_digits(s, 9, hh) || !two_digits(s, 12, mi) || !two_digits(s, 15, se))
    return std::nullopt;
  bt_tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so "03/05/24" gives 124 and 2.
  tm.tm_year = 100 + yy;
  tm.tm_mon = mo - 1;
  tm.tm_mday = da;
  tm.tm_hour = hh;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // bt_mktime64 normalises tm in place, so the fields as typed are kept for comparison: "02/30/24"
  // becomes March 1, its month changes from 1 to 2, and the text is refused.
  const bt_tm given = tm;
  const int64_t secs = bt_mktime64(&tm);
  // The calendar normalises out-of-range fields; a date given in range comes back unchanged.
  if (tm.tm_mon != given.tm_mon || tm.tm_mday != given.tm_mday || tm.tm_hour != given.tm_hour ||
      tm.tm_min != given.tm_min || tm.tm_sec != given.tm_sec || tm.tm_year != given.tm_year)
    return std::nullopt;
  if (secs < 0 || secs > kBtClockMax) return std::nullopt;
  return static_cast<uint32_t>(secs);
}

std::string format_clock(uint32_t seconds) {
  bt_tm tm;
  bt_localtime_r(seconds, &tm);
  char buf[32];
  bt_strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &tm);
  return buf;
}

}  // namespace simprog

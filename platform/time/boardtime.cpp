// Calendar of the board clock: seconds since 1900-01-01 of wall time, no time zone.
#include "boardtime.h"

namespace {

// Converts between seconds since 1900 and broken-down calendar fields, and formats those fields as
// text. Both directions go through a day number: breakdown splits seconds into days and a
// remainder and turns the days into a date, while bt_mktime64 builds the day number from the
// fields and then calls breakdown to normalise them. Formatting runs separately through a bounded
// writer that notes overflow, which bt_strftime turns into an empty string. bt_localtime and
// bt_asctime return pointers to static storage shared by their callers.
constexpr int64_t kSecsPerDay = 86400;

// Indexed by tm_wday, Sunday first; four bytes per entry leave room for the NUL that puts stops
// at.
constexpr char kDayAbbr[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDayName[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr char kMonAbbr[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonName[12] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// Floor division and modulo for negative operands.
constexpr int64_t floor_div(int64_t a, int64_t b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }
// The result lies in 0..b-1 for positive b: floor_mod(-1, 86400) is 86399, where plain % would
// give -1.
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days from 0000-03-01 based civil calendar (proleptic Gregorian) to y-m-d, m 1..12.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end. That keeps the month formula below free of leap cases.
  y -= (m <= 2) ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// Works out to 693901; subtracting or adding it moves between the March-based day count and days
// since 1900-01-01.
constexpr int64_t kDay1900 = days_from_civil(1900, 1, 1);

struct Civil {
  int64_t y;
  int m;  // 1..12
  int d;  // 1..31
};

// Inverse of days_from_civil: peels off the 400-year era, then the year, then the March-based
// month.
constexpr Civil civil_from_days(int64_t z) {
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days so that dividing by 365 is exact at year ends. On the
  // last day of an era, doe 146096, this gives 145999 / 365 = 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Days before each month, row 1 for leap years; entries after February differ by one.
constexpr int kCumDays[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                 {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Fills *out from seconds since 1900-01-01 (any sign).
void breakdown(int64_t secs, bt_tm* out) {
  // Floor division keeps the remainder in 0..86399 before 1900 too: -1 second becomes day -1 with
  // remainder 86399, which is 1899-12-31 23:59:59.
  const int64_t days = floor_div(secs, kSecsPerDay);
  const int64_t rem = floor_mod(secs, kSecsPerDay);
  const Civil c = civil_from_days(days + kDay1900);
  out->tm_sec = static_cast<int>(rem % 60);
  out->tm_min = static_cast<int>((rem / 60) % 60);
  out->tm_hour = static_cast<int>(rem / 3600);
  out->tm_mday = c.d;
  out->tm_mon = c.m - 1;
  out->tm_year = static_cast<int>(c.y - 1900);
  // 1900-01-01 was a Monday.
  out->tm_wday = static_cast<int>(floor_mod(days + 1, 7));
  out->tm_yday = kCumDays[bt_is_leap(static_cast<int>(c.y)) ? 1 : 0][c.m - 1] + c.d - 1;
  out->tm_isdst = 0;
}

// Small bounded writer for bt_strftime.
struct Out {
  char* s;
  size_t max;
  size_t n;
  bool overflow;

  void put(char c) {
    // One byte is held back for the NUL, so a max of 26 takes 25 characters. Characters that do
    // not fit are dropped and only the flag remembers them.
    if (n + 1 < max) {
      s[n++] = c;
    } else {
      overflow = true;
    }
  }
  void puts(const char* t) {
    while (*t != '\0') put(*t++);
  }
  // Decimal with at least `width` digits, padded with `pad`.
  void num(int64_t v, int width, char pad) {
    char tmp[24];
    int len = 0;
    const bool neg = v < 0;
    // Adding 1 before negating keeps the smallest int64_t from overflowing.
    uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    do {
      tmp[len++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (neg) put('-');
    // The width counts digits only and the sign comes before the padding, so -5 at width 2 with
    // '0' prints -05.
    for (int i = len; i < width; ++i) put(pad);
    while (len > 0) put(tmp[--len]);
  }
};

// The formatters accept records that were never normalised, so a bad weekday or month falls back
// to entry 0 instead of indexing outside the name tables.
constexpr int clamp_index(int v, int n) { return (v >= 0 && v < n) ? v : 0; }

// Declared ahead because conversion calls it for composite forms such as %c. Those fixed formats
// hold only simple conversions, so the recursion stops one level down.
void format_into(Out& o, const char* f, const bt_tm* tm);

void conversion(Out& o, char c, const bt_tm* tm) {
  const int wday = clamp_index(tm->tm_wday, 7);
  const int mon = clamp_index(tm->tm_mon, 12);
  switch (c) {
    case 'a': o.puts(kDayAbbr[wday]); break;
    case 'A': o.puts(kDayName[wday]); break;
    case 'b':
    case 'h': o.puts(kMonAbbr[mon]); break;
    case 'B': o.puts(kMonName[mon]); break;
    case 'c': format_into(o, "%a %b %e %H:%M:%S %Y", tm); break;
    case 'd': o.num(tm->tm_mday, 2, '0'); break;
    case 'D': format_into(o, "%m/%d/%y", tm); break;
    case 'e': o.num(tm->tm_mday, 2, ' '); break;
    case 'F': format_into(o, "%Y-%m-%d", tm); break;
    case 'H': o.num(tm->tm_hour, 2, '0'); break;
    // Hours 0 and 12 both print as 12; hour 13 prints as 01.
    case 'I': o.num((tm->tm_hour % 12 == 0) ? 12 : tm->tm_hour % 12, 2, '0'); break;
    case 'j': o.num(tm->tm_yday + 1, 3, '0'); break;
    case 'm': o.num(tm->tm_mon + 1, 2, '0'); break;
    case 'M': o.num(tm->tm_min, 2, '0'); break;
    case 'n': o.put('\n'); break;
    case 'p': o.puts(tm->tm_hour < 12 ? "AM" : "PM"); break;
    case 'S': o.num(tm->tm_sec, 2, '0'); break;
    case 't': o.put('\t'); break;
    case 'T': format_into(o, "%H:%M:%S", tm); break;
    case 'u': o.num(tm->tm_wday == 0 ? 7 : tm->tm_wday, 1, '0'); break;
    case 'w': o.num(tm->tm_wday, 1, '0'); break;
    // Floor modulo keeps two digits in 0..99 even for negative years.
    case 'y': o.num(floor_mod(static_cast<int64_t>(tm->tm_year) + 1900, 100), 2, '0'); break;
    case 'Y': o.num(static_cast<int64_t>(tm->tm_year) + 1900, 1, '0'); break;
    case '%': o.put('%'); break;
    default:
      o.put('%');
      o.put(c);
      break;
  }
}

void format_into(Out& o, const char* f, const bt_tm* tm) {
  while (*f != '\0') {
    if (*f != '%') {
      o.put(*f++);
      continue;
    }
    ++f;
    // A lone % at the end is copied, and the loop leaves here so that f never steps past the NUL.
    if (*f == '\0') {
      o.put('%');
      break;
    }
    conversion(o, *f++, tm);
  }
}

bt_tm g_localtime_record;
char g_asctime_buf[kBtAsctimeSize];

}  // namespace

void bt_localtime_r(uint32_t clock, bt_tm* out) { breakdown(static_cast<int64_t>(clock), out); }

bt_tm* bt_localtime(uint32_t clock) {
  bt_localtime_r(clock, &g_localtime_record);
  return &g_localtime_record;
}

int64_t bt_mktime64(bt_tm* tm) {
  // Months are carried into years first, then everything else is plain seconds.
  int64_t mon = tm->tm_mon;
  // Month -1 of year 2000 becomes month 11 of 1999.
  int64_t year = static_cast<int64_t>(tm->tm_year) + 1900 + floor_div(mon, 12);
  mon = floor_mod(mon, 12);
  // The day is added as an offset from the first of the month, so 0, negative or large values
  // carry over by themselves.
  const int64_t days = days_from_civil(year, mon + 1, 1) - kDay1900 + (static_cast<int64_t>(tm->tm_mday) - 1);
  const int64_t secs = days * kSecsPerDay + static_cast<int64_t>(tm->tm_hour) * 3600 +
                       static_cast<int64_t>(tm->tm_min) * 60 + tm->tm_sec;
  breakdown(secs, tm);
  return secs;
}

uint32_t bt_mktime(bt_tm* tm) {
  const int64_t secs = bt_mktime64(tm);
  if (secs < 0 || secs > static_cast<int64_t>(kBtClockMax)) return kBtTimeInvalid;
  return static_cast<uint32_t>(secs);
}

size_t bt_strftime(char* s, size_t max, const char* format, const bt_tm* tm) {
  if (max == 0) return 0;
  Out o{s, max, 0, false};
  format_into(o, format, tm);
  // Truncated text is never handed out. An empty format also returns 0, so 0 alone does not prove
  // overflow.
  if (o.overflow) {
    s[0] = '\0';
    return 0;
  }
  s[o.n] = '\0';
  return o.n;
}

// buf must hold kBtAsctimeSize bytes. A four-digit year fills it exactly; a longer one yields an
// empty string.
char* bt_asctime_r(const bt_tm* tm, char* buf) {
  // Fields out of their printable width are still bounded by the buffer.
  if (bt_strftime(buf, kBtAsctimeSize, "%a %b %e %H:%M:%S %Y\n", tm) == 0) {
    buf[0] = '\0';
  }
  return buf;
}

char* bt_asctime(const bt_tm* tm) { return bt_asctime_r(tm, g_asctime_buf); }

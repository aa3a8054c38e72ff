// The board clock's calendar on the target: the range ends, leap years, normalisation, the text
// forms and the epoch time stamp, with the values the host tests expect.
#include <cstdint>
#include <cstring>

#include "boardtime.h"
#include "tt.h"

namespace {

struct Date {
  uint32_t clock;
  int year, mon, mday, hour, min, sec, wday, yday;
};

// Clock values and their wall times (year, month 1-12, day, h:m:s, weekday Sunday 0, day of year).
const Date kDates[] = {
    {0u, 1900, 1, 1, 0, 0, 0, 1, 0},
    {86399u, 1900, 1, 1, 23, 59, 59, 1, 0},
    {31449600u, 1900, 12, 31, 0, 0, 0, 1, 364},           // 1900 is not a leap year
    {2208988800u, 1970, 1, 1, 0, 0, 0, 4, 0},
    {3155673600u, 2000, 1, 1, 0, 0, 0, 6, 0},
    {3160771200u, 2000, 2, 29, 0, 0, 0, 2, 59},           // 2000 is
    {3913056000u, 2024, 1, 1, 0, 0, 0, 1, 0},
    {3944678399u, 2024, 12, 31, 23, 59, 59, 2, 365},
    {0xFFFFFFFFu, 2036, 2, 7, 6, 28, 15, 4, 37},
};

void to_broken_down() {
  for (const Date& d : kDates) {
    bt_tm tm{};
    bt_localtime_r(d.clock, &tm);
    TT_EQ_I(tm.tm_year + 1900, d.year);
    TT_EQ_I(tm.tm_mon + 1, d.mon);
    TT_EQ_I(tm.tm_mday, d.mday);
    TT_EQ_I(tm.tm_hour, d.hour);
    TT_EQ_I(tm.tm_min, d.min);
    TT_EQ_I(tm.tm_sec, d.sec);
    TT_EQ_I(tm.tm_wday, d.wday);
    TT_EQ_I(tm.tm_yday, d.yday);
    TT_EQ_I(tm.tm_isdst, 0);
  }
}

void from_broken_down() {
  for (const Date& d : kDates) {
    bt_tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.mon - 1;
    tm.tm_mday = d.mday;
    tm.tm_hour = d.hour;
    tm.tm_min = d.min;
    tm.tm_sec = d.sec;
    TT_EQ_U(bt_mktime(&tm), d.clock);
    TT_EQ_I(tm.tm_wday, d.wday);
    TT_EQ_I(tm.tm_yday, d.yday);
  }
}

void normalisation() {
  bt_tm tm{};
  tm.tm_year = 123;   // 2023, month 12 = January 2024
  tm.tm_mon = 12;
  tm.tm_mday = 1;
  TT_EQ_U(bt_mktime(&tm), 3913056000u);
  TT_EQ_I(tm.tm_year, 124);
  TT_EQ_I(tm.tm_mon, 0);

  tm = bt_tm{};
  tm.tm_year = 100;   // 2000-03-00 = 2000-02-29
  tm.tm_mon = 2;
  tm.tm_mday = 0;
  TT_EQ_U(bt_mktime(&tm), 3160771200u);
  TT_EQ_I(tm.tm_mon, 1);
  TT_EQ_I(tm.tm_mday, 29);

  tm = bt_tm{};
  tm.tm_year = 124;   // 2024-01-01 00:00:-1 = 2023-12-31 23:59:59
  tm.tm_mday = 1;
  tm.tm_sec = -1;
  TT_EQ_U(bt_mktime(&tm), 3913055999u);
  TT_EQ_I(tm.tm_year, 123);
  TT_EQ_I(tm.tm_mday, 31);
  TT_EQ_I(tm.tm_sec, 59);

  // Outside the clock's range: the 64-bit form still counts, the clock form says invalid.
  tm = bt_tm{};
  tm.tm_year = -1;   // 1899-12-31 23:59:59
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  bt_tm copy = tm;
  TT_EQ_I(bt_mktime64(&copy), -1);
  TT_EQ_U(bt_mktime(&tm), kBtTimeInvalid);

  tm = bt_tm{};
  tm.tm_year = 136;   // 2036-02-07 06:28:16, one past the end
  tm.tm_mon = 1;
  tm.tm_mday = 7;
  tm.tm_hour = 6;
  tm.tm_min = 28;
  tm.tm_sec = 16;
  copy = tm;
  TT_EQ_I(bt_mktime64(&copy), 4294967296LL);
  TT_EQ_U(bt_mktime(&tm), kBtTimeInvalid);
}

void text_forms() {
  bt_tm tm{};
  bt_localtime_r(3160771200u + 13 * 3600 + 5 * 60 + 9, &tm);   // 2000-02-29 13:05:09
  char buf[96];
  TT_EQ_U(bt_strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm), 19);
  TT_EQ_STR(buf, "2000-02-29 13:05:09");
  bt_strftime(buf, sizeof buf, "%a %A %b %B %j %u %w %y %e %I %p %D %F %T %%", &tm);
  TT_EQ_STR(buf, "Tue Tuesday Feb February 060 2 2 00 29 01 PM 02/29/00 2000-02-29 13:05:09 %");
  TT_EQ_U(bt_strftime(buf, 5, "%Y-%m", &tm), 0);   // does not fit
  TT_EQ_STR(buf, "");

  char at[kBtAsctimeSize];
  bt_localtime_r(2208988800u, &tm);
  TT_EQ_STR(bt_asctime_r(&tm, at), "Thu Jan  1 00:00:00 1970\n");
  bt_localtime_r(0xFFFFFFFFu, &tm);
  TT_EQ_STR(bt_asctime_r(&tm, at), "Thu Feb  7 06:28:15 2036\n");
}

void epoch_time_stamp() {
  TT_EQ_U(bt_epoch_msec(2208988800u), 25198000ULL);
  TT_EQ_U(bt_epoch_msec(0xFFFFFFFFu), 4294967295000ULL - 2208963602000ULL);
}

}  // namespace

int main() {
  to_broken_down();
  from_broken_down();
  normalisation();
  text_forms();
  epoch_time_stamp();
  return tt::finish();
}

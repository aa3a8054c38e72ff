// Calendar of the board clock: seconds since 1900-01-01 of wall time.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "boardtime.h"

namespace {

constexpr int64_t k1900To1970 = 2208988800LL;

struct Civil {
  uint32_t clock;
  int year, mon, mday, hour, min, sec, wday, yday;
};

// Hand-checked dates across the clock's range.
constexpr Civil kDates[] = {
    {0u, 1900, 1, 1, 0, 0, 0, 1, 0},                 // the epoch, a Monday
    {59u * 86400u, 1900, 3, 1, 0, 0, 0, 4, 59},      // 1900 is not a leap year
    {3160771200u, 2000, 2, 29, 0, 0, 0, 2, 59},      // 2000 is
    {3786825600u, 2020, 1, 1, 0, 0, 0, 3, 0},
    {3786825599u, 2019, 12, 31, 23, 59, 59, 2, 364},
    {4294967295u, 2036, 2, 7, 6, 28, 15, 4, 37},     // the clock's last second
};

bt_tm make(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
  bt_tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

std::string fmt(const char* f, uint32_t clock) {
  bt_tm t;
  bt_localtime_r(clock, &t);
  char buf[80];
  bt_strftime(buf, sizeof buf, f, &t);
  return buf;
}

}  // namespace

TEST(Calendar, KnownDates) {
  for (const Civil& d : kDates) {
    SCOPED_TRACE(d.clock);
    bt_tm t;
    bt_localtime_r(d.clock, &t);
    EXPECT_EQ(t.tm_year + 1900, d.year);
    EXPECT_EQ(t.tm_mon + 1, d.mon);
    EXPECT_EQ(t.tm_mday, d.mday);
    EXPECT_EQ(t.tm_hour, d.hour);
    EXPECT_EQ(t.tm_min, d.min);
    EXPECT_EQ(t.tm_sec, d.sec);
    EXPECT_EQ(t.tm_wday, d.wday);
    EXPECT_EQ(t.tm_yday, d.yday);
    EXPECT_EQ(t.tm_isdst, 0);
    bt_tm back = t;
    EXPECT_EQ(bt_mktime(&back), d.clock);
  }
}

TEST(Calendar, LeapYears) {
  EXPECT_FALSE(bt_is_leap(1900));
  EXPECT_TRUE(bt_is_leap(2000));
  EXPECT_TRUE(bt_is_leap(2036));
  EXPECT_FALSE(bt_is_leap(2100));
  // 29 February exists in 2000 and 2036, not in 1900 or 2100 (there it is 1 March).
  for (int year : {1900, 2000, 2036, 2100}) {
    bt_tm t = make(year, 2, 29);
    bt_mktime64(&t);
    EXPECT_EQ(t.tm_mon, bt_is_leap(year) ? 1 : 2) << year;
    EXPECT_EQ(t.tm_mday, bt_is_leap(year) ? 29 : 1) << year;
  }
  bt_tm last = make(2036, 12, 31);
  bt_mktime64(&last);
  EXPECT_EQ(last.tm_yday, 365);
}

// Every 86400-multiple is midnight; a sweep of the whole range agrees with the host's UTC
// conversion shifted to 1900.
TEST(Calendar, AgreesWithHostUtcOverTheRange) {
  for (uint64_t c = 0; c <= 0xFFFFFFFFull; c += 86400ull * 37 + 3607) {
    const uint32_t clock = static_cast<uint32_t>(c);
    bt_tm t;
    bt_localtime_r(clock, &t);
    const time_t unix_t = static_cast<time_t>(static_cast<int64_t>(clock) - k1900To1970);
    struct tm ref;
    ASSERT_NE(gmtime_r(&unix_t, &ref), nullptr);
    ASSERT_EQ(t.tm_year, ref.tm_year) << clock;
    ASSERT_EQ(t.tm_mon, ref.tm_mon) << clock;
    ASSERT_EQ(t.tm_mday, ref.tm_mday) << clock;
    ASSERT_EQ(t.tm_hour, ref.tm_hour) << clock;
    ASSERT_EQ(t.tm_min, ref.tm_min) << clock;
    ASSERT_EQ(t.tm_sec, ref.tm_sec) << clock;
    ASSERT_EQ(t.tm_wday, ref.tm_wday) << clock;
    ASSERT_EQ(t.tm_yday, ref.tm_yday) << clock;
    ASSERT_EQ(bt_mktime(&t), clock);
  }
  bt_tm t;
  bt_localtime_r(86400u * 20000u, &t);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_min, 0);
  EXPECT_EQ(t.tm_sec, 0);
}

TEST(Calendar, MktimeNormalisesOutOfRangeFields) {
  struct Case {
    bt_tm in;
    int year, mon, mday, hour, min, sec;
  };
  const Case cases[] = {
      {make(2021, 13, 1), 2022, 1, 1, 0, 0, 0},             // month 13
      {make(2021, 3, 0), 2021, 2, 28, 0, 0, 0},             // day 0
      {make(2020, 3, 0), 2020, 2, 29, 0, 0, 0},
      {make(2021, 2, 30, 10), 2021, 3, 2, 10, 0, 0},        // 02/30/21 of the date entry
      {make(2021, 1, 1, 0, 0, -1), 2020, 12, 31, 23, 59, 59},   // negative seconds
      {make(2021, 1, 1, 25, 61, 61), 2021, 1, 2, 2, 2, 1},
      {make(2021, -1, 1), 2020, 11, 1, 0, 0, 0},            // tm_mon -2: November of the year before
      {make(2035, 12, 31, 23, 59, 59), 2035, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    bt_tm t = c.in;
    const int64_t v = bt_mktime64(&t);
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_mon + 1, c.mon);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    bt_tm again = t;
    EXPECT_EQ(bt_mktime64(&again), v);
  }
}

TEST(Calendar, MktimeOutsideTheClockRange) {
  bt_tm before = make(1899, 12, 31, 23, 59, 59);
  EXPECT_EQ(bt_mktime(&before), kBtTimeInvalid);
  EXPECT_EQ(bt_mktime64(&before), -1);
  bt_tm after = make(2036, 2, 7, 6, 28, 16);
  EXPECT_EQ(bt_mktime(&after), kBtTimeInvalid);
  EXPECT_EQ(bt_mktime64(&after), 4294967296LL);
  bt_tm last = make(2036, 2, 7, 6, 28, 15);
  EXPECT_EQ(bt_mktime(&last), kBtClockMax);
  bt_tm y2099 = make(2099, 12, 31);
  EXPECT_EQ(bt_mktime(&y2099), kBtTimeInvalid);
}

TEST(Calendar, StrftimeForms) {
  const uint32_t c = 3786825600u + 13 * 3600 + 5 * 60 + 9 + 86400u * 40;   // 2020-02-10 13:05:09
  struct Case {
    const char* format;
    const char* expect;
  };
  const Case cases[] = {
      {"%m/%d/%y %H:%M:%S", "02/10/20 13:05:09"},
      {"%m/%d/%Y %H:%M:%S", "02/10/2020 13:05:09"},
      {"%Y/%m/%d %H:%M:%S ", "2020/02/10 13:05:09 "},
      {"%A, %B %d %Y, %I:%M %p", "Monday, February 10 2020, 01:05 PM"},
      {"%a %b %e %j", "Mon Feb 10 041"},
      {"%D %T %F", "02/10/20 13:05:09 2020-02-10"},
      {"%u %w 100%% %q", "1 1 100% %q"},
      {"%c", "Mon Feb 10 13:05:09 2020"},
  };
  for (const Case& k : cases) EXPECT_EQ(fmt(k.format, c), k.expect) << k.format;
  EXPECT_EQ(fmt("%I %p %e", 3786825600u), "12 AM  1");
  EXPECT_EQ(fmt("%I %p", 3786825600u + 12 * 3600), "12 PM");
  EXPECT_EQ(fmt("%y", 0u), "00");
}

TEST(Calendar, StrftimeThatDoesNotFitGivesZeroAndEmpty) {
  bt_tm t;
  bt_localtime_r(3786825600u, &t);
  char buf[17];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(bt_strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &t), 0u);   // needs 18 bytes
  EXPECT_EQ(buf[0], '\0');
  char exact[18];
  EXPECT_EQ(bt_strftime(exact, sizeof exact, "%m/%d/%y %H:%M:%S", &t), 17u);
  EXPECT_STREQ(exact, "01/01/20 00:00:00");
  EXPECT_EQ(bt_strftime(exact, 0, "%Y", &t), 0u);
}

TEST(Calendar, Asctime) {
  bt_tm t;
  bt_localtime_r(3786825600u + 86400u * 6 + 3723, &t);   // 2020-01-07 01:02:03
  char buf[kBtAsctimeSize];
  EXPECT_STREQ(bt_asctime_r(&t, buf), "Tue Jan  7 01:02:03 2020\n");
  EXPECT_STREQ(bt_asctime(bt_localtime(4294967295u)), "Thu Feb  7 06:28:15 2036\n");
}

TEST(Calendar, EpochMillisecondStamp) {
  EXPECT_EQ(bt_epoch_msec(3786825600u), 1577861998000ull);
  EXPECT_EQ(bt_epoch_msec(2208963602u), 0ull);
  static_assert(bt_epoch_msec(4294967295u) == 4294967295000ull - 2208963602000ull);
}

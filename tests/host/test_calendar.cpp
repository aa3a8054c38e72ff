// Calendar of the board clock (seconds since 1900-01-01 of wall time), with the case table the
// target test runs, and a sweep of the whole range against the host's own UTC conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "boardtime.h"
#include "../target/calendar_cases.h"

namespace {

using namespace calendar_cases;

// 25567 days of 86400 s: 70 years of 365 days plus 17 leap days, as 1900 itself was not a leap
// year.
constexpr int64_t k1900To1970 = 2208988800LL;

void expect_civil(const bt_tm& t, const Civil& c) {
  EXPECT_EQ(t.tm_year + 1900, c.year);
  EXPECT_EQ(t.tm_mon + 1, c.mon);
  EXPECT_EQ(t.tm_mday, c.mday);
  EXPECT_EQ(t.tm_hour, c.hour);
  EXPECT_EQ(t.tm_min, c.min);
  EXPECT_EQ(t.tm_sec, c.sec);
}

}  // namespace

TEST(Calendar, KnownDates) {
  for (const Date& d : kDates) {
    SCOPED_TRACE(d.clock);
    bt_tm t;
    bt_localtime_r(d.clock, &t);
    expect_civil(t, d.civil);
    EXPECT_EQ(t.tm_wday, d.wday);
    EXPECT_EQ(t.tm_yday, d.yday);
    EXPECT_EQ(t.tm_isdst, 0);
    bt_tm in = broken_down(d.civil);
    EXPECT_EQ(bt_mktime(&in), d.clock);
    EXPECT_EQ(in.tm_wday, d.wday);
    EXPECT_EQ(in.tm_yday, d.yday);
  }
}

TEST(Calendar, LeapYears) {
  for (const Leap& l : kLeapYears) {
    EXPECT_EQ(bt_is_leap(l.year), l.leap) << l.year;
    bt_tm t = broken_down({l.year, 2, 29, 0, 0, 0});
    // Normalising is what tests the rule: February 29 stays put in a leap year (month 1, day 29)
    // and rolls over to March 1 (month 2, day 1) in another.
    bt_mktime64(&t);
    EXPECT_EQ(t.tm_mon, l.leap ? 1 : 2) << l.year;
    EXPECT_EQ(t.tm_mday, l.leap ? 29 : 1) << l.year;
  }
  bt_tm last = broken_down({2036, 12, 31, 0, 0, 0});
  bt_mktime64(&last);
  // Days of the year count from 0, so 365 is the 366th day of the leap year 2036.
  EXPECT_EQ(last.tm_yday, 365);
}

// Every 86400-multiple is midnight; a sweep of the whole range agrees with the host's UTC
// conversion shifted to 1900.
TEST(Calendar, AgreesWithHostUtcOverTheRange) {
  // The step is 37 days plus 3607 s, so the time of day shifts from sample to sample as well as
  // the date. The counter has 64 bits because a 32-bit one would wrap at the limit and the loop
  // would not end.
  for (uint64_t c = 0; c <= 0xFFFFFFFFull; c += 86400ull * 37 + 3607) {
    const uint32_t clock = static_cast<uint32_t>(c);
    bt_tm t;
    bt_localtime_r(clock, &t);
    // Widened to a signed type before the subtraction: clock 0 must become -2208988800, a moment
    // before 1970, where unsigned arithmetic would wrap.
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
  for (const Normalise& n : kNormalise) {
    SCOPED_TRACE(n.seconds);
    bt_tm t = broken_down(n.in);
    EXPECT_EQ(bt_mktime64(&t), n.seconds);
    expect_civil(t, n.out);
    // A second pass over the normalised fields has to give the same seconds, so normalising is
    // stable.
    bt_tm again = t;
    EXPECT_EQ(bt_mktime64(&again), n.seconds);
  }
}

TEST(Calendar, MktimeAtAndOutsideTheClockRange) {
  for (const Range& r : kRange) {
    SCOPED_TRACE(r.seconds);
    bt_tm t = broken_down(r.in);
    // bt_mktime64 rewrites the fields it is given, so it works on a copy and bt_mktime still gets
    // the raw input.
    bt_tm copy = t;
    EXPECT_EQ(bt_mktime64(&copy), r.seconds);
    EXPECT_EQ(bt_mktime(&t), r.valid ? r.clock : kBtTimeInvalid);
  }
  bt_tm last = broken_down({2036, 2, 7, 6, 28, 15});
  EXPECT_EQ(bt_mktime(&last), kBtClockMax);
}

TEST(Calendar, StrftimeForms) {
  for (const Form& f : kForms) {
    bt_tm t;
    bt_localtime_r(f.clock, &t);
    char buf[96];
    EXPECT_EQ(bt_strftime(buf, sizeof buf, f.format, &t), std::strlen(f.text)) << f.format;
    EXPECT_STREQ(buf, f.text) << f.format;
  }
}

TEST(Calendar, StrftimeThatDoesNotFitGivesZeroAndEmpty) {
  for (const Fit& f : kFits) {
    bt_tm t;
    bt_localtime_r(f.clock, &t);
    char buf[96];
    // With the buffer full of 'x', the expected text can match only if the call wrote its own
    // terminator, also where the result does not fit.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(bt_strftime(buf, f.size, f.format, &t), f.result) << f.format << " in " << f.size;
    EXPECT_STREQ(buf, f.text) << f.format << " in " << f.size;
  }
  bt_tm t{};
  char none = 'x';
  EXPECT_EQ(bt_strftime(&none, 0, "%Y", &t), 0u);
  EXPECT_EQ(none, 'x');
}

TEST(Calendar, Asctime) {
  char buf[kBtAsctimeSize];
  for (const Asctime& a : kAsctime) {
    bt_tm t;
    bt_localtime_r(a.clock, &t);
    EXPECT_STREQ(bt_asctime_r(&t, buf), a.text);
  }
  EXPECT_STREQ(bt_asctime(bt_localtime(4294967295u)), "Thu Feb  7 06:28:15 2036\n");
}

TEST(Calendar, EpochMillisecondStamp) {
  for (const Epoch& e : kEpoch) EXPECT_EQ(bt_epoch_msec(e.clock), e.msec) << e.clock;
  // Checked at compile time, so the function has to stay constexpr. The value is 2086003693000 ms.
  // The offset is 25198 s less than k1900To1970, so the two are not interchangeable.
  static_assert(bt_epoch_msec(4294967295u) == 4294967295000ull - 2208963602000ull);
}

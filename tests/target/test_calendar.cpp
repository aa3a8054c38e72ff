// The board clock's calendar on the target, with the case table of the host test: known dates
// both ways, leap years, normalisation, the range's ends, the text forms and the epoch stamp.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "boardtime.h"
#include "calendar_cases.h"
#include "tt.h"

namespace {

using namespace calendar_cases;

void check_civil(const bt_tm& tm, const Civil& c) {
  TT_EQ_I(tm.tm_year + 1900, c.year);
  TT_EQ_I(tm.tm_mon + 1, c.mon);
  TT_EQ_I(tm.tm_mday, c.mday);
  TT_EQ_I(tm.tm_hour, c.hour);
  TT_EQ_I(tm.tm_min, c.min);
  TT_EQ_I(tm.tm_sec, c.sec);
}

void known_dates() {
  for (const Date& d : kDates) {
    bt_tm tm{};
    bt_localtime_r(d.clock, &tm);
    check_civil(tm, d.civil);
    TT_EQ_I(tm.tm_wday, d.wday);
    TT_EQ_I(tm.tm_yday, d.yday);
    TT_EQ_I(tm.tm_isdst, 0);

    bt_tm in = broken_down(d.civil);
    TT_EQ_U(bt_mktime(&in), d.clock);
    TT_EQ_I(in.tm_wday, d.wday);
    TT_EQ_I(in.tm_yday, d.yday);
  }
}

void leap_years() {
  for (const Leap& l : kLeapYears) {
    TT_CHECK(bt_is_leap(l.year) == l.leap);
    // 29 February exists only in a leap year; otherwise it is 1 March.
    bt_tm tm = broken_down({l.year, 2, 29, 0, 0, 0});
    bt_mktime64(&tm);
    TT_EQ_I(tm.tm_mon, l.leap ? 1 : 2);
    TT_EQ_I(tm.tm_mday, l.leap ? 29 : 1);
  }
}

void normalisation() {
  for (const Normalise& n : kNormalise) {
    bt_tm tm = broken_down(n.in);
    TT_EQ_I(bt_mktime64(&tm), n.seconds);
    check_civil(tm, n.out);
    bt_tm again = tm;
    TT_EQ_I(bt_mktime64(&again), n.seconds);
  }
}

void range_ends() {
  for (const Range& r : kRange) {
    bt_tm tm = broken_down(r.in);
    bt_tm copy = tm;
    TT_EQ_I(bt_mktime64(&copy), r.seconds);
    TT_EQ_U(bt_mktime(&tm), r.valid ? r.clock : kBtTimeInvalid);
  }
}

void text_forms() {
  for (const Form& f : kForms) {
    bt_tm tm{};
    bt_localtime_r(f.clock, &tm);
    char buf[96];
    TT_EQ_U(bt_strftime(buf, sizeof buf, f.format, &tm), strlen(f.text));
    TT_EQ_STR(buf, f.text);
  }
  for (const Fit& f : kFits) {
    bt_tm tm{};
    bt_localtime_r(f.clock, &tm);
    char buf[96];
    memset(buf, 'x', sizeof buf);
    TT_EQ_U(bt_strftime(buf, f.size, f.format, &tm), f.result);
    TT_EQ_STR(buf, f.text);
  }
  char none = 'x';
  bt_tm tm{};
  TT_EQ_U(bt_strftime(&none, 0, "%Y", &tm), 0);
  TT_CHECK(none == 'x');   // a buffer of no bytes is not touched

  char at[kBtAsctimeSize];
  for (const Asctime& a : kAsctime) {
    bt_localtime_r(a.clock, &tm);
    TT_EQ_STR(bt_asctime_r(&tm, at), a.text);
  }
  TT_EQ_STR(bt_asctime(bt_localtime(0xFFFFFFFFu)), "Thu Feb  7 06:28:15 2036\n");
}

void epoch_time_stamp() {
  for (const Epoch& e : kEpoch) TT_EQ_U(bt_epoch_msec(e.clock), e.msec);
}

}  // namespace

int main() {
  known_dates();
  leap_years();
  normalisation();
  range_ends();
  text_forms();
  epoch_time_stamp();
  return tt::finish();
}

// The board clock's calendar worked out apart from the code (checked against a proleptic
// Gregorian calendar): known dates, normalisation, the range's ends, text forms and the epoch
// time stamp. One table for the host test and the target test.
#pragma once
#include <cstddef>
#include <cstdint>

#include "boardtime.h"

namespace calendar_cases {

// A wall time with month 1-12; fields may lie out of range where a case says so.
struct Civil {
  int year, mon, mday, hour, min, sec;
};

inline bt_tm broken_down(const Civil& c) {
  bt_tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.mon - 1;
  t.tm_mday = c.mday;
  t.tm_hour = c.hour;
  t.tm_min = c.min;
  t.tm_sec = c.sec;
  return t;
}

// Clock values and their wall times (weekday Sunday 0, day of the year from 0).
struct Date {
  uint32_t clock;
  Civil civil;
  int wday, yday;
};
constexpr Date kDates[] = {
    {0u, {1900, 1, 1, 0, 0, 0}, 1, 0},                 // the epoch, a Monday
    {86399u, {1900, 1, 1, 23, 59, 59}, 1, 0},
    {5097600u, {1900, 3, 1, 0, 0, 0}, 4, 59},          // 1900 is not a leap year
    {31449600u, {1900, 12, 31, 0, 0, 0}, 1, 364},
    {2208988800u, {1970, 1, 1, 0, 0, 0}, 4, 0},
    {3155673600u, {2000, 1, 1, 0, 0, 0}, 6, 0},
    {3160771200u, {2000, 2, 29, 0, 0, 0}, 2, 59},      // 2000 is
    {3786825599u, {2019, 12, 31, 23, 59, 59}, 2, 364},
    {3786825600u, {2020, 1, 1, 0, 0, 0}, 3, 0},
    {3913056000u, {2024, 1, 1, 0, 0, 0}, 1, 0},        // a new simulated board's clock
    {3944678399u, {2024, 12, 31, 23, 59, 59}, 2, 365},
    {0xFFFFFFFFu, {2036, 2, 7, 6, 28, 15}, 4, 37},     // the clock's last second
};

struct Leap {
  int year;
  bool leap;
};
constexpr Leap kLeapYears[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true},
                               {2036, true},  {2100, false}};

// Out-of-range fields carried into the larger ones, and the seconds since 1900 they make.
struct Normalise {
  Civil in, out;
  int64_t seconds;
};
constexpr Normalise kNormalise[] = {
    {{2021, 13, 1, 0, 0, 0}, {2022, 1, 1, 0, 0, 0}, 3849984000},          // month 13
    {{2023, 13, 1, 0, 0, 0}, {2024, 1, 1, 0, 0, 0}, 3913056000},
    {{2021, 3, 0, 0, 0, 0}, {2021, 2, 28, 0, 0, 0}, 3823459200},          // day 0
    {{2020, 3, 0, 0, 0, 0}, {2020, 2, 29, 0, 0, 0}, 3791923200},
    {{2000, 3, 0, 0, 0, 0}, {2000, 2, 29, 0, 0, 0}, 3160771200},
    {{2021, 2, 30, 10, 0, 0}, {2021, 3, 2, 10, 0, 0}, 3823668000},        // 02/30/21 of the date entry
    {{2021, 1, 1, 0, 0, -1}, {2020, 12, 31, 23, 59, 59}, 3818447999},     // negative seconds
    {{2024, 1, 1, 0, 0, -1}, {2023, 12, 31, 23, 59, 59}, 3913055999},
    {{2021, 1, 1, 25, 61, 61}, {2021, 1, 2, 2, 2, 1}, 3818541721},
    {{2021, -1, 1, 0, 0, 0}, {2020, 11, 1, 0, 0, 0}, 3813177600},         // November of the year before
    {{2035, 12, 31, 23, 59, 59}, {2035, 12, 31, 23, 59, 59}, 4291747199},
};

// The ends of the clock's range: the 64-bit form counts on, the clock form says invalid.
struct Range {
  Civil in;
  int64_t seconds;
  uint32_t clock;   // kBtTimeInvalid outside the range
  bool valid;
};
constexpr Range kRange[] = {
    {{1899, 12, 31, 23, 59, 59}, -1, 0xFFFFFFFFu, false},
    {{1900, 1, 1, 0, 0, 0}, 0, 0u, true},
    {{2036, 2, 7, 6, 28, 15}, 4294967295LL, 0xFFFFFFFFu, true},
    {{2036, 2, 7, 6, 28, 16}, 4294967296LL, 0xFFFFFFFFu, false},
    {{2099, 12, 31, 0, 0, 0}, 6311347200LL, 0xFFFFFFFFu, false},
};

// strftime forms at a clock value.
constexpr uint32_t k20200210 = 3786825600u + 40u * 86400u + 13u * 3600u + 5u * 60u + 9u;   // Mon 13:05:09
constexpr uint32_t k20000229 = 3160771200u + 13u * 3600u + 5u * 60u + 9u;                  // Tue 13:05:09
struct Form {
  uint32_t clock;
  const char* format;
  const char* text;
};
constexpr Form kForms[] = {
    {k20200210, "%m/%d/%y %H:%M:%S", "02/10/20 13:05:09"},
    {k20200210, "%m/%d/%Y %H:%M:%S", "02/10/2020 13:05:09"},
    {k20200210, "%Y/%m/%d %H:%M:%S ", "2020/02/10 13:05:09 "},
    {k20200210, "%A, %B %d %Y, %I:%M %p", "Monday, February 10 2020, 01:05 PM"},
    {k20200210, "%a %b %e %j", "Mon Feb 10 041"},
    {k20200210, "%D %T %F", "02/10/20 13:05:09 2020-02-10"},
    {k20200210, "%u %w 100%% %q", "1 1 100% %q"},   // an unknown conversion is copied
    {k20200210, "%c", "Mon Feb 10 13:05:09 2020"},
    {k20000229, "%Y-%m-%d %H:%M:%S", "2000-02-29 13:05:09"},
    {k20000229, "%a %A %b %B %j %u %w %y %e %I %p %D %F %T %%",
     "Tue Tuesday Feb February 060 2 2 00 29 01 PM 02/29/00 2000-02-29 13:05:09 %"},
    {3786825600u, "%I %p %e", "12 AM  1"},
    {3786825600u + 12u * 3600u, "%I %p", "12 PM"},
    {0u, "%y", "00"},
};

// strftime into a buffer of `size` bytes: the length, or 0 and an empty text when it does not fit.
struct Fit {
  uint32_t clock;
  const char* format;
  size_t size;
  size_t result;
  const char* text;
};
constexpr Fit kFits[] = {
    {3786825600u, "%m/%d/%y %H:%M:%S", 17, 0, ""},   // needs 18 bytes
    {3786825600u, "%m/%d/%y %H:%M:%S", 18, 17, "01/01/20 00:00:00"},
    {k20000229, "%Y-%m", 5, 0, ""},
    {k20000229, "%Y-%m-%d %H:%M:%S", 96, 19, "2000-02-29 13:05:09"},
};

struct Asctime {
  uint32_t clock;
  const char* text;
};
constexpr Asctime kAsctime[] = {
    {2208988800u, "Thu Jan  1 00:00:00 1970\n"},
    {3786825600u + 6u * 86400u + 3723u, "Tue Jan  7 01:02:03 2020\n"},
    {0xFFFFFFFFu, "Thu Feb  7 06:28:15 2036\n"},
};

// The record's epoch-millisecond stamp.
struct Epoch {
  uint32_t clock;
  uint64_t msec;
};
constexpr Epoch kEpoch[] = {
    {2208963602u, 0ull},
    {2208988800u, 25198000ull},
    {3786825600u, 1577861998000ull},
    {0xFFFFFFFFu, 2086003693000ull},
};

}  // namespace calendar_cases

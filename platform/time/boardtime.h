// Calendar of the board clock.
//
// The hibernation module's clock counts seconds since 1900-01-01 00:00:00 of the wall time the
// operator set, in an unsigned 32-bit value, with no time zone and no daylight saving. The
// range is 1900-01-01 00:00:00 (0) to 2036-02-07 06:28:15 (0xFFFFFFFF).
//
// These routines stand in for the C library's localtime, mktime, strftime and asctime, which
// firmware code does not call (time_t and the library's epoch differ between builds). They are
// deterministic, keep no time-zone state and use no heap.
#pragma once
#include <cstddef>
#include <cstdint>

// Broken-down time, field for field as the C library's struct tm.
struct bt_tm {
  int tm_sec;    // 0..59
  int tm_min;    // 0..59
  int tm_hour;   // 0..23
  int tm_mday;   // 1..31
  int tm_mon;    // 0..11, January 0
  int tm_year;   // years since 1900
  int tm_wday;   // 0..6, Sunday 0
  int tm_yday;   // 0..365, 1 January 0
  int tm_isdst;  // always 0 on output; ignored on input
};

constexpr uint32_t kBtClockMax = 0xFFFFFFFFu;   // 2036-02-07 06:28:15
// bt_mktime's result for a time outside the clock's range (also a valid clock value, as with
// mktime's -1; bt_mktime64 tells the two apart).
constexpr uint32_t kBtTimeInvalid = 0xFFFFFFFFu;

constexpr bool bt_is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Clock value -> broken-down time.
void bt_localtime_r(uint32_t clock, bt_tm* out);
// The same into one static record, overwritten by the next call.
bt_tm* bt_localtime(uint32_t clock);

// Broken-down time -> seconds since 1900-01-01, any range. Out-of-range fields are carried
// into the next larger ones (month 12 is January of the next year, day 0 the last day of the
// previous month, -1 second the last second of the previous minute), and *tm is rewritten
// normalised with tm_wday and tm_yday set; tm_isdst becomes 0.
int64_t bt_mktime64(bt_tm* tm);
// The same as a clock value; kBtTimeInvalid when the time lies before 1900 or after
// 2036-02-07 06:28:15 (*tm is normalised all the same).
uint32_t bt_mktime(bt_tm* tm);

// Formats like strftime in the C locale: %a %A %b %B %c %d %D %e %F %H %I %j %m %M %n %p %S
// %t %T %u %w %y %Y %%. Unknown conversions are copied as they stand. Returns the length
// written without the NUL, or 0 (and an empty string when max > 0) when it does not fit.
size_t bt_strftime(char* s, size_t max, const char* format, const bt_tm* tm);

// asctime's fixed form "Www Mmm dd hh:mm:ss yyyy\n" (25 characters and the NUL).
constexpr size_t kBtAsctimeSize = 26;
char* bt_asctime_r(const bt_tm* tm, char* buf);
// The same into one static buffer, overwritten by the next call.
char* bt_asctime(const bt_tm* tm);

// Epoch-millisecond time stamp of a record: the clock in milliseconds less 2208963602000,
// computed in 64 bits (the offset is the 1900-to-1970 span less 25198 s).
constexpr uint64_t kBtEpochMsecOffset = 2208963602000ULL;
constexpr uint64_t bt_epoch_msec(uint32_t clock) {
  return static_cast<uint64_t>(clock) * 1000ULL - kBtEpochMsecOffset;
}

// The C library's formatting and parsing as the firmware uses them: 64-bit counters, fixed and
// exponent forms of doubles, padded integers and strings, and the number parsing of the field
// editors. The same expectations hold on the host build.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tt.h"

namespace {

char g_buf[128];

template <typename... Args>
const char* fmt(const char* f, Args... args) {
  snprintf(g_buf, sizeof g_buf, f, args...);
  return g_buf;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

void integers() {
  struct Row {
    const char* f;
    long long v;
    const char* want;
  };
  // Each format is given a value of the type it names (cast below by its length modifier).
  static const Row rows[] = {
      {"%u", 0, "0"},
      {"%u", 4294967295LL, "4294967295"},
      {"%d", -2147483647LL - 1, "-2147483648"},
      {"%02d", 5, "05"},
      {"%02d", 123, "123"},
      {"%02u", 7, "07"},
      {"%03u", 9, "009"},
      {"%04u", 42, "0042"},
      {"%07u", 1234, "0001234"},
      {"%4u", 12, "  12"},
      {"%3d", -5, " -5"},
      {"%4d", 77, "  77"},
      {"%-4d|", 7, "7   |"},
      {"%02x", 0xAB, "ab"},
      {"%02x", 0x5, "05"},
      {"%2x", 0xF, " f"},
      {"%02X", 0xC, "0C"},
      {"%04X", 0xBEEF, "BEEF"},
      {"%#x", 255, "0xff"},
  };
  for (const Row& r : rows) {
    if (strchr(r.f, 'd'))
      TT_EQ_STR(fmt(r.f, static_cast<int>(r.v)), r.want);
    else
      TT_EQ_STR(fmt(r.f, static_cast<unsigned>(r.v)), r.want);
  }

  // long is 32 bits on the board and 64 on the host; the firmware's %l conversions take it.
  TT_EQ_STR(fmt("%lu", 4294967295UL), "4294967295");
  TT_EQ_STR(fmt("%ld", -123456789L), "-123456789");
  TT_EQ_STR(fmt("%04lu", 12UL), "0012");
  TT_EQ_STR(fmt("%02ld", 3L), "03");
  TT_EQ_STR(fmt("%hu", static_cast<unsigned short>(65535)), "65535");
  TT_EQ_STR(fmt("%04hu", static_cast<unsigned short>(31)), "0031");

  // 64-bit counters and time stamps.
  TT_EQ_STR(fmt("%13llu", 42ULL), "           42");
  TT_EQ_STR(fmt("%13llu", 1700000000123ULL), "1700000000123");
  TT_EQ_STR(fmt("%llu", 18446744073709551615ULL), "18446744073709551615");
  TT_EQ_STR(fmt("%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808");
  TT_EQ_STR(fmt("%" PRIu64, static_cast<uint64_t>(1) << 40), "1099511627776");
  TT_EQ_STR(fmt("%" PRIu32 "/%" PRId32, UINT32_MAX, INT32_MIN), "4294967295/-2147483648");
}

void fixed_point() {
  struct Row {
    const char* f;
    double v;
    const char* want;
  };
  static const Row rows[] = {
      {"%f", 1.5, "1.500000"},
      {"%f", -0.25, "-0.250000"},
      {"%f", 1e10, "10000000000.000000"},
      {"%f", 0.0, "0.000000"},
      {"%.6f", 3.14159265358979, "3.141593"},
      {"%.4f", 3.14159265358979, "3.1416"},
      {"%.4f", 0.00005, "0.0001"},          // 5.0000000000000002e-05 rounds up
      {"%.3f", -12.3456, "-12.346"},
      {"%.2f", 2.675, "2.67"},              // 2.67499999... rounds down
      {"%.2f", 1.005, "1.00"},              // 1.00499999...
      {"%.2lf", 99.999, "100.00"},
      {"%.1f", 0.05, "0.1"},                // 0.05000000000000000277
      {"%.1lf", -7.25, "-7.2"},              // exactly a half: the even digit
      {"%.11lf", 0.1, "0.10000000000"},
      {"%.11f", 1.0 / 3.0, "0.33333333333"},
      {"%8.6f", 3.0, "3.000000"},
      {"%8.5f", -1.0, "-1.00000"},
      {"%8.3f", -1.5, "  -1.500"},
      {"%8.2f", 1234.567, " 1234.57"},
      {"%8.4f", 0.12345678, "  0.1235"},
      {"%7.2f", 9.999, "  10.00"},
      {"%7.1f", 273.15, "  273.1"},          // 273.14999999999997726
      {"%5.1f", 21.04, " 21.0"},
      {"%5.2f", 7.0, " 7.00"},
      {"%2.6f", 0.5, "0.500000"},
      {"%+06.2f", 3.14159, "+03.14"},
      {"%+06.2f", -3.14159, "-03.14"},
      {"%+f", 2.0, "+2.000000"},
      {"%.0f", 1234.4, "1234"},
      {"%.5f", 1e-6, "0.00000"},
  };
  for (const Row& r : rows) TT_EQ_STR(fmt(r.f, r.v), r.want);

  // A float argument is promoted to double: its binary value shows at 11 decimals.
  const float f = 0.1f;
  TT_EQ_STR(fmt("%.6f", f), "0.100000");
  TT_EQ_STR(fmt("%.11f", f), "0.10000000149");
}

void exponent() {
  struct Row {
    const char* f;
    double v;
    const char* want;
  };
  static const Row rows[] = {
      {"%e", 12345.678, "1.234568e+04"},
      {"%e", 0.0, "0.000000e+00"},
      {"%e", -1.0, "-1.000000e+00"},
      {"%e", 6.02214076e23, "6.022141e+23"},
      {"%e", 1.6e-19, "1.600000e-19"},
      {"%e", 1e100, "1.000000e+100"},
      {"%.3e", -0.000123456, "-1.235e-04"},
      {"%.4e", 1e-300, "1.0000e-300"},
      {"%.4e", 9.99996, "1.0000e+01"},
      {"%.3le", 1234.56, "1.235e+03"},
      {"%+.3e", 6.02214e23, "+6.022e+23"},
      {"%+.3e", -2.5e-3, "-2.500e-03"},
  };
  for (const Row& r : rows) TT_EQ_STR(fmt(r.f, r.v), r.want);

  TT_EQ_STR(fmt("%e", static_cast<double>(NAN)), "nan");
  TT_EQ_STR(fmt("%f", static_cast<double>(INFINITY)), "inf");
  TT_EQ_STR(fmt("%f", -static_cast<double>(INFINITY)), "-inf");
}

void strings_and_chars() {
  TT_EQ_STR(fmt("%-8s|", "abc"), "abc     |");
  TT_EQ_STR(fmt("%-8s|", "abcdefghij"), "abcdefghij|");
  TT_EQ_STR(fmt("%8s|", "abc"), "     abc|");
  TT_EQ_STR(fmt("%.3s", "abcdef"), "abc");
  TT_EQ_STR(fmt("%s,%s", "", "x"), ",x");
  TT_EQ_STR(fmt("%c%c%c", 'A', '\r', '\n'), "A\r\n");
  TT_EQ_STR(fmt("100%%"), "100%");
  // A record line in the firmware's manner: mixed conversions in one call.
  TT_EQ_STR(fmt("%13llu\t%02u/%02u/%04u %02u:%02u:%02u\t%.4f\t%e\t%-8s|", 3817027200000ULL, 2u, 9u,
                2026u, 7u, 5u, 0u, 12.34567, 0.00123, "ok"),
            "3817027200000\t02/09/2026 07:05:00\t12.3457\t1.230000e-03\tok      |");

  // Truncation: the result is the length the whole text would have had. The room is known only
  // when it runs, as a caller's buffer size is (a constant one makes the compiler warn).
  char small[5];
  volatile size_t room = sizeof small;
  TT_EQ_I(snprintf(small, room, "%s", "abcdefgh"), 8);
  TT_EQ_STR(small, "abcd");
  TT_EQ_I(snprintf(nullptr, 0, "%.4f", 2.0), 6);
}

void parsing() {
  float f = 0;
  double d = 0;
  unsigned u = 0;
  int a = 0, b = 0;
  TT_EQ_I(sscanf("3.25", "%f", &f), 1);
  TT_NEAR(f, 3.25, 0.0);
  TT_EQ_I(sscanf("-1.5e-3", "%lf", &d), 1);
  TT_NEAR(d, -1.5e-3, 1e-18);
  TT_EQ_I(sscanf("4294967295", "%u", &u), 1);
  TT_EQ_U(u, 4294967295u);
  TT_EQ_I(sscanf("12,-7", "%d,%d", &a, &b), 2);
  TT_EQ_I(a, 12);
  TT_EQ_I(b, -7);
  TT_EQ_I(sscanf("abc", "%d", &a), 0);

  char* end = nullptr;
  TT_NEAR(strtod("1.23456789012", &end), 1.23456789012, 1e-15);
  TT_CHECK(end != nullptr && *end == '\0');
  TT_NEAR(strtod("  -0.000123xyz", &end), -0.000123, 1e-18);
  TT_EQ_STR(end, "xyz");
  TT_NEAR(atof("7.5"), 7.5, 0.0);
  TT_NEAR(strtof("0.1", nullptr), 0.1f, 0.0);
  TT_EQ_I(atoi("-42"), -42);
  TT_EQ_U(strtoul("0x1F", nullptr, 16), 31u);
  TT_EQ_U(strtoul("4000000000", nullptr, 10), 4000000000u);
  TT_EQ_I(strtol("-2147483648", nullptr, 10), INT32_MIN);
  TT_EQ_U(strtoull("18446744073709551615", nullptr, 10), UINT64_MAX);
}

void math() {
  TT_NEAR(log10(1000.0), 3.0, 1e-15);
  TT_NEAR(exp(1.0), 2.718281828459045, 1e-15);
  TT_NEAR(pow(10.0, -3.5), 3.1622776601683794e-4, 1e-19);
  TT_NEAR(sqrt(2.0), 1.4142135623730951, 1e-15);
  TT_NEAR(sqrtf(2.0f), 1.4142135f, 1e-7);
  TT_NEAR(log(2.0), 0.6931471805599453, 1e-15);
  TT_NEAR(fabs(-3.5), 3.5, 0.0);
  TT_NEAR(floor(-2.5), -3.0, 0.0);
  TT_NEAR(round(2.5), 3.0, 0.0);
  TT_NEAR(fmod(7.5, 2.0), 1.5, 0.0);
  // Single-precision arithmetic runs on the FPU: a quick sanity check of its results.
  volatile float x = 1.0f / 3.0f;
  TT_NEAR(x * 3.0f, 1.0f, 1e-7);
}

#pragma GCC diagnostic pop

}  // namespace

int main() {
  integers();
  fixed_point();
  exponent();
  strings_and_chars();
  parsing();
  math();
  return tt::finish();
}

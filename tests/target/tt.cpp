/*
 * Two counters hold the outcome of the whole run. The record functions compare a pair in its own
 * type, pass the verdict to count, and print both values when it returns false. finish prints the
 * totals and turns them into the exit status.
 */
#include "tt.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace tt {
namespace {
unsigned g_passed = 0;
unsigned g_failed = 0;

bool count(bool ok, const char* file, int line, const char* what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    printf("FAIL %s:%d: %s\n", file, line, what);
  }
  return ok;
}
}  // namespace

void record(bool ok, const char* file, int line, const char* what) { count(ok, file, line, what); }

void record_str(const char* got, const char* want, const char* file, int line, const char* what) {
  // A null on either side fails, even null against null, and strcmp is then not called.
  const bool ok = got != nullptr && want != nullptr && strcmp(got, want) == 0;
  if (!count(ok, file, line, what)) printf("  got  \"%s\"\n  want \"%s\"\n", got ? got : "(null)", want ? want : "(null)");
}

void record_u64(uint64_t got, uint64_t want, const char* file, int line, const char* what) {
  if (!count(got == want, file, line, what)) printf("  got %" PRIu64 ", want %" PRIu64 "\n", got, want);
}

void record_i64(int64_t got, int64_t want, const char* file, int line, const char* what) {
  if (!count(got == want, file, line, what)) printf("  got %" PRId64 ", want %" PRId64 "\n", got, want);
}

void record_dbl(double got, double want, double tol, const char* file, int line, const char* what) {
  // The bound is inclusive, so a tolerance of 0.0 asks for equality; a NaN fails whatever the
  // tolerance.
  if (!count(std::fabs(got - want) <= tol, file, line, what)) printf("  got %.9g, want %.9g (within %g)\n", got, want, tol);
}

int finish() {
  printf("%u passed, %u failed\n", g_passed, g_failed);
  fflush(stdout);
  return g_failed == 0 ? 0 : 1;
}
}  // namespace tt

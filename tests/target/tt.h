// A small test framework for the target tests: each check that fails prints its place and
// values; tt_finish prints "N passed, N failed" and gives the program's exit status.
#pragma once
#include <cstdint>
#include <cstring>

namespace tt {
void record(bool ok, const char* file, int line, const char* what);
void record_str(const char* got, const char* want, const char* file, int line, const char* what);
void record_u64(uint64_t got, uint64_t want, const char* file, int line, const char* what);
void record_i64(int64_t got, int64_t want, const char* file, int line, const char* what);
void record_dbl(double got, double want, double tol, const char* file, int line, const char* what);
// Prints the closing line; returns 0 when every check passed, else 1.
int finish();
}  // namespace tt

#define TT_CHECK(cond) ::tt::record((cond), __FILE__, __LINE__, #cond)
#define TT_EQ_STR(got, want) ::tt::record_str((got), (want), __FILE__, __LINE__, #got)
#define TT_EQ_U(got, want) \
  ::tt::record_u64(static_cast<uint64_t>(got), static_cast<uint64_t>(want), __FILE__, __LINE__, #got)
#define TT_EQ_I(got, want) \
  ::tt::record_i64(static_cast<int64_t>(got), static_cast<int64_t>(want), __FILE__, __LINE__, #got)
#define TT_NEAR(got, want, tol) ::tt::record_dbl((got), (want), (tol), __FILE__, __LINE__, #got)

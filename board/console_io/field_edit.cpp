// Field editors shared by the menus and the record editor.
#include "board/console_io/field_edit.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/console_io/user_io.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p) {
  while (blank(*p)) ++p;
  return p;
}

}  // namespace

// Writes *out only on success, so the edit functions can pass a local and leave the caller's field
// alone on a refusal.
bool scan_uint(const char* line, uint32_t* out) {
  const char* p = skip_blanks(line);
  // strtoul takes a sign, which "%u" would wrap: only digits are a number here.
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  // strtoull never clears errno, so an ERANGE left by an earlier call would refuse a good number.
  errno = 0;
  const unsigned long long v = strtoull(p, &end, 10);
  // The 64-bit parse holds 4294967296 exactly, so the comparison catches it; ERANGE covers only
  // numbers too long for 64 bits.
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool scan_double(const char* line, double* out) {
  const char* p = skip_blanks(line);
  if (*p == 0) return false;
  char* end = nullptr;
  const double v = strtod(p, &end);
  // strtod also accepts "inf" and "nan", and returns infinity on overflow; end == p means it found
  // no number.
  if (end == p || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool scan_float(const char* line, float* out) {
  double v = 0.0;
  if (!scan_double(line, &v)) return false;
  const float f = static_cast<float>(v);
  // 1e39 is finite as a double but becomes infinite as a float, hence the second check.
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

uint32_t edit_uint(uint32_t* field) {
  char line[kEditNumberBuf];
  getUserInput(line, sizeof line);
  uint32_t v = 0;
  // A typed 0 is stored and also returns 0, so the result alone does not tell it from a refused
  // line.
  if (!scan_uint(line, &v)) return 0;
  *field = v;
  return v;
}

uint32_t edit_uint(uint8_t* field) {
  char line[kEditNumberBuf];
  getUserInput(line, sizeof line);
  uint32_t v = 0;
  // Without the bound, 300 would be stored as 44 by the narrowing cast.
  if (!scan_uint(line, &v) || v > 0xFFu) return 0;
  *field = static_cast<uint8_t>(v);
  return v;
}

float edit_float(float* field) {
  char line[kEditNumberBuf];
  getUserInput(line, sizeof line);
  float v = 0.0f;
  if (!scan_float(line, &v)) return 0.0f;
  *field = v;
  return v;
}

float edit_float_6(float* field) { return edit_float(field); }

float edit_expfloat(float* field) { return edit_float(field); }

double edit_double(double* field) {
  char line[kEditNumberBuf];
  getUserInput(line, sizeof line);
  double v = 0.0;
  if (!scan_double(line, &v)) return 0.0;
  *field = v;
  return v;
}

int edit_string(char* field, int maxlen) {
  char line[kEditTextBuf];
  // The smaller size bounds both buffers: maxlen 16 reads into 16 bytes, maxlen 200 into 128.
  const int size = maxlen < kEditTextBuf ? maxlen : kEditTextBuf;
  const int n = getUserInput(line, size);
  if (n > 0) memcpy(field, line, static_cast<size_t>(n) + 1);
  return n;
}

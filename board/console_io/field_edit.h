// Field editors of the operator console and the record editor: each reads one console line
// (without a time limit) and stores what it scans in the field, so an empty line or one that
// does not scan leaves the field as it was. Callers print the prompt with the current value.
#pragma once
#include <cstddef>
#include <cstdint>

// Line buffers of the editors: at most 19 characters for a number, 127 for a text.
constexpr int kEditNumberBuf = 20;
constexpr int kEditTextBuf = 128;

// "%u" into the field, in the field's own width. A number that does not fit the field (above
// 255 for a one-byte switch, above 4294967295 for a word) is refused and leaves the field; so
// is a sign. Text after the number is ignored, as the "%u" scan ignores it. Returns the number
// stored, 0 when nothing was.
uint32_t edit_uint(uint32_t* field);
uint32_t edit_uint(uint8_t* field);
// "%f" into a single-precision field, "%lf" into a double; only finite values are taken.
// Return the value stored, 0 when nothing was.
float edit_float(float* field);
double edit_double(double* field);
// The same as edit_float for callers that ask for the six-decimal or the exponent form: both
// take any number the "%f" scan accepts.
float edit_float_6(float* field);
float edit_expfloat(float* field);
// Reads at most maxlen - 1 characters; a non-empty line is copied with its NUL into the field.
// Returns the line's length (0 for an empty line).
int edit_string(char* field, int maxlen);
template <size_t N>
inline int edit_string(char (&field)[N]) {
  return edit_string(field, static_cast<int>(N));
}

// Scanning a line: blanks, then the number (what follows it is ignored). false for an empty
// line, no number, a value outside the type or (for reals) a value that is not finite.
bool scan_uint(const char* line, uint32_t* out);
bool scan_float(const char* line, float* out);
bool scan_double(const char* line, double* out);
// lo <= v <= hi; false for NaN whatever the bounds.
inline bool in_range(double v, double lo, double hi) { return v >= lo && v <= hi; }

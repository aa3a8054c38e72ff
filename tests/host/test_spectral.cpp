// The spectral helpers at their edges: the wavelength table of the fixed coefficients, the
// pixel match at the table's ends and outside it, absorbance without a reference, the vector
// statistics and the temperature conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sampling/spectral.h"

namespace {

// The wavelength coefficients of the instrument's calibration file.
constexpr double kCoefs[5] = {189.757, 0.781499, 0.000140802, -3.00259e-07, 0.0};

LambdaTable filled() {
  LambdaTable t;
  InitLambdaArray(t, kCoefs);
  return t;
}

}  // namespace

TEST(Spectral, WavelengthTableOfTheFixedCoefficients) {
  const LambdaTable t = filled();
  struct Case {
    int pixel;
    double nm;   // 0.0: outside the table
  } const cases[] = {
      {1, 190.539}, {35, 217.269}, {256, 394.011}, {0, 0.0}, {257, 0.0}, {-1, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(t[c.pixel], c.nm, 0.0005) << "pixel " << c.pixel;
    if (c.nm != 0.0) EXPECT_NEAR(CellNumToLambda(c.pixel, kCoefs), t[c.pixel], 1e-9) << c.pixel;
  }
  // An unfilled table reads 0.0 everywhere.
  const LambdaTable empty;
  EXPECT_EQ(empty[1], 0.0);
  EXPECT_EQ(empty[256], 0.0);
}

TEST(Spectral, MatchPixelsToLambdaAtTheWindowEdges) {
  const LambdaTable t = filled();
  constexpr uint32_t kUntouched = 0xABCDu;
  struct Case {
    int beg_nm, end_nm;
    uint32_t beg, end;   // kUntouched: the output is left as it was
  } const cases[] = {
      {217, 240, 35, 64},                 // the float's usual window
      {190, 394, 1, 256},                 // the table's two ends
      {181, 403, 1, 256},                 // just within 10 nm of the ends
      {180, 405, kUntouched, kUntouched},  // 10.5 and 11 nm away: left alone
      {100, 500, kUntouched, kUntouched},
      {394, 190, 256, 1},                 // reversed: each output on its own
  };
  for (const Case& c : cases) {
    uint32_t beg = kUntouched;
    uint32_t end = kUntouched;
    EXPECT_EQ(MatchPixelsToLambda(t, c.beg_nm, c.end_nm, &beg, &end), 1);
    EXPECT_EQ(beg, c.beg) << c.beg_nm;
    EXPECT_EQ(end, c.end) << c.end_nm;
  }
  // No table loaded: every wavelength reads 0.0, so nothing is within 10 nm of the window.
  uint32_t beg = kUntouched;
  uint32_t end = kUntouched;
  MatchPixelsToLambda(LambdaTable{}, 217, 240, &beg, &end);
  EXPECT_EQ(beg, kUntouched);
  EXPECT_EQ(end, kUntouched);
}

TEST(Spectral, AbsorbanceWithoutAReferenceIsMinusOne) {
  // Intensities above, at and below the dark mean; the reference is never measured here.
  const uint16_t inten[4] = {40000, 1000, 999, 0};
  double abs[8];
  for (double& a : abs) a = 7.0;
  EXPECT_EQ(CalcAbs(ZeroData, 35, inten, abs, 1000.0, 4), 4);
  EXPECT_EQ(abs[0], 7.0);   // index 0 is not written
  for (int k = 1; k <= 4; ++k) {
    EXPECT_TRUE(std::isfinite(abs[k])) << k;
    EXPECT_EQ(abs[k], -1.0) << k;
  }
  EXPECT_EQ(abs[5], 7.0);
}

TEST(Spectral, VectorStatistics) {
  struct Case {
    int n;
    uint16_t data[4];
    float mean, stdev;
    uint16_t min, max;
  } const cases[] = {
      {3, {1, 2, 3}, 2.0f, 1.0f, 1, 3},
      {3, {3, 2, 1}, 2.0f, 1.0f, 1, 3},
      {4, {65535, 65535, 65535, 65535}, 65535.0f, 0.0f, 65535, 65535},
      {1, {5}, 5.0f, 0.0f, 5, 5},   // one value: no deviation
      {2, {0, 65535}, 32767.5f, 46340.24f, 0, 65535},
  };
  for (const Case& c : cases) {
    float mean = -1.0f;
    float stdev = -1.0f;
    ShortVectorMeanStdDev(c.n, c.data, &mean, &stdev);
    EXPECT_FLOAT_EQ(mean, c.mean) << c.n << " values from " << c.data[0];
    EXPECT_NEAR(stdev, c.stdev, 0.1) << c.n << " values from " << c.data[0];
    uint16_t min = 0;
    uint16_t max = 0;
    ShortVectorMinMax(c.n, c.data, &min, &max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
  }
  float mean = -1.0f;
  float stdev = -1.0f;
  ShortVectorMeanStdDev(0, nullptr, &mean, &stdev);
  EXPECT_EQ(mean, 0.0f);
  EXPECT_EQ(stdev, 0.0f);
}

TEST(Spectral, CelsiusToFahrenheitAndTheCheckValue) {
  struct Case {
    float c, f;
  } const cases[] = {{0.0f, 32.0f}, {100.0f, 212.0f}, {-40.0f, -40.0f}, {16.0f, 60.8f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(CtoF(c.c), c.f) << c.c;
  const unsigned char text[] = "0xFFFF,A,05/17/2024";
  EXPECT_EQ(fCrc16Bit(text), 0xFFFF);
  EXPECT_EQ(fCrc16Bit(reinterpret_cast<const unsigned char*>("")), 0xFFFF);
}

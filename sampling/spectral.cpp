// Spectral numeric helpers and the shared spectral data of the nitrate instrument.
#include "sampling/spectral.h"

#include <cmath>

// Numeric steps from raw detector counts towards absorbance, with pixels numbered from 1. A
// fourth-degree polynomial turns a pixel number into a wavelength, which the pixel-window search
// and the temperature correction of the coefficients both read through LambdaTable. The table
// therefore has to be filled before either of them runs.
int Zcoefs;
double ZeissCoefs[5];
LambdaTable LambdaData;
const ZeroTable ZeroData{};
int Ecoefs;
EcoefTable* EcoefFile;
EcoefTable* EcoefData;
double TcompCoefs[5];
double SwCalTemp;
unsigned char CalDate[25];
HostFile* dat_file;
SpectralWork specWork;
double* AbsFitData;
double* ResidualsData;

// Copies the five coefficients, so a later change to the source array has no effect until the next
// fill.
void LambdaTable::fill(const double* zeissCoefs) {
  for (int i = 0; i < 5; ++i) c_[i] = zeissCoefs[i];
  filled_ = true;
}

double LambdaTable::operator[](int pixel) const {
  if (!filled_ || pixel < 1 || pixel > kSpecPixels) return 0.0;
  return poly(static_cast<double>(pixel), 4, c_);
}

void InitLambdaArray(LambdaTable& lambda, const double* zeissCoefs) { lambda.fill(zeissCoefs); }

double CellNumToLambda(int cell, const double* c) {
  const double x = cell;
  return c[0] + c[1] * x + c[2] * std::pow(x, 2.0) + c[3] * std::pow(x, 3.0) +
         c[4] * std::pow(x, 4.0);
}

// Finds the nearest pixel to each limit in one pass. Only a distance under 10 counts, and a tie
// keeps the lower pixel; without a match the output keeps the caller's value.
int MatchPixelsToLambda(const LambdaTable& lambda, int lambda_beg, int lambda_end,
                        uint32_t* pixel_beg, uint32_t* pixel_end) {
  double best_beg = 10.0;
  double best_end = 10.0;
  for (int p = 1; p <= kSpecPixels; ++p) {
    const double l = lambda[p];
    const double db = std::fabs(l - lambda_beg);
    const double de = std::fabs(l - lambda_end);
    if (db < best_beg) {
      best_beg = db;
      *pixel_beg = static_cast<uint32_t>(p);
    }
    if (de < best_end) {
      best_end = de;
      *pixel_end = static_cast<uint32_t>(p);
    }
  }
  return 1;
}

// Reads data[0] before the loop, so the array needs at least one element even when end is 0.
void ShortVectorMinMax(int end, const uint16_t* data, uint16_t* min, uint16_t* max) {
  *min = data[0];
  *max = data[0];
  for (int i = 0; i < end; ++i) {
    if (data[i] > *max) {
      *max = data[i];
    } else if (data[i] < *min) {
      *min = data[i];
    }
  }
}

void ShortVectorMeanStdDev(int end, const uint16_t* data, float* mean, float* stdev) {
  *mean = 0.0f;
  *stdev = 0.0f;
  if (end < 1) return;
  float sum = 0.0f;
  for (int i = 0; i < end; ++i) sum += static_cast<float>(data[i]);
  *mean = sum / static_cast<float>(end);
  // The divisor is end - 1, so one value keeps a deviation of 0; 2, 4, 6 give mean 4 and deviation
  // 2.
  if (end < 2) return;
  float sq = 0.0f;
  for (int i = 0; i < end; ++i) {
    const double d = static_cast<double>(data[i]) - *mean;
    sq += static_cast<float>(d * d);
  }
  *stdev = std::sqrt(sq / static_cast<float>(end - 1));
}

int CalcAbs(const ZeroTable& zeroVals, int zeroFrom, const uint16_t* intenVals, double* absVals,
            double dcMean, int fit_pixels) {
  int bad = 0;
  // absVals is filled from index 1, while intenVals and the zeroFrom offset count from 0.
  for (int k = 1; k <= fit_pixels && k < kSpecTableLen; ++k) {
    const double inten = static_cast<double>(intenVals[k - 1]) - dcMean;
    const double zero = zeroVals[zeroFrom + k - 1];
    // Without a reference there is no absorbance: -1, like a dark pixel, never -inf.
    if (inten <= 0.0 || !(zero > 0.0)) {
      absVals[k] = -1.0;
      ++bad;
    } else {
      // With zero 10000, intensity 1100 and dcMean 100 this is log10(10000 / 1000) = 1.
      absVals[k] = std::log10(zero / inten);
    }
  }
  // The count of rejected pixels if there are any, otherwise fit_pixels.
  return bad > 0 ? bad : fit_pixels;
}

void XformSwEcoefs(const EcoefTable& ecoefs, EcoefTable& xformed, const LambdaTable& lambda,
                   const double* tc, double calTemp, double samTemp) {
  for (int i = 1; i <= kSpecPixels; ++i) {
    const double e = ecoefs.row[i].col[0];
    if (e == 0.0) {
      xformed.row[i].col[0] = 0.0;
      continue;
    }
    // Equal sample and calibration temperatures make both terms the same, so the coefficient stays
    // as it was.
    const double x = lambda[i] - 210.0;
    const double a_sam = (tc[0] + tc[1] * samTemp) * std::exp((tc[2] + tc[3] * samTemp) * x);
    const double a_cal = (tc[0] + tc[1] * calTemp) * std::exp((tc[2] + tc[3] * calTemp) * x);
    // Zero temperature coefficients give no correction rather than 0/0.
    xformed.row[i].col[0] = a_cal != 0.0 ? e * a_sam / a_cal : e;
  }
}

// Copies column 0 of rows 1..kSpecPixels; the rest of dst is untouched.
void CopySwEcoefs(const EcoefTable& src, EcoefTable& dst) {
  for (int i = 1; i <= kSpecPixels; ++i) dst.row[i].col[0] = src.row[i].col[0];
}

int LinFit(const EcoefTable&, int, const LambdaTable&, const double*, double*, double*, double*,
           int, int, int) {
  return 1;
}

float CtoF(float degC) { return static_cast<float>(static_cast<double>(degC) * 1.8 + 32.0); }

uint16_t fCrc16Bit(const unsigned char*) { return 0xFFFF; }

// Horner's scheme, lowest power first in p, which must hold degree + 1 values: p = {1, 2, 3} at x
// = 2 runs 3, 8, 17.
double poly(double x, int degree, const double* p) {
  if (degree < 0) return 0.0;
  double y = p[degree];
  for (int i = degree - 1; i >= 0; --i) y = y * x + p[i];
  return y;
}

// Spectral data and numeric helpers of the nitrate instrument: the pixel-to-wavelength table,
// the extinction-coefficient tables, vector statistics, absorbance and the temperature correction.
// Shared by the spectrometer driver, the nitrate sample, the lamp test and the float link.
//
// Pixels are numbered 1 to 256. Pixel-indexed tables of doubles are read from index 1.
//
// RAM: the wavelength table and the reference spectrum take none. The wavelength of a pixel is
// the polynomial of the five wavelength coefficients, evaluated when read; the reference spectrum
// is never measured on this board, so it is a constant table of zeros. The extinction tables are
// held only while a file is loaded (none at start).
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostio.h"

constexpr int kSpecPixels = 256;
constexpr int kSpecTableLen = 260;   // pixel-indexed tables: pixels 1..256 used

// ---- Wavelength table ---------------------------------------------------------------------------
// λ(p) = c0 + c1·p + c2·p² + c3·p³ + c4·p⁴ in nm; 0.0 before it is filled and outside 1..256.
class LambdaTable {
 public:
  void fill(const double* zeissCoefs);
  void clear() { filled_ = false; }
  bool filled() const { return filled_; }
  double operator[](int pixel) const;

 private:
  double c_[5] = {};
  bool filled_ = false;
};

// Reference (zero) spectrum: pixel-indexed, always 0.0 (no reference is ever measured here).
class ZeroTable {
 public:
  double operator[](int) const { return 0.0; }
};

// One row of an extinction-coefficient table: column 0 seawater, then two more species, and the
// reference intensity the coefficient file gives for the pixel.
struct EcoefRow {
  double col[3];
};
// A full table, rows indexed by pixel 1..256 (row 0 unused).
struct EcoefTable {
  EcoefRow row[kSpecPixels + 1];
};

// ---- Shared data ----------------------------------------------------------------------------------
extern int Zcoefs;                 // result of loading the wavelength coefficients
extern double ZeissCoefs[5];
extern LambdaTable LambdaData;
extern const ZeroTable ZeroData;
extern int Ecoefs;                 // extinction rows loaded; 256 is a full table
extern EcoefTable* EcoefFile;      // as loaded; nullptr: none
extern EcoefTable* EcoefData;      // as corrected for temperature; nullptr: none
extern double TcompCoefs[5];       // never loaded: zero
extern double SwCalTemp;
extern unsigned char CalDate[25];
extern HostFile* dat_file;         // profile log held during one nitrate sample

// ---- Helpers ------------------------------------------------------------------------------------
void InitLambdaArray(LambdaTable& lambda, const double* zeissCoefs);
double CellNumToLambda(int cell, const double* zeissCoefs);
// Nearest pixels (below 10 nm) to two wavelengths; outputs left as they are when none is that
// close. Returns 1.
int MatchPixelsToLambda(const LambdaTable& lambda, int lambda_beg, int lambda_end,
                        uint32_t* pixel_beg, uint32_t* pixel_end);
void ShortVectorMinMax(int end, const uint16_t* data, uint16_t* min, uint16_t* max);
void ShortVectorMeanStdDev(int end, const uint16_t* data, float* mean, float* stdev);
// Absorbance of fit_pixels pixels: absVals[k] for k = 1..fit_pixels from the intensity
// intenVals[k - 1] less the dark mean and the reference of pixel zeroFrom + k - 1. -1.0 where that
// intensity is not positive or where there is no reference (0.0); returns the count of such
// pixels when any, else fit_pixels.
int CalcAbs(const ZeroTable& zeroVals, int zeroFrom, const uint16_t* intenVals, double* absVals,
            double dcMean, int fit_pixels);
void XformSwEcoefs(const EcoefTable& ecoefs, EcoefTable& xformed, const LambdaTable& lambda,
                   const double* tcoefs, double calTemp, double samTemp);
void CopySwEcoefs(const EcoefTable& src, EcoefTable& dst);
// Placeholder of the linear spectral fit: returns 1 and changes nothing.
int LinFit(const EcoefTable& coefVals, int fromPixel, const LambdaTable& lambdaVals,
           const double* absVals, double* absFitVals, double* resVals, double* fitVals,
           int fit_pixels, int fit_concs, int bsl_model);
float CtoF(float degC);
// Placeholder check value of a record: 0xFFFF.
uint16_t fCrc16Bit(const unsigned char* msg);
double poly(double x, int degree, const double* p);

// ---- Working arrays -----------------------------------------------------------------------------
// Pixel-indexed absorbances of a nitrate sample or a lamp test (never both at once); the lamp test
// keeps its two extra dark scans beside them.
struct SpectralWork {
  double abs[kSpecTableLen];
  uint16_t darkLampOn[kSpecPixels];
  uint16_t darkLampOff[kSpecPixels];
};
extern SpectralWork specWork;
inline double* const AbsData = specWork.abs;
// Fitted absorbances and residuals: they come with the extinction tables (whoever loads the
// tables supplies them); nullptr while no table is loaded, and the fit does not run.
extern double* AbsFitData;
extern double* ResidualsData;

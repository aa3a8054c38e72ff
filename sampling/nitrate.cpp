// One nitrate sample: dark scan, lamp warm-up, UV scan, power-down, spectral fit and the nitrate
// record, kept in the FRAM reply buffer for the float's "send last".
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "sampling/sample.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"
#include "sampling/upcalls.h"

namespace {

// Width of the check field at the start of the record, comma included and terminator not.
constexpr size_t kCheckLen = 7;   // "0xFFFF,"

void dbg_text(const char* text) {
  if (qemDbgFlg != 1) return;
  uprintf("%s", text);
  prn_nl();
}

// A fit value as an unsigned field: clamped to its range, NaN as 0.
uint32_t to_field(double v) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN lands here
  // with zero and the negatives. Otherwise the fraction is cut: 12.9 gives 12.
  if (!(v > 0.0)) return 0;
  // Converting a double beyond the range of uint32_t is undefined, so the limit is tested before
  // the cast.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// A pixel window of the record: 1..256, inclusive; empty when out of range.
bool record_window(uint32_t beg, uint32_t end) { return beg >= 1 && end <= 256 && beg <= end; }

void close_log() {
  if (dat_file != nullptr) host_fclose(dat_file);
  dat_file = nullptr;   // closed: never closed again
}

// Common exit for a failed sample: closes the log, records the elapsed milliseconds and returns
// the -1 the caller passes on. powerDown is false only when the spectrometer did not power on.
int fail(uint32_t startMs, bool powerDown) {
  close_log();
  if (powerDown) {
    qem_lampPwrOff();
    qem_specPwrOff();
  }
  apf.orvo_sample_time = uptime_ms() - startMs;
  return -1;
}

// Fits the lamp scan and leaves the results in apf. Every early return, and a failed fit, keeps
// the earlier results there; the sample itself goes on.
void spectral_fit(uint32_t CTD_Time, float CTD_Temp, float CTD_Salinity, double darkMean) {
  if (Ecoefs != kSpecPixels || EcoefFile == nullptr || EcoefData == nullptr ||
      AbsFitData == nullptr || ResidualsData == nullptr) {
    return;
  }
  if (apf.orvo_tcomp_mode == 1) {
    // A CTD_Time of 0 means there is no CTD reading to use, so the coefficients are copied without
    // temperature compensation.
    if (CTD_Time == 0) {
      CopySwEcoefs(*EcoefFile, *EcoefData);
    } else {
      XformSwEcoefs(*EcoefFile, *EcoefData, LambdaData, TcompCoefs, SwCalTemp, CTD_Temp);
    }
    FitData[0] = 0.0;
    // FitData[0] is set before LinFit and read back after it as salinity. The CTD value is used
    // only in mode 0 with a CTD reading; otherwise it starts at 0.
    if (apf.orvo_salfit_mode == 0 && CTD_Time != 0) FitData[0] = CTD_Salinity;
  } else {
    CopySwEcoefs(*EcoefFile, *EcoefData);
    FitData[0] = 0.0;
  }
  // Pixel indices from the stored record are bounded to the table.
  const uint32_t beg = apf.orvo_pixel_beg;
  // Rejecting 0 also keeps the unsigned subtractions below from wrapping.
  if (beg < 1 || beg > static_cast<uint32_t>(kSpecPixels)) return;
  uint32_t pixels = apf.orvo_fit_pixels;
  // Cuts the count to what is left from beg on: in a table of 256 pixels, beg 250 leaves at most
  // 7.
  if (pixels > static_cast<uint32_t>(kSpecPixels) + 1 - beg) pixels = kSpecPixels + 1 - beg;
  const int from = static_cast<int>(beg);
  // Pixel numbers start at 1 and the array at 0, hence from - 1.
  CalcAbs(ZeroData, from, SpecData + (from - 1), AbsData, darkMean,
          static_cast<int>(pixels));
  const int r = LinFit(*EcoefData, from, LambdaData, AbsData, AbsFitData,
                       ResidualsData, FitData, static_cast<int>(pixels),
                       static_cast<int>(apf.orvo_fit_concs),
                       static_cast<int>(apf.orvo_bsl_model & 0xFFFF));
  if (r == 1) {
    apf.orvo_sal = to_field(FitData[0]);
    apf.orvo_no3 = to_field(FitData[1]);
    apf.orvo_hs = to_field(FitData[2]);
    apf.orvo_err = to_field(FitData[6]);
  } else {
    char text[64];
    snprintf(text, sizeof text, "Spectra Fitting Error LinFit() ret = %d", r);
    LogErrorMsg(text, -204, apf.sys_message_enable);
  }
}

// The record in prnBuf, seven blanks first; returns its length.
size_t build_record(uint32_t scanClock, uint32_t CTD_Time, float CTD_Temp, float CTD_Salinity,
                    float CTD_Depth, double refMean, double refSd, double darkMean,
                    double darkSd) {
  char* buf = reinterpret_cast<char*>(prnBuf);
  const size_t cap = kPrnbufSize;
  bt_tm tm{};
  bt_localtime_r(scanClock, &tm);
  // Holds the place of the check value, which can only be computed once the record is complete.
  memset(buf, ' ', kCheckLen);
  int n = snprintf(
      buf + kCheckLen, cap - kCheckLen,
      "A,%02d/%02d/%02d %02d:%02d:%02d,%lu,%.2f,%.4f,%.4f,%lu,%lu,%lu,%lu,%.2f,%.2f,%.3f,%.3e,"
      "%.2lf,%.2lf,%.2lf,%.2lf,%.2lf,%.2lf,%.3le,%d,%d,",
      tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
      static_cast<unsigned long>(CTD_Time), static_cast<double>(CTD_Depth),
      static_cast<double>(CTD_Temp), static_cast<double>(CTD_Salinity),
      static_cast<unsigned long>(apf.orvo_sample_ctr), static_cast<unsigned long>(apf.sys_por_ctr),
      static_cast<unsigned long>(apf.orvo_error_ctr), static_cast<unsigned long>(apf.sys_error_ctr),
      static_cast<double>(apf.sys_temperature), static_cast<double>(apf.sys_humidity),
      static_cast<double>(apf.sys_voltage), static_cast<double>(apf.sys_current), refMean, refSd,
      darkMean, darkSd, -1.0, -1.0, -1.0, static_cast<int>(apf.orvo_datpixel_beg),
      static_cast<int>(apf.orvo_datpixel_end));
  // snprintf returns the length the full text would have had, so a cut record must be clamped to
  // what the buffer really holds.
  size_t len = kCheckLen + (n > 0 ? static_cast<size_t>(n) : 0);
  if (len >= cap) len = cap - 1;
  if (record_window(apf.orvo_datpixel_beg, apf.orvo_datpixel_end)) {
    // The margin of 5 leaves room for four hex digits and the terminator. Pixels follow each other
    // without a separator; a value of 255 is written 00FF.
    for (uint32_t p = apf.orvo_datpixel_beg; p <= apf.orvo_datpixel_end && len + 5 < cap; ++p) {
      len += static_cast<size_t>(snprintf(buf + len, cap - len, "%04X", SpecData[p - 1]));
    }
  }
  // Mean of the first five pixels of the lamp scan, not of the separate dark scan. Dividing by 5.0
  // keeps the fraction: a sum of 1003 gives 200.6.
  const double darkPixels =
      (SpecData[0] + SpecData[1] + SpecData[2] + SpecData[3] + SpecData[4]) / 5.0;
  n = snprintf(buf + len, cap - len, ",%.1lf", darkPixels);
  len += n > 0 ? static_cast<size_t>(n) : 0;
  if (len >= cap) len = cap - 1;
  buf[len] = '\0';
  return len;
}

}  // namespace

// Runs the whole sample and returns 0, or -1 if power-on or a scan fails. A log that cannot be
// opened or a failed fit does not stop it.
int qem_takeOrvoSample(float* atime, uint32_t CTD_Time, float CTD_Temp, float CTD_Salinity,
                       float CTD_Depth, int txFlg) {
  *atime = -1.0f;
  const uint32_t startMs = uptime_ms();
  dat_file = OpenApfLogFile(1);
  HostFile* const log = dat_file;
  // The flag is cleared only once a log is open, so without one the header waits for a later
  // sample.
  if (log != nullptr && apf.orvo_reset_flag == 1) {
    print_write_orvodura_header(0, 1, 1, log);
    apf.orvo_reset_flag = 0;
  }
  if (qem_specPwrOn() != 1) return fail(startMs, false);
  delay_msec(500);
  dbg_text("calling qem_scanSpectra DARK scan, qem_takeOrvoSample in qem_spec");
  if (qem_scanSpectra(ScanOut{log, false}, 1, DarkData, kScanDark) != 1) {
    dbg_text("qem_scanSpectra failed, qem_takeOrvoSample in qem_spec");
    return fail(startMs, true);
  }
  // Copied at once because DataMean and DataStdDev are shared and read again after the lamp step
  // for the reference values.
  const double darkMean = DataMean;
  const double darkSd = DataStdDev;
  dbg_text("calling qem_lampPwrOnUsingSpec");
  qem_lampPwrOnUsingSpec(SpecData, 0);
  const double refMean = DataMean;
  const double refSd = DataStdDev;
  dbg_text("calling qem_scanSpectra FiberLite UV scan, qem_takeOrvoSample in qem_spec");
  if (qem_scanSpectra(ScanOut{log, false}, 1, SpecData, kScanLamp) != 1) {
    dbg_text("qem_scanSpectra fail, ret err");
    return fail(startMs, true);
  }
  close_log();
  // Up to here the field holds the clock time of the scan, which the record needs as its date; the
  // next line replaces it with elapsed milliseconds.
  const uint32_t scanClock = apf.orvo_sample_time;
  apf.orvo_sample_time = uptime_ms() - startMs;
  // Measured before the lamp and spectrometer are switched off, so the record shows voltage and
  // current under load.
  ina260_system_voltageCurrent(&apf.sys_voltage, &apf.sys_current);
  qem_lampPwrOff();
  qem_specPwrOff();
  dbg_text("power off lamp and spec, calculating...");

  spectral_fit(CTD_Time, CTD_Temp, CTD_Salinity, darkMean);

  const size_t len = build_record(scanClock, CTD_Time, CTD_Temp, CTD_Salinity, CTD_Depth,
                                  refMean, refSd, darkMean, darkSd);
  apf.sendlast_byteCnt = static_cast<uint32_t>(len);
  char check[kCheckLen + 1];
  // The check value is computed while the first seven characters are still blanks. A receiver must
  // put the blanks back before checking.
  snprintf(check, sizeof check, "0x%04X,", fCrc16Bit(prnBuf));
  // Copies seven bytes without the terminator, which would otherwise end the record right after
  // the check field.
  memcpy(prnBuf, check, kCheckLen);
  // Raised after the record is built, so the record carries the count before this sample, and
  // before the store, so FRAM gets the new one.
  apf.orvo_sample_ctr += 1;
  // Taken again to include the time for the fit and the record.
  apf.orvo_sample_time = uptime_ms() - startMs;
  fram_apf_vars_store();
  // The terminator goes with the record, so a replay never runs into older bytes.
  fram_apf_dbuf_store(prnBuf, static_cast<uint32_t>(len + 1));
  if (orvo_record_on_console(txFlg)) {
    wait_consoleTx();   // the transmit ring holds a whole record once drained
    UARTwrite(prnBuf, static_cast<uint32_t>(len));
    prn_nl();
  }
  // Debug output lasts for one completed sample; the failure exits leave the flag as it was.
  qemDbgFlg = 0;
  return 0;
}

// Bench check of the UV spectrometer and its lamp: supply and housing conditions, a dark scan,
// the lamp brought up under spectrometer control, a lamp spectrum, dark scans with the lamp on
// and off, and the table file \ORVO\LAMPTEST.DAT on the card (the board's own storage: a
// debugger host is seldom attached where the lamp is tested).
#include <cstdio>

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/storage/file_viewer.h"
#include "console/float_prompts.h"
#include "console/lamp_test.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"

namespace {

constexpr const char* kTableDir = "ORVO";
constexpr const char* kTablePath = "ORVO/LAMPTEST.DAT";

// The table: time line, column line, one row per pixel; replaced on every run. A card that
// cannot take it is said so (false) and the test ends without it.
bool write_table(bool loaded) {
  static FIL table;
  const FRESULT made = f_mkdir(kTableDir);
  FRESULT fr = (made == FR_OK || made == FR_EXIST)
                   ? f_open(&table, kTablePath, FA_WRITE | FA_CREATE_ALWAYS)
                   : made;
  if (fr != FR_OK) {
    uprintf("\n  Can't open C:\\ORVO\\LAMPTEST.DAT! (%s)\n", StringFromFresult(fr));
    table.fs = nullptr;
    return false;
  }
  // The table carries the time of the test.
  bt_tm tm{};
  bt_localtime_r(HibernateRTCGet(), &tm);
  sd_fprintf(&table, "#%02d/%02d/%02d %02d:%02d:%02d\n", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  sd_fprintf(&table, "#WAVELENGTH,INTENSITY,DARK_CURRENT,ABSORBANCE\n");
  for (int i = 0; i < kSpecPixels; ++i) {
    if (!loaded) AbsData[i + 1] = -1.0;
    sd_fprintf(&table, "%.5f,%hu,%hu,%.5f\n", LambdaData[i + 1], SpecData[i], DarkData[i],
               AbsData[i + 1]);
  }
  fr = f_close(&table);
  if (fr != FR_OK) uprintf("f_close error: %s\r\n", StringFromFresult(fr));
  table.fs = nullptr;
  return fr == FR_OK;
}

}  // namespace

void qem_OrvoLampTest(void) {
  uprintf("ina219 not, hih6130 not, qem_OrvoLampTest in qem_test");
  float volts = 0.0f;
  float amps = 0.0f;
  ina260_system_voltageCurrent(&volts, &amps);
  uprintf("\n  System Batt Voltage = %.3f\n", static_cast<double>(volts));
  uprintf("  System Load Current = %.4e\n", static_cast<double>(amps));
  float temp = 37.2f;
  float humi = 20.0f;
  bme280_ReadTempHumidity(&temp, &humi);
  uprintf("\n  Housing Temperature = %+06.2fC = %+06.2fF\n", static_cast<double>(temp),
          static_cast<double>(CtoF(temp)));
  uprintf("  Housing    Humidity = %5.1f%%  = %5.1fC (DP)\n", static_cast<double>(humi),
          static_cast<double>(bme280_calc_dewpoint(temp, humi)));
  if (apf.orvo_lamp_pwr == 1) {
    qem_lampPwrOff();
    uprintf("\nLamp was turned off for inital DarkCurrent.\n");
    delay_sec(1);
  }
  if (apf.orvo_spec_pwr == 0) {
    if (qem_specPwrOn() != 1) {
      uprintf("\n  Spec couldn't be powered ON - exiting!\n");
      qem_specPwrOff();
      return;
    }
    uprintf("\n  Spec needed to be powered ON.\n");
  }
  delay_msec(500);
  uprintf("Taking DarkCurrent Scan with DU Lamp OFF\n");
  qem_scanSpectra(kScanToStdout, 1, DarkData, kScanDark);
  const double darkMean = DataMean;
  qem_lampPwrOnUsingSpec(SpecData, 1);
  uprintf("Taking Spectra Scan\n");
  qem_scanSpectra(kScanToStdout, 1, SpecData, kScanLamp);
  LampCloseShutter();
  uprintf("Taking DarkCurrent Scans with DU Lamp ON\n");
  qem_scanSpectra(kScanToStdout, 1, specWork.darkLampOn, kScanDark);
  qem_lampPwrOff();
  uprintf("Taking DarkCurrent Scan with DU Lamp OFF\n");
  qem_scanSpectra(kScanToStdout, 1, specWork.darkLampOff, kScanDark);
  qem_specPwrOff();
  const bool loaded = Ecoefs == kSpecPixels;
  if (loaded) CalcAbs(ZeroData, 1, SpecData, AbsData, darkMean, kSpecPixels);

  if (!write_table(loaded)) return;
  if (QueryYesNo("\n  Output C:\\ORVO\\LAMPTEST.DAT", 0) == 1) DisplayFile();
}

void qem_OrvoAcquireData(void) {}

// Bench check of the UV spectrometer and its lamp: supply and housing conditions, a dark scan,
// the lamp brought up under spectrometer control, a lamp spectrum, dark scans with the lamp on
// and off, and the table file "c:\orvo\lamptest.dat" on the debugger host.
#include <cstdio>

#include "driverlib.h"
#include "hostio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "console/float_prompts.h"
#include "console/lamp_test.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"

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

  HostFile* f = host_fopen("c:\\orvo\\lamptest.dat", "w");
  if (f == nullptr) {
    uprintf("\n  Can't open C:\\ORVO\\LAMPTEST.DAT!\n");
    return;
  }
  // The table carries the time of the test.
  bt_tm tm{};
  bt_localtime_r(HibernateRTCGet(), &tm);
  host_fprintf(f, "#%02d/%02d/%02d %02d:%02d:%02d\n", tm.tm_mon + 1, tm.tm_mday,
               tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  host_fprintf(f, "#WAVELENGTH,INTENSITY,DARK_CURRENT,ABSORBANCE\n");
  for (int i = 0; i < kSpecPixels; ++i) {
    if (!loaded) AbsData[i + 1] = -1.0;
    host_fprintf(f, "%.5f,%hu,%hu,%.5f\n", LambdaData[i + 1], SpecData[i], DarkData[i],
                 AbsData[i + 1]);
  }
  host_fclose(f);
  if (QueryYesNo("\n  Output C:\\ORVO\\LAMPTEST.DAT", 0) == 1) DisplayFile();
}

void qem_OrvoAcquireData(void) {}

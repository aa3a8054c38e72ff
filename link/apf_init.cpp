// Float record: its FRAM image layout, defaults and the values every start-up sets.
#include <cstddef>

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "board/upcalls.h"
#include "link/apf.h"
#include "sampling/spectrometer.h"
#include "sampling/upcalls.h"

// Holds the one RAM copy of the float record, apf, and moves it between FRAM, start-up values and
// defaults. At start-up init_qal retrieves the stored image, overwrites the fields that must not
// survive a restart, and then loads the wavelength coefficients. The functions here edit apf in
// RAM, and only SetDefaultsIntoNVRAM writes it back, after all three default groups are assigned.
// The stream handles dat_file and err_file are shared too: start-up sets them to null, and
// IOPwrDown relies on null meaning "not open".
apfGlobals apf;
// Lies outside the FRAM image, so it starts zeroed and a retrieve does not touch it.
apfRtcTime rtc;

// The image in FRAM is this structure byte for byte; any change of layout breaks stored data.
static_assert(sizeof(apfGlobals) == kApfImageSize);
// The size check alone would miss two equal-sized fields changing places: swapping orvo_spec_pwr
// and orvo_lamp_pwr keeps the total but exchanges their stored values. Checking each offset
// catches that at compile time.
static_assert(offsetof(apfGlobals, errNum) == 0);
static_assert(offsetof(apfGlobals, sendlast_byteCnt) == 4);
static_assert(offsetof(apfGlobals, orvo_spec_pwr) == 8);
static_assert(offsetof(apfGlobals, orvo_lamp_pwr) == 12);
static_assert(offsetof(apfGlobals, orvo_ref_pwr) == 16);
static_assert(offsetof(apfGlobals, orvo_ref_limit) == 20);
static_assert(offsetof(apfGlobals, orvo_error_ctr) == 24);
static_assert(offsetof(apfGlobals, orvo_last_error) == 28);
static_assert(offsetof(apfGlobals, orvo_sample_time) == 32);
static_assert(offsetof(apfGlobals, orvo_error_time) == 36);
static_assert(offsetof(apfGlobals, orvo_reset_flag) == 40);
static_assert(offsetof(apfGlobals, orvo_lamp_elp) == 44);
static_assert(offsetof(apfGlobals, orvo_lamp_evt) == 48);
static_assert(offsetof(apfGlobals, orvo_fit_concs) == 52);
static_assert(offsetof(apfGlobals, orvo_sample_ctr) == 56);
static_assert(offsetof(apfGlobals, orvo_spec_period) == 60);
static_assert(offsetof(apfGlobals, orvo_pre_scans) == 64);
static_assert(offsetof(apfGlobals, orvo_scan_num) == 68);
static_assert(offsetof(apfGlobals, orvo_dark_num) == 72);
static_assert(offsetof(apfGlobals, orvo_bsl_model) == 76);
static_assert(offsetof(apfGlobals, orvo_warm_shut) == 80);
static_assert(offsetof(apfGlobals, orvo_ref_samples) == 84);
static_assert(offsetof(apfGlobals, orvo_warm_lamp) == 88);
static_assert(offsetof(apfGlobals, orvo_clean_lamp) == 92);
static_assert(offsetof(apfGlobals, orvo_scans_per_dc) == 96);
static_assert(offsetof(apfGlobals, orvo_samps_per_clean) == 100);
static_assert(offsetof(apfGlobals, no3_span) == 104);
static_assert(offsetof(apfGlobals, no3_offset) == 108);
static_assert(offsetof(apfGlobals, orvo_pixel_beg) == 112);
static_assert(offsetof(apfGlobals, orvo_pixel_end) == 116);
static_assert(offsetof(apfGlobals, orvo_fit_pixels) == 120);
static_assert(offsetof(apfGlobals, orvo_tcomp_mode) == 124);
static_assert(offsetof(apfGlobals, orvo_salfit_mode) == 128);
static_assert(offsetof(apfGlobals, orvo_datpixel_beg) == 132);
static_assert(offsetof(apfGlobals, orvo_datpixel_end) == 136);
static_assert(offsetof(apfGlobals, orvo_sal) == 140);
static_assert(offsetof(apfGlobals, orvo_no3) == 144);
static_assert(offsetof(apfGlobals, orvo_hs) == 148);
static_assert(offsetof(apfGlobals, orvo_err) == 152);
static_assert(offsetof(apfGlobals, lambda_beg) == 156);
static_assert(offsetof(apfGlobals, lambda_end) == 160);
static_assert(offsetof(apfGlobals, dura_atod_pwr) == 164);
static_assert(offsetof(apfGlobals, dura_error_time) == 168);
static_assert(offsetof(apfGlobals, dura_sample_time) == 172);
static_assert(offsetof(apfGlobals, dura_error_ctr) == 176);
static_assert(offsetof(apfGlobals, dura_last_error) == 180);
static_assert(offsetof(apfGlobals, dura_reset_flag) == 184);
static_assert(offsetof(apfGlobals, dura_sample_ctr) == 188);
static_assert(offsetof(apfGlobals, dura_atod_readings) == 192);
static_assert(offsetof(apfGlobals, dura_atod_delay) == 196);
static_assert(offsetof(apfGlobals, dura_samps_per_cal) == 200);
static_assert(offsetof(apfGlobals, dura_led_enable) == 204);
static_assert(offsetof(apfGlobals, pH) == 208);
static_assert(offsetof(apfGlobals, backupVoltage) == 212);
static_assert(offsetof(apfGlobals, VrsExt) == 216);
static_assert(offsetof(apfGlobals, StdDevVrs) == 220);
static_assert(offsetof(apfGlobals, Vk) == 224);
static_assert(offsetof(apfGlobals, StdDevVk) == 228);
static_assert(offsetof(apfGlobals, Ik) == 232);
static_assert(offsetof(apfGlobals, Ib) == 236);
static_assert(offsetof(apfGlobals, gotSample) == 240);
static_assert(offsetof(apfGlobals, sys_por_flag) == 244);
static_assert(offsetof(apfGlobals, sys_sensor_mode) == 248);
static_assert(offsetof(apfGlobals, sys_por_ctr) == 252);
static_assert(offsetof(apfGlobals, sys_reset_ctr) == 256);
static_assert(offsetof(apfGlobals, sys_reset_time) == 260);
static_assert(offsetof(apfGlobals, sys_sf_limit) == 264);
static_assert(offsetof(apfGlobals, sys_ef_limit) == 268);
static_assert(offsetof(apfGlobals, chkSum) == 272);
// Eight one-byte fields fill 276 to 283, which leaves the four-byte sys_apf_tmout aligned at 284
// without padding. One more byte field here would push it to 288 and shift everything after it.
static_assert(offsetof(apfGlobals, sys_slog_delay) == 276);
static_assert(offsetof(apfGlobals, sys_deploy_mode) == 277);
static_assert(offsetof(apfGlobals, sys_data_mode) == 278);
static_assert(offsetof(apfGlobals, sys_time_type) == 279);
static_assert(offsetof(apfGlobals, sys_watchdog_enable) == 280);
static_assert(offsetof(apfGlobals, sys_message_enable) == 281);
static_assert(offsetof(apfGlobals, sys_pump_enable) == 282);
static_assert(offsetof(apfGlobals, sys_sensor_type) == 283);
static_assert(offsetof(apfGlobals, sys_apf_tmout) == 284);
// Two-byte fields run from here up to 316. sys_error_time is one of them, so it cannot hold a full
// 32-bit clock value; errNum keeps the whole one.
static_assert(offsetof(apfGlobals, sys_delay_hour) == 288);
static_assert(offsetof(apfGlobals, sys_sync_hour) == 290);
static_assert(offsetof(apfGlobals, sys_sync_min) == 292);
static_assert(offsetof(apfGlobals, sys_df_limit) == 294);
static_assert(offsetof(apfGlobals, sys_last_doy) == 296);
static_assert(offsetof(apfGlobals, sys_serial_num) == 298);
static_assert(offsetof(apfGlobals, sys_tmout) == 300);
static_assert(offsetof(apfGlobals, sys_tzoffset) == 302);
static_assert(offsetof(apfGlobals, sys_last_error) == 304);
static_assert(offsetof(apfGlobals, sys_error_ctr) == 306);
static_assert(offsetof(apfGlobals, sys_error_time) == 308);
static_assert(offsetof(apfGlobals, sys_file_ctr) == 310);
static_assert(offsetof(apfGlobals, sys_sleep_period) == 312);
static_assert(offsetof(apfGlobals, sys_pump_period) == 314);
static_assert(offsetof(apfGlobals, sys_temperature) == 316);
static_assert(offsetof(apfGlobals, sys_humidity) == 320);
static_assert(offsetof(apfGlobals, sys_pressure) == 324);
static_assert(offsetof(apfGlobals, sys_current) == 328);
static_assert(offsetof(apfGlobals, sys_voltage) == 332);
static_assert(offsetof(apfGlobals, acquire_time) == 336);
static_assert(offsetof(apfGlobals, CTD_Time) == 340);
static_assert(offsetof(apfGlobals, CTD_Temp) == 344);
static_assert(offsetof(apfGlobals, CTD_Salinity) == 348);
static_assert(offsetof(apfGlobals, CTD_Depth) == 352);
static_assert(offsetof(apfGlobals, DataMean) == 356);
static_assert(offsetof(apfGlobals, DataStdDev) == 360);

namespace {
// The hibernation module must be enabled before its registers are read, so the enable comes first.
// The interrupt status is read only if the module is already active, and the false argument asks
// for the raw status, so a supply failure shows even when its interrupt is masked.
bool cold_start() {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
  return !HibernateIsActive() || (HibernateIntStatus(false) & HIBERNATE_INT_VDDFAIL) != 0;
}
}  // namespace

void init_apf_global_vars(void) {
  // Has to come first: the counters below add to their stored values, and a later retrieve would
  // undo every start-up value set here. The new counts stay in RAM until something stores the
  // record.
  fram_apf_vars_retrieve();
  apf.orvo_reset_flag = 1;
  apf.dura_reset_flag = 1;
  apf.sys_reset_time = HibernateRTCGet();
  apf.sys_reset_ctr += 1;
  // A power-on is a cold start: the battery-backed domain was not running, or its supply
  // failed. Wakes from hibernation and resets do not count, whatever the stored image says.
  if (cold_start()) apf.sys_por_ctr += 1;
  apf.sys_por_flag = 1;
  apf.sys_sensor_mode = kApfModeDatalogger;
  // Replaces whatever CTD values the image held, so a reading from before the restart cannot pass
  // for a current one.
  apf.CTD_Temp = -1.0f;
  apf.CTD_Salinity = -1.0f;
  apf.CTD_Depth = -1.0f;
  apf.CTD_Time = 0;
  apf.gotSample = 0;
  apf.acquire_time = -1.0f;
  // Both end pixels count, hence the + 1: with the default limits 17 and 87 this gives 71. It is
  // derived after the retrieve so that it follows the stored limits.
  apf.orvo_fit_pixels = apf.orvo_pixel_end - apf.orvo_pixel_beg + 1;
  // These handles are dropped, not closed, so this function belongs at start-up, before any of the
  // files is opened.
  EcoefData = nullptr;
  EcoefFile = nullptr;
  Ecoefs = 0;
  dat_file = nullptr;
  err_file = nullptr;
}

// Clears the record's power flags and raises RTS. It always returns 0.
int IOPwrUp(void) {
  apf.orvo_spec_pwr = 0;
  apf.orvo_lamp_pwr = 0;
  apf.orvo_ref_pwr = 0;
  apf.dura_atod_pwr = 0;
  qem_set_rts(1);
  return 0;
}

// Each handle is set to null once closed, so a second call skips it instead of closing it twice.
// Both files are closed before RTS drops.
int IOPwrDown(void) {
  if (dat_file != nullptr) {
    host_fclose(dat_file);
    dat_file = nullptr;
  }
  if (err_file != nullptr) {
    host_fclose(err_file);
    err_file = nullptr;
  }
  qem_set_rts(0);
  return 0;
}

void init_qal(void) {
  apf.sys_por_flag = 1;
  init_apf_global_vars();
  IOPwrUp();
  // The loader returns -1, never 0, when the file is missing or has no non-zero value; LambdaData
  // is then left as it was. On success it writes five coefficients, with zeros for missing terms,
  // so ZeissCoefs needs room for five.
  Zcoefs = LoadOrvoZCoefs(ZeissCoefs);
  if (Zcoefs > 0) InitLambdaArray(LambdaData, ZeissCoefs);
}

// Must run after init_apf_global_vars, which would otherwise put the mode back to datalogger.
// Neither setting is stored here.
void dev_init_apf_vars(void) {
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
  apf.sys_sensor_mode = kApfModeOrvo;
}

// Changes apf in RAM only; the caller has to store the record for the values to outlast a restart.
// Fields not assigned here, such as sys_tmout, keep their current values.
void SetSysDefaultsIntoNVRAM(void) {
  apf.sendlast_byteCnt = 0;
  apf.sys_reset_ctr = 0;
  apf.sys_reset_time = 0;
  apf.sys_por_ctr = 0;
  apf.sys_watchdog_enable = 0;
  apf.sys_message_enable = 0;
  apf.sys_pump_enable = 0;
  apf.sys_sync_min = 0;
  apf.sys_last_doy = 0;
  apf.sys_last_error = 0;
  apf.sys_error_ctr = 0;
  apf.sys_error_time = 0;
  apf.errNum = 0;   // full clock value of the last system error
  apf.sys_deploy_mode = 1;
  apf.sys_data_mode = 1;
  apf.sys_time_type = 1;
  apf.sys_file_ctr = 1;
  apf.sys_delay_hour = 3;
  apf.sys_slog_delay = 4;
  apf.sys_sensor_type = 4;
  apf.sys_df_limit = 5;
  apf.sys_sync_hour = 6;
  apf.sys_tzoffset = 8;
  apf.sys_apf_tmout = 10;
  apf.sys_sleep_period = 60;
  apf.sys_pump_period = 60;
  apf.sys_sf_limit = 256;
  apf.sys_ef_limit = 256;
  apf.sys_serial_num = 777;
  uprintf("\n  System Default Values loaded into FRAM!\n");
}

// Like the system group, this needs a store afterwards. The fit and data windows get the same
// limits, pixels 17 to 87, and the sample and error history is zeroed along with the settings.
void SetOrvoDefaultsIntoNVRAM(void) {
  apf.orvo_tcomp_mode = 1;
  apf.orvo_warm_shut = 1;
  apf.orvo_dark_num = 1;
  apf.orvo_bsl_model = 1;
  apf.orvo_pre_scans = 2;
  apf.orvo_fit_concs = 2;
  apf.orvo_scan_num = 3;
  apf.orvo_warm_lamp = 3;
  apf.no3_offset = 5;
  apf.orvo_ref_samples = 15;
  apf.orvo_pixel_beg = 17;
  apf.orvo_datpixel_beg = 17;
  apf.orvo_samps_per_clean = 24;
  apf.orvo_scans_per_dc = 25;
  apf.orvo_clean_lamp = 30;
  apf.no3_span = 45;
  apf.orvo_pixel_end = 87;
  apf.orvo_datpixel_end = 87;
  apf.orvo_spec_period = 1000;
  apf.orvo_ref_limit = 5000;
  apf.orvo_salfit_mode = 0;
  apf.orvo_last_error = 0;
  apf.orvo_error_ctr = 0;
  apf.orvo_error_time = 0;
  apf.orvo_sample_ctr = 0;
  apf.orvo_sample_time = 0;
  prn_nl();
  uprintf("  ORVO Default Values loaded into FRAM!");
  prn_nl();
}

// Also RAM only until stored. The sample and error counters restart from zero.
void SetDuraDefaultsIntoNVRAM(void) {
  apf.dura_led_enable = 1;
  apf.dura_atod_readings = 10;
  apf.dura_atod_delay = 100;
  apf.dura_samps_per_cal = 250;
  apf.dura_last_error = 0;
  apf.dura_error_ctr = 0;
  apf.dura_error_time = 0;
  apf.dura_sample_ctr = 0;
  apf.dura_sample_time = 0;
  prn_nl();
  uprintf("  DuraFET Default Values loaded into FRAM!");
  prn_nl();
}

void SetDefaultsIntoNVRAM(void) {
  SetSysDefaultsIntoNVRAM();
  SetOrvoDefaultsIntoNVRAM();
  SetDuraDefaultsIntoNVRAM();
  // One store after all three groups writes a complete set of defaults, with the error fields
  // still zeroed.
  fram_apf_vars_store();
  fram_apf_phrec_store(nullptr, 0);   // no pH record either
  static const char msg[] = "Default variable values were loaded into RTC NV SRAM";
  // The last argument is 0 at this point, because the system defaults have just cleared
  // sys_message_enable.
  LogErrorMsg(msg, -116, apf.sys_message_enable);
}

// Unsaved changes in apf are lost. Unlike start-up, nothing is adjusted afterwards, so the sensor
// mode and orvo_fit_pixels are whatever the retrieve leaves. The three group getters below leave
// apf unchanged.
void GetVarsFromNVRAM(void) { fram_apf_vars_retrieve(); }
void GetSysVarsFromNVRAM(void) {}
void GetOrvoVarsFromNVRAM(void) {}
void GetDuraVarsFromNVRAM(void) {}

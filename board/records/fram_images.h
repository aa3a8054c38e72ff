// Layouts of the records kept in FRAM as raw images (little-endian, natural alignment): the
// order, widths and padding of their fields are part of the stored format. The sampling state
// (sys_samp) is laid out with the settings record in system.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Last sample, kept in FRAM at 0x0080 as the raw image of this structure.
struct sampData {
  uint32_t sampNum;
  uint32_t timestamp;
  float fBiasNeg;
  float fBiasPos;
  float fIb;
  float fIk;
  float fIk_std;
  float fVk;
  float fVk_std;
  float fVtherm;
  float fVtherm_std;
  float fTempC;
  float fVrsi;
  float fVrsi_std;
  float pHint;
  float fVrse;
  float fVrse_std;
  float pHext;
  float fVbat_main;
  float fBrdTempC;
  uint32_t uiHumidity;
  float fsysAmp;
  float spare2;
  float spare3;
};
static_assert(sizeof(sampData) == 96);
static_assert(offsetof(sampData, timestamp) == 4);
static_assert(offsetof(sampData, fBiasNeg) == 8);
static_assert(offsetof(sampData, fVtherm) == 36);
static_assert(offsetof(sampData, pHext) == 68);
static_assert(offsetof(sampData, uiHumidity) == 80);
static_assert(offsetof(sampData, spare3) == 92);

// Defined beside the main loop.
extern sampData sampl;

// Float record of the serial command link, kept in FRAM at 0x0100.
struct apfGlobals {
  int32_t errNum;
  uint32_t sendlast_byteCnt;
  uint32_t orvo_spec_pwr;
  uint32_t orvo_lamp_pwr;
  uint32_t orvo_ref_pwr;
  uint32_t orvo_ref_limit;
  uint32_t orvo_error_ctr;
  uint32_t orvo_last_error;
  uint32_t orvo_sample_time;
  uint32_t orvo_error_time;
  uint32_t orvo_reset_flag;
  uint32_t orvo_lamp_elp;
  uint32_t orvo_lamp_evt;
  uint32_t orvo_fit_concs;
  uint32_t orvo_sample_ctr;
  uint32_t orvo_spec_period;
  uint32_t orvo_pre_scans;
  uint32_t orvo_scan_num;
  uint32_t orvo_dark_num;
  uint32_t orvo_bsl_model;
  uint32_t orvo_warm_shut;
  uint32_t orvo_ref_samples;
  uint32_t orvo_warm_lamp;
  uint32_t orvo_clean_lamp;
  uint32_t orvo_scans_per_dc;
  uint32_t orvo_samps_per_clean;
  uint32_t no3_span;
  uint32_t no3_offset;
  uint32_t orvo_pixel_beg;
  uint32_t orvo_pixel_end;
  uint32_t orvo_fit_pixels;
  uint32_t orvo_tcomp_mode;
  uint32_t orvo_salfit_mode;
  uint32_t orvo_datpixel_beg;
  uint32_t orvo_datpixel_end;
  uint32_t orvo_sal;
  uint32_t orvo_no3;
  uint32_t orvo_hs;
  uint32_t orvo_err;
  uint32_t lambda_beg;
  uint32_t lambda_end;
  uint32_t dura_atod_pwr;
  uint32_t dura_error_time;
  uint32_t dura_sample_time;
  uint32_t dura_error_ctr;
  uint32_t dura_last_error;
  uint32_t dura_reset_flag;
  uint32_t dura_sample_ctr;
  uint32_t dura_atod_readings;
  uint32_t dura_atod_delay;
  uint32_t dura_samps_per_cal;
  uint32_t dura_led_enable;
  float pH;
  float backupVoltage;
  float VrsExt;
  float StdDevVrs;
  float Vk;
  float StdDevVk;
  float Ik;
  float Ib;
  uint32_t gotSample;
  uint32_t sys_por_flag;
  uint32_t sys_sensor_mode;
  uint32_t sys_por_ctr;
  uint32_t sys_reset_ctr;
  uint32_t sys_reset_time;
  uint32_t sys_sf_limit;
  uint32_t sys_ef_limit;
  uint32_t chkSum;
  uint8_t sys_slog_delay;
  uint8_t sys_deploy_mode;
  uint8_t sys_data_mode;
  uint8_t sys_time_type;
  uint8_t sys_watchdog_enable;
  uint8_t sys_message_enable;
  uint8_t sys_pump_enable;
  uint8_t sys_sensor_type;
  uint32_t sys_apf_tmout;
  uint16_t sys_delay_hour;
  uint16_t sys_sync_hour;
  uint16_t sys_sync_min;
  uint16_t sys_df_limit;
  uint16_t sys_last_doy;
  uint16_t sys_serial_num;
  uint16_t sys_tmout;
  uint16_t sys_tzoffset;
  uint16_t sys_last_error;
  uint16_t sys_error_ctr;
  uint16_t sys_error_time;
  uint16_t sys_file_ctr;
  uint16_t sys_sleep_period;
  uint16_t sys_pump_period;
  float sys_temperature;
  uint32_t sys_humidity;
  float sys_pressure;
  float sys_current;
  float sys_voltage;
  float acquire_time;
  uint32_t CTD_Time;
  float CTD_Temp;
  float CTD_Salinity;
  float CTD_Depth;
  float DataMean;
  float DataStdDev;
};


constexpr uint16_t kApfFramAddr = 0x0100;
constexpr size_t kApfImageSize = 364;

// Defined with the float link's start-up values.
extern apfGlobals apf;

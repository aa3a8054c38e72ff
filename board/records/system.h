// Shared records of the board: the settings record (EEPROM), the sampling state (FRAM), their
// enumerations and switch indices, and the build's version text.
//
// Both records are stored as raw little-endian images of these structures, so field order,
// widths and reserved bytes are part of the stored format (static_asserts in system.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ff.h"

// ---- Build identity -----------------------------------------------------------------------------
// Version text of this build: stored in the settings record by the defaults and compared with
// it at start-up; shown in the main-menu banner. The board revision's version unit supplies it
// (forms/version_revb.cpp, forms/version_reva.cpp); the size counts the terminating zero.
extern const char kFirmwareVersion[];
extern const uint32_t kFirmwareVersionSize;
// Version text of a QA sub-record that has not been through the board QA.
constexpr char kQaVersionNotDefined[] = "Version Not Defined";
// Tester name the QA reset writes.
constexpr char kQaTesterPlaceholder[] = "Not Tested";

// ---- One-byte enumerations ----------------------------------------------------------------------
enum BOOL : uint8_t { FALSE = 0, TRUE = 1 };
enum deploy_state : uint8_t { IDLE = 0, DEPLOYED = 1 };
enum output_mode : uint8_t { NORMAL = 1, VERBOSE = 2 };

// Wake cause reported by wake_handler.
constexpr uint32_t WAKE_NOTSET = 0;   // cold start, reset or any other cause
constexpr uint32_t kWakePin = 1;
constexpr uint32_t kWakeRtc = 2;

// Execution mode of a deployed board, app_cfg[APPCFG_EXEC_SWITCHERONI].
constexpr uint8_t EXEC_DEPLOY = 0;
constexpr uint8_t EXEC_EDDY_COVARIANCE = 1;   // a deployed board takes no samples on its wakes
constexpr uint8_t EXEC_FASTSAMP = 2;

// ---- Record-column and instrument switches, data_cfg[] -----------------------------------------
enum cfg_index : uint8_t {
  CFG_SAMPLE_NUM = 0,
  CFG_TIMESTAMP = 1,   // 0 none, 1 date and time text, 2 epoch milliseconds
  CFG_V_THERMISTOR = 2,
  CFG_V_THERMISTOR_STD = 3,
  CFG_CALC_TEMP = 4,
  CFG_VRSI = 5,
  CFG_VRSI_STD = 6,
  CFG_CALC_PH_VRSI = 7,
  CFG_VRSE = 8,
  CFG_VRSE_STD = 9,
  CFG_CALC_PH_VRSE = 10,
  CFG_VRSI_BIASED = 11,
  CFG_VRSI_BIASED_STD = 12,
  CFG_VRSE_BIASED = 13,
  CFG_VRSE_BIASED_STD = 14,
  CFG_V_COUNTER_ELECT = 15,
  CFG_V_COUNTER_ELECT_STD = 16,
  CFG_I_COUNTER = 17,
  CFG_I_SUBSTRATE = 18,
  CFG_VIN_BAT_VOLT = 19,
  CFG_BIAS_BAT_POS = 20,
  CFG_BIAS_BAT_NEG = 21,
  CFG_BRD_TEMP = 22,
  CFG_BRD_HUMIDITY = 23,
  CFG_UART3_INST = 24,   // auxiliary port: 0 none, 1 optode, 2 OCR-504, 3 Pexorin, 4 Pico pH
  CFG_UART4_INST = 25,   // CTD port: 5 none, 6 SBE37 MicroCAT, 7 Aanderaa 5860
  CFG_SPARE1 = 26,
  CFG_SPARE2 = 27,
  CFG_SPARE3 = 28,
  CFG_SPARE4 = 29,
  CFG_SPARE5 = 30,
  CFG_SPARE6 = 31,
  CFG_COUNT = 32
};

// Instrument codes of data_cfg[CFG_UART3_INST] and data_cfg[CFG_UART4_INST].
constexpr uint8_t kInstNone = 0;
constexpr uint8_t kInstOptode = 1;
constexpr uint8_t kInstOcr504 = 2;
constexpr uint8_t kInstPexorin = 3;
constexpr uint8_t kInstPicoph = 4;
constexpr uint8_t kInstCtdNone = 5;
constexpr uint8_t kInstSbe37 = 6;
constexpr uint8_t kInstAa5860 = 7;

// ---- Program switches, app_cfg[] ---------------------------------------------------------------
enum appcfg_index : uint8_t {
  APPCFG_SAMPLING_DIAG = 0,
  APPCFG_TEMPC_SH_ALG = 1,
  APPCFG_MICROSD_ENABLE = 2,
  APPCFG_MENU_LEVEL = 3,
  APPCFG_DEPLOY_UARTECHO = 4,
  APPCFG_EXEC_SWITCHERONI = 5,
  APPCFG_FLOAT_MODE = 6,
  APPCFG_NEWLINE_MODE = 7,   // 0 CR LF, 1 CR
  APPCFG_COUNT = 16
};

// ---- Board QA results (member qa of the settings record) ---------------------------------------
struct qaData {
  uint32_t microSD;
  uint32_t time;
  uint32_t test_time;
  uint32_t eeprom;
  uint32_t sys_data_init;
  uint32_t fram;
  uint32_t adc12onchip;
  uint32_t adc24;
  float Vrsi, Vrsi_std, Vrsi_err;
  float Vrse, Vrse_std, Vrse_err;
  float Vtherm, Vtherm_std, Vtherm_err;
  float Ik, Ik_std, Ik_err;
  float Vk, Vk_std, Vk_err;
  float Ib, Ib_std, Ib_err;
  float Vb, Vb_std, Vb_err;
  float Vbias_pos, Vbias_neg;
  uint32_t aux_pwr1, aux_pwr2, aux_pwr3, ctd, optode, comm_pwr;
  char tester[48];
  char firmware_version[32];
  char board_fab_note[80];
};

// ---- Settings record, kept in on-chip EEPROM ---------------------------------------------------
struct systemData {
  uint32_t sampling_period;   // s between samples; 0 = samples only on command
  uint32_t chksum;            // not maintained
  uint32_t averaging_interval;
  float low_batt_volt;
  float TCOffset;
  float TCSlope;
  float k0ext;
  float k0int;
  float k2ext;
  float k2int;
  double quadTherm_c0;
  double quadTherm_c1;
  double quadTherm_c2;
  double quadTherm_c3;
  double shTherm_A;
  double shTherm_B;
  double shTherm_C;
  float default_sal;
  uint32_t Vrsi_sps, Vrsi_trials;
  uint32_t Vrse_sps, Vrse_trials;
  uint32_t Vtherm_sps, Vtherm_trials;
  uint32_t Ik_sps, Ik_trials;
  uint32_t Vk_sps, Vk_trials;
  uint32_t Ib_sps, Ib_trials;
  uint32_t Vb_sps, Vb_trials;
  uint32_t Vbias_sps, Vbias_trials;
  uint32_t offset_Ik;
  uint32_t offset_Ib;
  output_mode output;
  uint8_t reserved_output[3];
  uint32_t test_mode;
  uint32_t fast_mode;
  uint32_t solenoid_on2hold_msec;
  uint32_t solenoid_hold_pwm;
  uint32_t solenoid_holdtime;
  uint32_t baud_rate;
  uint8_t data_cfg[CFG_COUNT];
  uint8_t app_cfg[APPCFG_COUNT];
  uint8_t GMT;
  uint8_t sample_aligned;
  uint8_t reserved_align[2];
  uint32_t diag;
  uint32_t debug_flag;
  uint32_t deploy_time;
  uint32_t start_pump_time;
  uint32_t pump_seq_type;
  uint32_t sampleCnt_duty_on;
  uint32_t sampleCnt_duty_off;
  uint32_t pump1_cycles;
  uint32_t pump2_cycles;
  uint32_t pump1_ontime;
  uint32_t pump2_ontime;
  uint32_t pump_spare[16];
  float pHOffset;
  float pHSlope;
  float sensor_ctd_TC;
  float sensor_optode_TC;
  float K2_Cal[4];
  float fP_Cal[7];
  float k0_HCL;
  float k0_SW;
  float k0std_SW;
  float spare[25];
  char service_date[12];
  char PT_Cal_date[12];
  char k0_Cal_date[12];
  char cal_filename[32];
  char firmware_version[32];
  char fileName[16];
  char user[8];
  char board_SN[24];
  char brax_SN[24];
  char sensor_SN[8];
  char isfet_SN[8];
  char ise_SN[8];
  char package_name[32];
  char optode_SN[24];
  char ctd_SN[24];
  char pump_SN[24];
  char pump2_SN[24];
  char pump3_SN[24];
  char package_fab_note[80];
  char deploy_note[80];
  qaData qa;
  uint8_t reserved_end[4];
};

// ---- Sampling state, kept in FRAM at 0x0040 ----------------------------------------------------
struct systemSamplingData {
  int32_t state;                // deploy_state value
  uint32_t nextWakeUp;          // clock seconds of the next sample
  uint32_t next_gdata_fptr;     // data-file length after the last header write
  uint32_t current_sample;
  float AD24_std;
  float sensor_sal;
  float spare1, spare2, spare3, spare4;
  uint32_t initNum;             // kSysSampValid when the record is valid
  uint32_t pump_seq_state;
  uint32_t pump1_cnt;
  uint32_t pump2_cnt;
  uint32_t start_pump_cntdown;
};

constexpr size_t kSysDataSize = 1352;
constexpr size_t kQaDataSize = 308;
constexpr size_t kSysSampSize = 60;
constexpr uint32_t kSysSampValid = 0x55AA55AAu;
constexpr uint32_t kDefaultBaudRate = 115200;

// Placement of the settings image in the 2048-byte EEPROM. Records stored before begin at
// byte 1024, so the image's first 1024 bytes stay there; its remaining 328 bytes (the end of
// deploy_note and the QA sub-record), which would lie past the device's end, live at bytes 0
// to 327.
constexpr uint32_t kSysDataEepromAddr = 1024;
constexpr uint32_t kSysDataEepromHead = 1024;   // image bytes kept at kSysDataEepromAddr
constexpr uint32_t kSysDataEepromTailAddr = 0;
constexpr uint32_t kSysDataEepromTail = kSysDataSize - kSysDataEepromHead;   // 328

// Defined beside the main loop.
extern systemData sys_data;
extern systemSamplingData sys_samp;

// ---- Text fields --------------------------------------------------------------------------------
// A stored image may come from an erased or foreign EEPROM, so a text field need not hold a
// NUL: read text fields only through these, never past the array.
template <size_t N>
constexpr int text_len(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return static_cast<int>(n);
}
// Prints a field with "%.*s": uprintf("%.*s", TEXT_ARG(sys_data.board_SN)).
#define TEXT_ARG(field) text_len(field), (field)
// Copies text and its NUL into a field, cut to fit; the bytes after the NUL keep their values.
void set_text(char* field, size_t size, const char* text);
template <size_t N>
inline void set_text(char (&field)[N], const char* text) {
  set_text(field, N, text);
}

// The one rule of the logging switch: the card is mounted and written only when it is 1 (the
// settings load reports any other value and takes 1).
inline bool microsd_logging_on() { return sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1; }

// ---- Operations ----------------------------------------------------------------------------------
void retrieveSysDataVariables(void);
void retrieveSysSampFRAMVariables(void);
// 0 on success, else the EEPROM controller's error status.
uint32_t storeSysDataVariables(void);
// 0: written; 1: not written because the marker was bad (the marker is now set in RAM).
uint32_t storeSysSampFRAMVariables(void);
void init_sys_data_default(void);
void initSysDataVariables(void);
void ads1248_sampling_defaults(void);
void initSysSampFRAMVariables(void);
void init_sys_samp_default(void);
void config_qa_data_init(void);
int verifySysDataVariables(void);
void sys_data_error_check(void);
uint32_t compute_sys_data_chksum(void);
void initSysDataVolatileVariables(void);
FRESULT open_append(FIL* fp, const char* path);
void sendlast_takesample(void);

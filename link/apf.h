// Serial command link: the float record, the link receiver and its dispatcher, and the
// handlers the dispatcher calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostio.h"
#include "board/records/fram_images.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"
#include "sampling/upcalls.h"

// ---- Float record: its stored layout is in board/records/fram_images.h ---------------------

// Clock values of the float side; not stored.
struct apfRtcTime {
  uint32_t DS3234_secs;
  uint32_t CF2_secs;
  uint32_t alarm_time;
  uint32_t wake_time;
  uint32_t current_time;
  uint32_t data_time;
  float data_time_fsecs;
};

extern apfRtcTime rtc;

// Sample modes (apf.sys_sensor_mode).
constexpr uint32_t kApfModeDatalogger = 0;
constexpr uint32_t kApfModeOrvo = 1;
constexpr uint32_t kApfModeDura = 2;

// Float-side support data; the spectral tables are shared with the spectrometer and nitrate code
// (sampling/spectral.h).
extern HostFile* err_file;
extern char logfname[64];

// Start-up, defaults and FRAM image of the float record.
void init_qal(void);
void init_apf_global_vars(void);
int IOPwrUp(void);
int IOPwrDown(void);
void dev_init_apf_vars(void);
void SetDefaultsIntoNVRAM(void);
void SetSysDefaultsIntoNVRAM(void);
void SetOrvoDefaultsIntoNVRAM(void);
void SetDuraDefaultsIntoNVRAM(void);
void GetVarsFromNVRAM(void);
void GetSysVarsFromNVRAM(void);
void GetOrvoVarsFromNVRAM(void);
void GetDuraVarsFromNVRAM(void);

// ---- Link receiver ----------------------------------------------------------------------------
struct rxStateMach {
  uint32_t state;          // kRxIdle, kRxHuman, kRxLine, kRxPrefixed
  uint32_t indx;           // characters in buf
  uint32_t cnt;            // spare
  uint32_t cr_cnt;         // consecutive carriage returns on an idle line
  uint32_t cmd;            // code of the last dispatched line
  uint32_t tick_ms_start;  // tick of the last accepted character
  uint32_t tick_ms_now;    // tick at the last reset
  uint32_t tick_ms_delta;  // ms since tick_ms_start, as last measured
  uint32_t tick_ms_delim;  // term time: silence that ends an unfinished line
  uint8_t byte;
  uint8_t buf[64];
};

constexpr uint32_t kRxIdle = 0;
constexpr uint32_t kRxHuman = 1;
constexpr uint32_t kRxLine = 2;
constexpr uint32_t kRxPrefixed = 3;
constexpr uint32_t kRxLineMax = 63;

// Codes the receiver itself acts on.
constexpr uint32_t kCmdNone = 0;
constexpr uint32_t kCmdSs = 4;
constexpr uint32_t kCmdTs = 3;
constexpr uint32_t kCmdSl = 5;
constexpr uint32_t kCmdEnd = 10;
constexpr uint32_t kCmdMenu = 83;
constexpr uint32_t kCmdOff = 113;
constexpr uint32_t kCmdT1 = 128;   // named by the nitrate sample's reply
constexpr uint32_t kCmdS1 = 152;

constexpr uint32_t kM2mTermMs = 250;

extern rxStateMach rx0;

void m2m_statemachine_init(void);
int handle_m2m_comm(void);
int parse_rx0_buf(void);
void print_prompt(void);
void print_NAK(void);
// Stores the settings record; 0 when stored, else the EEPROM's error status.
uint32_t save(void);
void apf_set_m2m_timeout(void);
void apf_set_h2m_timeout(uint32_t mult);
uint32_t apf_get_h2m_timeout(void);
// The main menu's key reader (the link receiver takes over when a float controller speaks).
uint8_t get_key_m2m(void);

// ---- Handlers the dispatcher calls ------------------------------------------------------------
// Float instrument commands.
void apf_bake_uv_lamp(void);
void apf_get_cfg(void);
void apf_get_cal(void);
void apf_get_ctd(void);
void apf_set_ctd(void);
void apf_print_devStatus(void);
void apf_dbg(void);
void apf_get_err(void);
void apf_get_fit(void);
void apf_set_fit(void);
void apf_print_orvo_header(void);
void apf_print_dura_header(void);
void print_cmd_big_help(void);
void print_cmd_help(void);
void apf_print_help(void);
void apf_init_persistent_vars(void);
void apf_get_mode(void);
void apf_set_mode(void);
void apf_off(void);
void apf_get_pc(void);
void apf_get_sensor_type(void);
void apf_set_sensor_type(void);
void apf_get_rtc(void);
void apf_set_rtc(void);
void apf_get_sc(void);
void apf_get_se(void);
void apf_xfer_se(void);
void apf_slp_sleep(void);
void apf_get_spectra(void);
void apf_set_spectra(void);
void apf_get_acq_time(void);
void apf_get_int_time(void);
void apf_set_int_time(void);
void apf_print_ping_response(void);
void apf_wdog_status(void);
void print_cmd_version(void);
void apf_send_last_nitrate(void);
void apf_send_last_pH(void);
void apf_take_sample_nitrate(int txFlg);
void apf_take_sample_pH(int txFlg);
void apf_get_get_sc(void);
// Waits for the float's "ACK" (letters in either case): 1 received, 0 another byte, -1 none
// within timeout_ms.
int waitACK(uint32_t timeout_ms);

// Timed console reads of the float support. A line read is bounded by its buffer and always
// terminated; count + 1, or -1 when a byte did not come within timeout_msec.
uint32_t UART_rx_byte_timeout(uint32_t timeout_ms);
int UART_GetStr_timeout(unsigned char* buffer, uint32_t bufLen, uint32_t timeout_msec);
// 6 for exactly "ACK", 0x15 for exactly "NAK" (either case, line end cut), else -1.
int MatchACK(unsigned char* buf);

// Datalogger commands.
uint32_t cmd_get_time(void);
void cmd_set_time(void);
void cmd_get_period(void);
void cmd_set_period(void);
void cmd_get_filename(void);
void cmd_set_filename(void);
void cmd_set_config(void);
void cmd_help_config(void);
void cmd_get_store(void);
void cmd_set_store(void);
void cmd_test_sampnum(void);
void cmd_set_sampnum(uint32_t num);
void cmd_set_cfg_sampnum(uint8_t value);
void cmd_get_cfg_sampnum(void);
void cmd_test_sample(uint32_t loopTime);
void cmd_set_timestamp(uint8_t value);
void cmd_get_timestamp(void);
void cmd_test_timestamp(uint32_t num);
void cmd_ymodem_send(uint32_t unused);
void cmd_ymodem_receive(void);

// Datalogger flag commands: set from the value character, get, test measurement.
#define APF_FLAG_HANDLERS(word)            \
  void cmd_set_##word(uint8_t value);      \
  void cmd_get_##word(void);               \
  void cmd_test_##word(void);
APF_FLAG_HANDLERS(biasneg)
APF_FLAG_HANDLERS(biaspos)
APF_FLAG_HANDLERS(ik)
APF_FLAG_HANDLERS(ib)
APF_FLAG_HANDLERS(tempc)
APF_FLAG_HANDLERS(vbat)
APF_FLAG_HANDLERS(vk_std)
APF_FLAG_HANDLERS(vk)
APF_FLAG_HANDLERS(vrsi_std)
APF_FLAG_HANDLERS(vrse_std)
APF_FLAG_HANDLERS(vrsi)
APF_FLAG_HANDLERS(vrse)
APF_FLAG_HANDLERS(vtherm_std)
APF_FLAG_HANDLERS(vtherm)
#undef APF_FLAG_HANDLERS

// Status report, system page and error log.
void print_orvo_header(void);
void print_dura_header(void);
void DisplaySystemInfo(void);
// LogErrorMsg, OpenApfLogFile and print_write_orvodura_header: sampling/upcalls.h.
struct ApfDiv {
  long quot;
  long rem;
};
extern long size;    // card size and free bytes as the status report last fetched them
extern long avail;
extern ApfDiv hdiv;  // lamp odometer split of the system page
extern ApfDiv mdiv;
extern char bfile[20];
extern const char bdate[20];
extern const char btime[20];
// Clock value of the last system error, whole (the record's spare word keeps it).
uint32_t apf_sys_error_clock(void);
int get_storage_stat(uint32_t* storageSize, uint32_t* storageRemaining);
unsigned int check_storage_remaining(void);
int CheckFileSize(unsigned int limit);
unsigned char* strupr(unsigned char* string);
void DisplayTimes(void);

// Wavelength coefficients from ZCOEFDAT.CAL on the debugger host: the count read, -1 without a
// file.
int LoadOrvoZCoefs(double* zeissCoefs);

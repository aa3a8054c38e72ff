// Operator menus on the console port. The life cycle and the deployment wake prompt call the
// top-level ones through sampling/upcalls.h, which declares them; the float link calls the
// data-field presets, the measurement routines and the calibration prints.
#pragma once
#include <cstdint>

#include "sampling/upcalls.h"

// ---- Configuration Menu and what it leads to ----
void advanced_setup_menu(void);
void change_baud_rate(void);
void edit_appcfg_fields(void);
// Newline mode CR exactly when float mode is on.
void apf_trelvaan_config(void);
void config_adc24_sampling_parms(void);
void enter_metadata(void);
void user_select_timestamp(void);
// The data-file name a person typed, checked: a plain 8.3 name is copied into fileName and
// true returned; anything else is refused with a message.
bool take_file_name(const char* typed);

// ---- Data-field menu and the use-case presets (verbose 1 prints their confirmations) ----
void config_data_fields(void);
void config_data_fields_none(void);
void config_data_fields_all(int verbose);
void config_data_fields_glider(int verbose);
void config_data_fields_doln(int verbose);
void config_data_fields_quiba(int verbose);
void config_data_fields_m2m_quiba(int verbose);
void config_data_fields_pexorin(int verbose);
void config_data_fields_wirewalker(int verbose);

// ---- pH sensor calibration ----
void enter_pH_sensor_cal_coeff(void);
void import_ymodem_cal_coeff(void);
// One line of at most 32 bytes from text (CR and LF stored as NUL, the line always ends with
// a NUL); returns the position after the bytes taken, never past end.
const unsigned char* egets(unsigned char* line, const unsigned char* text, const unsigned char* end);
// Result of the last calibration-file parse: keys matched (20 for a whole file).
int cal_keys_matched(void);
constexpr int kCalKeys = 20;

// ---- Test Menu and measurement routines ----
void test_vtherm(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_vrsi(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_vrse(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_vk(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_tempc(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_ik(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_ib(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec);
void test_bias_bat(unsigned num, unsigned negFlg, unsigned posFlg, unsigned msec);
void display_battery_boardSensors(void);   // the Test Menu's bound, takes the key line
// What ends a live display besides its time limit: the key line a person typed is read and
// dropped; a peer's byte stays in the receive ring as the start of its next command.
enum class LiveKey : uint8_t { TakeLine, LeaveByte };
// The live battery and board-sensor line until a console byte or limit_s seconds of the clock.
void display_battery_boardSensors_for(uint32_t limit_s, LiveKey key);
void display_ph_ref_therm_volts(void);
void display_calcd_pH_intRef_therm(void);
void display_calcd_pH_extRef_therm_sal(float Salinity);
void communicate_with_instruments(void);
int power_output_tests(void);
void test_24bit_adc_mux(void);
// One row of the front-end window check (the converter is open); the number of signals
// outside their windows. qaFlg > 0: 5 trials per signal and the QA fields written.
int test_sampling_brax(int qaFlg);
void test_buffer_filewrite(void);

// ---- Board QA ----
int board_qa_and_init(int initFlg);
void enter_qa_metadata(void);
void print_qa_report(void);

// ---- Help ----
void print_help_menu(void);

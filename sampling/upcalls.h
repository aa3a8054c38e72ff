// What the life cycle calls above the sampling layer. Command mode polls the serial command
// link, the main menu's keys open the operator console's menus, start-up initialises the
// float link's variables, and the deployment wake prompt prints the calibration block. The
// link and console layers supply every name here; sampling/ includes nothing of theirs.
#pragma once
#include <cstdint>

#include "hostio.h"

// ---- Supplied by console/: the operator menus ----
void configuration_menu(void);
void test_menu(void);
void yarl_zone_menu(void);
void help_menu(void);
// Timed deployment-note prompt of the deployment start.
int enter_deployment_note(uint32_t seconds);
// pH sensor calibration block: one tab-separated line, or calibration-file text.
void get_pH_sensor_cal_coeff(void);
void export_pH_sensor_cal_coeff(void);

// ---- Supplied by link/: the serial command link ----
// Float-record start-up values, and the float link's part of every start.
void init_qal(void);
void dev_init_apf_vars(void);
// Link receiver: reset, term time, one poll (non-zero: a sleep-type command ended command mode).
void m2m_statemachine_init(void);
void apf_set_m2m_timeout(void);
int handle_m2m_comm(void);
// The main menu's key reader (the link receiver takes over when a float controller speaks).
uint8_t get_key_m2m(void);

// ---- Supplied by link/: the float support's error log, profile log and status report ----
// Counts and logs one error; 0, or -1 when the error log cannot be opened.
int LogErrorMsg(const char* emsg, int ecode, int outp);
// The profile log for a nitrate (1) or pH (2) sample, opened for appending; nullptr on failure.
HostFile* OpenApfLogFile(unsigned int select);
// The status report: to the console (printFlg 1) and to fptr (writeFlg 1); mode block by smode.
int print_write_orvodura_header(uint32_t printFlg, uint32_t writeFlg, uint32_t smode,
                                HostFile* fptr);

// ---- Supplied by console/: the spectrometer menu's tests ----
void qem_OrvoLampTest(void);
void orvoTest_menu_E(void);

// What the board layer calls above itself. Its port dispatchers step the instrument readers,
// its settings defaults take a sample and reset the float record, its settings dump prints the
// data-field list, and its YMODEM receiver hands a calibration upload to the operator console.
// The layers above supply every name here, the way a portable file system's user supplies its
// disk functions: board/ includes nothing of theirs, and the program links them all.
//
// The shared records are declared with their layouts and defined above too: sys_data and
// sys_samp (records/system.h) and sampl (records/fram_images.h) beside the main loop, apf
// (records/fram_images.h) with the float link, and the flags dbg_flag (console_io/user_io.h)
// and calFileFlg (storage/ymodem.h) beside the main loop.
#pragma once
#include <cstdint>

// ---- Supplied by sampling/: the readers of the auxiliary sensor port and the CTD port ----
// Each is started with state 1 and called with each returned state until it returns 0.
int optode_stateMachine(int state);
int ocr_stateMachine(int state);
int pexorin_stateMachine(int state);
int picoph_stateMachine(int state);
int ctd_sbe37_stateMachine(int state);
int ctd_aand5860_stateMachine(int state);

// ---- Supplied by sampling/: one sample of everything the settings enable ----
void get_sample(int printFlg, int writeFlg);

// ---- Supplied by sampling/: the data-field list ----
// The settings dump prints the data-field list, which the data-file header owns.
int print_write_config_data_fields(uint32_t printFlg, uint32_t writeFlg, uint32_t padFlg);

// ---- Supplied by sampling/: what an idle menu does when its time is up ----
// The file viewer ends its wait for a command the same way: a deployed board resumes its
// deployment, any other board sleeps. Never returns.
[[noreturn]] void menu_idle_expired(void);

// ---- Supplied by console/: the calibration-file upload ----
// Parses the text of an uploaded calibration file (kYmCalTextSize bytes).
void parse_cal_packet(const unsigned char* data);
void set_cal_filename(const char* name);

// ---- Supplied by link/: the float record's defaults ----
// Writes the float record's defaults into the record and FRAM.
void SetDefaultsIntoNVRAM(void);

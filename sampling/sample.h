// One sample and its data record; the last sample kept for the serial command link.
#pragma once
#include <cstddef>
#include <cstdint>

#include "board/records/fram_images.h"

constexpr size_t kPrnbufSize = 1540;
constexpr size_t kPumpbufSize = 36;

// The last record line; also the shared line buffer of the console and the command link.
extern unsigned char prnBuf[kPrnbufSize];
// Pump-sequence field of the record ("PumpSeq=%02d\t").
extern char pumpBuf[kPumpbufSize];
// Last bias-battery readings (volts), also read by the test menu.
extern float fBiasPos;
extern float fBiasNeg;

// One sample of everything the settings enable; the record line goes to the console when
// printFlg is 1 and to the data file when writeFlg is 1 and microSD logging is on.
void get_sample(int printFlg, int writeFlg);
int pump_and_sample(int printFlg, int writeFlg);
void pump_and_sample_start(void);
void pump_var_init(void);
// Rebuilds the record fields of sampl into prnBuf (no biased, instrument, pump or timing
// fields, no line end).
void print_sampl(void);
// The last sample from FRAM, rebuilt and printed on the console without a line end.
void send_last_sample(void);

// Sample test loops of the test menu; nothing is filed unless the operator asks for it.
void test_get_sample_timing(void);
void test_get_sample_loop(void);
void pump_and_sample_loop_test(void);
void pump_and_sample_timing_test(void);
void exercise_iso(void);

// Unreferenced helpers of the sample unit.
void read_bias_bat(void);
void print_bias_volt_iso(void);
void get_groundfault(void);
float controller_temp(void);
float pressure(void);
void pump_stateMachine_init(void);
int pump_stateMachine(void);
void batt_volt_iso(void);
void batt_volt(void);

// ---- The record line ------------------------------------------------------------------------------
// What a record of a sample carries beyond sampl.
struct RecordExtras {
  float fVrsiB, fVrsiB_std;   // biased internal reference and its deviation
  float fVrseB, fVrseB_std;   // biased external reference and its deviation
  const char* auxText;        // auxiliary instrument's text (record field when data_cfg[24] != 0)
  const char* ctdText;        // CTD text (record field when data_cfg[25] >= 6)
  const char* pumpText;       // pump field (when pumpSeqType is 2)
  uint32_t pumpSeqType;
  bool diag;                  // timing field "(%u msec)"
  uint32_t diagMsec;
};

// Builds the tab-separated fields that cfg (the data_cfg switches) enables into buf, in record
// order, and returns the line's length (buf is NUL-terminated).
// With extras: the record of a sample; the last TAB becomes CR LF, and with no field on the
// line is a lone LF. Without extras (nullptr): the last-sample form, without the biased,
// instrument, pump and timing fields and without a line end; buf is left untouched (result 0)
// when no field is on. Time-stamp fields come from s.timestamp by cfg[CFG_TIMESTAMP]: 1 date
// text, 2 epoch milliseconds, any other value no field.
size_t format_record(unsigned char* buf, size_t size, const sampData& s, const uint8_t* cfg,
                     const RecordExtras* extras);

// Developer tools on the settings record and the sampling state: the two dumps ("//" lines like
// the data file's metadata header) and the record editor that walks the settings record in ten
// batches and stores it at the end.
#pragma once
#include <cstdint>

void print_sys_samp_data_structure(void);
void print_sys_data_structure(void);
// The record editor; stores the record at its end and reports a failed store.
void copy_edit_sys_data_structure(void);

// One batch of the editor (1 to 10), without the re-visit question.
void edit_sys_data_batch(int batch);
constexpr int kEditorBatches = 10;
// Prompts of the editor's fields first .. first + count - 1 (the converter settings are 18
// from 18, which the ADC sampling-parameter dialogue asks).
void edit_sys_data_fields(int first, int count);
constexpr int kEditorAdcFirst = 18;
constexpr int kEditorAdcCount = 18;

// The sampling periods a person may set: 0 (samples only on command) to 3600 s, and with hour
// alignment only divisors of the hour. Prints the refusal (as the configuration menu words it)
// and returns false for any other.
bool sampling_period_acceptable(uint32_t period, uint8_t aligned);
constexpr uint32_t kMaxSamplingPeriodS = 3600;

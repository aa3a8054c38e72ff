// Seabird OCR-504 radiometer on the auxiliary sensor port (57600 baud, polled mode): a CR LF
// polls one frame, which starts with "S" and ends with CR LF.
#pragma once
#include <cstdint>

struct ocrDriver {
  int state;                   // state of the last step; -1 after a failed reading
  unsigned int old_tick10ms;
  unsigned int new_tick10ms;
  unsigned int bufIndx;
  int dataCnt;                 // frames still to read; 1 when a reading starts
};
extern ocrDriver ocr;

constexpr uint32_t kOcrBaud = 57600;

void ocr_init(void);
void ocr_open(void);
void ocr_close(void);
unsigned char ocr_getc(void);
int ocr_buf_write(int c);
int ocr_tx_buf_size(void);
void ocr_tx_str(void);
void ocr_print_buf(void);
int ocr_stateMachine(int state);

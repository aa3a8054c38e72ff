// Placeholders for one sample, its record and the data-file headers; filled in by the sample
// and data-file units.
#include "data_header.h"
#include "sample.h"

unsigned char prnBuf[PRNBUF_SIZE];

void get_sample(int printFlg, int writeFlg) {}
int pump_and_sample(int printFlg, int writeFlg) { return 0; }
void pump_and_sample_start(void) {}
void pump_var_init(void) {}
void print_sampl(void) {}
void send_last_sample(void) {}

int print_write_metadata_header(uint32_t currentTime, uint32_t printFlg, uint32_t writeFlg) {
  return 0;
}
void print_metadata_header(uint32_t currentTime) {}
int print_write_data_header(uint32_t printFlg, uint32_t writeFlg) { return 0; }
void get_header(void) {}
void print_data_header(void) {}
void print_config(void) {}

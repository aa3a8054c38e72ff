// Data-file headers: the metadata block and the column header line.
#pragma once
#include <cstdint>

int print_write_metadata_header(uint32_t currentTime, uint32_t printFlg, uint32_t writeFlg);
void print_metadata_header(uint32_t currentTime);
int print_write_data_header(uint32_t printFlg, uint32_t writeFlg);
void get_header(void);
void print_data_header(void);
void print_config(void);

// Data-file headers: the metadata block with its data-field list, the column header line, and
// the console-only forms the menus, the wake prompt and the command link print.
//
// Each writer sends its text to the console when printFlg is 1 and to the data file when
// writeFlg is 1 and microSD logging is on. Every file cycle opens the file (creating it),
// appends at its end, stores the file length in sys_samp.next_gdata_fptr and closes it.
// Results: 0, or 1 after any file error (open, seek, a failed or short write, close).
#pragma once
#include <cstddef>
#include <cstdint>

int print_write_metadata_header(uint32_t currentTime, uint32_t printFlg, uint32_t writeFlg);
void print_metadata_header(uint32_t currentTime);
int write_metadata_header(uint32_t currentTime);
void print_all_metadata(void);

// The column header line, built in prnBuf.
int print_write_data_header(uint32_t printFlg, uint32_t writeFlg);
void get_header(void);
void print_data_header(void);
int write_data_header(void);

// The data-field list; padFlg 1 prefixes every row with "// ".
int print_write_config_data_fields(uint32_t printFlg, uint32_t writeFlg, uint32_t padFlg);
void print_config_data_fields(void);

// The main column switches as key=value lines (console).
void print_config(void);

// Builds the column header line for the data_cfg switches cfg and the pump sequence type into
// buf; returns its length. With no column on the line is a lone LF.
size_t format_data_header(char* buf, size_t size, const uint8_t* cfg, uint32_t pumpSeqType);


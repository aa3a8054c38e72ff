// Placeholders for the calibration-file parser; filled in by the calibration unit.
#include "board/upcalls.h"

void parse_cal_packet(const unsigned char* data) {}
void set_cal_filename(const char* name) {}

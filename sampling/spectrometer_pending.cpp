// Placeholders for the spectrometer and lamp controls; filled in by the spectrometer unit.
#include "sampling/spectrometer.h"

int qem_specPwrOff(void) { return 1; }
int qem_lampPwrOff(void) { return 1; }
int qem_set_rts(unsigned state) { return static_cast<int>(state); }

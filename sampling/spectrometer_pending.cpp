// Placeholders for the spectrometer and lamp controls and their console tests; filled in by
// the spectrometer unit.
#include "sampling/spectrometer.h"

int qem_specPwrOff(void) { return 1; }
int qem_lampPwrOff(void) { return 1; }
int qem_set_rts(unsigned state) { return static_cast<int>(state); }
void qem_OrvoAcquireData(void) {}
void qem_OrvoLampTest(void) {}
void qem_calc_NO3(void) {}
void qem_test_menu(void) {}
int qem_bake(int seconds) { return -1; }

// Spectrometer and lamp of the nitrate instrument.
#pragma once

int qem_specPwrOff(void);
int qem_lampPwrOff(void);
int qem_set_rts(unsigned state);

// Spectrometer and lamp of the nitrate instrument, and the tests the console menus run on them.
#pragma once

int qem_specPwrOff(void);
int qem_lampPwrOff(void);
int qem_set_rts(unsigned state);

// Console tests (Test Menu I, L, N; developer menu 1, 4, 5).
void qem_OrvoAcquireData(void);
void qem_OrvoLampTest(void);
void qem_calc_NO3(void);
void qem_test_menu(void);
int qem_bake(int seconds);

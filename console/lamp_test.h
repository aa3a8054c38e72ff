// The spectrometer lamp test and the spectrometer bench-test menus (the main build's notices).
#pragma once
#include "hostio.h"

void qem_OrvoLampTest(void);
void qem_OrvoAcquireData(void);
void orvoTest_menu_E(void);
void orvoTest_menu_B(void);

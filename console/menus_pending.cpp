// Placeholders for the operator menus; filled in by the operator console unit.
#include "console/menus.h"

void configuration_menu(void) {}
void test_menu(void) {}
void yarl_zone_menu(void) {}
void help_menu(void) {}
void get_pH_sensor_cal_coeff(void) {}
void export_pH_sensor_cal_coeff(void) {}

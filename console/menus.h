// Operator menus on the console port.
#pragma once
#include <cstdint>

void configuration_menu(void);
void test_menu(void);
void yarl_zone_menu(void);
void help_menu(void);
// Timed deployment-note prompt of the deployment start.
int enter_deployment_note(uint32_t seconds);
// pH sensor calibration block: one tab-separated line, or calibration-file text.
void get_pH_sensor_cal_coeff(void);
void export_pH_sensor_cal_coeff(void);

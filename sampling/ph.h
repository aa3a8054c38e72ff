// Temperature and pH from the front-end voltages, and the bath calibration that derives the
// reference potentials and the thermistor offset from a bath of known pH.
#pragma once
#include <cstdint>

// Thermistor divider voltage (V) to degrees Celsius, in the form app_cfg[APPCFG_TEMPC_SH_ALG]
// selects (0 polynomial, 1 Steinhart-Hart, anything else 0), plus TCOffset.
float DuraFET_temp(float V_therm, float TCOffset);
// pH on the internal reference from its voltage Eint (V) at TC (degrees Celsius).
float calc_pHint(float Eint, float TC);
// Total-scale pH on the external reference from its voltage Eext (V) at TC and salinity salt.
float calc_pHext(float Eext, float TC, float salt);

// Reference potentials at 25 degrees Celsius that make a bath of pH p read as p: from the
// internal and external reference voltages, the bath temperature T and salinity S.
struct PhCalResult {
  double E0int25;
  double E0ext25;
};
PhCalResult ph_calib_compute(double p, double Vint, double Vext, double T, double S);

// Bath calibration dialogue on the console; changes k0int, k0ext and (automatic path only)
// TCOffset in memory when the operator accepts.
void ph_calib(void);

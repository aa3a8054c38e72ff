// Temperature and pH math on the target, with the shared table of worked-out values (single
// precision, to the last bit) and the factory coefficients.
#include <cstdint>
#include <cstdio>

#include "ph_cases.h"
#include "tt.h"
#include "board/records/system.h"
#include "sampling/ph.h"

// The settings record the math reads (the firmware keeps it in its main unit).
systemData sys_data;

namespace {

void factory_coefficients() {
  sys_data.quadTherm_c0 = ph_cases::kQuadC0;
  sys_data.quadTherm_c1 = ph_cases::kQuadC1;
  sys_data.quadTherm_c2 = ph_cases::kQuadC2;
  sys_data.quadTherm_c3 = ph_cases::kQuadC3;
  sys_data.shTherm_A = ph_cases::kShA;
  sys_data.shTherm_B = ph_cases::kShB;
  sys_data.shTherm_C = ph_cases::kShC;
  sys_data.k0int = ph_cases::kK0int;
  sys_data.k0ext = ph_cases::kK0ext;
  sys_data.TCOffset = 0.0f;
  sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 0;
}

void temperatures() {
  for (const ph_cases::TempCase& c : ph_cases::kTemp) {
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = c.form;
    TT_NEAR(DuraFET_temp(c.volts, c.offset), c.degC, 0.0);
  }
  sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 0;
}

void internal_reference() {
  for (const ph_cases::PhIntCase& c : ph_cases::kPhInt) {
    TT_NEAR(calc_pHint(c.volts, c.degC), c.pH, 0.0);
  }
}

void external_reference() {
  for (const ph_cases::PhExtCase& c : ph_cases::kPhExt) {
    TT_NEAR(calc_pHext(c.volts, c.degC, c.salinity), c.pH, 0.0);
  }
}

void calibration() {
  for (const ph_cases::CalCase& c : ph_cases::kCal) {
    const PhCalResult r = ph_calib_compute(c.pH, c.vint, c.vext, c.degC, c.salinity);
    TT_NEAR(r.E0int25, c.e0int25, ph_cases::kTolVolts);
    TT_NEAR(r.E0ext25, c.e0ext25, ph_cases::kTolVolts);
    // The stored potentials read the bath as its own pH again.
    sys_data.k0int = static_cast<float>(r.E0int25);
    sys_data.k0ext = static_cast<float>(r.E0ext25);
    const float t = static_cast<float>(c.degC);
    TT_NEAR(calc_pHint(static_cast<float>(c.vint), t), c.pH, 2e-5);
    TT_NEAR(calc_pHext(static_cast<float>(c.vext), t, static_cast<float>(c.salinity)), c.pH, 2e-5);
  }
  sys_data.k0int = ph_cases::kK0int;
  sys_data.k0ext = ph_cases::kK0ext;
}

}  // namespace

int main() {
  factory_coefficients();
  temperatures();
  internal_reference();
  external_reference();
  calibration();
  return tt::finish();
}

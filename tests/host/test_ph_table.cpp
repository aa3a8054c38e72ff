// Temperature and pH math on the host with the table the target test runs: the same inputs give
// the same worked-out single-precision values in both builds, to the last bit.
#include <gtest/gtest.h>

#include <iomanip>

#include "sim_fixture.h"
#include "../target/ph_cases.h"
#include "board/records/system.h"
#include "sampling/ph.h"

namespace {

// Feeds shared tables of worked cases to the temperature, pH and calibration functions and checks
// their results. The functions take their coefficients from the global sys_data, so the fixture
// loads its defaults before each test and a test writes there what a case must change.
// Temperatures and pH values are compared for exact equality, while calibration potentials and the
// pH read back through them get a small tolerance.
class PhTable : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    init_sys_data_default();
  }
};

// The table's coefficients are the settings record's factory values.
TEST_F(PhTable, TableCoefficientsAreTheFactoryDefaults) {
  EXPECT_EQ(sys_data.quadTherm_c0, ph_cases::kQuadC0);
  EXPECT_EQ(sys_data.quadTherm_c1, ph_cases::kQuadC1);
  EXPECT_EQ(sys_data.quadTherm_c2, ph_cases::kQuadC2);
  EXPECT_EQ(sys_data.quadTherm_c3, ph_cases::kQuadC3);
  EXPECT_EQ(sys_data.shTherm_A, ph_cases::kShA);
  EXPECT_EQ(sys_data.shTherm_B, ph_cases::kShB);
  EXPECT_EQ(sys_data.shTherm_C, ph_cases::kShC);
  EXPECT_EQ(sys_data.k0int, ph_cases::kK0int);
  EXPECT_EQ(sys_data.k0ext, ph_cases::kK0ext);
  EXPECT_EQ(sys_data.TCOffset, 0.0f);
  EXPECT_EQ(sys_data.app_cfg[APPCFG_TEMPC_SH_ALG], 0);
}

TEST_F(PhTable, Temperatures) {
  for (const ph_cases::TempCase& c : ph_cases::kTemp) {
    // The form is a setting and not an argument, so it has to be in the record before the call;
    // the next case overwrites it.
    sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = c.form;
    const float got = DuraFET_temp(c.volts, c.offset);
    EXPECT_EQ(got, c.degC) << std::setprecision(9) << got << " for " << c.volts << " V, form "
                           << int(c.form);
  }
}

TEST_F(PhTable, InternalReferencePh) {
  for (const ph_cases::PhIntCase& c : ph_cases::kPhInt) {
    const float got = calc_pHint(c.volts, c.degC);
    EXPECT_EQ(got, c.pH) << std::setprecision(9) << got << " for " << c.volts << " V, " << c.degC
                         << " C";
  }
}

TEST_F(PhTable, ExternalReferencePh) {
  for (const ph_cases::PhExtCase& c : ph_cases::kPhExt) {
    const float got = calc_pHext(c.volts, c.degC, c.salinity);
    EXPECT_EQ(got, c.pH) << std::setprecision(9) << got << " for " << c.volts << " V, " << c.degC
                         << " C, S " << c.salinity;
  }
}

TEST_F(PhTable, CalibrationPotentialsReadTheBathAsItsPh) {
  for (const ph_cases::CalCase& c : ph_cases::kCal) {
    // The calibration works from the bath's known pH and the measured voltages back to the two
    // potentials at 25 C.
    const PhCalResult r = ph_calib_compute(c.pH, c.vint, c.vext, c.degC, c.salinity);
    EXPECT_NEAR(r.E0int25, c.e0int25, ph_cases::kTolVolts) << c.pH;
    EXPECT_NEAR(r.E0ext25, c.e0ext25, ph_cases::kTolVolts) << c.pH;
    // The new potentials replace the defaults before the pH functions run, which closes the loop:
    // the same voltages, temperature and salinity must now give the pH that the calibration was
    // told. Without these two lines the checks below would use the potentials of the previous case
    // or the defaults.
    sys_data.k0int = static_cast<float>(r.E0int25);
    sys_data.k0ext = static_cast<float>(r.E0ext25);
    const float t = static_cast<float>(c.degC);
    EXPECT_NEAR(calc_pHint(static_cast<float>(c.vint), t), c.pH, 2e-5) << c.pH;
    EXPECT_NEAR(calc_pHext(static_cast<float>(c.vext), t, static_cast<float>(c.salinity)), c.pH,
                2e-5)
        << c.pH;
  }
}

}  // namespace

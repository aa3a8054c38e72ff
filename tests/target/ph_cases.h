// Thermistor temperatures, pH on both references and bath-calibration potentials, worked out
// apart from the firmware from the equations with the factory coefficients (single-precision
// steps as the firmware takes them). One table for the host test and the target test.
#pragma once
#include <cstdint>

namespace ph_cases {

// Factory coefficients of the settings record.
constexpr double kQuadC0 = 340.9819863;
constexpr double kQuadC1 = -9.10257e-05;
constexpr double kQuadC2 = -95.08806667;
constexpr double kQuadC3 = 0.965370274;
constexpr double kShA = 0.002108508173;
constexpr double kShB = 7.979204727e-05;
constexpr double kShC = 6.535076315e-07;
constexpr float kK0int = -0.4f;
constexpr float kK0ext = -1.3f;

// A few units in the last place of a single-precision result: the two builds' maths libraries
// may round a step apart.
constexpr double kTolTemp = 2e-5;  // degC
constexpr double kTolPh = 4e-6;
constexpr double kTolVolts = 1e-7;

struct TempCase {
  float volts;
  float offset;
  uint8_t form;  // thermistor form switch
  double degC;
};
constexpr TempCase kTemp[] = {
    {1.65f, 0.0f, 0, 6.9937086},  {1.2f, 0.0f, 0, 18.5851460},  {0.5f, 0.0f, 0, 46.1174088},
    {0.9f, 0.0f, 0, 28.0004730},  {2.0f, -0.25f, 0, -1.5608482}, {2.5f, 0.0f, 0, -14.2505255},
    {3.0f, 0.0f, 0, -37.4826088}, {1.2f, 0.5f, 0, 19.0851460},  {1.65f, 0.0f, 1, 9.8558483},
    {1.2f, 0.0f, 1, 22.0788727},  {1.2f, 0.25f, 2, 0.25},       {1.65f, -1.0f, 7, -1.0},
};

struct PhIntCase {
  float volts;
  float degC;
  double pH;
};
constexpr PhIntCase kPhInt[] = {
    {0.07f, 20.0f, 7.9855843}, {-0.4f, 25.0f, 0.0},       {0.05f, 15.0f, 7.6780429},
    {-0.1f, 5.0f, 5.0366845},  {0.12f, 30.0f, 8.7364826}, {0.0f, 0.0f, 6.8723702},
};

struct PhExtCase {
  float volts;
  float degC;
  float salinity;
  double pH;
};
constexpr PhExtCase kPhExt[] = {
    {-0.85f, 20.0f, 35.0f, 7.0230770}, {-0.9f, 15.0f, 35.0f, 6.2084327},
    {-0.95f, 25.0f, 20.0f, 5.0548739}, {-0.8f, 5.0f, 34.5f, 8.1012945},
    {-1.0f, 30.0f, 10.0f, 3.9516199},  {-0.85f, 20.0f, 0.5f, 5.4420323},
};

struct CalCase {
  double pH, vint, vext, degC, salinity;
  double e0int25, e0ext25;
};
constexpr CalCase kCal[] = {
    {8.0, 0.05, -0.9, 15.0, 35.0, -0.418407783, -1.402431955},
    {7.2, -0.02, -0.95, 25.0, 20.0, -0.445942382, -1.426902781},
    {7.9, 0.0, -0.88, 10.0, 33.0, -0.460358780, -1.374059625},
};

}  // namespace ph_cases

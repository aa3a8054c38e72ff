// Thermistor temperatures, pH on both references and bath-calibration potentials, worked out
// apart from the firmware from the equations with the factory coefficients (ph_cases.py beside
// this file: each single-precision step rounded as the equations say). One table for the host
// test and the target test.
//
// The temperatures and pH values are the single-precision results themselves and are compared
// without tolerance: a step taken at another precision (the Nernst slope left in double, say)
// moves a result by a unit in its last place, and the rows marked below are ones where it does.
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

// The calibration's potentials are double; the two builds' maths libraries may round a step
// of them apart.
constexpr double kTolVolts = 1e-12;

struct TempCase {
  float volts;
  float offset;
  uint8_t form;  // thermistor form switch
  float degC;
};
constexpr TempCase kTemp[] = {
    {1.65f, 0.0f, 0, 6.99370861f},
    {1.2f, 0.0f, 0, 18.585146f},
    {0.5f, 0.0f, 0, 46.1174088f},
    {0.9f, 0.0f, 0, 28.000473f},
    {2.0f, -0.25f, 0, -1.56084824f},
    {2.5f, 0.0f, 0, -14.2505255f},
    {3.0f, 0.0f, 0, -37.4826088f},
    {1.2f, 0.5f, 0, 19.085146f},
    {1.65f, 0.0f, 1, 9.85584831f},
    {1.2f, 0.0f, 1, 22.0788727f},
    {1.2f, 0.25f, 2, 0.25f},
    {1.65f, -1.0f, 7, -1.0f},
};

struct PhIntCase {
  float volts;
  float degC;
  float pH;
};
constexpr PhIntCase kPhInt[] = {
    {0.07f, 20.0f, 7.98558426f},  // double S_T differs
    {-0.4f, 25.0f, 0.0f},
    {0.05f, 15.0f, 7.67804289f},
    {-0.1f, 5.0f, 5.03668451f},
    {0.12f, 30.0f, 8.73648262f},
    {0.0f, 0.0f, 6.87237024f},  // double S_T differs
    {0.0371f, 11.5f, 7.47581053f},
    {-0.2113f, 2.25f, 2.9947629f},
    {0.0893f, 18.7f, 8.32971764f},
    {0.1502f, 27.3f, 9.27170277f},
    {-0.0627f, 8.9f, 5.71027899f},
    {0.0081f, 21.6f, 6.91395426f},
};

struct PhExtCase {
  float volts;
  float degC;
  float salinity;
  float pH;
};
constexpr PhExtCase kPhExt[] = {
    {-0.85f, 20.0f, 35.0f, 7.02307701f},  // double S_T differs
    {-0.9f, 15.0f, 35.0f, 6.20843267f},
    {-0.95f, 25.0f, 20.0f, 5.05487394f},
    {-0.8f, 5.0f, 34.5f, 8.10129452f},
    {-1.0f, 30.0f, 10.0f, 3.95161986f},
    {-0.85f, 20.0f, 0.5f, 5.44203234f},
    {-0.8731f, 12.4f, 34.1f, 6.69442177f},  // double S_T differs
    {-0.9217f, 3.6f, 33.8f, 5.89663601f},
    {-0.8403f, 17.9f, 35.6f, 7.22388458f},  // double S_T differs
    {-0.9655f, 26.2f, 31.0f, 4.95338964f},
};

struct CalCase {
  double pH, vint, vext, degC, salinity;
  double e0int25, e0ext25;
};
constexpr CalCase kCal[] = {
    {8.0, 0.05, -0.9, 15.0, 35.0, -0.418407782901623, -1.4024319549528},
    {7.2, -0.02, -0.95, 25.0, 20.0, -0.445942382109689, -1.42690278068733},
    {7.9, 0.0, -0.88, 10.0, 33.0, -0.460358779904519, -1.3740596250066},
    {8.5, 0.11, -0.8, 4.0, 34.0, -0.380556030498469, -1.32146924526764},
};

}  // namespace ph_cases

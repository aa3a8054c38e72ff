// Temperature and pH on both references from the front-end voltages, and the reference
// potentials a bath calibration derives. Only the settings record is read: no console, no
// converter.
//
// The precision of each intermediate (single or double) is part of the result: records from
// earlier deployments were computed this way, and the figures must agree to the last digit.
#include <cmath>

#include "board/records/system.h"
#include "sampling/ph.h"

namespace {

constexpr double kDividerOhms = 20000.0;
constexpr double kDividerVolts = 3.3;
constexpr float kKelvin = 273.15f;
constexpr double kGasR = 8.31451;
constexpr double kFaraday = 96487.0;
constexpr double kLn10 = 2.302585;
constexpr double kSlopeInt = -0.0011012;   // V/degC of k0int
constexpr double kSlopeExt = -0.0010482;   // V/degC of k0ext

// Nernst slope at T kelvin, rounded to single.
float nernst(float T) { return static_cast<float>(T * kGasR / kFaraday * kLn10); }

// Seawater terms shared by the external-reference pH and its calibration.
struct SeawaterTerms {
  float Z;          // ionic strength
  float SO4_tot;    // total sulfate
  float mCl;        // chloride molality
  float K_HSO4;     // bisulfate dissociation constant (Dickson)
  float log10gamma_HCl;
};

SeawaterTerms seawater(float TC, float T, float S) {
  SeawaterTerms w;
  w.Z = static_cast<float>(19.924 * S / (1000.0 - 1.005 * S));
  w.SO4_tot = static_cast<float>((S / 1.80655) * 0.001457392100934813);
  w.mCl = static_cast<float>(S * 0.028175048655967053 / 1.80655);
  const double lnT = std::log(static_cast<double>(T));
  const double rZ = std::sqrt(static_cast<double>(w.Z));
  const double Z = w.Z;
  w.K_HSO4 = static_cast<float>(std::exp(
      -4276.1 / T + 141.328 - 23.093 * lnT + (-13856.0f / T + 324.57 - 47.986 * lnT) * rZ +
      (35474.0f / T - 771.54 + 114.723 * lnT) * Z - (2698.0f / T) * rZ * rZ * rZ +
      (1776.0f / T) * Z * Z + std::log(1.0 - 0.001005 * S)));
  const float DHconst =
      static_cast<float>(3.43e-06 * TC * TC + 0.00067524 * TC + 0.49172143);
  w.log10gamma_HCl = static_cast<float>(
      2.0 * (-DHconst * rZ / (1.0 + 1.394 * rZ) + (0.08885 - 0.000111 * TC) * Z));
  return w;
}

}  // namespace

float DuraFET_temp(float V_therm, float TCOffset) {
  const double R = kDividerOhms / (kDividerVolts / V_therm - 1.0);
  float tc = 0.0f;
  switch (sys_data.app_cfg[APPCFG_TEMPC_SH_ALG]) {
    case 0: {
      const double l = std::log10(R);
      tc = static_cast<float>(sys_data.quadTherm_c0 + sys_data.quadTherm_c1 * R +
                              sys_data.quadTherm_c2 * l + sys_data.quadTherm_c3 * l * l * l);
      break;
    }
    case 1: {
      // Steinhart-Hart on the S-H coefficient set, kelvin to Celsius.
      const double l = std::log(R);
      const double k = 1.0 / (sys_data.shTherm_A + sys_data.shTherm_B * l +
                              sys_data.shTherm_C * l * l * l);
      tc = static_cast<float>(k - 273.15);
      break;
    }
    default:
      break;
  }
  return tc + TCOffset;
}

float calc_pHint(float Eint, float TC) {
  const float T = TC + kKelvin;
  const float S_T = nernst(T);
  const float E0 = static_cast<float>(sys_data.k0int + (TC - 25.0f) * kSlopeInt);
  return (Eint - E0) / S_T;
}

float calc_pHext(float Eext, float TC, float salt) {
  const float T = TC + kKelvin;
  const float S_T = nernst(T);
  const float Eoext = static_cast<float>(sys_data.k0ext + (TC - 25.0f) * kSlopeExt);
  const SeawaterTerms w = seawater(TC, T, salt);
  const float pHext_free = static_cast<float>(static_cast<double>(Eext - Eoext) / S_T +
                                              std::log10(static_cast<double>(w.mCl)) +
                                              w.log10gamma_HCl);
  return static_cast<float>(pHext_free -
                            std::log10(1.0 + static_cast<double>(w.SO4_tot) / w.K_HSO4));
}

PhCalResult ph_calib_compute(double p, double Vint, double Vext, double T, double S) {
  PhCalResult r;
  const double S_T = (T + 273.15) * kGasR / kFaraday * std::log(10.0);
  r.E0int25 = (Vint - p * S_T) + (25.0 - T) * kSlopeInt;
  const SeawaterTerms w =
      seawater(static_cast<float>(T), static_cast<float>(T) + kKelvin, static_cast<float>(S));
  const double pHfree = p + std::log10(1.0 + static_cast<double>(w.SO4_tot) / w.K_HSO4);
  const double mH = std::pow(10.0, -pHfree);
  const double activity = mH * w.mCl * std::pow(10.0, static_cast<double>(w.log10gamma_HCl));
  const double E0ext = Vext + S_T * std::log10(activity);
  r.E0ext25 = E0ext + (25.0 - T) * kSlopeExt;
  return r;
}

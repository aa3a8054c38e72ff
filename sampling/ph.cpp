// The bath calibration dialogue: readings or typed values of a bath of known pH, the reference
// potentials they give (ph_math.cpp) and, when accepted, the new coefficients.
#include "sampling/ph.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "sampling/ctd_base.h"

namespace {

// Values of the dialogue, kept between calls.
float s_ph_point = 0.0f;
float s_vint = 0.0f;
float s_vext = 0.0f;
float s_temp = 0.0f;
float s_sal = 0.0f;

constexpr int kHistory = 5;
constexpr int kTableEvery = 20;
constexpr int kCtrlX = 0x18;
constexpr int kPhRate = 5;
constexpr uint32_t kMuxVrsi = 3;   // multiplexer channel of the ISFET against the internal reference

// The last readings of one quantity.
struct History {
  float v[kHistory];
  int count;   // readings taken, at most kHistory count
  int next;
  void clear() {
    for (float& x : v) x = 0.0f;
    count = 0;
    next = 0;
  }
  void add(float x) {
    v[next] = x;
    next = (next + 1) % kHistory;
    if (count < kHistory) ++count;
  }
  float latest() const { return count == 0 ? 0.0f : v[(next + kHistory - 1) % kHistory]; }
  // Means divide by the readings actually taken.
  double mean() const {
    if (count == 0) return 0.0;
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += v[i];
    return s / count;
  }
  double dev() const {
    const double m = mean();
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += (v[i] - m) * (v[i] - m);
    return std::sqrt(s);
  }
};

History h_vint, h_vext, h_vtherm, h_ctd_t, h_ctd_s;

constexpr size_t kPromptSize = 96;

// Prints a prompt and reads the answer: at most the prompt's length less one character.
int ask(const char* prompt, char* answer, size_t answerSize) {
  uprintf("%s", prompt);
  size_t n = strlen(prompt);
  if (n > answerSize) n = answerSize;
  return getUserInput(answer, static_cast<int>(n));
}

bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

// A value prompt that keeps the value on an empty or unreadable answer and asks again on one
// out of range. lo_open: the lower bound itself is refused, typed or kept (a salinity of 0 left
// from the start would give a calibration of -inf).
void ask_value(const char* format, float* value, float lo, float hi, bool lo_open,
               const char* rangeMsg) {
  for (;;) {
    char prompt[kPromptSize];
    snprintf(prompt, sizeof prompt, format, static_cast<double>(*value));
    char answer[kPromptSize];
    float v = 0.0f;
    if (ask(prompt, answer, sizeof answer) < 1 || sscanf(answer, "%f", &v) != 1) {
      if (!lo_open || *value > lo) return;
    } else if (in_range(v, lo, hi) && !(lo_open && v == lo)) {
      *value = v;
      return;
    }
    uprintf("%s", rangeMsg);
  }
}

void ask_ph_point() {
  for (;;) {
    char prompt[kPromptSize];
    snprintf(prompt, sizeof prompt, "\r\n\r\nEnter pH calibration point [%.3f]: ",
             static_cast<double>(s_ph_point));
    char answer[kPromptSize];
    if (ask(prompt, answer, sizeof answer) < 1) {
      uprintf("DEBUG: getUserInput fails to return 1");
      return;
    }
    float v = 0.0f;
    if (sscanf(answer, "%f", &v) != 1) {
      uprintf("DEBUG: sscanf fails to return 1");
      return;
    }
    if (!in_range(v, 0.0f, 14.0f)) {
      uprintf("\r\nEnter between 0 and 14");
      continue;
    }
    s_ph_point = v;
    uprintf("pH cal pt = %.3f\r\n", static_cast<double>(s_ph_point));
    return;
  }
}

void ask_bath_temperature_salinity() {
  ask_value("\r\nEnter bath temperature [%f]: ", &s_temp, 0.0f, 100.0f, false,
            "\r\nEnter between 0 and 100");
  // A salinity of 0 has no chloride and gives no external-reference potential.
  ask_value("\r\nEnter bath salinity [%f]: ", &s_sal, 0.0f, 100.0f, true,
            "\r\nEnter between 0 and 100");
}

void manual_entry() {
  ask_value("\r\n\r\nEnter Vrsi [%f]: ", &s_vint, -2.0f, 2.0f, false,
            "Enter number between -2 and 2\r\n\r\n");
  ask_value("\r\n\r\nEnter Vrse [%f]: ", &s_vext, -2.0f, 2.0f, false,
            "Enter number between -2 and 2\r\n\r\n");
  ask_bath_temperature_salinity();
}

// One CTD reading for the bath; false when none is configured, the reading failed or the
// operator gave up on it with Ctrl-X.
bool ctd_bath_reading(float* tempC, float* salt) {
  const uint8_t inst = sys_data.data_cfg[CFG_UART4_INST];
  if (inst != kInstSbe37 && inst != kInstAa5860) return false;
  int (*step)(int) = (inst == kInstSbe37) ? ctd_sbe37_stateMachine : ctd_aand5860_stateMachine;
  int st = step(1);
  while (st != 0) {
    if (UARTRxBytesAvail() != 0 && UARTgetc() == kCtrlX) {
      ctd.tempC = 0.0f;
      ctd.salt = 0.0f;
      ctd_close();
      return false;
    }
    st = step(st);
  }
  if (ctd.state == -1) return false;
  *tempC = ctd.tempC;
  *salt = ctd.salt;
  return true;
}

// Passes of readings until the operator accepts their means; leaves the means in the
// dialogue's values. Returns whether any CTD reading was taken.
bool automatic_entry() {
  h_vint.clear();
  h_vext.clear();
  h_vtherm.clear();
  h_ctd_t.clear();
  h_ctd_s.clear();
  openADS1248_iso();
  delay_msec(1000);
  // Inputs 1/6 carry the internal-reference voltage only with the multiplexer on that channel;
  // left unselected they read nothing the sensor gives.
  ADS1248_gpio_init();
  ADS1248_gpio_ADG1609_mux(kMuxVrsi);
  delay_msec(10);
  prn_nl();
  prn_nl();
  uprintf("Place DuraFET and MicroCAT in calibration bath.");
  prn_nl();
  uprintf("Hit any key when values have stabilized...");
  UARTFlushRx();

  uint32_t pass = 0;
  for (;;) {
    while (UARTRxBytesAvail() == 0) {
      h_vint.add(pollADS1248_iso(1, 6, static_cast<int>(sys_data.Vrsi_trials), 1, kPhRate));
      h_vext.add(pollADS1248_iso(4, 6, static_cast<int>(sys_data.Vrse_trials), 1, kPhRate));
      h_vtherm.add(pollADS1248_iso(0, 6, static_cast<int>(sys_data.Vtherm_trials), 1, kPhRate));
      float t = 0.0f, s = 0.0f;
      if (ctd_bath_reading(&t, &s)) {
        h_ctd_t.add(t);
        h_ctd_s.add(s);
      }
      if (pass % kTableEvery == 0) {
        prn_nl();
        prn_nl();
        uprintf("    Vrsi\t Vrsi-SD\t    Vrse\t Vrse-SD\t  Vtherm\tVthermSD\t   TempC\t"
                "TempC-SD\tSalinity\tSal-SD");
      }
      ++pass;
      prn_nl();
      uprintf("%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f\t%8.5f",
              static_cast<double>(h_vint.latest()), h_vint.dev(),
              static_cast<double>(h_vext.latest()), h_vext.dev(),
              static_cast<double>(h_vtherm.latest()), h_vtherm.dev(),
              static_cast<double>(h_ctd_t.latest()), h_ctd_t.dev(),
              static_cast<double>(h_ctd_s.latest()), h_ctd_s.dev());
    }
    UARTgetc();

    prn_nl();
    prn_nl();
    uprintf("Average of last %d values", h_vint.count);
    s_vint = static_cast<float>(h_vint.mean());
    s_vext = static_cast<float>(h_vext.mean());
    s_temp = static_cast<float>(h_ctd_t.mean());
    s_sal = static_cast<float>(h_ctd_s.mean());
    uprintf("Vint = %f V  SD = %f", static_cast<double>(s_vint), h_vint.dev());
    uprintf("\r\nVext = %f V  SD = %f", static_cast<double>(s_vext), h_vext.dev());
    uprintf("\r\nVtherm = %f C  SD = %f", h_vtherm.mean(), h_vtherm.dev());
    uprintf("\r\nMicroCAT Temperature = %f C  SD = %f", static_cast<double>(s_temp),
            h_ctd_t.dev());
    uprintf("\r\nMicroCAT Salinity = %f  SD = %f", static_cast<double>(s_sal), h_ctd_s.dev());
    prn_nl();
    prn_nl();
    if (yesOrNoMenuChoice("Values acceptable (Y/N) [N]? ", 0)) break;
  }
  closeADS1248_iso();
  ctd_close();
  return h_ctd_t.count > 0;
}

}  // namespace

void ph_calib(void) {
  uprintf("\r\nph_calib() not supported in this version\r\n");
  ask_ph_point();
  prn_nl();
  prn_nl();
  const bool automatic = yesOrNoMenuChoice("Perform automatic DuraFET calibration (Y/N) [N]? ", 0);

  float newOffset = sys_data.TCOffset;
  if (automatic) {
    const bool haveCtd = automatic_entry();
    // Without a CTD in the bath the operator gives its temperature and salinity.
    if (!haveCtd || !(s_sal > 0.0f)) ask_bath_temperature_salinity();
    newOffset = s_temp - DuraFET_temp(static_cast<float>(h_vtherm.mean()), 0.0f);
  } else {
    // No thermistor voltage is entered by hand: the offset stays as it is.
    manual_entry();
  }

  const PhCalResult r = ph_calib_compute(s_ph_point, s_vint, s_vext, s_temp, s_sal);
  uprintf("\r\n\r\nEo Int @ 25C = %f", r.E0int25);
  uprintf("\r\nEo Ext @ 25C = %f", r.E0ext25);
  uprintf("\r\nTCOffset = %f", static_cast<double>(newOffset));
  // A result that is not a number (a salinity too small for its chloride, a thermistor reading
  // of 0) would leave every later pH meaningless.
  if (!std::isfinite(static_cast<float>(r.E0int25)) || !std::isfinite(static_cast<float>(r.E0ext25)) ||
      !std::isfinite(newOffset)) {
    uprintf("\r\n\r\nCalibration values are not finite, nothing stored\r\n");
    return;
  }
  prn_nl();
  prn_nl();
  if (yesOrNoMenuChoice("Accept and store calibration values(Y/N) [N]? ", 0)) {
    sys_data.k0int = static_cast<float>(r.E0int25);
    sys_data.k0ext = static_cast<float>(r.E0ext25);
    sys_data.TCOffset = newOffset;
    uprintf("\r\nCalibration values stored");
  }
}

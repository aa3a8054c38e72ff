// The Test Menu: live displays of the board sensors and the front end, the single-channel
// measurement routines the float link also runs, the converter and multiplexer menu, the
// power-output menu, the instrument tools and the front-end window check of the board QA.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driverlib.h"
#include "ff.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "console/menus.h"
#include "sampling/data_header.h"
#include "sampling/instrument_tools.h"
#include "sampling/menu_engine.h"
#include "sampling/optode.h"
#include "sampling/ph.h"
#include "sampling/sample.h"
#include "console/lamp_test.h"
#include "sampling/spectrometer.h"

namespace {

// SysCtlDelay() spends three clock cycles a loop, so 16667 loops are 50001 cycles, one millisecond
// at 50 MHz; another system clock needs another value. The product in wait_ms() fits 32 bits up to
// 257692 ms.
constexpr uint32_t kSysCtlDelayPerMs = 16667;
// 1 V across 15 kOhm is 66666.667 nA, so 15 mV stand for 1000 nA.
constexpr double kIkNanoampsPerVolt = 66666.667;   // 15 kOhm
constexpr float kIbNanoampsPerVolt = 1000.0f;      // 1 MOhm
constexpr unsigned char kCtrlX = 0x18;

// The fixed waits of the bench routines (they do not feed the watchdog).
void wait_ms(uint32_t ms) { SysCtlDelay(ms * kSysCtlDelayPerMs); }

// Only looks at the receive ring and takes nothing; the byte that ends a loop is still there for
// get_key() or UARTgetc().
bool key_waiting() { return UARTRxBytesAvail() != 0; }

// ---- Front-end signals --------------------------------------------------------------------

struct Signal {
  int8_t mux;   // -1: no multiplexer step
  uint8_t pos, neg;
};

// The biased signals differ from the plain ones only in the negative input, AIN5 instead of AIN6.
// The mux number is the two-bit address that the titles further down show: 3 is 11, 1 is 01.
constexpr Signal kVrsi{3, 1, 6};
constexpr Signal kVrsiB{3, 1, 5};
constexpr Signal kVrse{0, 1, 6};
constexpr Signal kVrseB{0, 1, 5};
constexpr Signal kIk{1, 1, 5};
constexpr Signal kVk{1, 1, 6};
constexpr Signal kIb{2, 1, 6};
constexpr Signal kVb{2, 5, 6};
// Both thermistor signals read AIN0 against AIN6. This one leaves the multiplexer as it stands and
// saves the 10 ms step; kVthermMux0 switches it to 0 first.
constexpr Signal kVtherm{-1, 0, 6};
constexpr Signal kVthermMux0{0, 0, 6};

// The rate comes before the gain here, but pollADS1248_iso() wants the gain first. The standard
// deviation comes back through sys_samp.AD24_std, so a caller that prints it must fetch it before
// the next reading.
float read(const Signal& s, int trials, int sps, int gain = 1) {
  if (s.mux >= 0) {
    ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(s.mux));
    wait_ms(10);
  }
  return pollADS1248_iso(s.pos, s.neg, trials, gain, sps);
}

void open_iso() {
  openADS1248_iso();
  wait_ms(100);
  ADS1248_gpio_init();
}

// ---- Single-channel routines ---------------------------------------------------------------

enum class Shown : uint8_t { Volts, TempC, Ik, Ib };

struct Channel {
  Signal signal;
  uint32_t systemData::*trials;
  uint32_t systemData::*sps;
  bool fixed;   // the settings' trials and rate whatever the arguments
  Shown shown;
};

void print_reading(Shown shown, float volts, float std, bool with_std) {
  switch (shown) {
    case Shown::Volts:
      uprintf("%8.6f", static_cast<double>(volts));
      if (with_std) uprintf(", %8.6f", static_cast<double>(std));
      break;
    case Shown::TempC:
      uprintf("%8.3f", static_cast<double>(DuraFET_temp(volts, sys_data.TCOffset)));
      if (with_std) uprintf(", %8.6f, %8.6f", static_cast<double>(volts), static_cast<double>(std));
      break;
    case Shown::Ik:
      // With 0.0158 V and an offset of 0.0008 V, the remaining 0.015 V print as 1000.00 nA. An
      // offset shifts a reading but not its spread, so std is scaled without it.
      uprintf("%8.2f", (static_cast<double>(volts) - static_cast<double>(static_cast<float>(sys_data.offset_Ik))) *
                           kIkNanoampsPerVolt);
      if (with_std) uprintf(", %8.2f", static_cast<double>(std) * kIkNanoampsPerVolt);
      break;
    case Shown::Ib:
      uprintf("%8.3f", static_cast<double>((volts - static_cast<float>(sys_data.offset_Ib)) * kIbNanoampsPerVolt));
      if (with_std) uprintf(", %8.3f", static_cast<double>(std * kIbNanoampsPerVolt));
      break;
  }
}

// A complete session of its own: power up, open, num readings, close, power down. It must not run
// inside a routine that still needs the converter, which is closed and without power afterwards.
// With num 0 it only powers up and down.
void single_channel(const Channel& c, unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  pwr_iso_on();
  open_iso();
  // An argument of 0 means the stored setting, and a fixed channel ignores the argument
  // altogether. test_vrsi() with 7 trials takes 7 and with 0 takes Vrsi_trials, while
  // test_vtherm() with 7 still takes Vtherm_trials.
  const int t = static_cast<int>((c.fixed || trials == 0) ? sys_data.*c.trials : trials);
  const int r = static_cast<int>((c.fixed || sps == 0) ? sys_data.*c.sps : sps);
  for (unsigned i = 0; i < num; ++i) {
    const float v = read(c.signal, t, r);
    print_reading(c.shown, v, sys_samp.AD24_std, stdFlg == 1);
    prn_nl();
    // The pause also follows the last row: num 3 and msec 1000 add three seconds of waiting with
    // the power on. A single reading has no pause.
    if (msec != 0 && num >= 2) wait_ms(msec);
  }
  closeADS1248_iso();
  pwr_iso_off();
}

constexpr Channel kChVtherm{kVtherm, &systemData::Vtherm_trials, &systemData::Vtherm_sps, true, Shown::Volts};
constexpr Channel kChTempc{kVtherm, &systemData::Vtherm_trials, &systemData::Vtherm_sps, true, Shown::TempC};
constexpr Channel kChVrsi{kVrsi, &systemData::Vrsi_trials, &systemData::Vrsi_sps, false, Shown::Volts};
constexpr Channel kChVrse{kVrse, &systemData::Vrse_trials, &systemData::Vrse_sps, false, Shown::Volts};
constexpr Channel kChVk{kVk, &systemData::Vk_trials, &systemData::Vk_sps, false, Shown::Volts};
constexpr Channel kChIk{kIk, &systemData::Ik_trials, &systemData::Ik_sps, false, Shown::Ik};
constexpr Channel kChIb{kIb, &systemData::Ib_trials, &systemData::Ib_sps, false, Shown::Ib};

// Bias battery: twice the reading on AIN7 against AIN6, the polarity line choosing it.
float bias_battery(uint32_t positive) {
  // The polarity line is set first and gets 10 ms before the conversion. A converted 1.525 V comes
  // back as 3.05 V.
  ADS1248_gpio3(positive);
  wait_ms(10);
  return 2.0f * pollADS1248_iso(7, 6, 5, 1, 20);
}

// Board temperature in hundredths of a degree with its sign ("-5.25", never " -5.-25").
void temperature_text(int32_t centi, char* out, size_t size) {
  // Working on the magnitude makes the minus sign appear once. -525 splits into "-5" and 25. -25
  // becomes "-0" and 25, where a plain -25 / 100 would be 0 and lose the sign. The whole part is
  // then padded to three places.
  const int32_t a = centi < 0 ? -centi : centi;
  char whole[16];
  snprintf(whole, sizeof whole, "%s%d", centi < 0 ? "-" : "", static_cast<int>(a / 100));
  snprintf(out, size, "%3s.%02d", whole, static_cast<int>(a % 100));
}

// ---- Window check ------------------------------------------------------------------------

struct Window {
  Signal signal;
  double lo, hi;
  int sps;
  int gain;
  // The three pointers are set or null together: the window check tests only value before it
  // writes through all of them.
  float qaData::*value;
  float qaData::*std;
  float qaData::*err;
  bool vb;
};

// The order is that of the columns in the headings of mux_window_check(), and the printed values
// carry no names, so both must change together. Vb must not come last: when it is skipped, the row
// would end in the comma of the entry before it.
constexpr Window kWindows[] = {
    {kVrsi, -0.0565, -0.0535, 5, 1, &qaData::Vrsi, &qaData::Vrsi_std, &qaData::Vrsi_err, false},
    {kVrsiB, 0.673, 0.679, 20, 1, nullptr, nullptr, nullptr, false},
    {kVrse, -0.801, -0.786, 5, 1, &qaData::Vrse, &qaData::Vrse_std, &qaData::Vrse_err, false},
    {kVrseB, -0.0705, -0.057, 20, 1, nullptr, nullptr, nullptr, false},
    {kIk, 0.258, 0.335, 5, 4, &qaData::Ik, &qaData::Ik_std, &qaData::Ik_err, false},
    {kVk, -0.501, -0.498, 5, 4, &qaData::Vk, &qaData::Vk_std, &qaData::Vk_err, false},
    {kIb, -0.401, -0.393, 5, 1, &qaData::Ib, &qaData::Ib_std, &qaData::Ib_err, false},
    {kVb, 0.0001, 0.002, 5, 1, &qaData::Vb, &qaData::Vb_std, &qaData::Vb_err, true},
    {kVthermMux0, 0.992, static_cast<double>(1.0f), 5, 1, &qaData::Vtherm, &qaData::Vtherm_std, &qaData::Vtherm_err,
     false},
};
constexpr size_t kWindowCount = sizeof kWindows / sizeof kWindows[0];

// ---- Test Menu ---------------------------------------------------------------------------

void calc_ph_ext_35() { display_calcd_pH_extRef_therm_sal(35.0f); }
void nothing() {}
void metadata_print() { print_write_metadata_header(HibernateRTCGet(), 1, 0); }
void lamp_test() {
  qem_OrvoLampTest();
  uprintf("N -- Calc NO3 Nitrate");
  prn_nl();
}
void power_outputs() { power_output_tests(); }

void draw_test_menu() {
  static constexpr const char* kLines[] = {
      "Test Menu:",
      "1 -- Battery and Board Sensors",
      "2 -- Durafet voltages",
      "3 -- Calc pH using Int Ref and Thermistor",
      "4 -- Calc pH using Ext Ref, Thermistor and Salinity",
      "5 -- Communicate with Instrument",
      "6 -- Power Output Tests for AUXx and Pump",
      "8 -- Test 24bit ADC and MUX channels",
      "D/d- Data Header, Live Data (D loop), Sample Timing (d)",
      "I -- Orvo: qem_OrvoAcquireData(), was Orvo menu_A",
      "L -- Orvo: qem_OrvoLampTest",
      "N -- Calc NO3 Nitrate",
      "M -- MetaData",
      "9 -- Exit to Main Menu",
  };
  prn_nls(3);
  for (const char* line : kLines) {
    uprintf("%s", line);
    prn_nl();
  }
  prn_nl();
  uprintf("Enter Selection [9]: ");
}

constexpr MenuRow kTestRows[] = {
    {'1', KeyCase::Exact, display_battery_boardSensors},
    {'2', KeyCase::Exact, display_ph_ref_therm_volts},
    {'3', KeyCase::Exact, display_calcd_pH_intRef_therm},
    {'4', KeyCase::Exact, calc_ph_ext_35},
    {'5', KeyCase::Exact, communicate_with_instruments},
    {'6', KeyCase::Exact, power_outputs},
    {'7', KeyCase::Exact, nothing},
    {'8', KeyCase::Exact, test_24bit_adc_mux},
    {'D', KeyCase::Exact, test_get_sample_loop},
    {'d', KeyCase::Exact, test_get_sample_timing},
    {'I', KeyCase::Any, qem_OrvoAcquireData},
    {'L', KeyCase::Any, lamp_test},
    {'M', KeyCase::Any, metadata_print},
    {'N', KeyCase::Any, [] { qem_calc_NO3(); }},
    {'P', KeyCase::Exact, pump_and_sample_loop_test},
    {'p', KeyCase::Exact, pump_and_sample_timing_test},
};
constexpr Menu kTestMenu = make_menu(draw_test_menu, kMenuIdleTestS, kTestRows);

// ---- Converter and multiplexer menu -------------------------------------------------------

struct MuxKey {
  // The title takes two sample counts, and the line takes the arguments that mux_line() passes for
  // its form. Both have to match by hand, because a format taken from a table at run time escapes
  // the compiler's check.
  Signal signal;
  const char* title;
  const char* line;   // the 5 Hz line; the 20 Hz line ends "20Hz\r\n" instead
  uint8_t form;       // 0 value/std, 1 Ik, 2 Ib
};

// The digit key is the index, so the order is bound to draw_mux_menu() and to the range 0 to 8 in
// test_24bit_adc_mux(). The thermistor entry has to be kVthermMux0: mux_channel() casts mux to
// unsigned, and -1 would become 4294967295.
constexpr MuxKey kMuxKeys[] = {
    {kVrsi, "0 -- Vrsi (pH Int Ref) Voltage, Mux = 11,  AIN1+ AIN6-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vrsi   = %.6f V, Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kVrsiB,
     "1 -- Vrsi_B (pH Int Ref with bias offset), Mux = 11,  AIN1+ AIN5, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vrsi_B = %.6f V, Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kVrse, "2 -- Vrse (pH Ext Ref) Voltage, Mux = 00,  AIN1+ AIN6-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vrse   = %.6f V, Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kVrseB,
     "3 -- Vrse_B (pH Ext Ref with bias offset) Voltage, Mux = 00,  AIN1+ AIN5-, sampleCnt = %u for 5Hz and %u for "
     "20Hz\r\n",
     "Vrse_B = %.6f V, Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kIk, "4 -- Ik (Counter Electrode Current), Mux = 01,  AIN1+ AIN5-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Ik = (%.6f V / 15k) = %.2f nA , Std = %.6f V,  Samp = %04u,  Time = %04lu ms %s", 1},
    {kVk, "5 -- Vk (Counter Electrode Voltage), Mux = 01,  AIN1+ AIN6-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vk = %.6f V, Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kIb,
     "6 -- Ib Substrate Current (voltage across 1M resistor), Mux = 10,  AIN1+ AIN6-, sampleCnt = %u for 5Hz and %u "
     "for 20Hz\r\n",
     "Vb= %.6f V, Ib= %.3f nA, Vb Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 2},
    {kVb, "7 -- Substrate Voltage, Mux = 10,  AIN5+ AIN6-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vsubstrate = %.6f V, Vb Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
    {kVthermMux0,
     "8 -- Thermistor ISFET Temperature, Mux = XX,  AIN0+ AIN6-, sampleCnt = %u for 5Hz and %u for 20Hz\r\n",
     "Vtherm = %.6f V, Vb Std = %.6f,  Samp = %04u,  Time = %04lu ms %s", 0},
};

// The 5 Hz line ends "\r\r\n" for the first four keys, "\r\n" for the rest.
const char* five_hz_end(size_t key) { return key < 4 ? "5Hz\r\r\n" : "5Hz\r\n"; }

// Currents are raw here, with no offset taken off, unlike in print_reading(): 0.0158 V show as
// 1053.33 nA.
void mux_line(const MuxKey& k, float v, float std, unsigned n, unsigned long ms, const char* end) {
  const double dv = static_cast<double>(v);
  switch (k.form) {
    case 1:
      uprintf(k.line, dv, dv * kIkNanoampsPerVolt, static_cast<double>(std), n, ms, end);
      break;
    case 2:
      uprintf(k.line, dv, dv * 1000.0, static_cast<double>(std), n, ms, end);
      break;
    default:
      uprintf(k.line, dv, static_cast<double>(std), n, ms, end);
      break;
  }
}

// 200 ticks are 2 seconds. The S scan leaves it at 200 and the X scan at 500, so single-channel
// rows after an X scan are spaced by 5 seconds until S or a new entry into the menu sets 200
// again.
uint32_t g_samp_delay = 200;   // ticks of 10 ms between rows of the single-channel loops

// Sets the multiplexer once for the whole loop, as the signal stays the same, and therefore calls
// pollADS1248_iso() directly instead of read(). Each pass prints one reading at 5 Hz and one at 20
// Hz.
void mux_channel(size_t key) {
  const MuxKey& k = kMuxKeys[key];
  ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(k.signal.mux));
  Timer_10ms(1);
  uprintf(k.title, 10u, 10u);
  // Zero makes the first pass run at once, as no unsigned tick count lies below it.
  uint32_t next = 0;
  unsigned n = 0;
  while (!key_waiting()) {
    // Key 5, Vk, skips this wait and reads without a break; the other channels call CPUPoll()
    // until their tick has come.
    if (key != 5 && Timer_10ms(0) < next) {
      CPUPoll();
      continue;
    }
    // Set before the readings, so the delay counts from start to start. If the two readings take
    // longer than g_samp_delay, the next pair follows without a wait.
    next = Timer_10ms(0) + g_samp_delay;
    uint32_t t0 = Timer_10ms(0);
    float v = pollADS1248_iso(k.signal.pos, k.signal.neg, 10, 1, 5);
    // Ticks of 10 ms times 10 give milliseconds: 203 ticks print as 2030. n numbers the single
    // readings, so the 5 Hz ones are even and the 20 Hz ones odd.
    mux_line(k, v, sys_samp.AD24_std, n, static_cast<unsigned long>((Timer_10ms(0) - t0) * 10u), five_hz_end(key));
    t0 = Timer_10ms(0);
    v = pollADS1248_iso(k.signal.pos, k.signal.neg, 10, 1, 20);
    mux_line(k, v, sys_samp.AD24_std, n + 1, static_cast<unsigned long>((Timer_10ms(0) - t0) * 10u), "20Hz\r\n");
    n += 2;
  }
  // Takes the key line that ended the loop, which would otherwise be left over as the next menu
  // choice.
  get_key();
}

// Each signal is read with one trial. At the nominal rates, seven readings at 5 and two at 20
// samples per second take 1.4 s + 0.1 s, and nine multiplexer steps take 0.09 s, so a row fits
// into its 2 seconds.
void mux_all_channels() {
  prn_nls(2);
  uprintf("    Date Time,         Vrsi,      Vrsi_B,    Vrse,       Vrse_B,      Ik,       Vk,        Ib,       Vb,     VTherm");
  prn_nl();
  Timer_10ms(1);
  uint32_t next = 0;
  while (!key_waiting()) {
    if (Timer_10ms(0) < next) {
      CPUPoll();
      continue;
    }
    next = Timer_10ms(0) + 200;
    printCurrentTime();
    uprintf(", ");
    uprintf(" %.6f, ", static_cast<double>(read(kVrsi, 1, 5)));
    uprintf(" %.6f, ", static_cast<double>(read(kVrsiB, 1, 20)));
    uprintf(" %.6f, ", static_cast<double>(read(kVrse, 1, 5)));
    uprintf(" %.6f, ", static_cast<double>(read(kVrseB, 1, 20)));
    uprintf(" %.2f, ", static_cast<double>(read(kIk, 1, 5)) * kIkNanoampsPerVolt);
    uprintf(" %.6f, ", static_cast<double>(read(kVk, 1, 5)));
    uprintf(" %.3f, ", static_cast<double>(read(kIb, 1, 5)) * 1000.0);
    uprintf(" %.6f, ", static_cast<double>(read(kVb, 1, 5)));
    uprintf(" %.6f", static_cast<double>(read(kVthermMux0, 1, 5)));
    prn_nl();
  }
  g_samp_delay = 200;
  get_key();
}

void print_bounds(const char* label, bool lower, bool with_vb) {
  char line[256];
  // n is the write position. snprintf() returns the length it wanted, so a line beyond 256 bytes
  // would push n past the end and make sizeof line - n wrap around. With nine bounds of at most 12
  // characters each it stays below 130.
  size_t n = static_cast<size_t>(snprintf(line, sizeof line, "               %s:", label));
  bool first = true;
  for (const Window& w : kWindows) {
    if (w.vb && !with_vb) continue;
    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%s %.6f", first ? "" : ", ", lower ? w.lo : w.hi));
    first = false;
  }
  snprintf(line + n, sizeof line - n, "\r\n");
  uprintf("%s", line);
}

void mux_window_check() {
  prn_nls(2);
  // The headings follow diag, but the rows from test_sampling_brax() follow the menu level. The
  // two must agree, as they do after Q or q in the help menu, or the Vb column appears in only one
  // of them.
  const bool vb = sys_data.diag == 1;
  print_bounds("MIN", true, vb);
  print_bounds("MAX", false, vb);
  uprintf(vb ? "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,        Vb,       VTherm\r\n"
             : "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,       VTherm\r\n");
  Timer_10ms(1);
  uint32_t next = 0;
  while (!key_waiting()) {
    if (Timer_10ms(0) < next) {
      CPUPoll();
      continue;
    }
    next = Timer_10ms(0) + 500;
    test_sampling_brax(0);
  }
  g_samp_delay = 500;
  get_key();
}

void draw_mux_menu() {
  static constexpr const char* kLines[] = {
      "0 -- Vrsi    - ISFET Source (pH) Voltage wrt Int Ref\r\n",
      "1 -- Vrsi_B  - pH Volt Biased (pH 7 is 0v) wrt Int Ref\r\n",
      "2 -- Vrse    - ISFET Source (pH) Voltage wrt Ext Ref\r\n",
      "3 -- Vrse_B  - pH Volt Biased (pH 7 is 0v) wrt Ext Ref\r\n",
      "4 -- Ik      - Counter Electrode Current\r\n",
      "5 -- Vk      - Counter Electrode Voltage wrt Ground\r\n",
      "6 -- Ib      - Substrate Current\r\n",
      "7 -- Vb      - Substrate Voltage (Deprecated)\r\n",
      "8 -- Vtherm  - Thermistor Temperature\r\n",
      "S -- Sample all channels (0-8)\r\n",
      "X -- Brax sample test (error check voltages), assumes Tolvenian Analog Board\r\n",
      "9 -- Exit to Main Menu\r\n",
      "\r\nEnter Selection [9]: ",
  };
  prn_nls(3);
  uprintf("Test pH (24bit ADC and Mux) Menu");
  prn_nl();
  for (const char* line : kLines) uprintf("%s", line);
}

// ---- Power-output menu -------------------------------------------------------------------

void optode_on() {
  uprintf("F/f -- 5v for Optode ON\r\n");
  optode_open();
}
void optode_off() {
  uprintf("F/f -- 5v for Optode off\r\n");
  optode_close();
}
void green_on() {
  uprintf("Green On\r\n");
  led_green(1);
}
void green_off() {
  uprintf("Green Off\r\n");
  led_green(0);
}
void red_on() {
  uprintf("Red On\r\n");
  led_red(1);
}
void red_off() {
  uprintf("Red Off\r\n");
  led_red(0);
}

// Trial values go to the output at once through pwmSoln_set() but reach sys_data only with S or s.
// Any key other than P, p, S and s leaves, not just X, and keeps the setting as last saved.
void pwm_trim() {
  uint32_t value = sys_data.solenoid_hold_pwm;
  pwmSoln_set(value);
  uprintf("Lower case p to lower pwm value, Upper case P to raise pwm value, \r\n");
  uprintf("s/S to save PWM solenoid hold value, X to exit\r\n");
  uprintf("%03u", static_cast<unsigned>(value));
  // Echo is off because the number is redrawn in place: an echoed letter would move the cursor,
  // and the three backspaces would miss the digits. The way out has to turn it on again.
  UARTEchoSet(0);
  for (;;) {
    while (UARTRxBytesAvail() == 0) CPUPoll();
    const unsigned char c = UARTgetc();
    // Steps stay within 0 to 99. A P at 99 or a p at 0 falls to the next branch, which swallows
    // it; without that branch the key would count as an exit.
    if ((c == 'P' && value < 99) || (c == 'p' && value > 0)) {
      value = c == 'P' ? value + 1 : value - 1;
      pwmSoln_set(value);
      uprintf("\b\b\b%03u", static_cast<unsigned>(value));
    } else if (c == 'P' || c == 'p') {
      continue;
    } else if (c == 'S' || c == 's') {
      sys_data.solenoid_hold_pwm = value;
      if (storeSysDataVariables() != 0) {
        prn_nls(2);
        uprintf("%s", kStoreErrorText);
      }
      uprintf("\r\nsys_data.solenoid_hold updated to %03u\r\n", static_cast<unsigned>(sys_data.solenoid_hold_pwm));
      // Printed again on the new line, so that the backspaces of the next step find three digits
      // to write over.
      uprintf("%03u", static_cast<unsigned>(value));
    } else {
      UARTEchoSet(1);
      return;
    }
  }
}

void draw_power_menu() {
  prn_nls(3);
  uprintf("Power Output Test Menu -- %s", kFirmwareVersion);
  prn_nls(2);
  uprintf("9 -- Exit to Test Menu\r\n");
  uprintf("\r\nEnter Selection [9]: ");
}

constexpr MenuRow kPowerRows[] = {
    {'F', KeyCase::Exact, optode_on}, {'f', KeyCase::Exact, optode_off}, {'G', KeyCase::Exact, green_on},
    {'g', KeyCase::Exact, green_off}, {'R', KeyCase::Exact, red_on},     {'r', KeyCase::Exact, red_off},
    {'P', KeyCase::Any, pwm_trim},    {'A', KeyCase::Any, nothing},      {'B', KeyCase::Any, nothing},
    {'C', KeyCase::Any, nothing},     {'D', KeyCase::Any, nothing},      {'S', KeyCase::Any, nothing},
};
constexpr Menu kPowerMenu = make_menu(draw_power_menu, kMenuIdleTestS, kPowerRows);

// ---- Instrument tools --------------------------------------------------------------------

void optode_once() {
  prn_nl();
  uprintf("Test Optode (statemachine code):  Power Optode with 5v, wait for %%, send crlf, wait for !, Send 'do "
          "sample', Receive, trim and print Optode sample terminated by #, turn power off ");
  prn_nls(2);
  const uint32_t t0 = Timer_10ms(0);
  // State 1 starts the machine, each call returns the state to pass to the next one, and 0 means
  // done. The loop looks at no key, so it ends only when the machine does.
  int s = optode_stateMachine(1);
  while (s != 0) s = optode_stateMachine(s);
  const uint32_t t1 = Timer_10ms(0);
  optode_tx_str();
  prn_nls(2);
  uprintf("Debug Optode Read Time = %u ms \r\n", static_cast<unsigned>((t1 - t0) * 10u));
  prn_nls(2);
}

void optode_loop() {
  uprintf("\r\nLoop Test Optode (statemachine code):  Power Optode with 5v, wait for %%, send crlf, wait for !, Send "
          "'do sample', Receive, trim and print Optode sample terminated by #, turn power off ");
  prn_nls(2);
  // Pause in ms between two steps of the state machine. It grows by 100 with each run up to 1500;
  // the next value, 1600, is over the limit and becomes 0, where it stays, so later runs go
  // without pauses.
  uint32_t cycle = 100;
  while (!key_waiting()) {
    const uint32_t t0 = Timer_10ms(0);
    int s = optode_stateMachine(1);
    while (s != 0) {
      if (cycle != 0) wait_ms(cycle);
      s = optode_stateMachine(s);
    }
    const uint32_t t1 = Timer_10ms(0);
    optode_tx_str();
    prn_nls(2);
    uprintf("Optode Read Time = %u ms  statemachine pump cycle = %u ms ", static_cast<unsigned>((t1 - t0) * 10u),
            static_cast<unsigned>(cycle));
    prn_nl();
    if (cycle != 0) {
      cycle += 100;
      if (cycle > 1500) cycle = 0;
    }
    prn_nls(2);
    wait_ms(300);
  }
  UARTgetc();
}

}  // namespace

// ---- Public routines -------------------------------------------------------------------------

void test_menu(void) {
  run_menu(kTestMenu);
  uprintf("\r\r\nPress enter to bring up main menu\r\r\n");
}

// trials and sps have no effect here or in test_tempc(), since both channels are fixed; they give
// the seven single-channel routines one signature.
void test_vtherm(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChVtherm, num, stdFlg, trials, sps, msec);
}
void test_tempc(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChTempc, num, stdFlg, trials, sps, msec);
}
void test_vrsi(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChVrsi, num, stdFlg, trials, sps, msec);
}
void test_vrse(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChVrse, num, stdFlg, trials, sps, msec);
}
void test_vk(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChVk, num, stdFlg, trials, sps, msec);
}
void test_ik(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChIk, num, stdFlg, trials, sps, msec);
}
void test_ib(unsigned num, unsigned stdFlg, unsigned trials, unsigned sps, unsigned msec) {
  single_channel(kChIb, num, stdFlg, trials, sps, msec);
}

void test_bias_bat(unsigned num, unsigned negFlg, unsigned posFlg, unsigned msec) {
  pwr_iso_on();
  open_iso();
  // The reading at polarity 0 comes first in a row. A flag counts only when it is exactly 1; with
  // neither set the rows are empty. The pause also follows a single row, unlike in
  // single_channel().
  for (unsigned i = 0; i < num; ++i) {
    if (negFlg == 1) uprintf("%7.3F ", static_cast<double>(bias_battery(0)));
    if (posFlg == 1) uprintf("%7.3F ", static_cast<double>(bias_battery(1)));
    prn_nl();
    if (msec != 0) wait_ms(msec);
  }
  closeADS1248_iso();
  pwr_iso_off();
}

void display_battery_boardSensors(void) { display_battery_boardSensors_for(kMenuIdleTestS, LiveKey::TakeLine); }

// The key and the time limit are looked at only between rows, and a row holds 740 ms of fixed
// waits besides its conversions, so the end comes with that delay. A limit of 0 prints no row.
void display_battery_boardSensors_for(uint32_t limit_s, LiveKey key) {
  pwr_iso_on();
  openADS1248_iso();
  wait_ms(100);
  uprintf("iso power on for reading bias batteries\r\r\n");
  ADS1248_gpio_init();
  prn_nl();
  uprintf("BME280 relative humidity percent (0 to 99), Temperature in Celsius, Pressure in hectoPascals (hPa) / "
          "millibars where 1013 hPa is sealevel");
  prn_nls(2);
  fBiasPos = 0.0f;
  fBiasNeg = 0.0f;
  unsigned loop = 0;
  const uint32_t started = HibernateRTCGet();
  // The unsigned subtraction stays right when the seconds counter wraps: started at 4294967290 and
  // read at 5, it gives 11.
  while (!key_waiting() && HibernateRTCGet() - started < limit_s) {
    bme280_sample_fetch(&bme280_data);
    const int32_t t = bme280_get_temperature(&bme280_data);
    // Pressure comes in 1/256 Pa and humidity in 1/1024 percent: 25939200 / 256 = 101325 Pa prints
    // as 1013.25 hPa, and 47445 / 1024 as 46 percent.
    const uint32_t p = bme280_get_pressure(&bme280_data) / 256u;
    const uint32_t h = bme280_get_humidity(&bme280_data);
    // The first reading after a change of polarity is thrown away; the one taken 100 ms later is
    // kept.
    bias_battery(0);
    wait_ms(100);
    fBiasNeg = bias_battery(0);
    bias_battery(1);
    wait_ms(100);
    fBiasPos = bias_battery(1);
    char temp[24];
    temperature_text(t, temp, sizeof temp);
    // The line ends in a carriage return without a line feed, so each row overwrites the one
    // before.
    uprintf("Humidity = %2u   Temp = %s C   Pressure = %4d.%02d hPa   bias(+,-) = %5.2fV, %5.2fV  loop = %u\r",
            static_cast<unsigned>(h / 1024u), temp, static_cast<int>(p / 100u), static_cast<int>(p % 100u),
            static_cast<double>(fBiasPos), static_cast<double>(fBiasNeg), loop);
    wait_ms(500);
    ++loop;
  }
  // When the time limit ended the loop there may be no key, and get_key() would then wait for one;
  // hence the second test.
  if (key == LiveKey::TakeLine && key_waiting()) get_key();
  closeADS1248_iso();
  pwr_iso_off();
  uprintf("\r\niso power off\r\r\n");
}

void display_ph_ref_therm_volts(void) {
  openADS1248_iso();
  uprintf("\r\r\nOpen isolated ADS1248 and ADG1609 mux\r\r\n\r\r\n");
  wait_ms(100);
  ADS1248_gpio_init();
  const bool vb = sys_data.diag != 0;
  uprintf(vb ? "\r\r\n\r\r\n    SampTime,         Vrse_B,     Vrse,      Vrsi_B,      Vrsi,      Ik,         Vk,          Ib,        Vb,     Vtherm\r\r\n"
             : "\r\r\n\r\r\n    SampTime,         Vrse_B,     Vrse,      Vrsi_B,      Vrsi,      Ik,         Vk,          Ib,     Vtherm\r\r\n");
  Timer_10ms(1);
  uint32_t next = 0;
  while (!key_waiting()) {
    const uint32_t now = Timer_10ms(0);
    if (now < next) {
      CPUPoll();
      continue;
    }
    printCurrentTime();
    uprintf(", ");
    // The order is that of the heading above, with each biased signal before its plain one, the
    // reverse of mux_all_channels().
    const Signal order[] = {kVrseB, kVrse, kVrsiB, kVrsi, kIk, kVk, kIb};
    for (const Signal& s : order) uprintf(" %.6f, ", static_cast<double>(read(s, 1, 5)));
    if (vb) uprintf(" %.6f, ", static_cast<double>(read(kVb, 1, 5)));
    uprintf(" %.6f", static_cast<double>(read(kVthermMux0, 1, 5)));
    uprintf("\r\r\n");
    next = now + 500;
  }
  get_key();
  closeADS1248_iso();
}

void display_calcd_pH_intRef_therm(void) {
  // A nullptr entry stands for a blank line. By the formula printed here, 1.1 V gives Rtherm =
  // 20000 / (3 - 1) = 10000, a log10 of 4 and about 21.5 degrees C before TCOffset.
  static constexpr const char* kLines[] = {
      "Calculate temperature in degrees C using Durafet Thermistor\r\r\n",
      "   DuraFet Thermistor Quadratic coefficients:\r\n",
      "     c0 = 340.9819863\r\n",
      "     c1 = -9.10257E-05\r\n",
      "     c2 = -95.08806667\r\n",
      "     c3 = 0.965370274\r\n",
      "    Rtherm = 20000 / ((3.3 / V_therm) - 1)\r\n",
      "    TempC = c0 + c1*Rtherm + c2*(log10(Rtherm)) + c3*(pow(log10(Rtherm), 3))  Note: pow fxn is log10(Rtherm) cubed\r\n",
      nullptr,
      "Compute pH using Temperature and Vrsi_B (ISFET pH voltage biased for 0v at 7pH with respect to internal reference):\r\n",
      "   TempC = TempC + sys_data.TCOffset   TCOffset is user entered in config menu\r\n",
      "   TempK = TempC + 273.15\r\n",
      "   NernstSlope = (R_=8.31451 * TempK) / F_=96487 * LN10=2.302585\r\n",
      "   NernstSlope = TempK / 26,720.7\r\n",
      "   Eoint = k0int + dEoINT_dt=-0.0011012 * (TC-25)   k0int is typically -0.4 and can be modified in Config menu\r\n",
      "   Eoint = -0.4 + -0.0011012 * (TempC-25)\r\n",
      "   pHint = (Vrsi - Eoint) / NernstSlope\r\n",
  };
  open_iso();
  for (const char* line : kLines) {
    if (line == nullptr) {
      prn_nl();
    } else {
      uprintf("%s", line);
    }
  }
  prn_nls(2);
  wait_ms(200);
  while (!key_waiting()) {
    const float vt = read(kVtherm, 5, 10);
    const float tc = DuraFET_temp(vt, sys_data.TCOffset);
    const float v = read(kVrsi, 5, 5);
    // Copied after the Vrsi reading, so it is the deviation of Vrsi; that of the thermistor has
    // been overwritten by then.
    const float std = sys_samp.AD24_std;
    uprintf("pH= %2.6f,  TC= %2.6f,  Vtherm= %.6f V, Vrsi= %.6f V, std= %.6f\r\n",
            static_cast<double>(calc_pHint(v, tc)), static_cast<double>(tc), static_cast<double>(vt),
            static_cast<double>(v), static_cast<double>(std));
    wait_ms(500);
  }
  closeADS1248_iso();
}

// Same path as the internal-reference display: the thermistor gives the temperature, then Vrse is
// read, and calc_pHext() needs both and the salinity. The Test Menu passes 35.
void display_calcd_pH_extRef_therm_sal(float Salinity) {
  open_iso();
  wait_ms(200);
  while (!key_waiting()) {
    const float vt = read(kVtherm, 5, 10);
    const float tc = DuraFET_temp(vt, sys_data.TCOffset);
    const float v = read(kVrse, 5, 5);
    const float std = sys_samp.AD24_std;
    uprintf("pHext= %2.6f,  TC= %2.6f,  Vtherm= %.6f V, Vrse= %.6f V, std= %.6f\r\n",
            static_cast<double>(calc_pHext(v, tc, Salinity)), static_cast<double>(tc), static_cast<double>(vt),
            static_cast<double>(v), static_cast<double>(std));
    wait_ms(100);
  }
  closeADS1248_iso();
}

// Walks kWindows in order, prints each value, marks those outside their bounds with Err and counts
// them. With qaFlg above 0 the results also go into sys_data.qa, in memory only; storing them is
// left to the caller.
int test_sampling_brax(int qaFlg) {
  const int trials = qaFlg > 0 ? 5 : 1;
  const bool with_vb = sys_data.app_cfg[APPCFG_MENU_LEVEL] != 0;
  printCurrentTime();
  uprintf(", ");
  int errors = 0;
  qaData& qa = sys_data.qa;
  for (size_t i = 0; i < kWindowCount; ++i) {
    const Window& w = kWindows[i];
    const bool last = i + 1 == kWindowCount;
    if (w.vb) {
      // Cleared before the level is tested, so that a skipped Vb leaves zeros and not the figures
      // of an earlier run.
      if (qaFlg > 0) qa.Vb = qa.Vb_std = qa.Vb_err = 0.0f;
      if (!with_vb) continue;
    }
    const float v = read(w.signal, trials, w.sps, w.gain);
    uprintf(" %.6f", static_cast<double>(v));
    const double dv = static_cast<double>(v);
    // Written as a negated >= so that a NaN, which fails that comparison, counts as below the
    // window and is reported.
    const bool below = !(dv >= w.lo);
    const bool above = dv > w.hi;
    if (qaFlg > 0 && w.value != nullptr) {
      qa.*w.value = v;
      qa.*w.std = sys_samp.AD24_std;
      // The signed distance to the bound that was crossed: Vrse at -0.810 against -0.801 gives
      // -0.009, at -0.780 against -0.786 it gives +0.006, and inside the window it is 0.
      qa.*w.err = below ? static_cast<float>(dv - w.lo) : above ? static_cast<float>(dv - w.hi) : 0.0f;
    }
    const bool failed = below || above;
    if (failed) ++errors;
    if (last) {
      if (failed) uprintf(" Err ");
    } else {
      uprintf(failed ? " Err" : ", ");
    }
  }
  if (errors > 0) uprintf("  ERROR count = %d  ", errors);
  prn_nl();
  return errors;
}

void test_24bit_adc_mux(void) {
  prn_nl();
  uprintf("\r\niso power on, init ADG1609 mux");
  prn_nls(2);
  open_iso();
  wait_ms(10);
  g_samp_delay = 200;
  for (;;) {
    draw_mux_menu();
    const unsigned char key = menu_wait_key(kMenuIdleTestS);
    if (key >= '0' && key <= '8') {
      mux_channel(static_cast<size_t>(key - '0'));
    } else if (key == 'S' || key == 's') {
      mux_all_channels();
    } else if (key == 'X' || key == 'x') {
      mux_window_check();
    } else {
      // Any other key, 9 included, leaves the loop but not the function, so the converter is still
      // closed below.
      break;
    }
  }
  uprintf("\r\nPress enter to bring up menu\r\n");
  closeADS1248_iso();
  uprintf("iso power off\r\n");
}

int power_output_tests(void) {
  run_menu(kPowerMenu);
  return 1;
}

void communicate_with_instruments(void) {
  for (;;) {
    uprintf("9 -- Exit\r\n");
    prn_nl();
    uprintf("Enter Selection [9]: ");
    const unsigned char key = get_key();
    if (key == '7' || key == '8') continue;
    // Read again for each key. At level 0 the tool letters only bring back the prompt. The
    // continue statements inside the switch belong to the for loop, and the default case is the
    // way out.
    const bool tools = sys_data.app_cfg[APPCFG_MENU_LEVEL] != 0;
    switch (key) {
      case 'o':
        if (tools) optode_once();
        continue;
      case 'O':
        if (tools) optode_loop();
        continue;
      case 'p':
        if (tools) optode_serial_analyzer();
        continue;
      case 'q':
        if (tools) ctd_aand5860_serial_analyzer();
        continue;
      case 'r':
        if (tools) ctd_sbe37_serial_analyzer();
        continue;
      default:
        return;
    }
  }
}

void test_buffer_filewrite(void) {
  char* text = reinterpret_cast<char*>(prnBuf);
  memset(prnBuf, 0, 1024);
  size_t len = 0;
  // A record such as "hello 000 0000 " has 15 characters, so the last one starts at 990 and the
  // text ends at 1005 after 67 records. Starting none beyond 999 keeps the last record and its NUL
  // within the 1024 bytes.
  for (unsigned rec = 0; len <= 999 && rec < 128; ++rec) {
    len += static_cast<size_t>(snprintf(text + len, 1024 - len, "hello %03u %04u ", rec, static_cast<unsigned>(len)));
  }
  FIL file;
  FRESULT fr = f_open(&file, "testest.txt", FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) {
    uprintf("f_open error: %s\r\n", StringFromFresult(fr));
    error_store("f_open error");
  }
  // FA_OPEN_ALWAYS keeps the content of an existing file and starts at position 0; moving to the
  // end makes a further run append instead of overwriting.
  fr = f_lseek(&file, f_size(&file));
  if (fr != FR_OK) {
    uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
    error_store("f_lseek error");
  }
  UINT bw = 0;
  fr = f_write(&file, text, static_cast<UINT>(strlen(text)), &bw);
  if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
  fr = f_close(&file);
  if (fr != FR_OK) {
    uprintf("f_close error: %s\r\n", StringFromFresult(fr));
    error_store("f_close error");
  }
}

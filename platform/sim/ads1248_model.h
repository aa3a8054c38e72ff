// The isolated pH front end of the simulated board: an ADS1248 on SSI3 (chip select PD1,
// START PE2, RESET PE3 active low, DRDY PE1 low while a result waits, supply switch PE0) and
// the ADG1609 dual multiplexer on its GPIO0..2, with the sensor signals behind them.
//
// The converter: registers 0x00..0x0E with their reset values, the command set (WAKEUP, SLEEP,
// SYNC, RESET, NOP, RDATA, RDATAC, SDATAC, RREG, WREG, the calibrations), continuous-output mode
// after reset (RREG needs SDATAC first; WREG is taken in either mode), single-cycle settling:
// every conversion takes one period of the data rate in SYS0, the first after a restart
// (a write to MUX0..SYS0, SYNC, WAKEUP, START rising, reset) kFirstConversionExtra longer.
// Power-up needs 16 ms, a reset 0.6 ms before commands are taken. Reading a result's first byte
// takes DRDY high; an unread result is replaced by the next one. Chip select high resets the
// command decoder. Code = round(V x gain / Vref x 2^23), clamped, then the offset and
// full-scale registers; Vref is the internal 2.048 V reference when MUX1 selects it and it is
// on, else the result rails. GPIO pins configured as outputs drive AIN2/AIN3 (GPIO2/3) to 3.3 V.
//
// Node voltages (AIN6 is the common; "mux" is the ADG1609 channel decoded from GPIO2..0:
// 0x07 -> 0, 0x02 -> 1, 0x01 -> 2, 0x04 -> 3, anything else off):
//   AIN0 = Vtherm                   AIN1 = {Vrse, Vk, Ib, Vrsi}[mux]
//   AIN5 = AIN1 - {Vrse_B, Ik, -, Vrsi_B}[mux]   (so input pair 1/5 reads the second quantity);
//          at mux 2 AIN5 is the substrate voltage Vb itself
//   AIN4 = Vrse (the external reference, unswitched)
//   AIN7 = GPIO3 high ? BiasPos : BiasNeg       AIN2, AIN3 = GPIO level or 0
// Every value above is the voltage the converter sees across its input pair. By default they
// follow the water (BoardConfig::world): temperature, salinity and pH run backwards through the
// thermistor, internal- and external-reference equations with the factory coefficients, plus
// fixed plausible values for the electrode currents, the counter electrode, the substrate and the
// bias batteries (3.62 V cells); a quantity set in world.volts_set reads its own value. The
// board QA's analog simulator (the test board that stands in for the sensor) is the set of
// values analog_simulator_volts() names, each in the middle of its QA window. Each conversion adds
// deterministic Gaussian noise (world.noise_volts rms; the seed follows the boot's clock).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "bus.h"

namespace sim {

enum FrontEndInput : int {
  kFeVtherm = 0,
  kFeIb,
  kFeIk,
  kFeVk,
  kFeVrsiB,
  kFeVrsi,
  kFeVrseB,
  kFeVrse,
  kFeBiasNeg,
  kFeBiasPos,
  kFeVb,
  kFeCount,
};
// Option names: vtherm ib ik vk vrsi_b vrsi vrse_b vrse bias_neg bias_pos vb; -1 when unknown.
int front_end_input(std::string_view name);
const char* front_end_input_name(int input);

// Converter time of one conversion at a SYS0 rate code (0..15), first after a restart or not.
constexpr double kFirstConversionExtra = 64.0 / 4.096e6;
double ads1248_conversion_seconds(int rate_code, bool first);

// The water's voltages with the factory coefficients (no noise, no overrides).
struct WaterVolts {
  double vtherm, vrsi, vrse;
};
WaterVolts water_volts(double temp_c, double salinity, double ph);
// What a front-end quantity reads now (world value or override), without noise.
double front_end_volts(int input);

// The front end's range: the converter reads +-kFrontEndFullScale volts across an input pair at
// the gain of 1 the firmware uses, and a reading past it clips at full scale (the code saturates).
// The thermistor divider crosses full scale in water colder than thermistor_clip_celsius().
constexpr double kFrontEndFullScale = 2.048;
double thermistor_clip_celsius();
// What of `world` the converter cannot read as it is: one line per quantity past full scale
// ("" when everything is in range), for the program to say at start.
std::string front_end_range_notice(const BoardConfig::SensorWorld& world);
// The analog simulator board of the board QA in place of the sensor: every front-end quantity
// but the bias batteries set to its reading on that board.
void connect_analog_simulator(BoardConfig::SensorWorld& world);

// Change the world during a run (tests): water, one quantity (NaN clears the override), noise.
void set_water(double temp_c, double salinity, double ph);
void set_front_end_volts(int input, double volts);
void set_front_end_noise(double rms_volts);
void set_ads1248_present(bool present);

// Inspection of the converter.
struct Ads1248View {
  bool powered = false;
  bool in_reset = false;
  bool start_high = false;
  bool continuous = true;       // RDATAC mode
  bool drdy_low = false;
  int mux = -1;                 // ADG1609 channel, -1 off
  uint8_t gpio_levels = 0;      // GPIO0..3 as driven
  uint8_t regs[15] = {};
  uint64_t conversions = 0;     // results since power-up
  uint64_t restarts = 0;
  double last_input = 0.0;      // differential input of the last result, volts
  int32_t last_code = 0;
  uint64_t last_result_cycles = 0;
};
Ads1248View ads1248_view();

}  // namespace sim

namespace sim {
// Command-line forms (sensorctl-sim). Each returns an error text, empty when accepted.
//   --water T,S,PH            temperature (C, -5..40), practical salinity (0..45), pH (0..14)
//   --frontend LIST|absent    LIST: items separated by commas, each NAME=VOLTS with NAME one of
//                             the front_end_input names (the voltage across the converter's
//                             input pair, -2.5..2.5 V) or noise (rms volts of one conversion,
//                             0..0.01), or the word analog-sim (the QA's analog simulator board
//                             connected; later items change single channels of it);
//                             absent: no converter answers (data ready stays high)
std::string parse_water_option(const char* arg, BoardConfig::SensorWorld& world);
std::string parse_front_end_option(const char* arg, BoardConfig::SensorWorld& world);
inline constexpr char kWaterOptionHelp[] =
    "the water the pH front end sits in: temperature (C, -5..40), salinity (0..45) and pH (0..14), "
    "e.g. 15,35,8 (the default); the thermistor and both reference voltages follow from the "
    "board's temperature and pH equations with the factory coefficients. Below -2.46 C the "
    "thermistor's voltage is past the converter's 2.048 V full scale and reads as -2.46 C (said "
    "at start). An optional fourth value is the water's nitrate (umol/kg, 0..100, default 0) "
    "that the spectrometer sees";
inline constexpr char kFrontEndOptionHelp[] =
    "NAME=VOLTS[,NAME=VOLTS...] sets front-end channels to fixed voltages across the converter's "
    "inputs (-2.5..2.5; past the converter's full scale of +-2.048 V a reading clips, said at "
    "start): vtherm, vrsi, vrse, vrsi_b, vrse_b, vk, ik, ib, vb, bias_neg, bias_pos (half of each "
    "bias battery); noise=VOLTS the rms noise of one conversion (default 0.000002); analog-sim: "
    "the board QA's analog simulator board in place of the sensor (every channel in the middle of "
    "its QA window; items after it change single channels); absent: no "
    "converter answers (its readings are 0; a boot that samples says so once, on the console and "
    "in the error log)";
}  // namespace sim

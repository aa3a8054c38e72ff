// ADS1248 converter and ADG1609 multiplexer of the isolated pH front end (see ads1248_model.h).
#include "ads1248_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_devices.h"
#include "driverlib.h"
#include "model_life.h"

namespace sim {
namespace {


// Factory calibration of the board's settings record (thermistor polynomial, reference
// potentials at 25 C), the divider and the physical constants the firmware's equations use.
constexpr double kC0 = 340.9819863, kC1 = -9.10257e-05, kC2 = -95.08806667, kC3 = 0.965370274;
constexpr double kK0int = -0.4, kK0ext = -1.3;
constexpr double kDividerOhms = 20000.0, kDividerVolts = 3.3;
constexpr double kGas = 8.31451, kFaraday = 96487.0, kLn10 = 2.302585;

// Plausible readings of the quantities the water does not decide.
constexpr double kIbVolts = 2.0e-5;     // substrate current sense (x1000 in the record)
constexpr double kIkVolts = 1.5e-5;     // counter-electrode current sense
constexpr double kVkVolts = -0.85;      // counter electrode
// Added to the water's Vrsi and Vrse to give the readings of their _B channels, unless those are
// overridden.
constexpr double kBiasedOffset = 3.0e-4;
constexpr double kVbVolts = 1.0e-3;     // substrate
constexpr double kBiasNegVolts = -1.81; // half of each bias battery (3.62 V lithium cells)
constexpr double kBiasPosVolts = 1.81;

// The QA's analog simulator board: each channel in the middle of its QA window.
struct AnalogSimVolts {
  int input;
  double volts;
};
// The two bias inputs are not listed, so they keep whatever value they had when this board is
// connected.
constexpr AnalogSimVolts kAnalogSim[] = {
    {kFeVrsi, -0.055},    {kFeVrsiB, 0.676}, {kFeVrse, -0.7935}, {kFeVrseB, -0.06375}, {kFeIk, 0.2965},
    {kFeVk, -0.4995},     {kFeIb, -0.397},   {kFeVb, 0.00105},   {kFeVtherm, 0.996},
};

constexpr double kVref = kFrontEndFullScale;   // the internal reference
constexpr double kAvdd = 3.3;
constexpr double kPowerUpSeconds = 0.016;
constexpr double kResetSeconds = 0.0006;
// Ends of the 24-bit two's complement range, 2^23 - 1 and -2^23.
constexpr int32_t kCodeMax = 8388607, kCodeMin = -8388608;

// The order must follow FrontEndInput, since front_end_input returns the position found here as
// the enum value.
constexpr const char* kInputNames[kFeCount] = {"vtherm", "ib",   "ik",     "vk",       "vrsi_b", "vrsi",
                                               "vrse_b", "vrse", "bias_neg", "bias_pos", "vb"};

// Indexed by register address. Bytes 7 to 9 form 0x400000, least significant first, which
// convert_now treats as a gain of one. MUX1 (0x02) starts at 0, so the internal reference is off
// and nonzero inputs rail until the firmware writes it.
constexpr uint8_t kResetRegs[15] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x40, 0x90, 0xFF, 0x00, 0xFF, 0x00};

// Temperature in C from the thermistor's resistance in ohms, falling as r rises: 10000 ohms has
// log10 of 4 and gives about 21.5 C. water_volts inverts it numerically.
double thermistor_celsius(double r) {
  const double l = std::log10(r);
  return kC0 + kC1 * r + kC2 * l + kC3 * l * l * l;
}

// Deterministic noise: splitmix64 and Box-Muller.
struct Noise {
  uint64_t s = 1;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Takes the top 53 bits and scales by 2^-53. The added half keeps the result above zero, so the
  // logarithm in gauss stays finite.
  double uniform() { return (double(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
  // Each sample uses two draws and keeps one of the pair Box-Muller can give. The separate
  // declarations fix the draw order, which keeps runs repeatable.
  double gauss() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

class ConvTimer : public Timer {
 public:
  void fire() override;
};

class Watcher : public GpioWatcher {
 public:
  void pins_changed(uint32_t port_base, uint8_t changed, uint8_t levels) override;
};

class Converter : public SpiDevice {
 public:
  void select(bool asserted) override;
  uint32_t transfer(uint32_t out, int bits) override;
};

// What the next byte from the master means. Idle expects a command; the other states expect the
// second SYNC byte, a register count, register data, or a byte to discard.
enum class Dec { Idle, SyncSecond, RregCount, WregCount, WregData, Skip };

// All state of the converter and of the world it measures, in one instance, so that
// reset_front_end can start afresh by assigning a new Model.
struct Model {
  BoardConfig::SensorWorld world;
  WaterVolts water{};
  bool present = true;
  bool powered = false, reset_low = true, start_high = false;
  bool sleeping = false;
  uint64_t power_at = 0;
  // Cycle time before which transfer ignores commands and answers 0xFF.
  uint64_t ready_at = 0;
  uint8_t regs[15] = {};
  bool rdatac = true;
  bool converting = false, first = true;
  uint64_t conv_end = 0;
  bool drdy_low = false;
  int32_t result = 0;
  // Next byte of the result to send in continuous-output mode, 0 being the most significant; 3
  // means none is left.
  int out_idx = 3;
  bool selected = false;
  Dec dec = Dec::Idle;
  uint8_t reg = 0;
  int remaining = 0;
  // Set when a WREG touches registers 0x00 to 0x03; the restart waits for the end of the write or
  // for chip select to rise.
  bool restart_after_write = false;
  // Reply to RREG or RDATA. One RREG can ask for at most 16 registers, which is the size of the
  // array.
  uint8_t outq[16] = {};
  int outq_n = 0, outq_i = 0;
  uint64_t conversions = 0, restarts = 0;
  double last_input = 0.0;
  uint64_t last_result_cycles = 0;
  Noise noise;
};

Model g_m;
ConvTimer g_timer;
Watcher g_watch;
Converter g_dev;

bool alive() { return g_m.present && g_m.powered && !g_m.reset_low; }
bool ready() { return alive() && now_cycles() >= g_m.ready_at; }

// Keeps the flag and the PE1 level in step; the pin is active low, hence the inversion.
void set_drdy(bool low) {
  g_m.drdy_low = low;
  set_gpio_input(GPIO_PORTE_BASE, GPIO_PIN_1, !low);
}

// Pins driven high: the data bit is set, the pin is configured as GPIO (0x0C) and its direction
// bit (0x0D) is 0 for output. After reset 0x0C is 0, so nothing is driven and the multiplexer is
// off.
uint8_t gpio_outputs() {
  const uint8_t cfg = g_m.regs[0x0C], dir = g_m.regs[0x0D];
  return uint8_t(g_m.regs[0x0E] & cfg & uint8_t(~dir));
}

int mux_channel() {
  switch (gpio_outputs() & 0x07) {
    case 0x07: return 0;
    case 0x02: return 1;
    case 0x01: return 2;
    case 0x04: return 3;
    default: return -1;
  }
}

// An override wins over the water's value and the fixed ones. The range test comes first because
// it guards both the shift and the array index.
double quantity(int q) {
  if (q >= 0 && q < 16 && (g_m.world.volts_set >> q) & 1u) return g_m.world.volts[q];
  switch (q) {
    case kFeVtherm: return g_m.water.vtherm;
    case kFeIb: return kIbVolts;
    case kFeIk: return kIkVolts;
    case kFeVk: return kVkVolts;
    case kFeVrsiB: return g_m.water.vrsi + kBiasedOffset;
    case kFeVrsi: return g_m.water.vrsi;
    case kFeVrseB: return g_m.water.vrse + kBiasedOffset;
    case kFeVrse: return g_m.water.vrse;
    case kFeBiasNeg: return kBiasNegVolts;
    case kFeBiasPos: return kBiasPosVolts;
    case kFeVb: return kVbVolts;
    default: return 0.0;
  }
}

// Voltage of one converter pin against the common. On channel 1, Vk = -0.85 V and Ik = 0.000015 V
// put AIN1 at -0.85 and AIN5 at -0.850015, so the pair AIN1 minus AIN5 reads Ik.
double node(int ain) {
  const int mux = mux_channel();
  static constexpr int kMuxA[4] = {kFeVrse, kFeVk, kFeIb, kFeVrsi};
  static constexpr int kMuxB[4] = {kFeVrseB, kFeIk, -1, kFeVrsiB};
  const uint8_t gpio = gpio_outputs();
  switch (ain) {
    case 0: return quantity(kFeVtherm);
    case 1: return mux < 0 ? 0.0 : quantity(kMuxA[mux]);
    case 2: return (gpio & 0x04) ? kAvdd : 0.0;
    case 3: return (gpio & 0x08) ? kAvdd : 0.0;
    case 4: return quantity(kFeVrse);
    case 5:
      if (mux < 0) return 0.0;
      if (kMuxB[mux] < 0) return quantity(kFeVb);   // mux 2: the substrate line
      return quantity(kMuxA[mux]) - quantity(kMuxB[mux]);
    case 7: return quantity((gpio & 0x08) ? kFeBiasPos : kFeBiasNeg);
    default: return 0.0;   // AIN6, the common
  }
}

// Builds one output code from the registers as they stand when the conversion ends. With the
// internal reference at gain 1, 1.024 V gives 1.024 / 2.048 x 8388608 = 4194304, which the default
// offset and full-scale registers leave unchanged.
int32_t convert_now() {
  const uint8_t mux0 = g_m.regs[0x00], mux1 = g_m.regs[0x02], sys0 = g_m.regs[0x03];
  // SYS0 bits 6 to 4 hold the gain as a power of two, 1 to 128.
  const int pga = 1 << ((sys0 >> 4) & 7);
  double vin;
  switch (mux1 & 7) {
    case 0: vin = node((mux0 >> 3) & 7) - node(mux0 & 7); break;
    case 1: vin = 0.0; break;                       // inputs shorted (offset)
    case 2: vin = kVref / pga; break;               // gain calibration: full scale
    case 3: vin = 0.118; break;                     // temperature diode
    case 4: case 5: vin = 0.0; break;               // external references: none fitted
    default: vin = kAvdd / 4.0; break;              // supply monitors
  }
  // Noise is added to the sensor inputs and the shorted input, not to the gain, temperature and
  // supply readings.
  if ((mux1 & 7) <= 1) vin += g_m.world.noise_volts * g_m.noise.gauss();
  g_m.last_input = vin;
  // The reference must be both selected (bits 4 and 3 at least 2) and switched on (bits 6 and 5
  // not zero).
  const bool internal = ((mux1 >> 3) & 3) >= 2 && ((mux1 >> 5) & 3) != 0;
  int64_t code;
  if (!internal) {
    code = vin > 0 ? kCodeMax : vin < 0 ? kCodeMin : 0;
  } else {
    const double c = std::nearbyint(vin * pga / kVref * 8388608.0);
    // This limit is far wider than 24 bits; it keeps the conversion to integer defined and the
    // product with the full-scale register within 64 bits. The final clamp cuts the code to range.
    code = int64_t(std::clamp(c, -1e9, 1e9));
  }
  int32_t ofc = int32_t(uint32_t(g_m.regs[4]) | uint32_t(g_m.regs[5]) << 8 | uint32_t(g_m.regs[6]) << 16);
  // Extends the sign of the 24-bit offset: 0xFFFFFF becomes -1, and subtracting it raises the code
  // by one.
  if (ofc & 0x800000) ofc -= 0x1000000;
  const int64_t fsc = int64_t(g_m.regs[7]) | int64_t(g_m.regs[8]) << 8 | int64_t(g_m.regs[9]) << 16;
  // The full-scale register is a fixed-point gain in which 0x400000 is 1.0, so 0x200000 would
  // halve the code.
  code = (code - ofc) * fsc / 0x400000;
  return int32_t(std::clamp<int64_t>(code, kCodeMin, kCodeMax));
}

void stop_converting() {
  g_m.converting = false;
  cancel(&g_timer);
}

// A restart: the filter starts over, the result waiting is dropped.
void restart_at(uint64_t at) {
  g_m.first = true;
  // Counts every request, including those the test below turns into a stop.
  ++g_m.restarts;
  if (g_m.drdy_low) set_drdy(false);
  if (!alive() || !g_m.start_high || g_m.sleeping) {
    stop_converting();
    return;
  }
  g_m.converting = true;
  // The time counts from `at`, which may lie ahead while a reset settles. At rate code 0 the first
  // result comes 0.2 s + 15.625 us later.
  g_m.conv_end = at + cycles_at(ads1248_conversion_seconds(g_m.regs[3] & 0x0F, true));
  schedule(&g_timer, g_m.conv_end);
}

// A restart asked for during settling is moved to the moment the converter is ready.
void restart() { restart_at(std::max(now_cycles(), g_m.ready_at)); }

// Register and interface state as after a reset. It leaves ready_at, the pin levels and the timer
// alone, so callers follow it with restart_at.
void load_defaults() {
  std::memcpy(g_m.regs, kResetRegs, sizeof g_m.regs);
  g_m.rdatac = true;
  g_m.sleeping = false;
  g_m.dec = Dec::Idle;
  g_m.outq_n = g_m.outq_i = 0;
  g_m.out_idx = 3;
  g_m.result = 0;
}

void come_alive(double settle_seconds) {
  load_defaults();
  // Both waits must be over. Supply on at 0 ms and RESET released at 5 ms gives 16 ms, not 5.6;
  // released at 20 ms it gives 20.6 ms.
  g_m.ready_at = std::max(g_m.power_at + cycles_at(kPowerUpSeconds),
                          now_cycles() + cycles_at(settle_seconds));
  // Runs after load_defaults, because restart_at reads the data rate from SYS0 and the sleeping
  // flag.
  restart_at(g_m.ready_at);
}

// The registers keep their contents here; come_alive reloads the defaults when the part returns.
void go_dead() {
  stop_converting();
  set_drdy(false);
  g_m.dec = Dec::Idle;
  g_m.outq_n = g_m.outq_i = 0;
}

// Takes the whole level of port E and compares it with the stored lines, so the old values must be
// read before they are overwritten.
void lines_changed(uint8_t levels) {
  const bool was_alive = alive();
  const bool powered = (levels & GPIO_PIN_0) != 0;
  const bool start = (levels & GPIO_PIN_2) != 0;
  const bool reset_low = (levels & GPIO_PIN_3) == 0;
  // Stamped only on the rising supply, because the 16 ms power-up time runs from here even if
  // RESET is released later.
  if (powered && !g_m.powered) g_m.power_at = now_cycles();
  g_m.powered = powered;
  g_m.reset_low = reset_low;
  const bool start_rise = start && !g_m.start_high;
  g_m.start_high = start;
  if (!alive()) {
    if (was_alive || g_m.converting) go_dead();
    if (!g_m.powered) g_m.conversions = 0;
    return;
  }
  // come_alive already starts a conversion if START is high, so the rising-edge test below is
  // skipped.
  if (!was_alive) {
    come_alive(kResetSeconds);
    return;
  }
  // START low lets the conversion under way finish (the timer checks it); rising restarts.
  if (start_rise) restart();
}

void write_reg(uint8_t r, uint8_t v) {
  // A burst that runs past the last register is still consumed byte by byte, but the excess is
  // dropped.
  if (r > 0x0E) return;
  if (r == 0x0A) v = uint8_t((g_m.regs[r] & 0xF0) | (v & 0x0F));   // IDAC0: the ID bits stay
  g_m.regs[r] = v;
  if (r <= 0x03) g_m.restart_after_write = true;
}

uint8_t read_reg(uint8_t r) {
  if (r > 0x0E) return 0x00;
  if (r == 0x0E) {
    const uint8_t cfg = g_m.regs[0x0C], dir = g_m.regs[0x0D];
    return uint8_t(g_m.regs[0x0E] & cfg & uint8_t(~dir));   // inputs read low
  }
  return g_m.regs[r];
}

// Loads the reply to RDATA, top byte first, for the next three transfers. The queue copies the
// code, so a conversion ending in the middle of the read cannot mix two results.
void queue_result() {
  const uint32_t u = uint32_t(g_m.result) & 0xFFFFFF;
  g_m.outq[0] = uint8_t(u >> 16);
  g_m.outq[1] = uint8_t(u >> 8);
  g_m.outq[2] = uint8_t(u);
  g_m.outq_n = 3;
  g_m.outq_i = 0;
  if (g_m.drdy_low) set_drdy(false);
}

// Consumes one received byte. For example 0x43, 0x01, a, b is a WREG starting at register 3 with a
// count of 1 + 1: a goes to 0x03, b to 0x04, and the write to SYS0 then causes one restart.
void decode(uint8_t b) {
  switch (g_m.dec) {
    case Dec::Skip:   // the count byte of an RREG refused in continuous-output mode
      g_m.dec = Dec::Idle;
      return;
    case Dec::SyncSecond:
      g_m.dec = Dec::Idle;
      // The low bit of these commands is ignored, so 0x04 and 0x05 both complete SYNC; any other
      // second byte is swallowed without effect.
      if ((b & 0xFE) == 0x04) restart();
      return;
    case Dec::RregCount: {
      const int n = (b & 0x0F) + 1;
      g_m.outq_n = 0;
      g_m.outq_i = 0;
      // The registers are copied now and leave on the following transfers, during which the master
      // normally sends NOP (0xFF).
      for (int i = 0; i < n && g_m.outq_n < 16; ++i) g_m.outq[g_m.outq_n++] = read_reg(uint8_t(g_m.reg + i));
      g_m.dec = Dec::Idle;
      return;
    }
    case Dec::WregCount:
      g_m.remaining = (b & 0x0F) + 1;
      g_m.restart_after_write = false;
      g_m.dec = Dec::WregData;
      return;
    case Dec::WregData:
      write_reg(g_m.reg++, b);
      if (--g_m.remaining == 0) {
        g_m.dec = Dec::Idle;
        // One restart for the whole burst, after its last byte, so the new conversion sees all the
        // new settings.
        if (g_m.restart_after_write) restart();
        g_m.restart_after_write = false;
      }
      return;
    case Dec::Idle:
      break;
  }
  if (b == 0xFF) return;                           // NOP
  switch (b & 0xF0) {
    // In continuous mode the count byte must still be swallowed: taken as a command, a count of
    // 0x02 would put the converter to sleep.
    case 0x20: g_m.reg = b & 0x0F; g_m.dec = g_m.rdatac ? Dec::Skip : Dec::RregCount; return;
    case 0x40: g_m.reg = b & 0x0F; g_m.dec = Dec::WregCount; return;
    default: break;
  }
  switch (b & 0xFE) {
    case 0x00:   // WAKEUP
      // Acts only when asleep, so zero bytes clocked out by the master do not restart conversions.
      if (g_m.sleeping) {
        g_m.sleeping = false;
        restart();
      }
      return;
    // Only the flag changes; ConvTimer::fire finishes the running conversion and then does not
    // schedule another.
    case 0x02: g_m.sleeping = true; return;        // SLEEP: after the conversion under way
    case 0x04: g_m.dec = Dec::SyncSecond; return;  // SYNC is sent twice
    case 0x06:                                     // RESET
      load_defaults();
      g_m.ready_at = now_cycles() + cycles_at(kResetSeconds);
      restart_at(g_m.ready_at);
      return;
    case 0x12: queue_result(); return;             // RDATA
    case 0x14: g_m.rdatac = true; return;          // RDATAC
    case 0x16: g_m.rdatac = false; return;         // SDATAC
    case 0x60: case 0x62:                          // SYSOCAL, SYSGCAL, SELFOCAL
      // Self offset calibration clears the offset because convert_now gives a shorted input no
      // offset of its own, only noise.
      if (b == 0x62) { g_m.regs[4] = g_m.regs[5] = g_m.regs[6] = 0; }
      restart();
      return;
    default: return;
  }
}

// Ends a conversion: stores the code, pulls DRDY low and, while START is high and the converter is
// awake, schedules the next one.
void ConvTimer::fire() {
  if (!g_m.converting || !alive()) return;
  g_m.result = convert_now();
  // A result not yet read, or read in part, is replaced, and output starts again at the top byte.
  g_m.out_idx = 0;
  ++g_m.conversions;
  g_m.last_result_cycles = now_cycles();
  // Done after the result is stored, so that a reader reacting to the pin finds the new code.
  set_drdy(true);
  g_m.first = false;
  if (g_m.start_high && !g_m.sleeping) {
    // Adds to the previous end time rather than to the current time, so the period does not drift.
    g_m.conv_end += cycles_at(ads1248_conversion_seconds(g_m.regs[3] & 0x0F, false));
    schedule(&g_timer, g_m.conv_end);
  } else {
    g_m.converting = false;
  }
}

void Watcher::pins_changed(uint32_t, uint8_t, uint8_t levels) { lines_changed(levels); }

void Converter::select(bool asserted) {
  g_m.selected = asserted;
  // Chip select high resets the serial interface.
  if (!asserted && g_m.dec == Dec::WregData && g_m.restart_after_write) restart();
  // Both edges of chip select clear the decoder and drop any reply not yet read.
  g_m.dec = Dec::Idle;
  g_m.restart_after_write = false;
  g_m.outq_n = g_m.outq_i = 0;
  // A new selection sends the current result from its top byte, so a read cut short is not
  // continued in the middle.
  if (asserted && g_m.out_idx > 0) g_m.out_idx = 0;
}

// One full-duplex byte. The answer is picked before the incoming byte is decoded, so a command's
// reply starts with the next transfer; a queued reply goes ahead of the continuous result.
uint32_t Converter::transfer(uint32_t out, int bits) {
  if (!ready()) return 0xFF;
  uint8_t in = 0xFF;
  if (g_m.outq_i < g_m.outq_n) {
    in = g_m.outq[g_m.outq_i++];
  } else if (g_m.rdatac && g_m.out_idx < 3) {
    // Sent most significant byte first: a code of -2 is 0xFFFFFE and leaves as 0xFF, 0xFF, 0xFE.
    const uint32_t u = uint32_t(g_m.result) & 0xFFFFFF;
    in = uint8_t(u >> (16 - 8 * g_m.out_idx));
    ++g_m.out_idx;
    if (g_m.drdy_low) set_drdy(false);   // the first clock of a read takes DRDY high
  }
  decode(uint8_t(out));
  return in;
}

// The result is cached because the thermistor search is too long to repeat for each reading; call
// this after any change to the water fields.
void recompute_water() { g_m.water = water_volts(g_m.world.water_temp_c, g_m.world.water_salinity, g_m.world.water_ph); }

}  // namespace

int front_end_input(std::string_view name) {
  for (int i = 0; i < kFeCount; ++i)
    if (name == kInputNames[i]) return i;
  return -1;
}

const char* front_end_input_name(int input) {
  return input >= 0 && input < kFeCount ? kInputNames[input] : "?";
}

double ads1248_conversion_seconds(int rate_code, bool first) {
  static constexpr double kRates[10] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 2000};
  // Codes above 9 run at the top rate of 2000 per second; code 2 is 20 per second, or 50 ms.
  const double sps = kRates[std::clamp(rate_code, 0, 9)];
  return 1.0 / sps + (first ? kFirstConversionExtra : 0.0);
}

WaterVolts water_volts(double t, double s, double ph) {
  WaterVolts w{};
  // Thermistor: the resistance whose polynomial temperature is t (decreasing in R), by bisection.
  double lo = 1000.0, hi = 300000.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    // A temperature above t means the resistance is too low, so the lower bound moves up.
    if (thermistor_celsius(mid) > t) lo = mid;
    else hi = mid;
  }
  const double r = 0.5 * (lo + hi);
  // The output is taken across the thermistor, so it falls as the water warms; at 20000 ohms it is
  // half the supply, 1.65 V.
  w.vtherm = kDividerVolts * r / (r + kDividerOhms);

  const double tk = t + 273.15;
  // Nernst slope in volts per pH unit, about 0.05916 V at 25 C.
  const double st = tk * kGas / kFaraday * kLn10;
  // At 25 C and pH 8 this is -0.4 + 8 x 0.05916, about 0.073 V.
  w.vrsi = kK0int + (t - 25.0) * -0.0011012 + ph * st;

  const double eoext = kK0ext + (t - 25.0) * -0.0010482;
  // Ionic strength from salinity, about 0.723 at 35. The next two values are total sulphate and
  // chloride, both proportional to salinity.
  const double z = 19.924 * s / (1000.0 - 1.005 * s);
  const double so4 = (s / 1.80655) * 0.001457392100934813;
  const double mcl = s * 0.028175048655967053 / 1.80655;
  const double sz = std::sqrt(z);
  const double lnt = std::log(tk);
  // Dissociation constant of bisulphate at this temperature and ionic strength; the last term
  // converts it from per kilogram of water to per kilogram of solution.
  const double khso4 = std::exp(-4276.1 / tk + 141.328 - 23.093 * lnt + (-13856.0 / tk + 324.57 - 47.986 * lnt) * sz +
                                (35474.0 / tk - 771.54 + 114.723 * lnt) * z - (2698.0 / tk) * sz * sz * sz +
                                (1776.0 / tk) * z * z + std::log(1.0 - 0.001005 * s));
  const double dh = 3.43e-06 * t * t + 0.00067524 * t + 0.49172143;
  // Twice the logarithm of the mean activity coefficient of HCl, because the external reference
  // responds to both hydrogen and chloride ions.
  const double lg = 2.0 * (-dh * sz / (1.0 + 1.394 * sz) + (0.08885 - 0.000111 * t) * z);
  // Moves pH from the total to the free hydrogen ion scale; part of the acid is bound to sulphate,
  // so the free value is the higher one.
  const double free_ph = ph + std::log10(1.0 + so4 / khso4);
  w.vrse = eoext + st * (free_ph - std::log10(mcl) - lg);
  return w;
}

double front_end_volts(int input) { return quantity(input); }

double thermistor_clip_celsius() {
  // The divider's voltage falls as the water warms: the warmest temperature still past full scale.
  double lo = -40.0, hi = 40.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    // Salinity and pH do not affect vtherm, so their values here are arbitrary. The crossing is
    // where r = 20000 x 2.048 / (3.3 - 2.048), about 32716 ohms or -2.46 C.
    if (water_volts(mid, 35.0, 8.0).vtherm > kFrontEndFullScale) lo = mid;
    else hi = mid;
  }
  return hi;
}

// Works from the configuration passed in, not from the running model, so it does not need
// reset_front_end first.
std::string front_end_range_notice(const BoardConfig::SensorWorld& world) {
  if (!world.ads1248_present) return {};
  const WaterVolts w = water_volts(world.water_temp_c, world.water_salinity, world.water_ph);
  std::string notice;
  char line[200];
  for (int i = 0; i < kFeCount; ++i) {
    const bool set = (world.volts_set >> i) & 1;
    double v = set ? world.volts[i] : 0.0;
    if (!set && i == kFeVtherm) v = w.vtherm;
    else if (!set && (i == kFeVrsi || i == kFeVrsiB)) v = w.vrsi + (i == kFeVrsiB ? kBiasedOffset : 0.0);
    else if (!set && (i == kFeVrse || i == kFeVrseB)) v = w.vrse + (i == kFeVrseB ? kBiasedOffset : 0.0);
    else if (!set) continue;   // the fixed readings are all in range
    if (std::fabs(v) <= kFrontEndFullScale) continue;
    // An overridden thermistor gets the general message instead, since its voltage no longer
    // follows from the water temperature.
    if (!set && i == kFeVtherm) {
      std::snprintf(line, sizeof line,
                    "water at %.2f C: the thermistor gives %.3f V, past the converter's %.3f V full "
                    "scale (below %.2f C); the board reads %.2f C\n",
                    world.water_temp_c, v, kFrontEndFullScale, thermistor_clip_celsius(),
                    thermistor_clip_celsius());
    } else {
      std::snprintf(line, sizeof line,
                    "%s at %.3f V is past the converter's full scale of +-%.3f V; it reads as %.3f V\n",
                    kInputNames[i], v, kFrontEndFullScale, v > 0 ? kFrontEndFullScale : -kFrontEndFullScale);
    }
    notice += line;
  }
  return notice;
}

// Takes effect when the conversion under way ends, since convert_now reads the voltages at that
// moment.
void set_water(double temp_c, double salinity, double ph) {
  g_m.world.water_temp_c = temp_c;
  g_m.world.water_salinity = salinity;
  g_m.world.water_ph = ph;
  recompute_water();
}

void set_front_end_volts(int input, double volts) {
  // The bound of 16 matches the one in quantity and keeps the shift and the index in range.
  if (input < 0 || input >= 16) return;
  if (std::isnan(volts)) {
    g_m.world.volts_set &= ~(1u << input);
  } else {
    g_m.world.volts_set |= 1u << input;
    g_m.world.volts[input] = volts;
  }
}

void set_front_end_noise(double rms_volts) { g_m.world.noise_volts = std::max(0.0, rms_volts); }

// Comparing alive before and after makes removal act like a loss of supply, and fitting the part
// like a reset with its settling time.
void set_ads1248_present(bool present) {
  const bool was = alive();
  g_m.present = present;
  if (was && !alive()) go_dead();
  else if (!was && alive()) come_alive(kResetSeconds);
}

Ads1248View ads1248_view() {
  Ads1248View v;
  v.powered = g_m.present && g_m.powered;
  v.in_reset = g_m.reset_low;
  v.start_high = g_m.start_high;
  v.continuous = g_m.rdatac;
  v.drdy_low = g_m.drdy_low;
  v.mux = mux_channel();
  v.gpio_levels = uint8_t(gpio_outputs() & 0x0F);
  std::memcpy(v.regs, g_m.regs, sizeof v.regs);
  v.conversions = g_m.conversions;
  v.restarts = g_m.restarts;
  v.last_input = g_m.last_input;
  v.last_code = g_m.result;
  v.last_result_cycles = g_m.last_result_cycles;
  return v;
}


void reset_front_end(const BoardConfig& cfg) {
  // Clears counters, pin states and overrides from the previous run. The world must be copied in
  // before recompute_water uses it.
  g_m = Model{};
  g_m.world = cfg.world;
  g_m.present = cfg.world.ads1248_present;
  recompute_water();
  load_defaults();
  // The seed depends only on the clock, so two boots at the same clock see the same noise.
  g_m.noise.s = 0x5EEDF00Dull ^ (uint64_t(board_clock()) << 20);
  attach_spi_device(3, &g_dev, GPIO_PORTD_BASE, GPIO_PIN_1);
  watch_gpio(GPIO_PORTE_BASE, GPIO_PIN_0 | GPIO_PIN_2 | GPIO_PIN_3, &g_watch);
  set_drdy(false);
  // Pins may already be driven when the watcher is attached, so their present levels are fed in
  // once by hand.
  lines_changed(gpio_level(GPIO_PORTE_BASE, 0xFF));
}

const ModelLife kFrontEndLife{"front end", ModelStage::kDevices,
                              [](const BoardConfig& cfg, ConsoleLine*) { reset_front_end(cfg); }, nullptr};

}  // namespace sim

namespace sim {
namespace {

// Accepts only a finite number that fills the whole text: "15x", an empty string, "nan" and values
// out of range for double are refused. errno is cleared first because strtod sets it only on
// error.
bool parse_number(std::string_view text, double& out) {
  const std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

}  // namespace


std::string parse_water_option(const char* arg, BoardConfig::SensorWorld& world) {
  std::string_view v(arg);
  // The nitrate starts from the present setting, so the three-value form leaves it unchanged.
  double x[4] = {0, 0, 0, world.water_nitrate};
  // T,S,PH and an optional nitrate.
  const int n = std::count(v.begin(), v.end(), ',') == 3 ? 4 : 3;
  for (int i = 0; i < n; ++i) {
    const size_t comma = v.find(',');
    // Every value but the last must be followed by a comma: "15,35" fails at its second value.
    if ((i < n - 1) != (comma != std::string_view::npos) ||
        !parse_number(v.substr(0, comma), x[i]))
      return "expects T,S,PH or T,S,PH,NO3 (e.g. 15,35,8 or 15,35,8,25)";
    if (comma != std::string_view::npos) v.remove_prefix(comma + 1);
  }
  if (x[3] < 0 || x[3] > 100) return "nitrate must be 0..100 umol/kg";
  if (x[0] < -5 || x[0] > 40) return "temperature must be -5..40 C";
  if (x[1] < 0 || x[1] > 45) return "salinity must be 0..45";
  if (x[2] < 0 || x[2] > 14) return "pH must be 0..14";
  // Written only after every check has passed, so a refused option leaves the world as it was.
  world.water_temp_c = x[0];
  world.water_salinity = x[1];
  world.water_ph = x[2];
  world.water_nitrate = x[3];
  return {};
}

void connect_analog_simulator(BoardConfig::SensorWorld& world) {
  for (const AnalogSimVolts& a : kAnalogSim) {
    world.volts_set |= 1u << a.input;
    world.volts[a.input] = a.volts;
  }
}

std::string parse_front_end_option(const char* arg, BoardConfig::SensorWorld& world) {
  std::string_view v(arg);
  if (v == "absent") {
    world.ads1248_present = false;
    return {};
  }
  if (v.empty()) return "expects NAME=VOLTS[,NAME=VOLTS...], analog-sim or absent";
  // Items apply from left to right, so a later one overrides an earlier: "analog-sim,vk=-0.6"
  // keeps the simulator board's values except for vk.
  while (!v.empty()) {
    const size_t comma = v.find(',');
    const std::string_view item = v.substr(0, comma);
    if (item == "analog-sim") {
      connect_analog_simulator(world);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
      continue;
    }
    const size_t eq = item.find('=');
    double volts = 0;
    if (eq == std::string_view::npos || !parse_number(item.substr(eq + 1), volts))
      return "expects NAME=VOLTS[,NAME=VOLTS...], analog-sim or absent";
    const std::string_view name = item.substr(0, eq);
    if (name == "noise") {
      if (volts < 0 || volts > 0.01) return "noise must be 0..0.01 V";
      world.noise_volts = volts;
    } else {
      const int q = front_end_input(name);
      if (q < 0) return "unknown channel " + std::string(name) + " (see --help)";
      // Wider than the converter's range: 2.3 V is accepted here and then reads as full scale.
      if (volts < -2.5 || volts > 2.5) return "volts must be -2.5..2.5";
      world.volts_set |= 1u << q;
      world.volts[q] = volts;
    }
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return {};
}

}  // namespace sim

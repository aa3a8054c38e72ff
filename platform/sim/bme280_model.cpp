// BME280 / BMP280 environment sensor on I2C0 (see bme280_model.h).
#include "bme280_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "board_devices.h"
#include "model_life.h"

namespace sim {
namespace {


constexpr uint8_t kAddr = 0x77;
constexpr double kNvmSeconds = 0.002;

// Calibration words of a typical part (the temperature and pressure set is the datasheet's
// worked example).
constexpr Bme280Calibration kCal = {27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000,
                                    75,    362,   0,     313,   50,     30};

bool is_bme(uint8_t id) { return id == 0x60; }

// Masks to three bits, so callers can shift ctrl_meas without clearing the higher bits: 0x25 >> 2
// is 9, which reads as code 1. A count of 0 means the quantity is skipped.
int osrs_count(uint8_t code) {
  static constexpr int kCount[8] = {0, 1, 2, 4, 8, 16, 16, 16};
  return kCount[code & 7];
}

class Device : public I2cDevice {
 public:
  bool start(bool read) override;
  bool write(uint8_t b) override;
  uint8_t read(bool ack) override;
};

struct Model {
  uint8_t chip_id = 0x60;
  double temp_c = 16.0, humidity = 35.0, pressure_hpa = 1008.0;
  bool raw_forced = false;
  Bme280Raw raw{};
  bool stuck = false;
  uint8_t ptr = 0;
  // True when the next written byte is a register address, false when it is the value for ptr.
  bool expect_reg = true;
  uint8_t ctrl_hum = 0, ctrl_hum_latched = 0, ctrl_meas = 0, config = 0;
  uint64_t nvm_end = 0;
  bool pending = false;
  uint64_t meas_end = 0;
  uint32_t adc_p = 0x80000, adc_t = 0x80000, adc_h = 0x8000;
  uint64_t measurements = 0;
};

Model g_m;
Device g_dev;

Bme280Raw target_raw() {
  if (g_m.raw_forced) return g_m.raw;
  return bme280_raw_for(g_m.temp_c, g_m.humidity, g_m.pressure_hpa);
}

// Samples the conditions at the moment of the call, not at the start of the measurement, so a
// change made while one is pending still shows in its result. Skipped quantities go back to their
// reset values, even with forced raw values.
void latch_result() {
  const Bme280Raw r = target_raw();
  const uint8_t meas = g_m.ctrl_meas;
  g_m.adc_t = osrs_count(uint8_t(meas >> 5)) ? uint32_t(r.adc_t) : 0x80000;
  g_m.adc_p = osrs_count(uint8_t(meas >> 2)) ? uint32_t(r.adc_p) : 0x80000;
  if (is_bme(g_m.chip_id)) g_m.adc_h = osrs_count(g_m.ctrl_hum_latched) ? uint32_t(r.adc_h) : 0x8000;
  ++g_m.measurements;
}

// A forced measurement whose time is up delivers its result and the sensor goes to sleep.
void settle() {
  // No timer runs: completion is noticed at the next register access or bme280_view call. While
  // stuck, the measurement stays pending; once released, it completes on the next such call if its
  // time has passed.
  if (g_m.pending && !g_m.stuck && now_cycles() >= g_m.meas_end) {
    g_m.pending = false;
    latch_result();
    // Clears the mode bits but keeps the oversampling settings: 0x25 reads back as 0x24.
    g_m.ctrl_meas &= 0xFC;
  }
}

// With ctrl_meas 0x25 and latched humidity code 1 this gives 1 + 2 + 2.5 + 2.5 = 8 ms. The 1 ms
// base remains even when all three are skipped.
double measure_seconds() {
  const int t = osrs_count(uint8_t(g_m.ctrl_meas >> 5));
  const int p = osrs_count(uint8_t(g_m.ctrl_meas >> 2));
  const int h = is_bme(g_m.chip_id) ? osrs_count(g_m.ctrl_hum_latched) : 0;
  double ms = 1.0 + 2.0 * t;
  if (p) ms += 2.0 * p + 0.5;
  if (h) ms += 2.0 * h + 0.5;
  return ms / 1000.0;
}

// Drops a pending measurement without a result. The simulated air, the stuck flag and the
// measurement count survive, unlike in reset_env_sensor.
void soft_reset() {
  g_m.ctrl_hum = g_m.ctrl_hum_latched = g_m.ctrl_meas = g_m.config = 0;
  g_m.pending = false;
  g_m.adc_p = g_m.adc_t = 0x80000;
  g_m.adc_h = 0x8000;
  g_m.nvm_end = now_cycles() + cycles_at(kNvmSeconds);
}

uint8_t cal_byte(uint8_t reg) {
  const uint16_t words[12] = {kCal.t1,          uint16_t(kCal.t2), uint16_t(kCal.t3), kCal.p1,
                              uint16_t(kCal.p2), uint16_t(kCal.p3), uint16_t(kCal.p4), uint16_t(kCal.p5),
                              uint16_t(kCal.p6), uint16_t(kCal.p7), uint16_t(kCal.p8), uint16_t(kCal.p9)};
  if (reg >= 0x88 && reg <= 0x9F) {
    const int i = reg - 0x88;
    // Words go out low byte first: t1 = 27504 = 0x6B70 gives 0x70 at 0x88 and 0x6B at 0x89.
    return uint8_t(words[i / 2] >> (8 * (i % 2)));
  }
  if (!is_bme(g_m.chip_id)) return 0x00;
  switch (reg) {
    case 0xA1: return kCal.h1;
    case 0xE1: return uint8_t(kCal.h2);
    case 0xE2: return uint8_t(uint16_t(kCal.h2) >> 8);
    case 0xE3: return kCal.h3;
    case 0xE4: return uint8_t((kCal.h4 >> 4) & 0xFF);
    // 0xE5 is shared by two 12-bit words, each giving its low nibble. With h4 = 0x139 and h5 =
    // 0x032, registers 0xE4..0xE6 read 0x13, 0x29, 0x03.
    case 0xE5: return uint8_t((kCal.h4 & 0x0F) | ((kCal.h5 & 0x0F) << 4));
    case 0xE6: return uint8_t((kCal.h5 >> 4) & 0xFF);
    case 0xE7: return uint8_t(kCal.h6);
    default: return 0x00;
  }
}

uint8_t read_reg(uint8_t reg) {
  settle();
  if (g_m.ctrl_meas & 0x03) {
    // Each register read in this mode, whichever the register, takes a new result and adds one to
    // measurements.
    if ((g_m.ctrl_meas & 0x03) == 0x03) latch_result();   // normal mode: always current
  }
  switch (reg) {
    case 0xD0: return g_m.chip_id;
    case 0xF2: return is_bme(g_m.chip_id) ? g_m.ctrl_hum : 0x00;
    case 0xF3: {
      uint8_t s = 0;
      if (g_m.stuck || (g_m.pending && now_cycles() < g_m.meas_end)) s |= 0x08;
      if (now_cycles() < g_m.nvm_end) s |= 0x01;
      return s;
    }
    case 0xF4: return g_m.ctrl_meas;
    case 0xF5: return g_m.config;
    // The 20-bit value is left-aligned over three bytes: 0x7EED5 reads as 0x7E, 0xED, 0x50.
    case 0xF7: return uint8_t(g_m.adc_p >> 12);
    case 0xF8: return uint8_t(g_m.adc_p >> 4);
    case 0xF9: return uint8_t((g_m.adc_p & 0x0F) << 4);
    case 0xFA: return uint8_t(g_m.adc_t >> 12);
    case 0xFB: return uint8_t(g_m.adc_t >> 4);
    case 0xFC: return uint8_t((g_m.adc_t & 0x0F) << 4);
    case 0xFD: return is_bme(g_m.chip_id) ? uint8_t(g_m.adc_h >> 8) : 0x00;
    case 0xFE: return is_bme(g_m.chip_id) ? uint8_t(g_m.adc_h) : 0x00;
    default: return cal_byte(reg);
  }
}

void write_reg(uint8_t reg, uint8_t v) {
  // A measurement whose time is up must deliver under the old settings before this write can
  // replace them.
  settle();
  switch (reg) {
    case 0xE0:
      if (v == 0xB6) soft_reset();
      break;
    case 0xF2:
      if (is_bme(g_m.chip_id)) g_m.ctrl_hum = v & 0x07;
      break;
    case 0xF4:
      g_m.ctrl_meas = v;
      // Must come before measure_seconds, which counts the latched humidity setting.
      g_m.ctrl_hum_latched = g_m.ctrl_hum;
      // Modes 01 and 10 both start a forced measurement, and a new one replaces any still pending.
      // Modes 00 and 11 cancel it.
      if ((v & 0x03) == 0x01 || (v & 0x03) == 0x02) {
        g_m.pending = true;
        g_m.meas_end = now_cycles() + cycles_at(measure_seconds());
      } else {
        g_m.pending = false;
      }
      break;
    case 0xF5:
      g_m.config = v & 0xFD;
      break;
    default:
      break;
  }
}

// A read start leaves ptr alone, so a read continues from the address set by the preceding write.
bool Device::start(bool read) {
  if (!read) g_m.expect_reg = true;
  return true;
}

// The bytes F2 01 F4 25 set ctrl_hum to 1, then start a measurement that uses it.
bool Device::write(uint8_t b) {
  if (g_m.expect_reg) {
    g_m.ptr = b;
    g_m.expect_reg = false;
  } else {
    write_reg(g_m.ptr, b);
    g_m.expect_reg = true;   // writes are register/value pairs
  }
  return true;
}

uint8_t Device::read(bool) { return read_reg(g_m.ptr++); }

}  // namespace

const Bme280Calibration& bme280_calibration() { return kCal; }

// Temperature comes first because t_fine feeds both other results. For adc_T = 519888, var1 is
// 128793 and var2 is -371, so t_fine is 128422 and temp is 2508, or 25.08 C.
Bme280Compensated bme280_compensate(int32_t adc_T, int32_t adc_P, int32_t adc_H) {
  const Bme280Calibration& c = kCal;
  Bme280Compensated r{};
  int32_t var1 = ((((adc_T >> 3) - (int32_t(c.t1) << 1))) * int32_t(c.t2)) >> 11;
  int32_t var2 = (((((adc_T >> 4) - int32_t(c.t1)) * ((adc_T >> 4) - int32_t(c.t1))) >> 12) * int32_t(c.t3)) >> 14;
  const int32_t t_fine = var1 + var2;
  r.t_fine = t_fine;
  r.temp = (t_fine * 5 + 128) >> 8;

  int64_t v1 = int64_t(t_fine) - 128000;
  int64_t v2 = v1 * v1 * int64_t(c.p6);
  // v1 is negative below 25 C, so powers of two are multiplied in rather than shifted left.
  v2 = v2 + ((v1 * int64_t(c.p5)) * 131072);
  v2 = v2 + (int64_t(c.p4) * 34359738368LL);
  v1 = ((v1 * v1 * int64_t(c.p3)) >> 8) + ((v1 * int64_t(c.p2)) * 4096);
  v1 = ((int64_t(1) << 47) + v1) * int64_t(c.p1) >> 33;
  // v1 is the divisor of the pressure step, so zero must be caught here.
  if (v1 == 0) {
    r.press = 0;
  } else {
    int64_t p = 1048576 - adc_P;
    p = ((p * 2147483648LL) - v2) * 3125 / v1;
    v1 = (int64_t(c.p9) * (p >> 13) * (p >> 13)) >> 25;
    v2 = (int64_t(c.p8) * p) >> 19;
    p = ((p + v1 + v2) >> 8) + (int64_t(c.p7) * 16);
    r.press = uint32_t(p);
  }

  int32_t h = t_fine - 76800;
  h = (((((adc_H * 16384) - (int32_t(c.h4) * 1048576) - (int32_t(c.h5) * h)) + 16384) >> 15) *
       (((((((h * int32_t(c.h6)) >> 10) * (((h * int32_t(c.h3)) >> 11) + 32768)) >> 10) + 2097152) * int32_t(c.h2) +
         8192) >> 14));
  h = h - (((((h >> 15) * (h >> 15)) >> 7) * int32_t(c.h1)) >> 4);
  // The upper limit is 100 x 2^22, which the shift by 12 turns into 102400, or 100 %. Clamping at
  // 0 keeps a negative value from wrapping in the unsigned result.
  h = std::clamp(h, 0, 419430400);
  r.humidity = uint32_t(h >> 12);
  return r;
}

// Inverts bme280_compensate by three bisections. Temperature must be settled first, since the
// pressure and humidity searches depend on its raw value.
Bme280Raw bme280_raw_for(double temp_c, double humidity_pct, double pressure_hpa) {
  Bme280Raw out{};
  // Temperature rises with its raw value.
  const int32_t want_t = int32_t(std::lround(temp_c * 100.0));
  // Searches the 20-bit range for the smallest raw value that reaches the target; a target out of
  // reach ends at one of the limits.
  int32_t lo = 0, hi = 0xFFFFF;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (bme280_compensate(mid, 0x80000, 0x8000).temp < want_t) lo = mid + 1;
    else hi = mid;
  }
  out.adc_t = lo;
  // Pressure falls as its raw value rises.
  const int64_t want_p = std::llround(pressure_hpa * 100.0 * 256.0);
  lo = 0;
  hi = 0xFFFFF;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (int64_t(bme280_compensate(out.adc_t, mid, 0x8000).press) > want_p) lo = mid + 1;
    else hi = mid;
  }
  out.adc_p = lo;
  // The search stops at the first raw value not above the target pressure. Its lower neighbour
  // lies above the target and may be nearer; a tie keeps lo.
  if (lo > 0 && std::llabs(int64_t(bme280_compensate(out.adc_t, lo - 1, 0x8000).press) - want_p) <
                    std::llabs(int64_t(bme280_compensate(out.adc_t, lo, 0x8000).press) - want_p))
    out.adc_p = lo - 1;
  // Humidity rises with its raw value.
  const int64_t want_h = std::llround(std::clamp(humidity_pct, 0.0, 100.0) * 1024.0);
  lo = 0;
  hi = 0xFFFF;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (int64_t(bme280_compensate(out.adc_t, out.adc_p, mid).humidity) < want_h) lo = mid + 1;
    else hi = mid;
  }
  out.adc_h = lo;
  return out;
}

void set_env_conditions(double temp_c, double humidity_pct, double pressure_hpa) {
  g_m.temp_c = temp_c;
  g_m.humidity = humidity_pct;
  g_m.pressure_hpa = pressure_hpa;
  g_m.raw_forced = false;
}

void set_env_raw(int32_t adc_t, int32_t adc_p, int32_t adc_h) {
  g_m.raw = {adc_t, adc_p, adc_h};
  g_m.raw_forced = true;
}

// Registers and any pending measurement are kept when the variant changes.
void set_env_sensor(uint8_t chip_id) {
  g_m.chip_id = chip_id;
  set_i2c_present(kAddr, chip_id != 0);
}

void set_env_stuck(bool stuck) { g_m.stuck = stuck; }

Bme280View bme280_view() {
  // Delivers a finished measurement first, so looking at the view can itself change the model's
  // state.
  settle();
  Bme280View v;
  v.chip_id = g_m.chip_id;
  v.ctrl_hum = g_m.ctrl_hum;
  v.ctrl_meas = g_m.ctrl_meas;
  v.config = g_m.config;
  v.measurements = g_m.measurements;
  v.measuring = g_m.stuck || (g_m.pending && now_cycles() < g_m.meas_end);
  return v;
}


// Rebuilding the model also clears forced raw values and the stuck flag. The NVM copy time counts
// from virtual time zero, the start of the boot.
void reset_env_sensor(const BoardConfig& cfg) {
  g_m = Model{};
  g_m.chip_id = cfg.world.env_chip_id;
  g_m.temp_c = cfg.world.env_temp_c;
  g_m.humidity = cfg.world.env_humidity;
  g_m.pressure_hpa = cfg.world.env_pressure_hpa;
  g_m.nvm_end = cycles_at(kNvmSeconds);
  attach_i2c_device(kAddr, &g_dev);
  set_i2c_present(kAddr, g_m.chip_id != 0);
}

const ModelLife kEnvSensorLife{"environment sensor", ModelStage::kDevices,
                               [](const BoardConfig& cfg, ConsoleLine*) { reset_env_sensor(cfg); }, nullptr};

}  // namespace sim

namespace sim {


std::string parse_env_sensor_option(const char* arg, BoardConfig::SensorWorld& world) {
  const std::string v(arg);
  if (v == "bme280") world.env_chip_id = 0x60;
  else if (v == "bmp280") world.env_chip_id = 0x58;
  else if (v == "none") world.env_chip_id = 0;
  else return "expects bme280, bmp280 or none";
  return {};
}

std::string parse_housing_option(const char* arg, BoardConfig::SensorWorld& world) {
  double x[3];
  const char* p = arg;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    x[i] = std::strtod(p, &end);
    // The first two numbers must end at a comma and the third at the end of the text, so "16,35"
    // and "16,35,1008x" are both refused. The finite check rejects "inf" and "nan", which strtod
    // accepts.
    if (errno || end == p || !std::isfinite(x[i]) || *end != (i < 2 ? ',' : '\0'))
      return "expects T,RH,HPA (e.g. 16,35,1008)";
    p = end + 1;
  }
  // All ranges are checked before anything is stored, so a refused option leaves world unchanged.
  if (x[0] < -40 || x[0] > 85) return "temperature must be -40..85 C";
  if (x[1] < 0 || x[1] > 100) return "humidity must be 0..100 %";
  if (x[2] < 300 || x[2] > 1100) return "pressure must be 300..1100 hPa";
  world.env_temp_c = x[0];
  world.env_humidity = x[1];
  world.env_pressure_hpa = x[2];
  return {};
}

}  // namespace sim

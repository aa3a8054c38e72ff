// The environment sensor of the simulated board on I2C0 at 0x77: a Bosch BME280 (chip id 0x60),
// a BMP280 (0x58: temperature and pressure, no humidity) or none (the address is not
// acknowledged), chosen by BoardConfig::world.env_chip_id.
//
// Registers: 0xD0 id, 0xE0 soft reset (0xB6), 0x88..0xA1 and 0xE1..0xE7 calibration (fixed
// words of a typical part), 0xF2 ctrl_hum (takes effect with the next ctrl_meas write), 0xF3
// status (bit 3 measuring, bit 0 NVM copy for 2 ms after power-up or reset), 0xF4 ctrl_meas,
// 0xF5 config, 0xF7..0xFE data (0x80 0x00 0x00 until a measurement, and for a skipped one).
// Writes are register/value pairs; reads auto-increment. A forced measurement (mode 01) takes
// the datasheet's typical time, 1 + 2 x osrs_t + (2 x osrs_p + 0.5) + (2 x osrs_h + 0.5) ms, then
// the data registers hold raw values that the datasheet's fixed-point compensation turns into
// the chosen temperature, humidity and pressure (to its resolution), and the mode returns to
// sleep. Normal mode keeps the data current.
#pragma once
#include <cstdint>
#include <string>

#include "bus.h"

namespace sim {

struct Bme280Calibration {
  uint16_t t1;
  int16_t t2, t3;
  uint16_t p1;
  int16_t p2, p3, p4, p5, p6, p7, p8, p9;
  uint8_t h1;
  int16_t h2;
  uint8_t h3;
  int16_t h4, h5;
  int8_t h6;
};
const Bme280Calibration& bme280_calibration();

// The datasheet's compensation (32-bit temperature, 64-bit pressure, 32-bit humidity) on raw
// values with the model's calibration: hundredths of a degree, pascals x 256, percent x 1024.
struct Bme280Compensated {
  int32_t temp;
  uint32_t press;
  uint32_t humidity;
  int32_t t_fine;
};
Bme280Compensated bme280_compensate(int32_t adc_t, int32_t adc_p, int32_t adc_h);
// Raw values whose compensation comes closest to the given conditions.
struct Bme280Raw {
  int32_t adc_t, adc_p, adc_h;
};
Bme280Raw bme280_raw_for(double temp_c, double humidity_pct, double pressure_hpa);

// Change the sensor during a run (tests): the air it measures, raw values straight into the
// next measurements (cleared by set_env_conditions), the variant (0x60, 0x58, 0 = absent).
void set_env_conditions(double temp_c, double humidity_pct, double pressure_hpa);
void set_env_raw(int32_t adc_t, int32_t adc_p, int32_t adc_h);
void set_env_sensor(uint8_t chip_id);
// Sensor stuck in a measurement: status keeps its measuring bit set.
void set_env_stuck(bool stuck);

struct Bme280View {
  uint8_t chip_id = 0;
  uint8_t ctrl_hum = 0, ctrl_meas = 0, config = 0;
  uint64_t measurements = 0;    // forced or normal-mode results
  bool measuring = false;
};
Bme280View bme280_view();

}  // namespace sim

namespace sim {
// Command-line forms (sensorctl-sim). Each returns an error text, empty when accepted.
//   --env-sensor bme280|bmp280|none     the part on I2C0 at 0x77
//   --housing T,RH,HPA                  the air it measures: C (-40..85), % (0..100), hPa (300..1100)
std::string parse_env_sensor_option(const char* arg, BoardConfig::SensorWorld& world);
std::string parse_housing_option(const char* arg, BoardConfig::SensorWorld& world);
inline constexpr char kEnvSensorOptionHelp[] =
    "the environment sensor on I2C0: bme280 (default), bmp280 (chip id 0x58, no humidity) or none";
inline constexpr char kHousingOptionHelp[] =
    "the air inside the housing that the environment sensor measures: temperature (C, -40..85), "
    "relative humidity (%, 0..100), pressure (hPa, 300..1100); default 16,35,1008";
}  // namespace sim

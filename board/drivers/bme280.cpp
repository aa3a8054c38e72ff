// Environment sensor driver: identification, calibration, forced measurements with the sensor's
// fixed-point compensation, getters, dew point and the console tests.
#include "board/drivers/bme280.h"

#include <cmath>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"

// Spectrometer debug switch; the spectrometer unit owns the real one.
[[gnu::weak]] int qemDbgFlg = 0;

// This record carries the state from one call to the next: bme280_init stores the chip id and then
// the calibration, a measurement adds the compensated results, and the getters without a parameter
// only convert those. While chip_id is 0, as at start-up or after a failed init, the measuring
// functions leave the results alone.
struct bme280_data bme280_data = {};

namespace {

bool accepted(uint8_t id) { return id == BME280_CHIP_ID || id == BMP280_CHIP_ID || id == BMP280_CHIP_ID_SAMPLE; }

// Decides how many bytes are read and whether humidity is calibrated and computed, so chip_id must
// be set before any of that runs.
bool has_humidity(const struct bme280_data& d) { return d.chip_id == BME280_CHIP_ID; }

// Integer arithmetic in hundredths of a degree. It also leaves t_fine, the finer temperature that
// both other compensations start from, in the record. A t_fine of 128000 gives (640000 + 128) >> 8
// = 2500, which is 25.00 C.
int32_t compensate_temperature(struct bme280_data& d, int32_t adc_T) {
  const int32_t var1 = ((((adc_T >> 3) - (static_cast<int32_t>(d.dig_t1) << 1))) * static_cast<int32_t>(d.dig_t2)) >> 11;
  const int32_t var2 = (((((adc_T >> 4) - static_cast<int32_t>(d.dig_t1)) * ((adc_T >> 4) - static_cast<int32_t>(d.dig_t1))) >> 12) *
                        static_cast<int32_t>(d.dig_t3)) >>
                       14;
  d.t_fine = var1 + var2;
  return (d.t_fine * 5 + 128) >> 8;
}

// Needs the t_fine of the same measurement. The offset of 128000 makes var1 zero at 25.00 C, so
// the temperature terms vanish there. The work is done in 64 bits because the scaled products far
// exceed 32.
uint32_t compensate_pressure(const struct bme280_data& d, int32_t adc_P) {
  int64_t var1 = static_cast<int64_t>(d.t_fine) - 128000;
  int64_t var2 = var1 * var1 * static_cast<int64_t>(d.dig_p6);
  // The large factors here and below are powers of two (131072 is 2^17) written as
  // multiplications, because shifting a negative signed value left is undefined before C++20.
  var2 = var2 + ((var1 * static_cast<int64_t>(d.dig_p5)) * 131072);
  var2 = var2 + (static_cast<int64_t>(d.dig_p4) * 34359738368LL);
  var1 = ((var1 * var1 * static_cast<int64_t>(d.dig_p3)) >> 8) + ((var1 * static_cast<int64_t>(d.dig_p2)) * 4096);
  var1 = ((static_cast<int64_t>(1) << 47) + var1) * static_cast<int64_t>(d.dig_p1) >> 33;
  // A dig_p1 of zero, as in a record without calibration, ends here with a pressure of 0.
  if (var1 == 0) return 0;   // no division by zero
  int64_t p = 1048576 - adc_P;
  p = ((p * 2147483648LL) - var2) * 3125 / var1;
  var1 = (static_cast<int64_t>(d.dig_p9) * (p >> 13) * (p >> 13)) >> 25;
  var2 = (static_cast<int64_t>(d.dig_p8) * p) >> 19;
  p = ((p + var1 + var2) >> 8) + (static_cast<int64_t>(d.dig_p7) * 16);
  return static_cast<uint32_t>(p);
}

uint32_t compensate_humidity(const struct bme280_data& d, int32_t adc_H) {
  // 76800 is the t_fine of 15.00 C, so the temperature correction of humidity is zero at that
  // point.
  int32_t v = d.t_fine - 76800;
  v = (((((adc_H * 16384) - (static_cast<int32_t>(d.dig_h4) * 1048576) - (static_cast<int32_t>(d.dig_h5) * v)) + 16384) >> 15) *
       (((((((v * static_cast<int32_t>(d.dig_h6)) >> 10) * (((v * static_cast<int32_t>(d.dig_h3)) >> 11) + 32768)) >> 10) +
          2097152) *
             static_cast<int32_t>(d.dig_h2) +
         8192) >>
        14));
  v = v - (((((v >> 15) * (v >> 15)) >> 7) * static_cast<int32_t>(d.dig_h1)) >> 4);
  if (v < 0) v = 0;
  // The limit is 100 x 2^22. After the shift by 12 it becomes 102400, which is 100 percent in the
  // record's 1/1024 steps; the lower clamp keeps the unsigned result from wrapping.
  if (v > 419430400) v = 419430400;
  return static_cast<uint32_t>(v >> 12);
}

// Status poll: true once the sensor is neither measuring nor copying its calibration, within
// about max_wait_ms (1 ms steps; the step count bounds it even without the tick). An absent
// sensor reads back garbage, so the wait must end.
bool wait_not_busy(uint32_t max_wait_ms) {
  const uint32_t start = uptime_ms();
  for (uint32_t steps = 0;; ++steps) {
    uint8_t status = 0;
    bme280_read_byte(BME280_REG_STATUS, &status);
    if ((status & BME280_STATUS_BUSY) == 0) return true;
    // The status is polled before the limit is tested, so a limit of 0 still gives one poll. The
    // unsigned difference stays right when the uptime count wraps.
    if (steps >= max_wait_ms || uptime_ms() - start >= max_wait_ms) return false;
    SysCtlDelay(kSysctlDelay1ms);
  }
}

// Data registers into the record: raw values, then temperature, pressure and (BME280) humidity.
void read_and_compensate(struct bme280_data& d) {
  uint8_t b[8] = {};
  // The two humidity bytes follow pressure and temperature; a BMP280 has none, so its read stops
  // after six.
  const uint32_t len = has_humidity(d) ? 8 : 6;
  bme280_read_buf(BME280_REG_DATA, b, len);
  // Pressure and temperature are 20-bit values, high byte first, with the last four bits at the
  // top of the third byte: 0x65, 0x5A, 0xC0 gives 0x655AC.
  const int32_t adc_P = (static_cast<int32_t>(b[0]) << 12) | (static_cast<int32_t>(b[1]) << 4) | (b[2] >> 4);
  const int32_t adc_T = (static_cast<int32_t>(b[3]) << 12) | (static_cast<int32_t>(b[4]) << 4) | (b[5] >> 4);
  // Temperature must come first: it sets the t_fine that pressure and humidity read.
  d.comp_temp = compensate_temperature(d, adc_T);
  d.comp_press = compensate_pressure(d, adc_P);
  if (has_humidity(d)) {
    const int32_t adc_H = (static_cast<int32_t>(b[6]) << 8) | b[7];
    d.comp_humidity = compensate_humidity(d, adc_H);
  }
}

}  // namespace

// The result is a constant 0 here and in the two read functions, so presence is judged by the chip
// id, not by these results.
int bme280_write_byte(uint8_t reg_addr, uint8_t device_data) {
  i2c0_write_reg_byte(BME280_ADDR, reg_addr, device_data);
  return 0;
}

int bme280_read_byte(uint8_t reg_addr, uint8_t* data) {
  i2c0_read(BME280_ADDR, reg_addr, data, 1);
  return 0;
}

int bme280_read_buf(uint8_t reg_addr, uint8_t* data, uint32_t len) {
  i2c0_read(BME280_ADDR, reg_addr, data, len);
  return 0;
}

// Call it only after chip_id is stored, since that decides whether the humidity coefficients are
// read.
int bme280_read_compensation(void) {
  struct bme280_data& d = bme280_data;
  uint8_t status = 0;
  // The calibration copy lasts about 2 ms after power-up; bounded like every status wait.
  for (uint32_t i = 0; i <= kBme280StatusWaitMs; ++i) {
    bme280_read_byte(BME280_REG_STATUS, &status);
    // Only the calibration copy bit matters here; a running measurement does not hold up the read.
    // When the wait runs out, the coefficients are read all the same.
    if ((status & 0x01) == 0) break;
    SysCtlDelay(kSysctlDelay1ms);
  }
  uint8_t c[32] = {};
  bme280_read_buf(BME280_REG_CALIB00, c, sizeof c);
  // Coefficients are stored low byte first: 0x70, 0x6B gives 0x6B70 = 27504. The signed ones are
  // cast afterwards, so 0xFC18 becomes -1000. Words 0 to 11 use the first 24 bytes.
  auto word = [&c](int i) { return static_cast<uint16_t>(c[2 * i] | (c[2 * i + 1] << 8)); };
  d.dig_t1 = word(0);
  d.dig_t2 = static_cast<int16_t>(word(1));
  d.dig_t3 = static_cast<int16_t>(word(2));
  d.dig_p1 = word(3);
  d.dig_p2 = static_cast<int16_t>(word(4));
  d.dig_p3 = static_cast<int16_t>(word(5));
  d.dig_p4 = static_cast<int16_t>(word(6));
  d.dig_p5 = static_cast<int16_t>(word(7));
  d.dig_p6 = static_cast<int16_t>(word(8));
  d.dig_p7 = static_cast<int16_t>(word(9));
  d.dig_p8 = static_cast<int16_t>(word(10));
  d.dig_p9 = static_cast<int16_t>(word(11));
  if (has_humidity(d)) {
    uint8_t h1 = 0;
    uint8_t e[7] = {};
    bme280_read_byte(BME280_REG_H1, &h1);
    bme280_read_buf(BME280_REG_CALIB26, e, sizeof e);
    d.dig_h1 = h1;
    d.dig_h2 = static_cast<int16_t>(e[0] | (e[1] << 8));
    d.dig_h3 = e[2];
    d.dig_h4 = static_cast<int16_t>(16 * e[3] + (e[4] & 0x0F));
    d.dig_h5 = static_cast<int16_t>((e[4] >> 4) + 16 * e[5]);
    d.dig_h6 = static_cast<int8_t>(e[6]);
  }
  return 0;
}

void bme280_setup(void) {
  bme280_write_byte(BME280_REG_CTRL_MEAS, BME280_CTRL_MEAS_FORCED);
  bme280_write_byte(BME280_REG_CONFIG, BME280_CONFIG_VALUE);
}

int bme280_init(void) {
  pwr_env_mon_on();
  // Cleared first, so that a repeated init that finds no sensor does not leave the old id in
  // force.
  bme280_data.chip_id = 0;
  uint8_t id = 0;
  bme280_read_byte(BME280_REG_CHIP_ID, &id);
  if (!accepted(id)) return 1;
  bme280_data.chip_id = id;
  bme280_read_compensation();
  // Must precede bme280_setup: the sensor takes over a new humidity setting only with the next
  // write to CTRL_MEAS.
  if (has_humidity(bme280_data)) bme280_write_byte(BME280_REG_CTRL_HUM, BME280_CTRL_HUM_VALUE);
  bme280_setup();
  return 0;
}

// The record passed in must already hold a chip id and calibration; bme280_init fills only the
// global one. If the sensor is still busy after the wait, the earlier results stay and the return
// value is 0 all the same.
int bme280_sample_fetch(struct bme280_data* data) {
  // Without an identified sensor the bus returns garbage; the results stay as they are.
  if (!accepted(data->chip_id)) return 0;
  bme280_write_byte(BME280_REG_CTRL_MEAS, BME280_CTRL_MEAS_FORCED);
  delay_msec(500);
  if (wait_not_busy(kBme280StatusWaitMs)) read_and_compensate(*data);
  return 0;
}

int bme280_read_data(void) { return bme280_sample_fetch(&bme280_data); }

int bme280_start_forced(void) {
  if (!accepted(bme280_data.chip_id)) return 1;
  bme280_write_byte(BME280_REG_CTRL_MEAS, BME280_CTRL_MEAS_FORCED);
  return 0;
}

// It does not check that bme280_start_forced was called: an idle sensor passes the wait at once
// and its last readings are compensated again.
int bme280_read_forced(uint32_t max_wait_ms) {
  if (!accepted(bme280_data.chip_id)) return 1;
  if (!wait_not_busy(max_wait_ms)) return 1;
  read_and_compensate(bme280_data);
  return 0;
}

int32_t bme280_get_temperature(struct bme280_data* data) { return data->comp_temp; }
uint32_t bme280_get_pressure(struct bme280_data* data) { return data->comp_press; }
uint32_t bme280_get_humidity(struct bme280_data* data) { return data->comp_humidity; }

float bme280_get_fTemperature(void) { return static_cast<float>(bme280_data.comp_temp) / 100.0f; }
// The division drops the fraction: 47445 / 1024 gives 46 percent.
uint32_t bme280_get_uiHumidity(void) { return bme280_data.comp_humidity / 1024; }
// 25939200 / 256 is 101325 Pa, and a further division by 100 gives 1013.25 hPa.
float bme280_get_fPressure(void) { return static_cast<float>(bme280_data.comp_press) / 256.0f / 100.0f; }

int bme280_getValues(uint32_t* humid, float* tempr, float* pressr) {
  if (qemDbgFlg == 1) {
    uprintf("Imp Es Nada bme280_getValues() i2c_bme280, hangs on revA baseboard, hardware prob?");
    prn_nl();
  }
  // Blocks for at least 500 ms with an identified sensor. The outputs are then taken from the
  // global record, whether or not this measurement refreshed it.
  bme280_read_data();
  *humid = bme280_get_uiHumidity();
  *tempr = bme280_get_fTemperature();
  *pressr = bme280_get_fPressure();
  return 0;
}

int bme280_ReadTempHumidity(float* Temp, float* Humi) {
  // The limits below test only the numbers, not their age: a record still at its initial zeroes
  // passes as 0 C and 0 percent.
  bme280_read_data();
  const float t = bme280_get_fTemperature();
  const uint32_t h = bme280_get_uiHumidity();
  *Temp = (t > -20.0f && t < 125.0f) ? t : -100.0f;
  *Humi = (h < 100) ? static_cast<float>(h) : -1.0f;
  return 1;
}

// Adds the logarithm of the relative humidity to the saturation term, then solves the same formula
// for temperature. At 100 percent the logarithm term is zero and the result equals tempr; 20 C at
// 50 percent gives about 9.3 C. humid must be above 0, as the logarithm has no finite value there.
float bme280_calc_dewpoint(float tempr, float humid) {
  const double t = tempr;
  const float l = static_cast<float>(0.66077 + 7.5 * t / (237.3 + t) + (std::log10(static_cast<double>(humid)) - 2.0));
  return static_cast<float>((static_cast<double>(l) - 0.66077) * 237.3 / (8.16077 - static_cast<double>(l)));
}

uint8_t bme280_readChipID(int prnFlg) {
  uint8_t v = 0;
  bme280_read_byte(BME280_REG_CHIP_ID, &v);
  // The BME280's id is printed beside the one read, so a BMP280 shows a different second number.
  if (prnFlg) uprintf("\r\nBME280 Chip ID = 0x%02x, reading reg returns: 0x%02x\r\n", BME280_CHIP_ID, v);
  return v;
}

uint8_t bme280_readStatus(int prnFlg) {
  uint8_t v = 0;
  bme280_read_byte(BME280_REG_STATUS, &v);
  if (prnFlg) uprintf("\r\nBME280 Status = 0x%02x\r\n", v);
  return v;
}

uint8_t bme280_readConfig(int prnFlg) {
  uint8_t v = 0;
  bme280_read_byte(BME280_REG_CONFIG, &v);
  if (prnFlg) uprintf("\r\nBME280 Config = 0x%02x\r\n", v);
  return v;
}

uint8_t bme280_readCtrlMeas(int prnFlg) {
  uint8_t v = 0;
  bme280_read_byte(BME280_REG_CTRL_MEAS, &v);
  if (prnFlg) uprintf("\r\nBME280 CTRL MEAS = 0x%02x\r\n", v);
  return v;
}

void bme280_test(void) {
  for (;;) {
    bme280_read_data();
    const int32_t t = bme280_data.comp_temp;
    // Whole pascals, so that the quotient and remainder by 100 print as hectopascals with two
    // decimals: 101325 becomes 1013.25.
    const uint32_t pa = bme280_data.comp_press / 256;
    uprintf("bme280 temperature:   %4d.%02d  C\r\n", static_cast<int>(t / 100), static_cast<int>(t % 100));
    uprintf("bme280 humidity:      %4d       percent RH\r\n", static_cast<int>(bme280_data.comp_humidity / 1024));
    uprintf("bme280 pressure:      %4d.%02d  hPa\r\n", static_cast<int>(pa / 100), static_cast<int>(pa % 100));
    if (UARTRxBytesAvail()) {
      // Takes the key that ended the loop out of the input, so the console does not see it as its
      // next command.
      get_key();
      return;
    }
    delay_msec(1000);
    wait_consoleTx();
  }
}

void bme280_soak_test(void) {
  prn_nl();
  for (uint32_t count = 0;; ++count) {
    uint32_t h = 0;
    float t = 0.0f;
    float p = 0.0f;
    // With an identified sensor, the 500 ms measurement inside this call paces the loop, which has
    // no delay of its own.
    bme280_getValues(&h, &t, &p);
    uprintf("%07u, H=%u, T=%7.2f, P=%7.1f", static_cast<unsigned>(count), static_cast<unsigned>(h),
            static_cast<double>(t), static_cast<double>(p));
    prn_nl();
    if (UARTRxBytesAvail()) {
      get_key();
      return;
    }
    wait_consoleTx();
  }
}

// The raw registers come first because they are read without regard to chip_id, and so show
// something even when init identified no sensor.
void bme280_dev_test(void) {
  bme280_readChipID(1);
  bme280_readStatus(1);
  bme280_readConfig(1);
  bme280_readCtrlMeas(1);
  bme280_test();
}

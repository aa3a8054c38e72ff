// Environment sensor inside the housing: Bosch BME280 (temperature, humidity, pressure) at
// I2C0 address 0x77, or a BMP280 (no humidity). Foreground only.
#pragma once
#include <cstdint>

constexpr uint8_t BME280_ADDR = 0x77;
constexpr uint8_t BME280_CHIP_ID = 0x60;
constexpr uint8_t BMP280_CHIP_ID = 0x58;
constexpr uint8_t BMP280_CHIP_ID_SAMPLE = 0x56;

constexpr uint8_t BME280_REG_CALIB00 = 0x88;
constexpr uint8_t BME280_REG_H1 = 0xA1;
constexpr uint8_t BME280_REG_CALIB26 = 0xE1;
constexpr uint8_t BME280_REG_CHIP_ID = 0xD0;
constexpr uint8_t BME280_REG_CTRL_HUM = 0xF2;
constexpr uint8_t BME280_REG_STATUS = 0xF3;
constexpr uint8_t BME280_REG_CTRL_MEAS = 0xF4;
constexpr uint8_t BME280_REG_CONFIG = 0xF5;
constexpr uint8_t BME280_REG_DATA = 0xF7;

// Humidity, temperature and pressure oversampling x 1, forced mode; filter off.
constexpr uint8_t BME280_CTRL_HUM_VALUE = 0x01;
constexpr uint8_t BME280_CTRL_MEAS_FORCED = 0x25;
constexpr uint8_t BME280_CONFIG_VALUE = 0x00;
// Status bits: measuring (3) and NVM copy (0).
constexpr uint8_t BME280_STATUS_BUSY = 0x09;
// Longest status wait of a measurement already given its time.
constexpr uint32_t kBme280StatusWaitMs = 100;

struct bme280_data {
  uint16_t dig_t1;
  int16_t dig_t2;
  int16_t dig_t3;
  uint16_t dig_p1;
  int16_t dig_p2;
  int16_t dig_p3;
  int16_t dig_p4;
  int16_t dig_p5;
  int16_t dig_p6;
  int16_t dig_p7;
  int16_t dig_p8;
  int16_t dig_p9;
  uint8_t dig_h1;
  int16_t dig_h2;
  uint8_t dig_h3;
  int16_t dig_h4;
  int16_t dig_h5;
  int8_t dig_h6;
  int32_t comp_temp;        // hundredths of a degree Celsius
  uint32_t comp_press;      // pascals x 256
  uint32_t comp_humidity;   // percent x 1024
  int32_t t_fine;
  uint8_t chip_id;
};
// Calibration and last results; zero after every reset until the first measurement.
extern struct bme280_data bme280_data;

// Supply on, identification, calibration and set-up; 0 when a BME280/BMP280 answered, else 1.
int bme280_init(void);
int bme280_read_compensation(void);
void bme280_setup(void);
// One forced measurement (500 ms) into `data`; returns 0.
int bme280_sample_fetch(struct bme280_data* data);
int bme280_read_data(void);

// Split forced measurement, for callers that cannot spend the 500 ms: start it, do other work,
// then read it. bme280_start_forced: 1 when no sensor was identified, else 0.
// bme280_read_forced: waits at most max_wait_ms (1 ms steps) for the sensor to finish, then reads
// and compensates into bme280_data; 0 when fresh values were stored, 1 when no sensor was
// identified or it did not finish in time (the earlier values stay).
int bme280_start_forced(void);
int bme280_read_forced(uint32_t max_wait_ms);

int32_t bme280_get_temperature(struct bme280_data* data);
uint32_t bme280_get_pressure(struct bme280_data* data);
uint32_t bme280_get_humidity(struct bme280_data* data);
// Last results in the system's units, without measuring: degrees Celsius, whole percent,
// hectopascals.
float bme280_get_fTemperature(void);
uint32_t bme280_get_uiHumidity(void);
float bme280_get_fPressure(void);
int bme280_getValues(uint32_t* humid, float* tempr, float* pressr);
// Measures; Temp -100 outside (-20, 125) C, Humi -1 outside [0, 100) %; returns 1.
int bme280_ReadTempHumidity(float* Temp, float* Humi);
float bme280_calc_dewpoint(float tempr, float humid);

uint8_t bme280_readChipID(int prnFlg);
uint8_t bme280_readStatus(int prnFlg);
uint8_t bme280_readConfig(int prnFlg);
uint8_t bme280_readCtrlMeas(int prnFlg);
int bme280_write_byte(uint8_t reg_addr, uint8_t device_data);
int bme280_read_byte(uint8_t reg_addr, uint8_t* data);
int bme280_read_buf(uint8_t reg_addr, uint8_t* data, uint32_t len);

void bme280_test(void);
void bme280_soak_test(void);
void bme280_dev_test(void);

// I2C0 bus (master, polled, foreground only), its register helpers and bus scan, the PCAL6416
// I/O expander that switches the spectrometer, lamp and pump supplies, and the INA260 power
// monitor. Results are fixed and report no bus error; only the probes look at the master's
// error status.
#pragma once
#include <cstdint>

// 7-bit device addresses. The register helpers also take the 8-bit (shifted) form: a value of
// 0x80 or more is shifted right by one.
constexpr uint8_t PCAL6416_I2C_ADDR = 0x20;
constexpr uint8_t PCA6408_I2C_ADDR = 0x21;
constexpr uint8_t INA260_I2C_ADDR = 0x4F;
constexpr uint8_t INA260_ALT_I2C_ADDR = 0x4C;
constexpr uint8_t BME280_I2C_ADDR = 0x77;

// ---- Bus ----------------------------------------------------------------------------------------
extern int i2c0_initFlg;
// Bring-ups of the bus so far: what a driver learnt of a device holds within one.
extern uint32_t i2c0_bringups;

// Once per reset: bFast 0 for 100 kHz, 1 for 400 kHz. Later calls do nothing.
void i2c0_init(uint32_t bFast);
// start, address, register, data, stop; returns 1.
uint32_t i2c0_write_reg_byte(uint8_t i2c_addr, uint8_t reg_addr, uint8_t data);
// start, address, register, length bytes, stop, with interrupts masked (the caller's mask is
// kept); returns 1.
uint32_t i2c0_write(uint8_t i2c_addr, uint8_t reg_addr, const uint8_t* data, uint32_t length);
// Two bytes, low byte first; returns 1.
uint32_t i2c0_write16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t data16);
// Register write, then a read of length bytes (0 reads nothing); returns 1.
uint32_t i2c0_read(uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t length);
// One register byte (0 when nothing was read).
uint8_t i2c0_read8(uint8_t i2c_addr, uint8_t reg_addr);
uint32_t i2c0_probe(void);
// Prints every address that acknowledges, with its board role; returns 1.
uint32_t i2c0_busScan(void);
void i2c_reset(void);

// Building blocks shared with the other drivers on the bus.
constexpr uint8_t i2c0_addr7(uint8_t a) { return (a >= 0x80) ? static_cast<uint8_t>(a >> 1) : a; }
// Waits (unbounded) until the master has finished its current command.
void i2c0_wait_master(void);
// Reads length bytes from dev after a (repeated) start for reading: all acknowledged but the
// last, then a stop. Length 0 does nothing.
void i2c0_receive(uint8_t dev, uint8_t* data, uint32_t length);

// ---- PCAL6416 I/O expander ---------------------------------------------------------------------
// Registers: output ports 2 and 3, configuration ports 6 and 7 (0 bit = output).
constexpr uint8_t PCAL6416_OUTPUT_PORT0 = 2;
constexpr uint8_t PCAL6416_OUTPUT_PORT1 = 3;
constexpr uint8_t PCAL6416_CONFIG_PORT0 = 6;
constexpr uint8_t PCAL6416_CONFIG_PORT1 = 7;
// Port 0 supply bits.
constexpr uint8_t kPcalSpecPwr = 0x01;
constexpr uint8_t kPcalPumpPwr = 0x02;
constexpr uint8_t kPcalLampPwr = 0x04;
constexpr uint8_t kPcalLampD = 0x08;
constexpr uint8_t kPcalLampW = 0x10;
constexpr uint8_t kPcalLampShutter = 0x20;
constexpr uint8_t kPcalSpecRs232En = 0x40;
constexpr uint8_t kPcalSparePin2 = 0x80;
// The expander test menu's line for bit 6: the spectrometer RS-232 enable on revB boards, a
// spare line on revA (the board revision's form supplies it).
extern const char kPcalBit6MenuLine[];

// Last values written to the output registers by the code that keeps them.
extern uint8_t pcal6416_shadow_port0;
extern uint8_t pcal6416_shadow_port1;
extern uint8_t pcal6408_shadow_port0;

// Port 0 all outputs and off, port 1 all inputs; reports an absent expander; returns 0.
int pcal6416_init(void);
// 1 when the address acknowledged, else 0.
int pcal6416_probe(uint8_t i2cAddr);
int pcal6416_write_byte(uint8_t reg_addr, uint8_t device_data);
uint32_t pcal6416_write(uint8_t reg_addr, const uint8_t* data, uint32_t length);
int pcal6416_read_byte(uint8_t reg_addr, uint8_t* data);
int pcal6416_read(uint8_t reg_addr, uint8_t* data, uint32_t byteCnt);
// regNum 2 or 3, state 0 or 1, else -2. Writes the shadow byte with the mask bits set or
// cleared (the shadow itself is not updated); returns 1.
int pcal6416_write_port_bit(uint8_t regNum, uint8_t bitMask, uint8_t state);
void pcal6416_test(int testNum);
void pcal6416_test_menu(void);
void pcal6416_reset(void);
void pcal6416_write_port_byte(uint8_t port, uint8_t value);
void pcal6416_write_default(void);
void pcal6416_start(void);
void pcal6416_stop(void);
uint8_t pcal6416_read_port_byte(uint8_t port);
uint16_t pcal6416_read_port_16bit(void);

// PCA6408A expander of another processor module: empty on this board.
int pcal6408_init(void);
void pcal6408_reset(void);
void pcal6408_write_default(void);
void pcal6408_start(void);
void pcal6408_stop(void);
uint8_t pcal6408_read8_port(void);
void pcal6408_write8_port(uint8_t value);
void pcal6408_write1_port(uint8_t bitMask, uint8_t state);

// ---- INA260 power monitor ------------------------------------------------------------------------
// Developer read-out results.
extern float qal_sys_fVoltage;
extern float qal_sys_fCurrent;
extern float qal_sys_fPower;

// System supply voltage and current (fixed values until the monitor is read); returns 0.
int ina260_system_voltageCurrent(float* sysVolts, float* sysAmps);
int ina260_lamp_voltageCurrent(float* lampVolts, float* lampAmps);
void ina260_soak_test(void);
void ina260_write_register(uint8_t i2cAddr, uint8_t reg, uint16_t data);
// First byte high.
uint16_t ina260_read_register(uint8_t i2cAddr, uint8_t regAddr);
void ina260_init(uint8_t i2cAddr);
void ina260_dev_test(uint8_t i2cAddr);
float ina260_calc_voltage(uint16_t rawData);
float ina260_calc_current(uint16_t rawData);
float ina260_calc_power(uint16_t rawData);
int ina260_test(void);
void ina260_setup(uint8_t i2cAddr);
int ina260_probe(uint8_t i2cAddr);
int ina260_system_read_data(void);
int ina260_lamp_read_data(void);

// ---- BME280 environment sensor (its own unit) ---------------------------------------------------
// 0 when a BME280/BMP280 answered and was set up, else 1.
int bme280_init(void);
int bme280_read_data(void);
float bme280_get_fTemperature(void);
uint32_t bme280_get_uiHumidity(void);
float bme280_get_fPressure(void);
int bme280_getValues(uint32_t* humid, float* tempr, float* pressr);
int bme280_ReadTempHumidity(float* Temp, float* Humi);
float bme280_calc_dewpoint(float tempr, float humid);
void bme280_test(void);
void bme280_soak_test(void);

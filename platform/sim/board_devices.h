// The board's device models that sit on its buses (bus.h): each board, the simulated one or the
// chip model, sets them up at the start of every boot, after its own peripherals.
#pragma once
#include <cstdint>

#include "bus.h"

namespace sim {

// The pH front end on SSI3 (ads1248_model.h), the environment sensor on I2C0 (bme280_model.h).
void reset_front_end(const BoardConfig& cfg);
void reset_env_sensor(const BoardConfig& cfg);
// FRAM (fram.bin in the board directory), PCAL6416 I/O expander (reset line PA7) and INA260
// power monitor on I2C0; close unmaps the FRAM.
void reset_i2c_devices(const BoardConfig& cfg);
void close_i2c_devices();

// PCAL6416 I/O expander: register file access and pin levels.
uint8_t pcal6416_reg(uint8_t reg);
uint16_t pcal6416_outputs();            // levels of the pins configured as outputs (port1<<8|port0)
void set_pcal6416_inputs(uint16_t levels);
// INA260 readings.
void set_ina260_reading(double volts, double amps);
uint8_t* fram_bytes();                 // 8192 bytes

}  // namespace sim

// What the peripheral models share: reset by system control, chip-select lines, construction.
#pragma once
#include <cstdint>

#include "bus.h"
#include "chip.h"

namespace chip {

// A block that system control's software reset (SRxxx) returns to its reset state.
class Resettable {
 public:
  virtual ~Resettable() = default;
  virtual void reset() = 0;
};
void add_resettable(Block* b, Resettable* r);

// GPIO lines that select an SSI device: the SSI model hears about their changes.
void register_ssi_cs(uint32_t port_base, uint8_t pin);
void ssi_cs_changed(uint32_t port_base, uint8_t changed, uint8_t levels);

// Construction of each group of blocks (one chip per process).
void make_sysctl_gpio(Chip& c, const sim::BoardConfig& cfg);
void make_uarts(Chip& c, sim::ConsoleLine* console);
void make_ssi_i2c(Chip& c);
void make_hib_eeprom(Chip& c, const sim::BoardConfig& cfg);
void make_adc(Chip& c);

// The battery domain and the EEPROM at the end of a boot (hib_eeprom.cpp).
sim::HibernationState hibernation_now();
void save_board_state();

}  // namespace chip

// Pin maps: one per processor package, each a table of steps that start-up runs in order. The
// build links exactly one pin-map unit (forms/pinmap_64.cpp here, pinmaps/forms/ for the 100-pin
// and 128-pin processors); it supplies init_pin_map, which `init` calls.
#pragma once
#include <cstdint>

#include "driverlib.h"

enum class PinStep : uint8_t {
  kEnablePorts,   // peripheral clocks of the GPIO ports whose index bits `cfg` holds (A 0 .. Q 14)
  kLeds,          // LEDs set up, the green (power) LED on
  kOut,           // output at the given level
  kOutDir,        // output; no level written
  kIn,            // input
  kInPullUp,      // input, 2 mA pad with weak pull-up
  kWait2ms,
  kUnlock,        // commit-register unlock (key, commit bit, relock)
  kAlt,           // alternate function `cfg` (pin-configure code) with the pin type in `level`
  kConsole,       // UART0 on PA0/PA1 from the 16 MHz oscillator, 115200 baud, echo on
};

// Pin types of an alternate function (PinStep::kAlt).
enum PinType : uint8_t {
  kTypeUart,
  kTypeSsi,
  kTypeI2c,       // data line: open drain
  kTypeI2cScl,    // clock line: push-pull
  kTypeHw8mA,     // direction under hardware control, 8 mA standard pad
};

struct PinMapEntry {
  PinStep step;
  uint32_t port;    // GPIO port base
  uint8_t pins;
  uint8_t level;    // kOut: 1 high, 0 low; kAlt: PinType
  uint32_t cfg;     // kEnablePorts: port index bits; kAlt: pin-configure code
};

// Runs one map's steps; the build's banner (empty in most builds) follows the console set-up.
void run_pin_map(const PinMapEntry* steps, uint32_t count);
template <uint32_t N>
void run_pin_map(const PinMapEntry (&steps)[N]) {
  run_pin_map(steps, N);
}

// The processor-module banner some builds print from the pin map (a form of its own).
void pinmap_banner(void);

// GPIO port indices of the pin-configure encoding.
enum PortIndex : uint8_t { kPA = 0, kPB, kPC, kPD, kPE, kPF, kPG, kPH, kPJ, kPK, kPL, kPM, kPN, kPP, kPQ };
constexpr uint32_t port_bit(PortIndex i) { return 1u << i; }

// Short names the pin-map tables use.
namespace pin_names {
constexpr uint32_t PA = GPIO_PORTA_BASE, PB = GPIO_PORTB_BASE, PC = GPIO_PORTC_BASE,
                   PD = GPIO_PORTD_BASE, PE = GPIO_PORTE_BASE, PF = GPIO_PORTF_BASE,
                   PG = GPIO_PORTG_BASE, PH = GPIO_PORTH_BASE, PJ = GPIO_PORTJ_BASE,
                   PK = GPIO_PORTK_BASE, PM = GPIO_PORTM_BASE, PP = GPIO_PORTP_BASE,
                   PQ = GPIO_PORTQ_BASE;
constexpr uint8_t H = 1;
constexpr uint8_t L = 0;
}  // namespace pin_names

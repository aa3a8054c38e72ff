// The processor packages the simulated board can carry: which GPIO ports and pins each has,
// which pins come out of reset locked, and where each package's board routes the instrument
// UARTs. The GPIO model (cpu.cpp) treats a port the package lacks, or one whose clock is off,
// as a bus fault, and ignores writes to pins the package does not bring out.
#pragma once
#include <cstdint>

namespace sim {

enum class Package : uint8_t { TM4C123GH6PM, TM4C123GH6PZ, TM4C1290NCPDT };

constexpr int kGpioPorts = 15;   // port indices A 0 .. Q 14 of the pin-configure encoding

struct PackageInfo {
  const char* name;
  uint8_t pins[kGpioPorts];     // pins each port brings out (0: no such port)
  uint8_t locked[kGpioPorts];   // pins locked (commit bit clear) at reset, on their NMI function
  struct UartPins {
    uint32_t port;
    uint8_t rx, tx;
  } uart[8];                    // the board's routing of UART0..UART7 (port 0: not routed)
};

const PackageInfo& package_info(Package p);
// Port index (0..14) of a GPIO port base address, or -1.
int gpio_port_index_of(uint32_t base);
uint32_t gpio_port_base(int index);

// Inspection for tests: what a pin is set up to do.
struct PinState {
  bool exists;        // the package brings the pin out
  bool clocked;       // the port's clock is on
  bool output;        // direction bit
  bool alternate;     // alternate function selected
  bool digital;       // digital enable
  bool pull_up;
  bool open_drain;
  bool committed;     // commit bit set (its function registers can be written)
  uint8_t function;   // port-control field
  uint8_t drive_ma;   // 2, 4 or 8
  bool level;         // effective level
};
PinState gpio_pin_state(uint32_t port_base, int pin);

}  // namespace sim

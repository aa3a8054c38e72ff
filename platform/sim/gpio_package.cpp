// Package tables of the GPIO model.
#include "gpio_package.h"

#include "driverlib.h"

namespace sim {
namespace {

// Turns package identifiers, port indices and port base addresses into one another through two
// constant tables. The position in this table is the port index used by the pin and lock columns
// below and by the pin-configure encoding, so its order must not change. There is no port I, which
// puts port J at index 8. Nothing here changes at run time.
constexpr uint32_t kBases[kGpioPorts] = {
    GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE, GPIO_PORTD_BASE, GPIO_PORTE_BASE,
    GPIO_PORTF_BASE, GPIO_PORTG_BASE, GPIO_PORTH_BASE, GPIO_PORTJ_BASE, GPIO_PORTK_BASE,
    GPIO_PORTL_BASE, GPIO_PORTM_BASE, GPIO_PORTN_BASE, GPIO_PORTP_BASE, GPIO_PORTQ_BASE};

// UART routing of the TM4C123 boards (64-pin and 100-pin alike).
#define TM4C123_UARTS                                                                            \
  {{GPIO_PORTA_BASE, GPIO_PIN_0, GPIO_PIN_1}, {GPIO_PORTB_BASE, GPIO_PIN_0, GPIO_PIN_1},        \
   {GPIO_PORTD_BASE, GPIO_PIN_6, GPIO_PIN_7}, {GPIO_PORTC_BASE, GPIO_PIN_6, GPIO_PIN_7},        \
   {GPIO_PORTC_BASE, GPIO_PIN_4, GPIO_PIN_5}, {GPIO_PORTE_BASE, GPIO_PIN_4, GPIO_PIN_5},        \
   {GPIO_PORTD_BASE, GPIO_PIN_4, GPIO_PIN_5}, {GPIO_PORTE_BASE, GPIO_PIN_0, GPIO_PIN_1}}

//                            A     B     C     D     E     F     G     H     J     K     L     M     N     P     Q
constexpr PackageInfo kPackages[] = {
    {"TM4C123GH6PM",
     {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0x80, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     TM4C123_UARTS},
    {"TM4C123GH6PZ",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0},
     {0, 0, 0, 0x80, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     TM4C123_UARTS},
    {"TM4C1290NCPDT",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0, 0, 0, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {{GPIO_PORTA_BASE, GPIO_PIN_0, GPIO_PIN_1}, {GPIO_PORTQ_BASE, GPIO_PIN_4, GPIO_PIN_5},
      {GPIO_PORTA_BASE, GPIO_PIN_6, GPIO_PIN_7}, {GPIO_PORTJ_BASE, GPIO_PIN_0, GPIO_PIN_1},
      {GPIO_PORTK_BASE, GPIO_PIN_0, GPIO_PIN_1}, {GPIO_PORTC_BASE, GPIO_PIN_6, GPIO_PIN_7},
      {0, 0, 0}, {GPIO_PORTC_BASE, GPIO_PIN_4, GPIO_PIN_5}}},
};
#undef TM4C123_UARTS

}  // namespace

// The enum value is the row number with no range check, so the rows of kPackages must stay in the
// order of Package.
const PackageInfo& package_info(Package p) { return kPackages[static_cast<int>(p)]; }

// Knows all fifteen ports whatever the package; whether the fitted package has the port is checked
// by the GPIO model.
int gpio_port_index_of(uint32_t base) {
  for (int i = 0; i < kGpioPorts; ++i)
    if (kBases[i] == base) return i;
  return -1;
}

// An index out of range gives 0, which matches no port, so a bad port number in GPIOPinConfigure
// ends as a bus fault.
uint32_t gpio_port_base(int index) { return index >= 0 && index < kGpioPorts ? kBases[index] : 0; }

}  // namespace sim

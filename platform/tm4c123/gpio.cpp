// General-purpose I/O ports A to F on the APB apertures.
#include "gpio.h"

#include "hw_memmap.h"
#include "tm4c123_regs.h"

namespace {

// Sets up pins of GPIO ports and reads or writes their levels by direct register access. The pin
// type functions combine a direction or peripheral mode with a pad setting, and GPIOPinConfigure
// separately selects which peripheral signal a pin carries. Pin arguments are bit masks, so one
// call can handle several pins of a port. This table turns the port index inside a
// GPIOPinConfigure value into a base address, so its order must stay A to F.
constexpr uint32_t kPortBase[] = {GPIO_PORTA_BASE, GPIO_PORTB_BASE, GPIO_PORTC_BASE,
                                  GPIO_PORTD_BASE, GPIO_PORTE_BASE, GPIO_PORTF_BASE};

// Pad types: bit 0 open drain, bit 1 pull-up, bit 2 pull-down, bit 3 digital enable; 0 analog.
constexpr uint32_t kTypeOD = 0x1u;
constexpr uint32_t kTypePU = 0x2u;
constexpr uint32_t kTypePD = 0x4u;
constexpr uint32_t kTypeDEN = 0x8u;

// Changes only the masked pins; the register's other bits are written back as read.
void set_bits(uint32_t addr, uint8_t pins, bool on) {
  if (on)
    reg(addr) |= pins;
  else
    reg(addr) &= ~static_cast<uint32_t>(pins);
}

}  // namespace

void GPIODirModeSet(uint32_t port, uint8_t pins, uint32_t mode) {
  // Output and peripheral function are separate bits of mode; a mode with neither clears both
  // registers and leaves a plain input.
  set_bits(port + kGPIO_DIR, pins, (mode & GPIO_DIR_MODE_OUT) != 0);
  set_bits(port + kGPIO_AFSEL, pins, (mode & GPIO_DIR_MODE_HW) != 0);
}

void GPIOPadConfigSet(uint32_t port, uint8_t pins, uint32_t strength, uint32_t type) {
  set_bits(port + kGPIO_DR2R, pins, (strength & GPIO_STRENGTH_2MA) != 0);
  set_bits(port + kGPIO_DR4R, pins, (strength & GPIO_STRENGTH_4MA) != 0);
  set_bits(port + kGPIO_DR8R, pins, (strength & GPIO_STRENGTH_8MA) != 0);
  set_bits(port + kGPIO_ODR, pins, (type & kTypeOD) != 0);
  set_bits(port + kGPIO_PUR, pins, (type & kTypePU) != 0);
  set_bits(port + kGPIO_PDR, pins, (type & kTypePD) != 0);
  set_bits(port + kGPIO_DEN, pins, (type & kTypeDEN) != 0);
  // Analog has no type bit to test, hence the comparison. The same call has then cleared the
  // pulls, open drain and digital enable.
  set_bits(port + kGPIO_AMSEL, pins, type == GPIO_PIN_TYPE_ANALOG);
}

void GPIOPinTypeGPIOOutput(uint32_t port, uint8_t pins) {
  // The pad is set before the direction, so the pin starts driving with its strength and digital
  // enable already in place.
  GPIOPadConfigSet(port, pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
  GPIODirModeSet(port, pins, GPIO_DIR_MODE_OUT);
}

void GPIOPinTypeGPIOInput(uint32_t port, uint8_t pins) {
  GPIODirModeSet(port, pins, GPIO_DIR_MODE_IN);
  GPIOPadConfigSet(port, pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
}

// Hands the pins to a peripheral but does not choose which; that takes GPIOPinConfigure.
static void pin_type_hw(uint32_t port, uint8_t pins, uint32_t type) {
  GPIODirModeSet(port, pins, GPIO_DIR_MODE_HW);
  GPIOPadConfigSet(port, pins, GPIO_STRENGTH_2MA, type);
}

void GPIOPinTypeUART(uint32_t port, uint8_t pins) { pin_type_hw(port, pins, GPIO_PIN_TYPE_STD); }
void GPIOPinTypeSSI(uint32_t port, uint8_t pins) { pin_type_hw(port, pins, GPIO_PIN_TYPE_STD); }
// Data line open drain; the clock line is driven push-pull by this controller.
void GPIOPinTypeI2C(uint32_t port, uint8_t pins) { pin_type_hw(port, pins, GPIO_PIN_TYPE_OD); }
void GPIOPinTypeI2CSCL(uint32_t port, uint8_t pins) { pin_type_hw(port, pins, GPIO_PIN_TYPE_STD); }

void GPIOPinTypeADC(uint32_t port, uint8_t pins) {
  GPIODirModeSet(port, pins, GPIO_DIR_MODE_IN);
  GPIOPadConfigSet(port, pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_ANALOG);
}

void GPIOPinConfigure(uint32_t config) {
  const uint32_t port = (config >> 16) & 0xFFu;
  // The mask keeps a multiple of 4 up to 28, one nibble per pin. For example 0x00011403 means port
  // index 1 (B), shift 20 (pin 5) and function 3.
  const uint32_t shift = (config >> 8) & 0x1Cu;
  // A port index beyond F is ignored without any report.
  if (port >= sizeof(kPortBase) / sizeof(kPortBase[0])) return;
  const uint32_t pctl = kPortBase[port] + kGPIO_PCTL;
  reg(pctl) = (reg(pctl) & ~(0xFu << shift)) | ((config & 0xFu) << shift);
}

int32_t GPIOPinRead(uint32_t port, uint8_t pins) {
  // Address bits 9:2 act as the pin mask, so pins 0x21 reads at offset 0x84 and other pins read as
  // 0. Levels stay in their bit positions: pin 5 high gives 0x20, not 1.
  return static_cast<int32_t>(reg(port + kGPIO_DATA + (static_cast<uint32_t>(pins) << 2)));
}

void GPIOPinWrite(uint32_t port, uint8_t pins, uint8_t value) {
  // The address mask leaves other pins alone without a read first. value uses pin positions too:
  // raising pin 5 needs 0x20, while 1 would drive it low.
  reg(port + kGPIO_DATA + (static_cast<uint32_t>(pins) << 2)) = value;
}

// The commit bits let the locked pins' function, pull and enable registers be written; the lock
// register is closed again right away, which leaves those commit bits in force.
void GPIOUnlockPin(uint32_t port, uint8_t pins) {
  reg(port + kGPIO_LOCK) = GPIO_LOCK_KEY;
  reg(port + kGPIO_CR) |= pins;
  reg(port + kGPIO_LOCK) = 0;
}

// Clearing the commit bits makes later writes to those protected registers have no effect for
// these pins; their current setup stays.
void GPIOLockPin(uint32_t port, uint8_t pins) {
  reg(port + kGPIO_LOCK) = GPIO_LOCK_KEY;
  reg(port + kGPIO_CR) &= ~static_cast<uint32_t>(pins);
  reg(port + kGPIO_LOCK) = 0;
}

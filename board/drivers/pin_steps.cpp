// The step engine every pin map runs, and the console set-up they share.
#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/pin_map.h"

namespace {

constexpr uint32_t kConsoleBaud = 115200;
constexpr uint32_t kPioscHz = 16000000;
constexpr uint32_t kPortCount = 15;

// The UART's clock source is switched to the internal oscillator before the baud rate is set,
// because the divisor is worked out from kPioscHz; the rate then does not depend on the system
// clock.
void open_console() {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  GPIOPinConfigure(GPIO_PA0_U0RX);
  GPIOPinConfigure(GPIO_PA1_U0TX);
  GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  UARTStdioConfig(0, kConsoleBaud, kPioscHz);
  UARTEchoSet(1);
}

// The pin's mux code is written first, then its pad type; a level outside PinType leaves the pad
// as it was.
void alternate(const PinMapEntry& e) {
  GPIOPinConfigure(e.cfg);
  switch (static_cast<PinType>(e.level)) {
    case kTypeUart: GPIOPinTypeUART(e.port, e.pins); break;
    case kTypeSsi: GPIOPinTypeSSI(e.port, e.pins); break;
    case kTypeI2c: GPIOPinTypeI2C(e.port, e.pins); break;
    case kTypeI2cScl: GPIOPinTypeI2CSCL(e.port, e.pins); break;
    case kTypeHw8mA:
      GPIODirModeSet(e.port, e.pins, GPIO_DIR_MODE_HW);
      GPIOPadConfigSet(e.port, e.pins, GPIO_STRENGTH_8MA, GPIO_PIN_TYPE_STD);
      break;
  }
}

}  // namespace

// Table order is the only sequencing: a port must be enabled by an earlier step than the first one
// touching its pins, since access to an unclocked port faults.
void run_pin_map(const PinMapEntry* steps, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const PinMapEntry& e = steps[i];
    switch (e.step) {
      case PinStep::kEnablePorts:
        for (uint32_t p = 0; p < kPortCount; ++p) {
          // Relies on the GPIO peripheral codes being consecutive: cfg 0x21 has bits 0 and 5 set
          // and enables ports A and F.
          if (e.cfg & (1u << p)) SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA + p);
        }
        break;
      case PinStep::kLeds:
        led_init();
        led_power_on();
        break;
      case PinStep::kOut:
        // Direction comes first because a data write to an input pin has no effect.
        GPIOPinTypeGPIOOutput(e.port, e.pins);
        GPIOPinWrite(e.port, e.pins, e.level ? e.pins : 0);
        break;
      case PinStep::kOutDir:
        GPIOPinTypeGPIOOutput(e.port, e.pins);
        break;
      case PinStep::kIn:
        GPIOPinTypeGPIOInput(e.port, e.pins);
        break;
      case PinStep::kInPullUp:
        GPIOPinTypeGPIOInput(e.port, e.pins);
        // Must follow the input set-up, which selects a pad without pull-up.
        GPIOPadConfigSet(e.port, e.pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
        break;
      case PinStep::kWait2ms:
        SysCtlDelay(2 * kSysctlDelay1ms);
        break;
      case PinStep::kUnlock:
        // Belongs before the kAlt step of the same pin, whose function select ignores writes while
        // locked.
        GPIOUnlockPin(e.port, e.pins);
        break;
      case PinStep::kAlt:
        alternate(e);
        break;
      case PinStep::kConsole:
        // Opening the console empties its rings: the banner goes out as the first text the
        // console can carry.
        open_console();
        pinmap_banner();
        break;
    }
  }
}

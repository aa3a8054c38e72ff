// Pin map of the 64-pin TM4C123GH6PM (the QAL3 board). Pins not listed keep their reset state;
// each driver sets its own alternate functions later.
#include "driverlib.h"
#include "board/drivers/board_util.h"
#include "board/drivers/pin_map.h"

namespace {

using namespace pin_names;

constexpr uint32_t kPortsAtoF = 0x3F;

constexpr PinMapEntry kPinMap64[] = {
    {PinStep::kEnablePorts, 0, 0, L, kPortsAtoF},
    {PinStep::kLeds, 0, 0, L, 0},
    {PinStep::kOut, PA, GPIO_PIN_1, H, 0},   // console transmit idle until the UART takes it
    {PinStep::kWait2ms, 0, 0, L, 0},
    {PinStep::kOut, PE, GPIO_PIN_2, H, 0},   // 24-bit ADC START
    {PinStep::kOut, PE, GPIO_PIN_3, H, 0},   // 24-bit ADC RESET, active low
    {PinStep::kIn, PE, GPIO_PIN_1, L, 0},    // 24-bit ADC data ready
    {PinStep::kOut, PE, GPIO_PIN_0, L, 0},   // isolated front-end supply off
    {PinStep::kConsole, 0, 0, L, 0},
    {PinStep::kOut, PB, GPIO_PIN_2 | GPIO_PIN_3, H, 0},   // I2C0 clock and data idle
    {PinStep::kUnlock, PD, GPIO_PIN_7, L, 0},
    {PinStep::kIn, PD, GPIO_PIN_6, L, 0},    // spectrometer CTS / velocimeter receive
    {PinStep::kOut, PD, GPIO_PIN_7, H, 0},   // spectrometer RTS / velocimeter transmit
    {PinStep::kIn, PC, GPIO_PIN_4, L, 0},    // CTD-port receive
    {PinStep::kOut, PC, GPIO_PIN_5, H, 0},   // CTD-port transmit idle
    {PinStep::kUnlock, PF, GPIO_PIN_0, L, 0},
    {PinStep::kOut, PF, GPIO_PIN_0, H, 0},   // external watchdog enable
    {PinStep::kOut, PF, GPIO_PIN_1, L, 0},   // external watchdog pet
    {PinStep::kIn, PA, GPIO_PIN_7, L, 0},
    {PinStep::kOut, PE, GPIO_PIN_4, H, 0},
    {PinStep::kOut, PE, GPIO_PIN_5, H, 0},   // serial-flash power / second chip select
    {PinStep::kOut, PA, GPIO_PIN_7, L, 0},   // I/O-expander reset
    {PinStep::kIn, PA, GPIO_PIN_6, L, 0},    // microSD card detect
    {PinStep::kOut, PD, GPIO_PIN_0, L, 0},   // 24-bit ADC clock
    {PinStep::kOut, PD, GPIO_PIN_1, H, 0},   // 24-bit ADC chip select
    {PinStep::kIn, PD, GPIO_PIN_2, L, 0},    // 24-bit ADC data out
    {PinStep::kOut, PD, GPIO_PIN_3, L, 0},   // 24-bit ADC data in
    {PinStep::kOut, PB, GPIO_PIN_4, L, 0},   // serial-flash clock
    {PinStep::kOut, PB, GPIO_PIN_5, H, 0},   // serial-flash chip select
    {PinStep::kOut, PE, GPIO_PIN_5, H, 0},
    {PinStep::kIn, PB, GPIO_PIN_6, L, 0},    // serial-flash data out
    {PinStep::kOut, PB, GPIO_PIN_7, L, 0},   // serial-flash data in
    {PinStep::kOut, PA, GPIO_PIN_2, L, 0},   // microSD clock
    {PinStep::kOut, PA, GPIO_PIN_3, H, 0},   // microSD chip select
    {PinStep::kIn, PA, GPIO_PIN_4, L, 0},    // microSD data out
    {PinStep::kOut, PA, GPIO_PIN_5, L, 0},   // microSD data in
};

}  // namespace

void init_TM4C123GH6PM_64pin(void) { run_pin_map(kPinMap64); }

void init_pin_map(void) { init_TM4C123GH6PM_64pin(); }

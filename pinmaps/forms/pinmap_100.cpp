// Pin map of the 100-pin TM4C123GH6PZ board. Besides the package's own lines it sets up the
// external watchdog's lines as the 64-pin board does (enable high, pet low), so the watchdog
// that every console poll feeds works on this board too.
#include "driverlib.h"
#include "board/drivers/board_util.h"
#include "board/drivers/pin_map.h"

namespace {

using namespace pin_names;

constexpr uint32_t kPorts = port_bit(kPA) | port_bit(kPB) | port_bit(kPC) | port_bit(kPD) |
                            port_bit(kPE) | port_bit(kPF) | port_bit(kPG) | port_bit(kPH) |
                            port_bit(kPJ) | port_bit(kPK);

constexpr PinMapEntry kPinMap100[] = {
    {PinStep::kEnablePorts, 0, 0, L, kPorts},
    {PinStep::kLeds, 0, 0, L, 0},
    {PinStep::kWait2ms, 0, 0, L, 0},
    {PinStep::kOut, PB, GPIO_PIN_2 | GPIO_PIN_3, H, 0},   // I2C0 lines idle
    {PinStep::kOut, PH, GPIO_PIN_4 | GPIO_PIN_5, L, 0},
    {PinStep::kIn, PH, GPIO_PIN_6, L, 0},
    {PinStep::kOut, PH, GPIO_PIN_7, L, 0},
    {PinStep::kOut, PK, GPIO_PIN_0 | GPIO_PIN_1, L, 0},
    {PinStep::kIn, PK, GPIO_PIN_2, L, 0},
    {PinStep::kOut, PK, GPIO_PIN_3, L, 0},
    {PinStep::kUnlock, PF, GPIO_PIN_0, L, 0},
    {PinStep::kOut, PF, GPIO_PIN_0, H, 0},   // external watchdog enable
    {PinStep::kOut, PF, GPIO_PIN_1, L, 0},   // external watchdog pet
    {PinStep::kConsole, 0, 0, L, 0},
};

}  // namespace

void init_TM4C123GH6PZ_100pin(void) { run_pin_map(kPinMap100); }

void init_pin_map(void) { init_TM4C123GH6PZ_100pin(); }

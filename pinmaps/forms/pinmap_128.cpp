// Pin map of the 128-pin TM4C1290NCPDT board: it assigns every alternate function of the board
// itself. PF0 to PF3 stay the external watchdog's lines and the LEDs (they are not given to
// SSI3), so the watchdog that every console poll feeds and the status LEDs work on this board.
#include "driverlib.h"
#include "board/drivers/board_util.h"
#include "board/drivers/pin_map.h"

namespace {

using namespace pin_names;

constexpr uint32_t kPorts = port_bit(kPA) | port_bit(kPB) | port_bit(kPC) | port_bit(kPD) |
                            port_bit(kPE) | port_bit(kPF) | port_bit(kPG) | port_bit(kPH) |
                            port_bit(kPJ) | port_bit(kPK) | port_bit(kPM) | port_bit(kPP) |
                            port_bit(kPQ);

constexpr PinMapEntry alt(uint32_t port, uint8_t pin, PortIndex index, uint8_t n, uint8_t fn, PinType type) {
  return {PinStep::kAlt, port, pin, type, static_cast<uint32_t>(GPIO_PMUX(index, n, fn))};
}

constexpr PinMapEntry kPinMap128[] = {
    {PinStep::kEnablePorts, 0, 0, L, kPorts},
    {PinStep::kLeds, 0, 0, L, 0},
    {PinStep::kOutDir, PH, GPIO_PIN_0, L, 0},
    {PinStep::kIn, PH, GPIO_PIN_1, L, 0},
    {PinStep::kInPullUp, PH, GPIO_PIN_3, L, 0},
    {PinStep::kOut, PG, GPIO_PIN_2 | GPIO_PIN_3, H, 0},
    {PinStep::kOutDir, PQ, GPIO_PIN_0, L, 0},
    {PinStep::kOutDir, PK, GPIO_PIN_5 | GPIO_PIN_4, L, 0},
    {PinStep::kOutDir, PM, GPIO_PIN_7, L, 0},
    {PinStep::kIn, PM, GPIO_PIN_6, L, 0},
    {PinStep::kOutDir, PM, GPIO_PIN_5 | GPIO_PIN_4, L, 0},
    {PinStep::kOutDir, PP, GPIO_PIN_0, L, 0},
    {PinStep::kIn, PP, GPIO_PIN_1, L, 0},
    {PinStep::kOutDir, PD, GPIO_PIN_6, L, 0},
    {PinStep::kUnlock, PD, GPIO_PIN_7, L, 0},
    {PinStep::kOutDir, PD, GPIO_PIN_7, L, 0},
    alt(PK, GPIO_PIN_7, kPK, 7, 5, kTypeHw8mA),     // real-time-clock output
    alt(PB, GPIO_PIN_2, kPB, 2, 2, kTypeI2cScl),    // I2C0
    alt(PB, GPIO_PIN_3, kPB, 3, 2, kTypeI2c),
    alt(PG, GPIO_PIN_0, kPG, 0, 2, kTypeI2cScl),    // I2C1
    alt(PG, GPIO_PIN_1, kPG, 1, 2, kTypeI2c),
    {PinStep::kOut, PF, GPIO_PIN_0, H, 0},          // external watchdog enable
    {PinStep::kOut, PF, GPIO_PIN_1, L, 0},          // external watchdog pet
    alt(PD, GPIO_PIN_1, kPD, 1, 15, kTypeSsi),      // SSI2
    alt(PD, GPIO_PIN_0, kPD, 0, 15, kTypeSsi),
    alt(PD, GPIO_PIN_2, kPD, 2, 15, kTypeSsi),
    alt(PD, GPIO_PIN_3, kPD, 3, 15, kTypeSsi),
    alt(PE, GPIO_PIN_4, kPE, 4, 15, kTypeSsi),      // SSI1
    alt(PE, GPIO_PIN_5, kPE, 5, 15, kTypeSsi),
    alt(PB, GPIO_PIN_4, kPB, 4, 15, kTypeSsi),
    alt(PB, GPIO_PIN_5, kPB, 5, 15, kTypeSsi),
    alt(PK, GPIO_PIN_0, kPK, 0, 1, kTypeUart),      // UART4
    alt(PK, GPIO_PIN_1, kPK, 1, 1, kTypeUart),
    alt(PC, GPIO_PIN_6, kPC, 6, 1, kTypeUart),      // UART5
    alt(PC, GPIO_PIN_7, kPC, 7, 1, kTypeUart),
    alt(PC, GPIO_PIN_4, kPC, 4, 1, kTypeUart),      // UART7
    alt(PC, GPIO_PIN_5, kPC, 5, 1, kTypeUart),
    alt(PA, GPIO_PIN_0, kPA, 0, 1, kTypeUart),      // UART0
    alt(PA, GPIO_PIN_1, kPA, 1, 1, kTypeUart),
    alt(PQ, GPIO_PIN_4, kPQ, 4, 1, kTypeUart),      // UART1
    alt(PQ, GPIO_PIN_5, kPQ, 5, 1, kTypeUart),
    alt(PJ, GPIO_PIN_0, kPJ, 0, 1, kTypeUart),      // UART3
    alt(PJ, GPIO_PIN_1, kPJ, 1, 1, kTypeUart),
    alt(PA, GPIO_PIN_6, kPA, 6, 1, kTypeUart),      // UART2
    alt(PA, GPIO_PIN_7, kPA, 7, 1, kTypeUart),
    {PinStep::kConsole, 0, 0, L, 0},
};

}  // namespace

void init_TM4C1290NCPDT_128pin(void) { run_pin_map(kPinMap128); }

void init_pin_map(void) { init_TM4C1290NCPDT_128pin(); }

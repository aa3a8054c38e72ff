// Instrument-port pins of the 128-pin board, as its pin map routes them: UART2 on PA6/PA7,
// UART3 on PJ0/PJ1, UART4 on PK0/PK1, UART5 on PC6/PC7, UART7 on PC4/PC5; UART6 has no pins.
#include "driverlib.h"
#include "board/drivers/pin_map.h"
#include "board/drivers/serial.h"

const PortPins kPortPins[6] = {
    {SYSCTL_PERIPH_GPIOA, GPIO_PORTA_BASE, GPIO_PMUX(kPA, 6, 1), GPIO_PMUX(kPA, 7, 1), GPIO_PIN_6 | GPIO_PIN_7, 0},
    {SYSCTL_PERIPH_GPIOJ, GPIO_PORTJ_BASE, GPIO_PMUX(kPJ, 0, 1), GPIO_PMUX(kPJ, 1, 1), GPIO_PIN_0 | GPIO_PIN_1, 0},
    {SYSCTL_PERIPH_GPIOK, GPIO_PORTK_BASE, GPIO_PMUX(kPK, 0, 1), GPIO_PMUX(kPK, 1, 1), GPIO_PIN_0 | GPIO_PIN_1, 0},
    {SYSCTL_PERIPH_GPIOC, GPIO_PORTC_BASE, GPIO_PMUX(kPC, 6, 1), GPIO_PMUX(kPC, 7, 1), GPIO_PIN_6 | GPIO_PIN_7, 0},
    {0, 0, 0, 0, 0, 0},
    {SYSCTL_PERIPH_GPIOC, GPIO_PORTC_BASE, GPIO_PMUX(kPC, 4, 1), GPIO_PMUX(kPC, 5, 1), GPIO_PIN_4 | GPIO_PIN_5, 0},
};

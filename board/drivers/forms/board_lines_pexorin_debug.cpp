// Pexorin debug board: red LED on PC6, green on PC7, no card slot (card logging reports the
// card as missing).
#include "driverlib.h"
#include "board/drivers/board_util.h"

const BoardLines kBoardLines = {GPIO_PORTC_BASE, GPIO_PIN_6, GPIO_PIN_7, false};

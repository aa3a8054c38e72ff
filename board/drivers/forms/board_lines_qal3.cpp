// QAL3 board: red LED on PF2, green on PF3, a microSD slot with its card-detect line.
#include "driverlib.h"
#include "board/drivers/board_util.h"

const BoardLines kBoardLines = {GPIO_PORTF_BASE, GPIO_PIN_2, GPIO_PIN_3, true};

// Expander bit 6 on the revA board: a spare line.
#include "board/drivers/i2c0.h"

const char kPcalBit6MenuLine[] = "G/g -- Spare pin 1\r\n";

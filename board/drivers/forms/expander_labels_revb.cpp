// Expander bit 6 on the revB board: the spectrometer's RS-232 transceiver enable.
#include "board/drivers/i2c0.h"

const char kPcalBit6MenuLine[] = "G/g -- Spec rs232 Enable\r\n";

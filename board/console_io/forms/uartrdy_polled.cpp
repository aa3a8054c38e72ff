// The console poll of most builds: it feeds the watchdog through UARTRxBytesAvail.
#include "board/console_io/uartstdio.h"

int UARTrdy(void) { return UARTRxBytesAvail() != 0 ? 1 : 0; }

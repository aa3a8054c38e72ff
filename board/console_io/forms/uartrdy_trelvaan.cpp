// The Trelvaan build's console poll looks at the receive ring only; its callers feed the
// watchdog themselves.
#include "board/console_io/uartstdio.h"

int UARTrdy(void) { return UARTRxRingCount() != 0 ? 1 : 0; }

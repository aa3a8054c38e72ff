// Builds for a processor module print which module revision they are configured for as soon as
// the pin map has opened the console.
#include "board/console_io/user_io.h"
#include "board/drivers/pin_map.h"

void pinmap_banner(void) { uprintf("\r\nProcessor module: TIVA_MOD_REVB\r\n"); }

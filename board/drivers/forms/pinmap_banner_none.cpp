// The pin map prints no banner in this build.
#include "board/drivers/pin_map.h"

void pinmap_banner(void) {}

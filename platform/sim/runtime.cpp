// The C run-time start-up of the simulated board: the process is already initialised, so this
// runs the firmware's main and ends the boot should it return.
#include "runtime.h"

#include "sim.h"

int firmware_main(void);

extern "C" void RuntimeStart(void) {
  firmware_main();
  sim::end_boot(sim::kBootReturned);
}

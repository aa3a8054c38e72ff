// sensorctl-sim: the firmware on a simulated board. See --help.
#include <cstdio>
#include <string>

#include "options.h"
#include "supervisor.h"

// The processor package of the firmware this program was linked with (its build's choice).
#ifndef SENSORCTL_SIM_PACKAGE
#define SENSORCTL_SIM_PACKAGE TM4C123GH6PM
#endif

int main(int argc, char** argv) {
  simprog::Options o;
  std::string error;
  if (!simprog::parse_options(argc, argv, o, error)) {
    std::fprintf(stderr, "sensorctl-sim: %s\n", error.c_str());
    return simprog::kExitUsage;
  }
  o.board.package = sim::Package::SENSORCTL_SIM_PACKAGE;
  if (o.help) {
    std::fputs(simprog::help_text("sensorctl-sim").c_str(), stdout);
    return simprog::kExitOk;
  }
  return simprog::run_board(o);
}

// sensorctl-sim: the firmware on a simulated board. See --help.
#include <cstdio>
#include <string>

#include "instruments.h"
#include "options.h"
#include "sd_card_model.h"
#include "sim.h"
#include "supervisor.h"

// The processor package of the firmware this program was linked with (its build's choice).
#ifndef SENSORCTL_SIM_PACKAGE
#define SENSORCTL_SIM_PACKAGE TM4C123GH6PM
#endif

int firmware_main(void);
extern "C" void (*const g_pfnVectors[155])(void);

namespace {

// Runs one boot from start to end and doesn't return. The end handler and vector table are set
// before the board opens, and opened() is called once the board is open but before the card slot
// and instrument ports are. If firmware_main returns, that counts as an ending too, reported as
// kBootReturned.
[[noreturn]] void boot(const sim::BoardConfig& cfg, sim::ConsoleLine& console, void (*opened)()) {
  sim::set_boot_end_handler([](sim::BootEnd how) { simprog::end_boot_process(how); });
  sim::set_vector_table(g_pfnVectors);
  sim::board_open(cfg, &console);
  opened();
  sim::card_slot_open(cfg);
  sim::attach_instrument_ports();
  firmware_main();
  sim::end_boot(sim::kBootReturned);
}

constexpr simprog::BoardRunner kSimBoard{"sensorctl-sim", boot, sim::board_close};

}  // namespace

int main(int argc, char** argv) {
  simprog::Options o;
  std::string error;
  if (!simprog::parse_options(argc, argv, o, error)) {
    std::fprintf(stderr, "sensorctl-sim: %s\n", error.c_str());
    return simprog::kExitUsage;
  }
  o.board.package = sim::Package::SENSORCTL_SIM_PACKAGE;
  // Tested only after the whole line has parsed, so "--help --bogus" gives the usage error, not
  // the help.
  if (o.help) {
    std::fputs(simprog::help_text("sensorctl-sim").c_str(), stdout);
    return simprog::kExitOk;
  }
  return simprog::run_board(o, kSimBoard);
}

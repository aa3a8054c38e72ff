// The supervisor: prepares the board directory and the console, forks one process per boot, and
// between boots plays the hibernation module's part (wake sources, clock, wake status).
#pragma once
#include "bus.h"
#include "options.h"

namespace simprog {

// The board a boot process runs: the simulated board (sensorctl-sim) or the chip model
// (sensorctl-chip). Both take the same board directory, console and devices.
struct BoardRunner {
  const char* program;   // name in messages
  // Opens the board for one boot with `console` on UART0, calls opened(), attaches the card
  // and the instruments and runs the firmware; ends through sim::end_boot.
  [[noreturn]] void (*boot)(const sim::BoardConfig& cfg, sim::ConsoleLine& console, void (*opened)());
  // Saves and releases the board when a boot is cut short (quit key, stop signal).
  void (*close)();
};

// The end of a boot process with a sim::BootEnd code (the board's boot-end handler calls it).
[[noreturn]] void end_boot_process(int code);

// Exit statuses of the program.
enum ExitStatus : int {
  kExitOk = 0,
  kExitSetup = 1,
  kExitUsage = 2,
  kExitScriptFailed = 3,
  kExitFirmwareStopped = 4,
  kExitCrash = 5,
};

// Runs the board until one of the ends in the options; returns the program's exit status.
int run_board(const Options& o, const BoardRunner& board);

}  // namespace simprog

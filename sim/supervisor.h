// The supervisor: prepares the board directory and the console, forks one process per boot, and
// between boots plays the hibernation module's part (wake sources, clock, wake status).
#pragma once
#include "options.h"

namespace simprog {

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
int run_board(const Options& o);

}  // namespace simprog

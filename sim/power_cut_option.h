// --cut-at and --random-cuts: the power cuts a run of sensorctl-sim makes (platform/sim's
// power_cut.h does the cutting).
#pragma once
#include <cstdint>
#include <string>

#include "power_cut.h"

namespace simprog {

struct CutOptions {
  sim::CutPlan at;          // --cut-at
  uint64_t at_boot = 1;     // the boot it applies to
  bool random = false;      // --random-cuts
  uint64_t seed = 0;
  uint32_t percent = 50;    // boots cut, of a hundred
};

extern const char kCutAtHelp[];
extern const char kRandomCutsHelp[];
// Option setters: an error text, empty when the argument was accepted.
std::string parse_cut_at(CutOptions& o, const char* arg);
std::string parse_random_cuts(CutOptions& o, const char* arg);
// The cut of boot `boot` (from 1) of this run.
sim::CutPlan cut_for_boot(const CutOptions& o, uint64_t boot);

}  // namespace simprog

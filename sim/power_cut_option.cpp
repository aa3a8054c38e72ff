/*
 * Reads the two power-cut options and decides which cut, if any, a given boot gets. The setters
 * fill a CutOptions while the command line is parsed; cut_for_boot then consults it by boot number
 * and changes nothing.
 */
#include "power_cut_option.h"

#include <cerrno>
#include <cstdlib>

namespace simprog {

const char kCutAtHelp[] =
    "cut the board's power in boot BOOT (default 1; counted from this run's first boot): at "
    "SECONDS of virtual time into the boot, at its N-th card block written (card:N), its N-th "
    "EEPROM word programmed (eeprom:N) or its N-th FRAM write (fram:N, or fram:N+BYTES to store "
    "that many of the write's data bytes first). What the write had not stored is lost; the next boot "
    "is a power-up with the battery-backed clock kept";
const char kRandomCutsHelp[] =
    "cut the power in PERCENT (default 50) of the boots at a point drawn from SEED: a time in "
    "the first 8 s, or one of the first card, EEPROM or FRAM writes; the same seed gives the "
    "same cuts. The boot log names each cut";

std::string parse_cut_at(CutOptions& o, const char* arg) {
  std::string text = arg;
  // Set back first, so that a repeated --cut-at without @BOOT doesn't inherit the boot of the
  // earlier one.
  o.at_boot = 1;
  if (const size_t at = text.find('@'); at != std::string::npos) {
    const std::string b = text.substr(at + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(b.c_str(), &end, 10);
    if (b.empty() || errno || *end || v == 0 || b[0] == '-') return "expects @BOOT with a boot number from 1";
    o.at_boot = v;
    // The cut plan parser gets the text without the boot: "card:3@2" sets at_boot to 2 and passes
    // on "card:3".
    text.resize(at);
  }
  std::string error;
  if (!sim::parse_cut_plan(text, o.at, error)) return error;
  return {};
}

std::string parse_random_cuts(CutOptions& o, const char* arg) {
  std::string text = arg;
  o.percent = 50;
  if (const size_t comma = text.find(','); comma != std::string::npos) {
    const std::string p = text.substr(comma + 1);
    char* end = nullptr;
    const unsigned long v = std::strtoul(p.c_str(), &end, 10);
    // No errno test is needed: on overflow strtoul returns its largest value, which v > 100
    // refuses.
    if (p.empty() || *end || v > 100 || p[0] == '-') return "expects SEED,PERCENT with PERCENT 0 to 100";
    o.percent = static_cast<uint32_t>(v);
    text.resize(comma);
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || errno || *end || text[0] == '-') return "expects a seed (a whole number)";
  o.seed = seed;
  o.random = true;
  return {};
}

// Both options may be in force together. The fixed cut wins on its own boot, the other boots fall
// through to the random draw, and without either the plan is an empty one.
sim::CutPlan cut_for_boot(const CutOptions& o, uint64_t boot) {
  if (o.at.kind != sim::CutKind::None && boot == o.at_boot) return o.at;
  if (o.random) return sim::random_cut_plan(o.seed, boot, o.percent);
  return {};
}

}  // namespace simprog

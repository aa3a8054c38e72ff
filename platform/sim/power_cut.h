// Power cuts of the simulated board: at a point of virtual time, or at the N-th card block,
// EEPROM word or FRAM write of a boot. At the cut the board stops at once, as when its supply
// fails: what the write had not yet stored is lost (a card block entirely, an EEPROM word
// entirely, an FRAM write after its first `bytes` data bytes), EEPROM, FRAM, card and the
// battery-backed hibernation module keep what they held, and the boot ends with kBootPowerCut.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

enum class CutKind : uint8_t { None, Time, Card, Eeprom, Fram };

struct CutPlan {
  CutKind kind = CutKind::None;
  uint64_t n = 0;          // Card, Eeprom, Fram: the write of this boot that fails (from 1)
  uint32_t bytes = 0;      // Fram: data bytes of that write stored before the cut
  double seconds = 0.0;    // Time: virtual seconds into the boot
};

// The cut of the next board_open (one plan a boot; cleared by each board_open after use).
void set_power_cut(const CutPlan& plan);
// Called by the models before they store a write of `kind`; ends the boot when it is the one.
// For FRAM the models call it once per data byte with the byte's index in its write.
void power_cut_check(CutKind kind, uint32_t byte_in_write = 0);
// Writes of each kind counted in this boot (a count starts at board_open).
uint64_t power_cut_writes(CutKind kind);
// The plan in force for the boot that is open.
const CutPlan& power_cut_plan();

// "12.5" or "12.5s", "card:N", "eeprom:N", "fram:N" or "fram:N+B"; false with a reason.
bool parse_cut_plan(const std::string& text, CutPlan& plan, std::string& error);
// The plan in words, for the boot log: "card write 7", "at 2.500 s".
std::string describe_cut(const CutPlan& plan);
// A plan drawn from a seeded generator: boot `boot` of a campaign with seed `seed`, cut with
// probability `percent`/100. The same seed and boot give the same plan.
CutPlan random_cut_plan(uint64_t seed, uint64_t boot, uint32_t percent);

namespace detail {
void reset_power_cut();   // board_open: arms the plan, zeroes the counts
}

}  // namespace sim

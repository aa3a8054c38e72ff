// The board clock as the operator writes it: "MM/DD/YY HH:MM:SS", 20YY, seconds since
// 1900-01-01 00:00:00 of wall time (no zone), as the hibernation module counts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simprog {

// nullopt for a malformed text, a field out of range or a time the 32-bit counter cannot hold.
std::optional<uint32_t> parse_clock(std::string_view text);
std::string format_clock(uint32_t seconds);

}  // namespace simprog

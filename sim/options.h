// Command line of sensorctl-sim: one table row per option (sim/options.cpp, kOptions), so a new
// option is one row; --help and the README's option table are both made from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "power_cut_option.h"

namespace simprog {

enum class ConsoleKind {
  Auto,     // the program's own terminal (raw mode) when stdin is one, else stdin/stdout as a pipe
  Pty,      // a pseudo-terminal linked at console_path
  Script,   // a script file (see script.h)
};

// The board directory when none is given: a name no source folder has (and .gitignore's).
inline constexpr char kDefaultBoardDir[] = "sim-board";

struct Options {
  std::string board_dir = kDefaultBoardDir;
  std::optional<uint32_t> clock;      // set before this run's first boot
  bool reset = false;                 // the run starts with the reset pin
  bool power_cycle = false;           // the run starts with a battery swap
  double pace = 1.0;                  // 0: as fast as it can
  bool skip_sleep = false;
  std::optional<uint32_t> until;
  uint64_t boots = 0;                 // 0: no limit
  ConsoleKind console = ConsoleKind::Auto;
  std::string console_path;           // pty link or script file
  bool quiet = false;
  std::string card_image;             // --card: card image in place of DIR/card.img
  // Fault injection, straight into the board configuration.
  sim::BoardConfig board;
  CutOptions cuts;                    // --cut-at, --random-cuts
  bool help = false;
};

// Parses argv; false with a message in `error` on a bad command line.
bool parse_options(int argc, char** argv, Options& out, std::string& error);
// The --help text: every option of the table, the console escape, the script format, exit codes.
std::string help_text(const char* program);
// The same option table as the README's Markdown table rows ("| `--name ARG` | help |"), one row
// per option in --help's order; a test keeps the README equal to it.
std::string options_markdown();

}  // namespace simprog

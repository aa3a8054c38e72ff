// sensorctl-chip: a firmware image on the model of the TM4C123GH6PM, with the board's devices on
// its buses. The same board directory, console, clock, card and instrument options as
// sensorctl-sim, and the same boot log.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_devices.h"
#include "chip.h"
#include "instruments.h"
#include "options.h"
#include "sd_card_model.h"
#include "supervisor.h"

namespace {

// Named in one place because the board runner, the usage errors and the help text all have to
// agree on it.
constexpr char kProgram[] = "sensorctl-chip";

// Real-time pacing while awake (--pace N): virtual time runs N times wall time.
class Pace : public sim::Timer {
 public:
  // Virtual seconds per wall second. fire() divides by it, so boot() schedules the timer only when
  // the option is above zero.
  double pace = 0;
  timespec start{};
  // Both clocks are measured from the start of the run, so a stretch that ran late is made up by
  // not sleeping until virtual time is ahead again. With pace 2, 10 virtual seconds are due at 5 s
  // of wall time; if 4.25 s have passed, it sleeps 0.75 s.
  void fire() override {
    timespec w;
    clock_gettime(CLOCK_MONOTONIC, &w);
    const double wall = double(w.tv_sec - start.tv_sec) + 1e-9 * double(w.tv_nsec - start.tv_nsec);
    const double due = chip::g_chip.seconds() / pace;
    if (due > wall) {
      const double d = due - wall;
      // Whole seconds and the remainder are split because nanosleep rejects a nanosecond field of
      // a full second or more.
      timespec s{time_t(d), long((d - double(time_t(d))) * 1e9)};
      nanosleep(&s, nullptr);
    }
    sim::schedule(this, sim::now_cycles() + sim::kCpuHz / 1000);
  }
};

class TimeLimit : public sim::Timer {
 public:
  void fire() override { sim::end_boot(sim::kBootTimeLimit); }
};

// Control does not come back from here: the boot ends through the handler installed on the first
// line, which is why that step precedes opening the board.
[[noreturn]] void boot(const sim::BoardConfig& cfg, sim::ConsoleLine& console, void (*opened)()) {
  chip::set_boot_end_handler([](sim::BootEnd how) { simprog::end_boot_process(how); });
  chip::open_board(cfg, &console);
  opened();
  static Pace pace;
  if (cfg.pace > 0) {
    pace.pace = cfg.pace;
    clock_gettime(CLOCK_MONOTONIC, &pace.start);
    sim::schedule(&pace, sim::kCpuHz / 1000);
  }
  static TimeLimit limit;
  if (cfg.time_limit > 0) sim::schedule(&limit, sim::cycles_at(cfg.time_limit));
  sim::card_slot_open(cfg);
  sim::attach_instrument_ports();
  chip::g_chip.run();
}

// run_board() gets the chip's way to start and close a board through this table, while the shared
// options stay with simprog.
constexpr simprog::BoardRunner kChipBoard{kProgram, boot, chip::close_board};

const char kChipHelp[] =
    "\nThe chip model's own options:\n"
    "  --image FILE     the firmware image (an ELF file) to run; default " SENSORCTL_DEFAULT_IMAGE "\n"
    "  --debugger       a debugger is attached and serves debugger-host calls (text and files in\n"
    "                   DIR/host/); without it the core runs as a board that was flashed and\n"
    "                   then left alone, halting debug still enabled\n"
    "  --power-on       as after a power-on reset: halting debug disabled\n"
    "  --dead-rtc-oscillator\n"
    "                   the hibernation module's 32.768 kHz oscillator does not run: its clock\n"
    "                   stands and its register writes never complete\n";

}  // namespace

int main(int argc, char** argv) {
  std::string image = SENSORCTL_DEFAULT_IMAGE;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    // A trailing --image with no file after it fails this test and drops through to the shared
    // parser with the other arguments. If the option is repeated, the last file wins.
    if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      image = argv[++i];
    } else if (std::strcmp(argv[i], "--debugger") == 0) {
      chip::g_chip.opts.debugger = true;
    } else if (std::strcmp(argv[i], "--dead-rtc-oscillator") == 0) {
      chip::g_chip.opts.rtc_osc_dead = true;
    } else if (std::strcmp(argv[i], "--power-on") == 0) {
      chip::g_chip.opts.debug_enabled = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Keeps the argv convention of a null pointer after the last argument; the count passed to the
  // parser is one less than the vector's size to leave it out.
  rest.push_back(nullptr);
  simprog::Options o;
  std::string error;
  if (!simprog::parse_options(int(rest.size() - 1), rest.data(), o, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return simprog::kExitUsage;
  }
  // Help is answered before the image is loaded, so it works when there is no image file to open.
  if (o.help) {
    std::fputs(simprog::help_text(kProgram).c_str(), stdout);
    std::fputs(kChipHelp, stdout);
    return simprog::kExitOk;
  }
  if (!chip::g_chip.load(image, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return simprog::kExitSetup;
  }
  return simprog::run_board(o, kChipBoard);
}

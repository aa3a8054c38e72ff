/*
 * Turns the command line into an Options value and prints the same option table as help text or
 * Markdown rows. The table kOptions drives all three: parse_options finds the row for each word,
 * settles its argument and calls the row's setter, while help_text and options_markdown walk the
 * rows in order. Most setters store into Options, but those of the instrument ports ignore it and
 * hand their argument to the sim library. Setters run from left to right as the words are met, so
 * whatever came before a bad word has already taken effect when parsing fails.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ads1248_model.h"
#include "bme280_model.h"
#include "clock_text.h"
#include "instruments.h"

namespace simprog {
namespace {

// One option: name, the name of its argument (nullptr for a flag), the help line, and the setter.
// A setter returns an error text, empty when the argument was accepted.
struct OptionRow {
  const char* name;
  // Besides being shown in the help, this decides how parse_options reads the command line:
  // nullptr means the option refuses an argument, anything else means it must have one.
  const char* arg;
  const char* help;
  // A plain function pointer, so the lambda of a row can't capture anything and reaches the
  // options only through o. A flag's setter is passed "", not nullptr.
  std::string (*apply)(Options& o, const char* arg);
};

// Shared by --clock and --until, so both accept the same form and range. The field is written only
// after the text has parsed; a rejected argument leaves it as it was.
std::string set_clock_field(std::optional<uint32_t>& field, const char* arg) {
  const auto v = parse_clock(arg);
  if (!v) return "expects a clock time \"MM/DD/YY HH:MM:SS\" (20YY, before 02/07/36)";
  field = *v;
  return {};
}

// Row order is the order of the help text and of the Markdown table. Names carry their dashes and
// are compared whole. If two rows had the same name, find_option would return the first and the
// second could not be reached.
constexpr OptionRow kOptions[] = {
    {"--board", "DIR",
     "board state directory (default ./sim-board); created on first use with an erased EEPROM, an "
     "FRAM of zeros, a new card and the clock at 01/01/24 00:00:00; a missing file is created the "
     "same way. One program at a time: a second one on the same directory refuses to start",
     [](Options& o, const char* a) -> std::string {
       // An empty argument can arrive as "--board=" or as an empty quoted word; parse_options lets
       // both through, so the setter has to refuse them.
       if (!*a) return "expects a directory";
       o.board_dir = a;
       return {};
     }},
    {"--clock", "\"MM/DD/YY HH:MM:SS\"", "set the board's clock before this run's first boot",
     [](Options& o, const char* a) { return set_clock_field(o.clock, a); }},
    {"--reset", nullptr,
     "the reset pin: the run starts with a boot at once, awake or asleep as the board was left; "
     "the battery domain (clock, hibernation state) is kept. Logged as \"reset pin\"",
     [](Options& o, const char*) -> std::string {
       o.reset = true;
       return {};
     }},
    {"--power-cycle", nullptr,
     "a battery swap: the battery domain loses power too, so the hibernation module starts over "
     "as on a new board (clock at 01/01/24 00:00:00 unless --clock) and the run starts with a boot "
     "at once. Logged as \"power cycle\"",
     [](Options& o, const char*) -> std::string {
       o.power_cycle = true;
       return {};
     }},
    {"--pace", "N|max",
     "while awake, virtual time runs N times wall time (default 1), or as fast as it can (max)",
     [](Options& o, const char* a) -> std::string {
       // Stored as 0.0, the value that means unlimited speed. A typed number can't produce it,
       // because the check below refuses zero and negative values.
       if (std::strcmp(a, "max") == 0) {
         o.pace = 0.0;
         return {};
       }
       char* end = nullptr;
       // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
       // earlier call would look like a failure here.
       errno = 0;
       const double v = std::strtod(a, &end);
       // Each test catches a different input: errno a value out of range such as "1e999", end == a
       // text with no number such as "fast", *end trailing characters as in "2x". isfinite is
       // needed because strtod accepts "inf" and "nan" without an error.
       if (errno || end == a || *end || !std::isfinite(v) || v <= 0.0)
         return "expects a positive number or max";
       o.pace = v;
       return {};
     }},
    {"--skip-sleep", nullptr,
     "hibernation passes at once: the clock jumps to the wake match; console input already "
     "waiting (or a script send next) wakes the board as a key would. A key typed while the "
     "board takes a scheduled sample is kept and wakes it at its next hibernation",
     [](Options& o, const char*) -> std::string {
       o.skip_sleep = true;
       return {};
     }},
    {"--until", "\"MM/DD/YY HH:MM:SS\"",
     "exit with status 0 once the board would sleep, wake or run past this clock time",
     [](Options& o, const char* a) { return set_clock_field(o.until, a); }},
    {"--boots", "N", "exit with status 0 after N boots",
     [](Options& o, const char* a) -> std::string {
       char* end = nullptr;
       errno = 0;
       const unsigned long long v = std::strtoull(a, &end, 10);
       // Zero is refused because Options::boots uses 0 for no limit. The test for '-' is needed
       // because strtoull accepts "-1" and returns the largest 64-bit value without setting errno.
       if (errno || end == a || *end || v == 0 || *a == '-') return "expects a positive count";
       o.boots = v;
       return {};
     }},
    {"--console", "pty:PATH|script:FILE",
     "pty:PATH: the console on a pseudo-terminal linked at PATH (for terminal programs and "
     "float-controller scripts); script:FILE: a console script (format below). Default: this "
     "terminal in raw mode when stdin is a terminal, else stdin/stdout as a pipe",
     [](Options& o, const char* a) -> std::string {
       const std::string_view v(a);
       // The length test refuses a bare "pty:" with no path. Only the prefix is cut off, so later
       // colons stay in the path: "pty:/tmp/a:b" links at "/tmp/a:b". On text shorter than four
       // characters substr simply returns what there is.
       if (v.substr(0, 4) == "pty:" && v.size() > 4) {
         o.console = ConsoleKind::Pty;
         o.console_path = std::string(v.substr(4));
         return {};
       }
       if (v.substr(0, 7) == "script:" && v.size() > 7) {
         // Kind and path are set together, here and for pty, so when --console is given twice the
         // last one replaces both and no path is left over from the other kind.
         o.console = ConsoleKind::Script;
         o.console_path = std::string(v.substr(7));
         return {};
       }
       return "expects pty:PATH or script:FILE";
     }},
    {"--quiet", nullptr,
     "do not copy console output to stdout (DIR/console.log still records it)",
     [](Options& o, const char*) -> std::string {
       o.quiet = true;
       return {};
     }},
    {"--hibernate-fails", nullptr, "a jumper holds the processor awake: hibernation has no effect",
     [](Options& o, const char*) -> std::string {
       o.board.hibernate_fails = true;
       return {};
     }},
    {"--eeprom-fails", nullptr, "EEPROM programming reports an error and stores nothing",
     [](Options& o, const char*) -> std::string {
       o.board.eeprom_fails = true;
       return {};
     }},
    {"--no-fram", nullptr, "no FRAM answers on I2C0",
     [](Options& o, const char*) -> std::string {
       o.board.fram_present = false;
       return {};
     }},
    {"--no-pcal6416", nullptr, "no PCAL6416 I/O expander answers on I2C0",
     [](Options& o, const char*) -> std::string {
       o.board.pcal6416_present = false;
       return {};
     }},
    {"--no-ina260", nullptr, "no INA260 power monitor answers on I2C0",
     [](Options& o, const char*) -> std::string {
       o.board.ina260_present = false;
       return {};
     }},
    {"--card", "IMAGE",
     "use IMAGE (a raw card image, e.g. a copy of a real card) as the microSD card in place of "
     "DIR/card.img, which a new board directory gets as a new card: 4 GiB (sparse), one FAT32 partition with 32 KiB clusters",
     [](Options& o, const char* a) -> std::string {
       // Refused here because an empty card_image is the default, which stands for the card in the
       // board directory.
       if (!*a) return "expects an image file";
       o.card_image = a;
       return {};
     }},
    {"--no-card", nullptr, "the microSD slot is empty (card detect high, nothing on the bus)",
     [](Options& o, const char*) -> std::string {
       o.board.card_present = false;
       return {};
     }},
    {"--port2", "velocimeter[:FAULT]|none|pty:PATH", sim::kVelocimeterPortHelp,
     [](Options&, const char* a) { return sim::set_instrument_port(2, a); }},
    {"--port3", "NAME|none|pty:PATH",
     "the instrument on the auxiliary sensor port (UART3): optode, ocr504, pexorin, picoph or "
     "spectrometer[:FAULT] (the nitrate instrument, with its faults as --port4 gives them), none "
     "or pty:PATH; see --port4. On either port, an instrument the board's stored settings do not "
     "read (or read as another) is named at start",
     [](Options&, const char* a) { return sim::set_instrument_port(3, a); }},
    {"--port4", "NAME|none|pty:PATH", sim::kInstrumentPortHelp,
     [](Options&, const char* a) { return sim::set_instrument_port(4, a); }},
    {"--water", "T,S,PH[,NO3]", sim::kWaterOptionHelp,
     [](Options& o, const char* a) { return sim::parse_water_option(a, o.board.world); }},
    {"--frontend", "NAME=VOLTS[,...]|analog-sim|absent", sim::kFrontEndOptionHelp,
     [](Options& o, const char* a) { return sim::parse_front_end_option(a, o.board.world); }},
    {"--env-sensor", "bme280|bmp280|none", sim::kEnvSensorOptionHelp,
     [](Options& o, const char* a) { return sim::parse_env_sensor_option(a, o.board.world); }},
    {"--housing", "T,RH,HPA", sim::kHousingOptionHelp,
     [](Options& o, const char* a) { return sim::parse_housing_option(a, o.board.world); }},
    {"--cut-at", "SECONDS|card:N|eeprom:N|fram:N[+BYTES][@BOOT]", kCutAtHelp,
     [](Options& o, const char* a) { return parse_cut_at(o.cuts, a); }},
    {"--random-cuts", "SEED[,PERCENT]", kRandomCutsHelp,
     [](Options& o, const char* a) { return parse_random_cuts(o.cuts, a); }},
    {"--help", nullptr, "print this text and exit",
     [](Options& o, const char*) -> std::string {
       o.help = true;
       return {};
     }},
};

// Compares whole names, so abbreviations such as "--boot" match nothing. The pointer returned is
// into the constant table and stays valid for the whole run.
const OptionRow* find_option(std::string_view name) {
  for (const OptionRow& r : kOptions)
    if (name == r.name) return &r;
  return nullptr;
}

// Appends text to out as a paragraph, filling each line with as many words as fit. The width
// includes the indent: with indent 6 and width 96, a line has room for 90 characters of text. It
// ends with a newline, so callers add none.
void wrap(std::string& out, std::string_view text, size_t indent, size_t width) {
  size_t col = indent;
  out.append(indent, ' ');
  while (!text.empty()) {
    const size_t sp = text.find(' ');
    const std::string_view word = text.substr(0, sp);
    // The 1 is the blank before the word. With width 96 and col 90, a word of 5 letters ends at 96
    // and stays, while one of 6 would reach 97 and moves to a new line. The test col > indent
    // keeps a word wider than the whole line from being preceded by an empty line; such a word is
    // written uncut and overruns the width.
    if (col > indent && col + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      col = indent;
    } else if (col > indent) {
      out += ' ';
      ++col;
    }
    out += word;
    col += word.size();
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // last word would be appended forever.
    if (sp == std::string_view::npos) break;
    text.remove_prefix(sp + 1);
  }
  out += '\n';
}

}  // namespace

// Accepts both "--name ARG" and "--name=ARG". Stops at the first bad word with its message in
// error; on success error isn't touched.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    // Declared outside the if below because arg may point into its buffer until the setter has
    // returned.
    std::string inline_arg;
    // Kept apart from inline_arg so that "--board=", an empty argument, can be told from
    // "--board", whose argument is the next word.
    bool has_inline = false;
    // Splits at the first '=' only, so an argument may hold more of them: "--frontend=A=1.5"
    // becomes the name "--frontend" and the argument "A=1.5".
    if (const size_t eq = a.find('='); a.substr(0, 2) == "--" && eq != std::string_view::npos) {
      inline_arg = std::string(a.substr(eq + 1));
      a = a.substr(0, eq);
      has_inline = true;
    }
    const OptionRow* row = find_option(a);
    if (!row) {
      error = "unknown option " + std::string(a) + " (see --help)";
      return false;
    }
    const char* arg = "";
    if (row->arg) {
      if (has_inline) {
        arg = inline_arg.c_str();
      } else if (i + 1 < argc) {
        // The next word is taken whatever it looks like, and the increment keeps the loop from
        // reading it again as an option. "--boots --quiet" therefore hands "--quiet" to the
        // --boots setter, which refuses it as a count.
        arg = argv[++i];
      } else {
        error = std::string(row->name) + " needs an argument " + row->arg;
        return false;
      }
    } else if (has_inline) {
      // "--quiet=1" is an error rather than a flag with its value dropped, so "--quiet=0" can't
      // turn the flag on by surprise.
      error = std::string(row->name) + " takes no argument";
      return false;
    }
    if (std::string e = row->apply(o, arg); !e.empty()) {
      // Setter messages start with a verb so that they read on from the option name: "--boots
      // expects a positive count".
      error = std::string(row->name) + " " + e;
      return false;
    }
  }
  return true;
}

// Produces table rows only; the heading and separator lines are not part of the result.
std::string options_markdown() {
  // A bar inside a table cell ends the cell unless escaped, in code spans too.
  auto cell = [](std::string_view text) {
    std::string c;
    for (const char ch : text) {
      if (ch == '|') c += '\\';
      c += ch;
    }
    return c;
  };
  std::string md;
  for (const OptionRow& r : kOptions) {
    md += "| `";
    // Written without escaping because no option name holds a bar. Arguments do, so they go
    // through cell: "N|max" becomes "N\|max".
    md += r.name;
    if (r.arg) {
      md += ' ';
      md += cell(r.arg);
    }
    md += "` | ";
    md += cell(r.help);
    md += " |\n";
  }
  return md;
}

// The program name appears only in the usage line. Option help and the longer paragraphs are
// filled by wrap; the other sections are literals with their line breaks already in place, so a
// change to them has to be laid out by hand.
std::string help_text(const char* program) {
  std::string h;
  h += "Usage: ";
  h += program;
  h += " [OPTION]...\n"
       "Runs the sensor-controller firmware on a simulated board. Every wake from hibernation is a\n"
       "reset: each boot runs in a fresh process. The board's state lives in a directory:\n"
       "eeprom.bin, fram.bin, card.img, hib.bin (hibernation module and clock), host/ (debugger-host\n"
       "text), boot.log (one line per boot) and console.log (everything the board printed).\n"
       "A new run on an existing directory goes on with the board as the last run left it: a board\n"
       "that was hibernating keeps hibernating until its clock match or a key (with --skip-sleep the\n"
       "clock jumps to the match; without, the sleep goes on in real time), and a board stopped\n"
       "while awake boots as after a power cut. --reset and --power-cycle start it at once.\n"
       "\nOptions:\n";
  for (const OptionRow& r : kOptions) {
    h += "  ";
    h += r.name;
    if (r.arg) {
      h += ' ';
      h += r.arg;
    }
    h += '\n';
    wrap(h, r.help, 6, 96);
  }
  h += "\nConsole:\n";
  wrap(h,
       "Every byte passes to the board, Ctrl-C included. On this terminal, Ctrl-] then q quits "
       "(Ctrl-] twice sends one Ctrl-]; Ctrl-] then another key sends both). On a pipe or a "
       "pseudo-terminal bytes pass unchanged; end of input ends the run once the board sleeps "
       "with only a key to wake it; Ctrl-C or SIGTERM to the program stops it. The key that "
       "wakes the board from hibernation is consumed by the wake; later bytes reach the board "
       "once its console port is configured.",
       2, 96);
  // The escapes and commands listed here are carried out by unescape and parse_script in
  // sim/script.cpp. Nothing links the two, so a change there needs one here.
  h += "\nScript (--console script:FILE), one command a line; blank lines and lines starting\n"
       "with # are ignored; TEXT is the rest of the line after one blank, with C escapes\n"
       "(\\r \\n \\t \\\\ \\xHH \\e for ESC, \\0, \\a \\b \\f \\v):\n"
       "  send TEXT         type TEXT at the console's baud rate in virtual time\n"
       "  expect TEXT       wait in virtual time until the board has printed TEXT (counted from\n"
       "                    the end of the previous expect's match)\n"
       "  wait SECONDS      let virtual time pass\n"
       "  timeout SECONDS   time limit of the expects that follow (default 600 virtual s)\n";
  wrap(h,
       "An expect not met in time (time asleep counts) ends the run with status 3 and a "
       "message naming the line. "
       "The script's position carries over boots; a send while the board hibernates wakes it "
       "with its first byte. Run with --pace max for deterministic runs. Console output also "
       "goes to stdout unless --quiet.",
       2, 96);
  // Causes, endings and exit numbers are also written out by hand, so this text has to be changed
  // together with the code that produces them.
  h += "\nBoot log (DIR/boot.log), one tab-separated line per boot:\n"
       "  boot N  MM/DD/YY HH:MM:SS (clock at boot)  CAUSE  how it ended\n"
       "where N counts the run's boots and CAUSE is \"cold\" (a new board), \"pin\" (a key),\n"
       "\"clock\" (the match), \"reset\" (the firmware's own), \"reset pin\" (--reset), \"power\n"
       "cycle\" (--power-cycle) or \"power cut\" (the last run stopped the board while awake, or a\n"
       "cut of --cut-at); the end is \"hibernate until MM/DD/YY HH:MM:SS\" (\" (clock only)\" without\n"
       "the key wake), \"hibernate (key only)\", \"hibernate (no wake source)\", \"reset\", \"fault\",\n"
       "\"main returned\", \"awake past ...\" (--until), \"quit\", \"script failed\", \"crash (...)\",\n"
       "\"power cut (...)\" (--cut-at, --random-cuts) or \"stopped by signal N\".\n"
       "\nExit status: 0 done (board asleep with nothing to wake it, --until, --boots, quit),\n"
       "1 set-up error, 2 bad command line, 3 script expect failed, 4 firmware stopped (fault\n"
       "handler or main returned), 5 firmware process crashed (signal or sanitizer report),\n"
       "128+N stopped by signal N.\n";
  return h;
}

}  // namespace simprog

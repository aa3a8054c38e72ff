// The sensorctl-sim program's parsers and its script player, without running a board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "clock_text.h"
#include "fork_warm.h"
#include "options.h"
#include "port_check.h"
#include "script.h"

using namespace simprog;

namespace {

// The arguments are taken by value, so the pointers in argv refer to writable strings that live
// until the call returns. The program name goes first because argv[0] is not an option.
bool parse(std::vector<std::string> args, Options& o, std::string& err) {
  std::vector<char*> argv = {const_cast<char*>("sensorctl-sim")};
  for (auto& a : args) argv.push_back(a.data());
  return parse_options(int(argv.size()), argv.data(), o, err);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(ClockText, KnownValuesAndRoundTrip) {
  EXPECT_EQ(parse_clock("01/01/24 00:00:00"), 3913056000u);   // the new-board clock
  EXPECT_EQ(parse_clock("01/01/20 00:00:00"), 3786825600u);
  // 29 February is 31 + 28 = 59 days after 1 January, and 86399 is the last second of a day.
  EXPECT_EQ(parse_clock("02/29/24 23:59:59"), 3913056000u + 59u * 86400u + 86399u);
  // The last value is the largest that 32 bits hold, so the round trip is checked up to the end of
  // the clock's range.
  for (uint32_t v : {3913056000u, 3786825600u, 4000000000u, 4294967295u}) {
    const auto back = parse_clock(format_clock(v));
    ASSERT_TRUE(back) << format_clock(v);
    EXPECT_EQ(*back, v);
  }
  // 3661 s is one hour, one minute and one second, so a mix-up of the fields' scales would show.
  EXPECT_EQ(format_clock(3913056000u + 3661u), "01/01/24 01:01:01");
}

TEST(ClockText, RejectsMalformedAndOutOfRange) {
  // The text must match in full, so a missing leading zero or a trailing blank is refused, as is
  // 29 February in 2023, not a leap year. 01/01/37 is a real date, but 4749 days after the
  // new-board clock gives 4323369600, more than 32 bits hold.
  for (const char* bad : {"", "1/01/24 00:00:00", "01-01-24 00:00:00", "13/01/24 00:00:00",
                          "02/30/24 00:00:00", "02/29/23 00:00:00", "01/01/24 24:00:00",
                          "01/01/24 00:60:00", "01/01/24 00:00:60", "01/01/37 00:00:00",
                          "aa/01/24 00:00:00", "01/01/24 00:00:00 "})
    EXPECT_FALSE(parse_clock(bad)) << bad;
}

TEST(Options, Defaults) {
  Options o;
  std::string err;
  ASSERT_TRUE(parse({}, o, err));
  EXPECT_EQ(o.board_dir, "sim-board");
  EXPECT_FALSE(o.reset);
  EXPECT_FALSE(o.power_cycle);
  EXPECT_EQ(o.pace, 1.0);
  EXPECT_FALSE(o.skip_sleep);
  EXPECT_EQ(o.console, ConsoleKind::Auto);
  // Zero stands for no limit on the boots. It cannot be asked for on the command line, where
  // --boots 0 is an error.
  EXPECT_EQ(o.boots, 0u);
  EXPECT_TRUE(o.board.fram_present);
}

TEST(Options, EveryOptionTakesEffect) {
  Options o;
  std::string err;
  ASSERT_TRUE(parse({"--board", "b", "--clock", "06/15/25 12:00:00", "--pace", "max", "--skip-sleep",
                     "--until=01/01/26 00:00:00", "--boots", "7", "--console", "script:s.txt",
                     "--quiet", "--hibernate-fails", "--eeprom-fails", "--no-fram",
                     "--no-pcal6416", "--no-ina260", "--reset", "--power-cycle"},
                    o, err))
      << err;
  // A value may follow its option as the next argument or after "=", as --until shows.
  EXPECT_EQ(o.board_dir, "b");
  EXPECT_EQ(o.clock, parse_clock("06/15/25 12:00:00"));
  // "max" is stored as 0, which is why a typed --pace 0 has to be refused.
  EXPECT_EQ(o.pace, 0.0);
  EXPECT_TRUE(o.skip_sleep);
  EXPECT_EQ(o.until, parse_clock("01/01/26 00:00:00"));
  EXPECT_EQ(o.boots, 7u);
  // The text before the colon picks the kind of console and the rest is its path.
  EXPECT_EQ(o.console, ConsoleKind::Script);
  EXPECT_EQ(o.console_path, "s.txt");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.board.hibernate_fails);
  EXPECT_TRUE(o.board.eeprom_fails);
  EXPECT_FALSE(o.board.fram_present);
  EXPECT_FALSE(o.board.pcal6416_present);
  EXPECT_FALSE(o.board.ina260_present);
  EXPECT_TRUE(o.reset);
  EXPECT_TRUE(o.power_cycle);

  Options p;
  ASSERT_TRUE(parse({"--pace", "2.5", "--console", "pty:/tmp/x"}, p, err)) << err;
  EXPECT_EQ(p.pace, 2.5);
  EXPECT_EQ(p.console, ConsoleKind::Pty);
  EXPECT_EQ(p.console_path, "/tmp/x");
}

TEST(Options, BadCommandLines) {
  // Covers an unknown option, a missing value, values out of range or malformed, an empty path
  // after "pty:", and a value given to an option that takes none.
  const std::vector<std::vector<std::string>> bad = {
      {"--nope"},           {"--board"},          {"--pace", "0"},      {"--pace", "fast"},
      {"--boots", "0"},     {"--boots", "-3"},    {"--clock", "today"}, {"--until", "1/1/24"},
      {"--console", "tty"}, {"--console", "pty:"}, {"--quiet=1"},
  };
  for (const auto& args : bad) {
    Options o;
    std::string err;
    EXPECT_FALSE(parse(args, o, err)) << args[0];
    // A refusal must come with a message, since that is what the user gets to see.
    EXPECT_FALSE(err.empty());
  }
}

TEST(Options, HelpListsEveryOptionAndTheScriptFormat) {
  const std::string h = help_text("sensorctl-sim");
  for (const char* name : {"--board", "--clock", "--pace", "--skip-sleep", "--until", "--boots",
                           "--console", "--quiet", "--hibernate-fails", "--eeprom-fails",
                           "--no-fram", "--no-pcal6416", "--no-ina260", "--reset", "--power-cycle",
                           "--help"})
    EXPECT_NE(h.find(name), std::string::npos) << name;
  // The new-board date is built from the constant, so the help text has to follow when the
  // constant changes.
  for (const std::string& word : {std::string("send TEXT"), std::string("expect TEXT"),
                                  std::string("wait SECONDS"), std::string("timeout SECONDS"),
                                  std::string("Ctrl-]"), format_clock(sim::kNewBoardClock)})
    EXPECT_NE(h.find(word), std::string::npos) << word;
}

// The README's option table is --help's table: the rows that start with an option, in order.
TEST(Options, ReadmeTableIsTheHelpTable) {
  std::ifstream in(std::string(SENSORCTL_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::string line, rows;
  while (std::getline(in, line))
    if (line.rfind("| `--", 0) == 0) rows += line + "\n";
  // The rows must agree in wording and order, so a change to an option needs the same change in
  // the README. The failure message prints the rows to copy there.
  EXPECT_EQ(rows, options_markdown())
      << "The README's option table differs from --help; its rows are:\n" << options_markdown();
}

// The settings' instrument switches (data_cfg 24 and 25 of the record at EEPROM 1024) against
// what the port options attach.
TEST(PortNotice, SaysWhatTheSettingsWillNotAsk) {
  // Builds an EEPROM image: a negative aux leaves it erased, otherwise the record is zeroed and
  // the two switches are set at 1024 + 200 + 24 = 1248 and 1249.
  auto eeprom = [](int aux, int ctd) {
    std::string e(2048, '\xFF');
    if (aux < 0) return e;   // erased
    std::fill(e.begin() + 1024, e.end(), '\0');
    e[1024 + 200 + 24] = char(aux);
    e[1024 + 200 + 25] = char(ctd);
    return e;
  };
  struct Case {
    int aux, ctd;
    const char* port3;
    const char* port4;
    const char* notice;
  };
  // The first switch is held against port 3 and the second against port 4. An empty port text
  // means that nothing is attached and gives no notice, whatever the setting. A suffix such as
  // ":slow" does not change which instrument is meant.
  const Case cases[] = {
      {0, 5, "", "sbe37", "the settings read no CTD; --port4 sbe37 will not be asked\n"},
      {0, 6, "", "sbe37:slow", ""},
      {0, 7, "", "sbe37", "the settings read a 5860 CTD on that port; --port4 sbe37 will be asked as one\n"},
      {0, 5, "optode", "", "the settings read no auxiliary instrument; --port3 optode will not be asked\n"},
      {3, 5, "pexorin:garbage", "", ""},
      {0, 5, "pty:/tmp/aux", "", "the settings read no auxiliary instrument; --port3 pty:/tmp/aux will not be asked\n"},
      {1, 5, "pty:/tmp/aux", "", ""},
      {0, 5, "spectrometer", "", ""},   // the nitrate sample's, not these switches'
      {9, 5, "optode", "",
       "the settings read no known instrument on that port (code 9); --port3 optode will not be asked\n"},
      {-1, -1, "", "5860",
       "the settings read no known instrument on that port (code 255), an erased EEPROM holding no "
       "settings yet; --port4 5860 will not be asked\n"},
      {0, 5, "", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(port_notice(eeprom(c.aux, c.ctd), c.port3, c.port4), c.notice) << c.port3 << c.port4;
  EXPECT_EQ(port_notice("", "optode", "sbe37"),
            port_notice(eeprom(-1, -1), "optode", "sbe37"));   // no file: an erased EEPROM
}

// The code pages a process had mapped, as the first boot lists them for the program: the lister's
// own page is among them, and keeping them mapped leaves the code as it was.
int listed_function(int x) { return x * 3 + 1; }

TEST(WarmPages, TheCodeJustRunIsListedAndStaysAsItWas) {
  // Calling through a volatile pointer keeps the compiler from working out the result itself, so
  // the function really runs and its page is mapped.
  int (*volatile fn)(int) = listed_function;
  EXPECT_EQ(fn(2), 7);
  static WarmPages w;
  list_mapped_code_pages(w);
  ASSERT_GT(w.count, 0u);
  // Clearing the low 12 bits gives the start of the 4096-byte page: an address 0x401abc belongs to
  // page 0x401000.
  auto listed = [&](const void* code) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(code) & ~uintptr_t(4095);
    for (uint32_t i = 0; i < w.count; ++i)
      if (w.page[i] == page) return true;
    return false;
  };
  EXPECT_TRUE(listed(reinterpret_cast<const void*>(&list_mapped_code_pages)));
  EXPECT_TRUE(listed(reinterpret_cast<const void*>(fn)));
  keep_code_pages_mapped(w);
  // 5 x 3 + 1 = 16: the function still gives the right result after its page has been handled.
  EXPECT_EQ(fn(5), 16);
  static WarmPages again;
  list_mapped_code_pages(again);
  // Pages that were kept mapped must still be listed, so the second count may grow but not shrink.
  EXPECT_GE(again.count, w.count);
}

TEST(Script, ParsesCommandsAndEscapes) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("# comment\n\nsend m\\r\r\nexpect \\r\\n>\nwait 2.5\ntimeout 30\n"
                           "send \\x1b[A\\e\\\\ \n  expect  two blanks\n",
                           "t.txt", s, err))
      << err;
  ASSERT_EQ(s.lines.size(), 6u);
  EXPECT_EQ(s.lines[0].kind, ScriptLine::Send);
  EXPECT_EQ(s.lines[0].text, "m\r");
  EXPECT_EQ(s.lines[0].line_no, 3);
  EXPECT_EQ(s.lines[1].text, "\r\n>");
  EXPECT_EQ(s.lines[2].kind, ScriptLine::Wait);
  EXPECT_EQ(s.lines[2].seconds, 2.5);
  EXPECT_EQ(s.lines[3].kind, ScriptLine::Timeout);
  // \x1b and \e both give the escape character, and the blank at the end of the line is part of
  // the text.
  EXPECT_EQ(s.lines[4].text, "\x1b[A\x1b\\ ");
  // Blanks before the command are dropped and one blank parts it from its text; the second one
  // already belongs to the text.
  EXPECT_EQ(s.lines[5].text, " two blanks");
}

TEST(Script, ErrorsNameTheLine) {
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"send a\njump 3\n", "t.txt:2:"}, {"send\n", "t.txt:1:"},     {"wait -1\n", "t.txt:1:"},
      {"wait x\n", "t.txt:1:"},         {"send \\q\n", "t.txt:1:"}, {"expect \\x\n", "t.txt:1:"},
  };
  for (const auto& [src, where] : bad) {
    Script s;
    std::string err;
    EXPECT_FALSE(parse_script(src, "t.txt", s, err)) << src;
    // Searching backwards from position 0 can only match at the start, so the message has to begin
    // with the file name and line.
    EXPECT_EQ(err.rfind(where, 0), 0u) << err;
  }
}

TEST(ScriptPlayer, SendsAtTheLineRateAndWaits) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("send ab\nwait 1\nsend c\n", "t", s, err));
  ScriptRun run;
  ScriptPlayer p(s, run);
  p.begin();
  // The time one character takes on the line, here 1 ms.
  const double ct = 0.001;
  double dl;
  // A byte is there only when it has been received in full, one character time after the send
  // begins.
  EXPECT_DOUBLE_EQ(p.next_byte_time(ct, &dl), 0.001);
  // -1 means that no byte has arrived by the given time.
  EXPECT_EQ(p.take_byte(0.0005, ct), -1);
  EXPECT_EQ(p.take_byte(0.001, ct), 'a');
  EXPECT_EQ(p.take_byte(0.0015, ct), -1);
  EXPECT_EQ(p.take_byte(0.002, ct), 'b');
  // The wait counts from the last byte.
  EXPECT_NEAR(p.next_byte_time(ct, &dl), 1.003, 1e-9);
  EXPECT_EQ(p.take_byte(1.0, ct), -1);
  // The last byte came at 0.002 s; adding the wait of 1 s and one character time gives 1.003 s.
  EXPECT_EQ(p.take_byte(1.003, ct), 'c');
  EXPECT_TRUE(p.exhausted());
  // Infinity as the byte time says that nothing more will be sent, and as the deadline that no
  // expect is pending.
  EXPECT_EQ(p.next_byte_time(ct, &dl), kInf);
  EXPECT_EQ(dl, kInf);
}

TEST(ScriptPlayer, ExpectMatchesOutputAfterThePreviousMatch) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("expect >\nexpect >\nsend x\n", "t", s, err));
  ScriptRun run;
  ScriptPlayer p(s, run);
  p.begin();
  double dl;
  EXPECT_EQ(p.next_byte_time(0.001, &dl), kInf);
  // With no timeout command the limit is 600 s, counted from the start here.
  EXPECT_EQ(dl, 600.0);
  p.output('>', 1.0);   // one prompt meets only the first expect
  EXPECT_EQ(p.take_byte(2.0, 0.001), -1);
  p.output('>', 3.0);
  EXPECT_EQ(p.take_byte(3.0005, 0.001), -1);
  // The send starts at the match at 3.0 s, so its byte is complete at 3.001 s and not at 3.0005 s.
  EXPECT_EQ(p.take_byte(3.001, 0.001), 'x');
}

TEST(ScriptPlayer, OutputBeforeTheExpectIsReachedCounts) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("wait 5\nexpect abab\nsend y\n", "t", s, err));
  ScriptRun run;
  ScriptPlayer p(s, run);
  p.begin();
  // All of the output comes at 1.0 s, while the script is still in its wait. The repeated "ab"
  // makes matches overlap, which the search has to cope with.
  for (char c : std::string("xababab")) p.output(static_cast<uint8_t>(c), 1.0);   // overlap
  EXPECT_EQ(p.take_byte(4.0, 0.001), -1);
  // The expect is met as soon as the wait ends at 5 s, so y follows one character time later.
  EXPECT_EQ(p.take_byte(5.001, 0.001), 'y');
}

TEST(ScriptPlayer, ExpectTimesOut) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("send a\ntimeout 10\nexpect never\n", "t", s, err));
  ScriptRun run;
  ScriptPlayer p(s, run);
  p.begin();
  // The byte was due at 0.001 s but is taken at 0.5 s, and the expect's limit runs from there: 0.5
  // + 10 = 10.5 s.
  EXPECT_EQ(p.take_byte(0.5, 0.001), 'a');
  double dl;
  EXPECT_EQ(p.next_byte_time(0.001, &dl), kInf);
  EXPECT_DOUBLE_EQ(dl, 10.5);
  // The deadline itself is still in time; only a later moment fails the script.
  EXPECT_TRUE(p.advance(10.5));
  EXPECT_FALSE(p.advance(10.6));
  ASSERT_NE(p.failed_line(), nullptr);
  EXPECT_EQ(p.failed_line()->line_no, 3);
}

TEST(ScriptPlayer, WakeKeyIsConsumed) {
  Script s;
  std::string err;
  ASSERT_TRUE(parse_script("wait 60\nsend kp\n", "t", s, err));
  ScriptRun run;
  ScriptPlayer p(s, run);
  p.begin();
  double dl;
  const double key = p.next_byte_time(0.001, &dl);
  EXPECT_DOUBLE_EQ(key, 60.001);
  // Spends the k on the wake without delivering it. The next byte follows one character time after
  // the key, at 60.002 s.
  p.consume_key(key);
  EXPECT_EQ(p.take_byte(60.0015, 0.001), -1);
  EXPECT_EQ(p.take_byte(60.002, 0.001), 'p');
  EXPECT_TRUE(p.exhausted());
}

// The sensorctl-sim supervisor, run with a stand-in firmware (standin_firmware.cpp) so that only
// the program's own behaviour is under test: board directory, boots, wakes, ends, console.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"
#include "sim_runner.h"

using scenario::Env;
using scenario::RunResult;
using scenario::SimBoard;

namespace {

// Idles straight into the given command at every boot.
Env idle(const char* cmd, const char* seconds = "0") {
  // Both values travel as text because they are environment variables. With the default "0" the
  // command runs at once; a test that types first passes a long time such as "100" or "1000", so
  // that the idle command does not come before its input.
  return {{"SIM_STANDIN_IDLE", cmd}, {"SIM_STANDIN_IDLE_S", seconds}};
}

using simtest::has;

// The search resumes one character after the start of the last match, so overlapping matches count
// separately: "aa" in "aaa" gives 2.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Takes the text between "key=" and the end of its line: for "hibernating=1" at offset 0 that is
// one character from offset 12. A missing key gives an empty string. On a last line without a
// newline the length wraps to a huge value, which substr cuts at the end of the text.
std::string hib_field(const SimBoard& b, const std::string& key) {
  const std::string hib = b.read_file("hib.bin");
  const size_t at = hib.find(key + "=");
  if (at == std::string::npos) return {};
  return hib.substr(at + key.size() + 1, hib.find('\n', at) - at - key.size() - 1);
}

class SimProgram : public ::testing::Test {
 protected:
  // Each test gets its own fixture object and so its own board. Tests that need another untouched
  // board make further SimBoard objects with the same program.
  SimBoard board{SENSORCTL_SIM_STANDIN};
};

}  // namespace

TEST_F(SimProgram, NewBoardDirectoryIsCreated) {
  // In a script, \\r is the escape for the carriage return sent to the board, and the \n after it
  // ends the script line. Waiting for the boot text first makes sure that the firmware is running
  // when the key arrives.
  const RunResult r = board.run("expect standin boot\nsend k\\r\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::string eeprom = board.read_file("eeprom.bin");
  const std::string fram = board.read_file("fram.bin");
  // An erased EEPROM reads 0xFF in each byte while a new FRAM reads zero, so both the sizes and
  // the fill values matter here.
  EXPECT_EQ(eeprom, std::string(2048, '\xFF'));
  EXPECT_EQ(fram, std::string(8192, '\0'));
  EXPECT_TRUE(board.exists("hib.bin"));
  ASSERT_EQ(r.boots().size(), 1u) << r.describe();
  // A boot line has four fields parted by tabs: the number, the clock at the start, the cause and
  // how the boot ended.
  EXPECT_EQ(r.boots()[0], "boot 1\t01/01/24 00:00:00\tcold\thibernate (key only)");
  EXPECT_TRUE(has(r.console, "standin boot status=0x00 clock=3913056000\r\n")) << r.describe();
  EXPECT_TRUE(has(r.console, "line: k\r\n"));
}

TEST_F(SimProgram, MissingFilesAreCreatedAndPresentOnesKept) {
  struct Case {
    const char* missing;
    const char* kept;
    std::string kept_bytes;
  };
  // The fill bytes 0x5A and 0x33 differ from the values of a newly made file, so a file that was
  // wrongly recreated would show.
  const std::vector<Case> cases = {
      {"fram.bin", "eeprom.bin", std::string(2048, '\x5A')},
      {"eeprom.bin", "fram.bin", std::string(8192, '\x33')},
  };
  for (const Case& c : cases) {
    SimBoard b{SENSORCTL_SIM_STANDIN};
    b.write_file(c.kept, c.kept_bytes);
    const RunResult r = b.run("send k\\r\n");
    ASSERT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(b.read_file(c.kept), c.kept_bytes) << c.kept;
    const std::string made = b.read_file(c.missing);
    if (std::string(c.missing) == "eeprom.bin")
      EXPECT_EQ(made, std::string(2048, '\xFF'));
    else
      EXPECT_EQ(made, std::string(8192, '\0'));
  }
  // A second run on the same board: the clock goes on from where it stopped, nothing recreated.
  SimBoard b{SENSORCTL_SIM_STANDIN};
  // This run leaves the board hibernating with only a key to wake it. The second run therefore
  // passes --reset: without it the k would be spent on waking the board instead of reaching the
  // firmware as a command.
  ASSERT_EQ(b.run("send k\\r\n").status, 0);
  // Contents changed between the runs must survive the second start, which shows that a file
  // already present is not filled again.
  b.write_file("eeprom.bin", std::string(2048, '\x11'));
  const RunResult again = b.run("send k\\r\n", {"--reset"});
  ASSERT_EQ(again.status, 0) << again.describe();
  EXPECT_EQ(b.read_file("eeprom.bin"), std::string(2048, '\x11'));
  // The boot log is carried over from run to run, so it holds the lines of both; the boot number
  // starts again from 1 in each run.
  ASSERT_EQ(again.boots().size(), 2u);
  EXPECT_EQ(again.boots()[1], "boot 1\t01/01/24 00:00:00\treset pin\thibernate (key only)");
}

TEST_F(SimProgram, ClockOptionSetsTheFirstBoot) {
  const RunResult r = board.run("send k\\r\n", {"--clock", "06/15/25 12:30:00"});
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 1u);
  EXPECT_EQ(r.boots()[0], "boot 1\t06/15/25 12:30:00\tcold\thibernate (key only)");
}

TEST_F(SimProgram, BootsLimitEndsTheRun) {
  // Each boot sleeps at once until a match 600 s later, so boot n starts at (n - 1) x 600 s. The
  // fourth still logs the sleep it has entered, but nothing wakes from it.
  const RunResult r = board.run("", {"--skip-sleep", "--boots", "4"}, idle("c 600"));
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::vector<std::string> expect = {
      "boot 1\t01/01/24 00:00:00\tcold\thibernate until 01/01/24 00:10:00",
      "boot 2\t01/01/24 00:10:00\tclock\thibernate until 01/01/24 00:20:00",
      "boot 3\t01/01/24 00:20:00\tclock\thibernate until 01/01/24 00:30:00",
      "boot 4\t01/01/24 00:30:00\tclock\thibernate until 01/01/24 00:40:00",
  };
  // Of the four boots the first is a cold one and shows no wake status, which leaves three clock
  // wakes to count below.
  EXPECT_EQ(r.boots(), expect);
  // The wake status the chip would show: the match bit (and write-complete).
  EXPECT_EQ(count(r.console, "status=0x11"), 3u) << r.console;
}

TEST_F(SimProgram, UntilEndsTheRunAtSleepOrWake) {
  const RunResult r = board.run("", {"--skip-sleep", "--until", "01/01/24 01:00:00"},
                                idle("c 600"));
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  ASSERT_EQ(boots.size(), 7u) << r.describe();   // 00:00 ... 01:00; the wake at 01:10 is past
  // The limit is inclusive for a wake: a match exactly at 01:00:00 still boots the board, and only
  // the next one is past it.
  EXPECT_EQ(boots.back(), "boot 7\t01/01/24 01:00:00\tclock\thibernate until 01/01/24 01:10:00");
}

TEST_F(SimProgram, UntilEndsABoardThatStaysAwake) {
  const RunResult r = board.run("expect >\nsend w 100\\r\n", {"--until", "01/01/24 00:00:30"},
                                idle("k", "1000"));
  // The board never sleeps within the limit, because its idle time is 1000 s and the typed command
  // keeps it awake. Only --until can end this run.
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 1u);
  EXPECT_EQ(r.boots()[0], "boot 1\t01/01/24 00:00:00\tcold\tawake past 01/01/24 00:00:30");
  // Comparing nine of the ten digits accepts 3913056030 to 3913056039, so the run may stop up to 9
  // s after the limit of 30 s.
  EXPECT_EQ(hib_field(board, "rtc_seconds").substr(0, 9), "391305603") << board.read_file("hib.bin");
}

TEST_F(SimProgram, EndsWhenNothingCanWakeTheBoard) {
  struct Case {
    const char* command;
    const char* end;
  };
  // Neither --boots nor --until is given, so the run has to end by itself: the script is used up
  // and neither kind of sleep has a clock match to wait for.
  for (const Case& c : {Case{"k", "hibernate (key only)"}, Case{"n", "hibernate (no wake source)"}}) {
    SimBoard b{SENSORCTL_SIM_STANDIN};
    const RunResult r = b.run(std::string("send ") + c.command + "\\r\n");
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.boots().size(), 1u) << r.describe();
    EXPECT_TRUE(has(r.boots()[0], c.end)) << r.boots()[0];
  }
  // Standard input as a pipe: its end is the end of the console input.
  SimBoard p{SENSORCTL_SIM_STANDIN};
  // Here the text goes in as plain bytes, not as a script, so \r is the carriage return itself.
  // The end of the input is what lets the key-only sleep end the run.
  const RunResult r = p.run_raw({"--board", p.dir(), "--pace", "max"}, "p hello\rk\r");
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.out, "line: p hello\r\nhello\r\n")) << r.out;
  EXPECT_TRUE(has(r.console, "line: k\r\n"));
  EXPECT_EQ(r.boots().size(), 1u);
}

TEST_F(SimProgram, SkipSleepRunsBootsBackToBack) {
  // A day of 15-minute samples: 96 boots, each sleeping until its clock match.
  const RunResult r = board.run("", {"--skip-sleep", "--until", "01/01/24 23:59:59"}, idle("c 900"));
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  // A day has 86400 s, and 86400 / 900 = 96. The last boot starts at 95 x 900 = 85500 s, which is
  // 23:45:00; its match at midnight is one second past the limit.
  ASSERT_EQ(boots.size(), 96u);
  EXPECT_EQ(boots[95], "boot 96\t01/01/24 23:45:00\tclock\thibernate until 01/02/24 00:00:00");
  // The bound is loose for slow machines, yet far below what a day of sleep would take if it were
  // waited for.
  EXPECT_LT(r.wall_seconds, 30.0);
  // Without --skip-sleep, --pace max skips the sleep as well.
  SimBoard b{SENSORCTL_SIM_STANDIN};
  // Boot 5 comes after four sleeps of 3600 s, hence 04:00:00.
  const RunResult m = b.run("", {"--boots", "5"}, idle("t 3600"));
  ASSERT_EQ(m.status, 0) << m.describe();
  EXPECT_EQ(m.boots().back(), "boot 5\t01/01/24 04:00:00\tclock\thibernate until 01/01/24 05:00:00 (clock only)");
}

TEST_F(SimProgram, PacedSleepWaitsInWallTime) {
  // Pace 1000: a 1000 s sleep lasts about a wall second.
  const RunResult r = board.run_raw({"--board", board.dir(), "--pace", "1000", "--quiet", "--boots", "2"},
                                    {}, idle("t 1000"));
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 2u);
  // 1000 s is 16 min 40 s and 2000 s is 33 min 20 s. The run ends on reaching its second boot's
  // sleep, so only one sleep is waited for.
  EXPECT_EQ(r.boots()[1], "boot 2\t01/01/24 00:16:40\tclock\thibernate until 01/01/24 00:33:20 (clock only)");
  // The lower bound proves that the sleep was not skipped; the upper one only has to tell it from
  // a sleep at full length.
  EXPECT_GT(r.wall_seconds, 0.9);
  EXPECT_LT(r.wall_seconds, 20.0);
}

TEST_F(SimProgram, KeyWakeIsConsumedAndLaterBytesArrive) {
  const RunResult r = board.run(
      "expect >\nsend c 600\\r\nexpect line: c 600\nwait 5\nsend Xp hello\\r\n"
      "expect line: p hello\nsend k\\r\n",
      {}, idle("k", "100"));
  // The X typed 5 s into the sleep wakes the board and is used up by that. The bytes after it must
  // reach the new boot as an ordinary line. The idle time of 100 s leaves the script room to type
  // in both boots.
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  ASSERT_EQ(boots.size(), 2u) << r.describe();
  EXPECT_EQ(boots[0], "boot 1\t01/01/24 00:00:00\tcold\thibernate until 01/01/24 00:10:00");
  // The boot starts at the moment of the key, long before the match at 00:10:00.
  EXPECT_EQ(boots[1], "boot 2\t01/01/24 00:00:05\tpin\thibernate (key only)");
  EXPECT_TRUE(has(r.console, "status=0x18")) << r.console;   // pin wake + write complete
  EXPECT_FALSE(has(r.console, "Xp hello"));
}

TEST_F(SimProgram, ResetStartsANewBootWithoutWakeBits) {
  // The second pair of expects is needed so that k goes to the new boot: the prompt of the first
  // boot has already been matched and cannot satisfy them.
  const RunResult r = board.run("expect >\nsend r\\r\nexpect standin boot\nexpect >\nsend k\\r\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  ASSERT_EQ(boots.size(), 2u);
  // The same word stands in two fields: as the end of the first boot here, and as the cause of the
  // second below.
  EXPECT_TRUE(has(boots[0], "\tcold\treset")) << boots[0];
  EXPECT_TRUE(has(boots[1], "\treset\thibernate (key only)")) << boots[1];
  EXPECT_FALSE(has(r.console, "status=0x18"));
  EXPECT_FALSE(has(r.console, "status=0x11"));
}

TEST_F(SimProgram, ScriptExpectTimeOutFails) {
  // Awake: the board idles for 100 s; the expect's 5 s run out first.
  const RunResult r = board.run("expect >\ntimeout 5\n\nexpect never printed\nsend k\\r\n", {},
                                idle("k", "100"));
  // Status 3 marks a script whose expect was not met, as distinct from a firmware stop or a bad
  // command line.
  EXPECT_EQ(r.status, 3) << r.describe();
  EXPECT_TRUE(has(r.err, ":4: expect \"never printed\" not met within 5 s")) << r.err;
  ASSERT_EQ(r.boots().size(), 1u);
  EXPECT_TRUE(has(r.boots()[0], "script failed"));
  // Asleep: nothing will print before the wake, which comes after the time limit.
  SimBoard b{SENSORCTL_SIM_STANDIN};
  const RunResult s = b.run("timeout 100\nexpect not there\n", {"--skip-sleep"}, idle("c 600"));
  EXPECT_EQ(s.status, 3) << s.describe();
  EXPECT_TRUE(has(s.err, ":2: expect \"not there\" not met")) << s.err;
  // The limit of 100 s runs out before the match at 600 s, so the run must fail without booting
  // the board again, even though the sleep is skipped.
  EXPECT_EQ(s.boots().size(), 1u);
}

TEST_F(SimProgram, ExpectCarriesOverBoots) {
  // Time asleep counts towards an expect's time limit.
  const RunResult r = board.run("timeout 700\nexpect status=0x11\nexpect status=0x11\nsend k\\r\n",
                                {"--skip-sleep"}, idle("c 600", "1"));
  // The first clock wake comes about 601 s after the start, inside the 700 s allowed. The second
  // expect gets a limit of its own, counted from the first match. With a limit for each boot, or
  // one for both expects, the test would not hold.
  ASSERT_EQ(r.status, 0) << r.describe();
  // The cold boot shows no match bit, so the two expects are met by boots 2 and 3, and k is typed
  // into the third within its 1 s of idling.
  ASSERT_EQ(r.boots().size(), 3u) << r.describe();
  EXPECT_TRUE(has(r.boots()[2], "\tclock\thibernate (key only)"));
}

TEST_F(SimProgram, FirmwareStopsAndCrashesEndTheRun) {
  struct Case {
    const char* command;
    int status;
    const char* end;
  };
  // A firmware that returns or faults gives status 4 and a crash gives 5. In each case the boot
  // still gets its line in the log, and the error text names the boot.
  for (const Case& c : {Case{"q", 4, "main returned"}, Case{"f", 4, "fault"},
                        Case{"x", 5, "crash"}}) {
    SimBoard b{SENSORCTL_SIM_STANDIN};
    const RunResult r = b.run(std::string("send ") + c.command + "\\r\n");
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.describe();
    ASSERT_EQ(r.boots().size(), 1u) << r.describe();
    EXPECT_TRUE(has(r.boots()[0], c.end)) << r.boots()[0];
    EXPECT_TRUE(has(r.err, "boot 1")) << r.err;
  }
}

TEST_F(SimProgram, BadCommandLineAndHelp) {
  const RunResult bad = board.run_raw({"--board", board.dir(), "--pace", "slow"});
  // Status 2 stands for a command line that was refused. That happens before the board directory
  // is filled, as the missing eeprom.bin below shows.
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(has(bad.err, "--pace")) << bad.err;
  EXPECT_FALSE(board.exists("eeprom.bin"));
  const RunResult help = board.run_raw({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "--skip-sleep"));
  const RunResult script = board.run_raw({"--board", board.dir(), "--console", "script:/nonexistent"});
  // The command line itself is well formed; a script that cannot be opened is a failure at start,
  // with status 1.
  EXPECT_EQ(script.status, 1);
  EXPECT_TRUE(has(script.err, "/nonexistent")) << script.err;
}

TEST_F(SimProgram, PseudoTerminalConsole) {
  const std::string link = board.scratch() + "/console";
  // The run goes on in the background while this test talks to it.
  std::thread runner;
  RunResult r;
  // The thread writes r, so the test must not read it before the join. At pace 1 the board would
  // idle for 1000 s, which leaves the time to talk to it.
  runner = std::thread([&] {
    r = board.run_raw({"--board", board.dir(), "--pace", "1", "--quiet", "--console", "pty:" + link},
                      {}, idle("k", "1000"), 60.0);
  });
  int fd = -1;
  // The link appears only once the program has set up its console, so opening is tried for up to
  // 2000 x 5 ms = 10 s. O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal
  // of the test.
  for (int i = 0; i < 2000 && fd < 0; ++i) {
    fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) usleep(5000);
  }
  ASSERT_GE(fd, 0) << "no pseudo-terminal at " << link;
  std::string seen;
  // What is read collects in seen over all calls, and the whole of it is searched, so text that
  // arrived during an earlier call counts too. With nothing arriving, the wait ends after 4000 x 5
  // ms = 20 s.
  auto read_until = [&](const std::string& text) {
    char buf[256];
    for (int i = 0; i < 4000 && !has(seen, text); ++i) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) seen.append(buf, size_t(n));
      else usleep(5000);
    }
    return has(seen, text);
  };
  // Without this a read with no data would block, and the limit on the tries in read_until would
  // have no effect.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(read_until("\r\n>")) << seen;
  // Both Ctrl-] bytes must arrive, since the escape belongs to the terminal console alone. The "!"
  // also ends the hex escape: a hex digit in its place would be taken as part of it.
  const std::string bytes = "p \x03\x1d\x1d!\r";   // Ctrl-C and Ctrl-] pass unchanged
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // Read back while the board waits for its next line: what it prints just before the run ends
  // goes with the pseudo-terminal when a busy reader has not taken it yet.
  EXPECT_TRUE(read_until("line: p \x03\x1d\x1d!\r\n\x03\x1d\x1d!\r\n\r\n>")) << seen;
  // This command leaves the board without a wake source, so the run can end although the
  // pseudo-terminal could still deliver a key.
  ASSERT_EQ(write(fd, "n\r", 2), 2);
  // The join comes before the close so that the console stays open at this end for the whole run,
  // and before the first use of r.
  runner.join();
  close(fd);
  EXPECT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.console, "line: p \x03\x1d\x1d!\r\n")) << r.console;
  EXPECT_TRUE(has(r.console, "line: n\r\n")) << r.console;
  EXPECT_TRUE(has(r.err, "sensorctl-sim: board " + board.dir() + "; console on " + link)) << r.err;
  // The name is taken relative to the board's directory, which lies beside the link in the scratch
  // folder.
  EXPECT_FALSE(board.exists("../console"));   // the link is removed at the end
}

TEST_F(SimProgram, TerminalConsoleIsRawAndQuitsOnTheEscape) {
  int master = -1, slave = -1;
  // The slave side becomes the program's terminal, while the master side plays the keyboard and
  // the screen.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // Ctrl-] twice is one Ctrl-], Ctrl-C passes; Ctrl-] q quits.
  const std::string keys = "p a\x1d\x1d\x03z\r";
  std::thread typist([&] {
    // The pause lets the program switch the terminal to raw mode first. In the usual mode Ctrl-C
    // would be turned into a signal and not be passed on.
    usleep(300000);
    (void)!write(master, keys.data(), keys.size());
    // The line needs time to reach the firmware and be printed before the quit sequence ends the
    // run.
    usleep(500000);
    (void)!write(master, "\x1dq", 2);
  });
  // Someone has to take the output from the master side, or a full terminal buffer could block the
  // program.
  std::thread drain([&] {
    char buf[512];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  // No --board: the default directory, in the folder the program runs in.
  const RunResult r = board.run_raw({"--pace", "1"}, {}, idle("k", "1000"), 30.0, slave);
  typist.join();
  termios after{};
  // The settings are read while the slave is still open, after the program has ended, to compare
  // them with those saved before it started.
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // With the slave closed, a read on the master fails and the loop in drain ends; joining drain
  // before this would wait for ever.
  close(slave);
  close(master);
  drain.join();
  EXPECT_EQ(r.status, 0) << r.describe();
  // These files are read by full path because the run used the default directory, not the one that
  // board.dir() names.
  const std::string console = scenario::read_file(board.scratch() + "/sim-board/console.log");
  EXPECT_TRUE(has(console, "line: p a\x1d\x03z\r\n")) << console;
  const std::string boots = scenario::read_file(board.scratch() + "/sim-board/boot.log");
  EXPECT_TRUE(has(boots, "\tquit\n")) << boots;
  // The banner names the directory actually used.
  EXPECT_TRUE(has(r.err, "sensorctl-sim: board " + board.scratch() + "/sim-board; Ctrl-] q quits")) << r.err;
  EXPECT_TRUE(std::filesystem::exists(board.scratch() + "/sim-board/eeprom.bin"));
  EXPECT_EQ(after.c_lflag, before.c_lflag);   // the terminal is restored
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(SimProgram, FrontEndPastFullScaleIsSaidAtStart) {
  const RunResult cold = board.run("send k\\r\n", {"--water", "-4,35,8"});
  // The notice is a warning only: the run goes on and ends with status 0.
  ASSERT_EQ(cold.status, 0) << cold.describe();
  EXPECT_TRUE(has(cold.err, "sensorctl-sim: water at -4.00 C: the thermistor gives 2.112 V, past "
                            "the converter's 2.048 V full scale (below -2.46 C); the board reads -2.46 C"))
      << cold.err;
  SimBoard b{SENSORCTL_SIM_STANDIN};
  const RunResult fine = b.run("send k\\r\n", {"--water", "-2,35,8", "--frontend", "vrsi=2.1"});
  // Water at -2 C lies above the -2.46 C limit and causes no notice, while 2.1 V is over the 2.048
  // V full scale. Each input is thus judged by itself.
  ASSERT_EQ(fine.status, 0) << fine.describe();
  EXPECT_FALSE(has(fine.err, "water at")) << fine.err;
  EXPECT_TRUE(has(fine.err, "vrsi at 2.100 V is past the converter's full scale")) << fine.err;
}

// ---- A new run goes on with the board as the last one left it ----------------------------------

TEST_F(SimProgram, ARunOnAHibernatingBoardWaitsForItsWake) {
  // Boots at 00:00 and 00:10 leave the board asleep with a match at 00:20, which is where the next
  // run has to pick it up.
  ASSERT_EQ(board.run("", {"--skip-sleep", "--boots", "2"}, idle("c 600")).status, 0);
  EXPECT_EQ(hib_field(board, "hibernating"), "1");
  // No boot at the start: the board sleeps on to its 00:20 match.
  const RunResult r = board.run("", {"--skip-sleep", "--boots", "2"}, idle("c 600"));
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::vector<std::string> expect = {
      "boot 1\t01/01/24 00:00:00\tcold\thibernate until 01/01/24 00:10:00",
      "boot 2\t01/01/24 00:10:00\tclock\thibernate until 01/01/24 00:20:00",
      "boot 1\t01/01/24 00:20:00\tclock\thibernate until 01/01/24 00:30:00",
      "boot 2\t01/01/24 00:30:00\tclock\thibernate until 01/01/24 00:40:00",
  };
  EXPECT_EQ(r.boots(), expect);
  // A key in the next run's script wakes it before the match.
  const RunResult k = board.run("wait 30\nsend x\n", {"--boots", "1"}, idle("c 600"));
  ASSERT_EQ(k.status, 0) << k.describe();
  // The second run stopped at 00:30:00, asleep until 00:40. The key comes 30 s into that sleep,
  // and the new match is counted from the wake: 00:30:30 + 600 s.
  EXPECT_EQ(k.boots().back(), "boot 1\t01/01/24 00:30:30\tpin\thibernate until 01/01/24 00:40:30");
}

TEST_F(SimProgram, WithoutSkipSleepTheRestOfTheSleepPassesInRealTime) {
  // Pace 1000: the 1000 s sleep is a wall second; the run stops half way through it.
  const std::vector<std::string> paced = {"--board", board.dir(), "--pace", "1000", "--quiet"};
  // Works on a copy of the shared options, so that the three runs differ only in what ends them.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = paced;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Ends with the board asleep until its match at 1000 s, or 00:16:40.
  ASSERT_EQ(board.run_raw(with({"--boots", "1"}), {}, idle("t 1000")).status, 0);
  RunResult r = board.run_raw(with({"--until", "01/01/24 00:08:19"}), {}, idle("t 1000"));
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_EQ(r.boots().size(), 1u);   // nothing booted in the second run
  EXPECT_GT(r.wall_seconds, 0.4);
  // The limit of 00:08:19 is 499 s; the run stops once the clock has gone past it, at 500 s.
  EXPECT_EQ(hib_field(board, "rtc_seconds"), "3913056500");   // 00:08:20, where it stopped
  r = board.run_raw(with({"--boots", "1"}), {}, idle("t 1000"));
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_EQ(r.boots().back(), "boot 1\t01/01/24 00:16:40\tclock\thibernate until 01/01/24 00:33:20 (clock only)");
  // Of the 1000 s of sleep 500 s are left, half a second of wall time at this pace. Starting the
  // sleep over, or skipping it, would not fit the times checked here.
  EXPECT_GT(r.wall_seconds, 0.4);
  EXPECT_LT(r.wall_seconds, 20.0);
}

TEST_F(SimProgram, ABoardStoppedAwakeBootsAsAfterAPowerCut) {
  const RunResult a = board.run("expect >\nsend w 100\\r\n", {"--until", "01/01/24 00:00:30"}, idle("k", "1000"));
  ASSERT_EQ(a.status, 0) << a.describe();
  // The saved state tells the next run that the board was awake, and this decides that it boots at
  // once and does not wait for a wake.
  EXPECT_EQ(hib_field(board, "hibernating"), "0");
  const RunResult r = board.run("send k\\r\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 2u);
  EXPECT_TRUE(has(r.boots()[1], "\tpower cut\thibernate (key only)")) << r.boots()[1];
  // The hibernation module kept its clock and its write-complete bit 0x10, unlike after a power
  // cycle, which shows 0x00.
  EXPECT_TRUE(has(r.console, "standin boot status=0x10 clock=391305603")) << r.console;   // no wake bits
}

TEST_F(SimProgram, ResetPinAndPowerCycleStartTheBoardAtOnce) {
  ASSERT_EQ(board.run("", {"--skip-sleep", "--boots", "2"}, idle("c 600")).status, 0);
  const RunResult r = board.run("send k\\r\n", {"--reset"});
  ASSERT_EQ(r.status, 0) << r.describe();
  // The board was asleep until 00:20:00; the reset boots it at 00:10:00, where the last run
  // stopped, and does not wait for the match.
  EXPECT_EQ(r.boots().back(), "boot 1\t01/01/24 00:10:00\treset pin\thibernate (key only)");
  EXPECT_TRUE(has(r.console, "standin boot status=0x10 clock=3913056600")) << r.console;

  // A battery swap: the hibernation module starts over, the clock from the new-board date.
  const RunResult p = board.run("send k\\r\n", {"--power-cycle"});
  ASSERT_EQ(p.status, 0) << p.describe();
  EXPECT_EQ(p.boots().back(), "boot 1\t01/01/24 00:00:00\tpower cycle\thibernate (key only)");
  // The console log holds the output of the earlier runs as well, so only the part from the last
  // boot text on is searched.
  EXPECT_TRUE(has(p.console.substr(p.console.rfind("standin boot")), "standin boot status=0x00 clock=3913056000"))
      << p.console;
  const RunResult c = board.run("send k\\r\n", {"--power-cycle", "--clock", "03/04/25 05:06:07"});
  // Together with --power-cycle, --clock replaces the new-board date, although the board has been
  // used before.
  ASSERT_EQ(c.status, 0) << c.describe();
  EXPECT_EQ(c.boots().back(), "boot 1\t03/04/25 05:06:07\tpower cycle\thibernate (key only)");
}

TEST_F(SimProgram, ABoardWithNothingToWakeItSaysHowToStartIt) {
  ASSERT_EQ(board.run("send n\\r\n").status, 0);
  const RunResult r = board.run("send k\\r\n");
  // The k in the script cannot wake this board, so no boot is added. The program explains this and
  // does not treat it as a failure.
  EXPECT_EQ(r.status, 0) << r.describe();
  EXPECT_EQ(r.boots().size(), 1u);
  EXPECT_TRUE(has(r.err, "nothing to wake it: --reset or --power-cycle starts it")) << r.err;
}

TEST_F(SimProgram, ASecondProgramOnTheBoardRefuses) {
  std::thread first([&] {
    board.run_raw({"--board", board.dir(), "--pace", "1", "--quiet", "--until", "01/01/24 00:00:03"},
                  {}, idle("k", "1000"), 30.0);
  });
  // The log file shows that the first program has the board in use. The wait is limited to 400 x 5
  // ms = 2 s, within the 3 s that the first run lasts at pace 1.
  for (int i = 0; i < 400 && !board.exists("boot.log"); ++i) usleep(5000);
  usleep(100000);
  SimBoard second{SENSORCTL_SIM_STANDIN};
  // The second object lends only its own surroundings to the run; --board points both programs at
  // the same directory.
  const RunResult r = second.run_raw({"--board", board.dir(), "--pace", "max", "--quiet"}, "k\r");
  // The first run must be over before the directory is tried again below.
  first.join();
  EXPECT_EQ(r.status, 1) << r.describe();
  EXPECT_TRUE(has(r.err, "is in use by another sensorctl-sim (process ")) << r.err;
  EXPECT_TRUE(has(r.err, board.dir())) << r.err;
  // Once the first has ended, the directory is free again.
  EXPECT_EQ(second.run_raw({"--board", board.dir(), "--pace", "max", "--quiet", "--reset"}, "k\r").status, 0);
}

// --skip-sleep on a terminal: the board is nearly always awake in wall time, taking a scheduled
// sample. A key typed then waits and wakes it at its next hibernation, as if typed while it slept.
TEST_F(SimProgram, SkipSleepKeepsAKeyTypedDuringASampleForTheNextSleep) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string seen;
  // Reads must not block, so that the typist's loop can give up: 3000 x 10 ms is 30 s without
  // output.
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::thread typist([&] {
    char buf[512];
    bool typed = false;
    for (int i = 0; i < 3000; ++i) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, size_t(n));
      else usleep(10000);
      // The flag makes sure that the text is typed once only. The 2 s of idling in this boot keep
      // the board awake while the key arrives.
      if (!typed && has(seen, "standin boot status=0x11")) {   // the first clock wake, awake 2 s
        (void)!write(master, "p held\r", 7);
        typed = true;
      }
      // Either form ends the loop. The first is the expected one, with p used up by the wake and
      // the blank after it kept, hence two blanks. The second is the wrong outcome, caught here so
      // that the checks below fail without a long wait.
      if (has(seen, "line:  held") || (typed && has(seen, "line: p held"))) break;
    }
    usleep(100000);
    (void)!write(master, "\x1dq", 2);
  });
  const RunResult r = board.run_raw({"--board", board.dir(), "--pace", "1", "--skip-sleep"}, {},
                                    idle("c 600", "2"), 60.0, slave);
  // The typist still uses the master side, so it has to finish before the descriptors are closed.
  typist.join();
  close(slave);
  close(master);
  EXPECT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  // Boot 1 is the cold start, boot 2 the clock wake during which the key was typed, and boot 3 the
  // wake by that key.
  ASSERT_GE(boots.size(), 3u) << r.describe();
  EXPECT_TRUE(has(boots[1], "\tclock\thibernate until")) << boots[1];
  EXPECT_TRUE(has(boots[2], "\tpin\t")) << boots[2];
  // The wake took the first byte; the rest reached the woken board.
  EXPECT_TRUE(has(r.console, "line:  held\r\n")) << r.console;
  EXPECT_FALSE(has(r.console, "line: p held")) << r.console;
}

TEST_F(SimProgram, AnInstrumentTheSettingsDoNotReadIsSaidAtStart) {
  const RunResult r = board.run("send k\\r\n", {"--port4", "sbe37"});
  // The EEPROM of a new board is all 0xFF, so the instrument code reads 255. The notice does not
  // stop the run.
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.err, "sensorctl-sim: the settings read no known instrument on that port (code 255), "
                         "an erased EEPROM holding no settings yet; --port4 sbe37 will not be asked"))
      << r.err;
}

// Link receiver and dispatcher on the simulated board: line collection, term time, NAKs,
// command-table order, the human mode and the main menu's hand-over to the receiver.
#include <cstring>
#include <string>

#include "driverlib.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

using simtest::count_of;

// Polls the receiver for `secs` virtual seconds; returns the first negative result, else 0.
int poll_for(double secs) {
  // The end time is fixed once, so virtual time spent inside handle_m2m_comm counts against
  // `secs`. The loop has no delay of its own and ends only as that clock moves on or a negative
  // result comes.
  const double end = sim::now_seconds() + secs;
  while (sim::now_seconds() < end) {
    const int r = handle_m2m_comm();
    // Leaves at once, so bytes scripted for later are not polled by this call.
    if (r < 0) return r;
  }
  return 0;
}

// Lets the console transmit everything queued so far.
void drain() {
  wait_consoleTx();
  // At about 0.09 ms a byte (80 bytes take about 7 ms), 5 ms leaves room for some 57 more bytes
  // after the wait returns.
  delay_msec(5);
}

// A started board in command mode with the receiver reset and its output sent. In-process
// boots keep firmware statics, so the bus is brought up again for each boot's new models.
void start_command_mode() {
  i2c0_initFlg = 0;
  init();
  dev_init_apf_vars();
  // The receiver reset below keeps the term time, and statics outlive a boot, so 250 ms is set
  // here. Otherwise 4000 ms left by an earlier test could carry over.
  apf_set_m2m_timeout();
  m2m_statemachine_init();
  // The start-up prompt must be out before run_command_mode() takes its mark, or it would show up
  // in the text a test compares.
  drain();
}

// Puts a line straight into the receive buffer, so parse_rx0_buf() can be tried without console
// bytes or term time. Clearing the whole buffer first removes the tail of a longer earlier line
// and keeps a zero after the copied text. `text` must be shorter than the buffer, because indx
// takes its full length while the copy is clipped.
void set_line(const char* text) {
  memset(rx0.buf, 0, sizeof rx0.buf);
  strncpy(reinterpret_cast<char*>(rx0.buf), text, sizeof rx0.buf - 1);
  rx0.indx = static_cast<uint32_t>(strlen(text));
}

// Console bytes are queued before the boot, to arrive once command mode runs.
constexpr double kScriptAt = 0.5;

class LinkReceiver : public simtest::SimFixture {
 protected:
  // Output printed after the start-up, while the lambda ran.
  std::string run_command_mode(const std::function<void()>& body) {
    size_t mark = 0;
    run_boot([&] {
      start_command_mode();
      // Start-up has to finish before the scripted bytes are due, or they would meet a receiver
      // that is still being set up.
      EXPECT_LT(sim::now_seconds(), kScriptAt);
      mark = output().size();
      body();
      // Sends what the body queued while the boot is still running, so the returned text is
      // complete.
      drain();
    });
    return output().substr(mark);
  }
  void send(const char* bytes, double at = kScriptAt) { console.send_at(at, bytes); }
  void send(const std::string& bytes, double at = kScriptAt) { console.send_at(at, bytes); }
};

// Polls the receiver until virtual second `t`; returns the first negative result, else 0.
int poll_until(double t) { return poll_for(t - sim::now_seconds()); }

// Each receiver field is made dirty first, so a zero afterwards can only come from the reset. The
// term time goes the other way: 3 is given in seconds and must still read 3000 ms after the reset.
TEST_F(LinkReceiver, ResetPrintsThePromptAndClearsEverythingButTheTermTime) {
  uint32_t delim = 0;
  const std::string out = run_command_mode([&] {
    set_line("abc");
    rx0.state = kRxLine;
    rx0.cmd = 7;
    rx0.cr_cnt = 2;
    apf_set_h2m_timeout(3);
    m2m_statemachine_init();
    delim = rx0.tick_ms_delim;
    drain();
  });
  EXPECT_EQ(out, "\r\n>");
  EXPECT_EQ(rx0.state, kRxIdle);
  EXPECT_EQ(rx0.indx, 0u);
  EXPECT_EQ(rx0.cmd, 0u);
  EXPECT_EQ(rx0.cr_cnt, 0u);
  for (uint8_t b : rx0.buf) EXPECT_EQ(b, 0);
  EXPECT_EQ(delim, 3000u);
}

// Each byte comes alone, without a carriage return, and polling stops after 0.1 s, before the 250
// ms term time could end a line. The NAK is therefore drawn by the byte itself, and the exact
// match shows that it is not echoed.
TEST_F(LinkReceiver, RefusedFirstBytesDrawNakAndPrompt) {
  for (const char* first : {"U", "u", "A", "J", "K", "X", "7", "\n", "!"}) {
    send(first);
    const std::string out = run_command_mode([] { poll_until(kScriptAt + 0.1); });
    EXPECT_EQ(out, "NAK\r\n\r\n>") << "first byte " << static_cast<int>(first[0]);
    next_boot(simtest::Wake::Reset);
  }
}

// The 0.2 s of polling is shorter than the 250 ms term time, so it is the carriage return that
// ends this line.
TEST_F(LinkReceiver, UnknownLineDrawsNak) {
  send("bogus\r");
  const std::string out = run_command_mode([] { poll_until(kScriptAt + 0.2); });
  // Echo, line end, NAK, prompt.
  EXPECT_EQ(out, "bogus\r\nNAK\r\n\r\n>");
}

TEST_F(LinkReceiver, SilenceForTheTermTimeEndsTheLine) {
  double dispatched_at = 0;
  send("m2m");  // no carriage return
  const std::string out = run_command_mode([&] {
    // The last byte has arrived about 0.3 ms after the first.
    while (rx0.indx < 3 && sim::now_seconds() < kScriptAt + 1) handle_m2m_comm();
    // Timing starts once the third byte is held, because silence counts from the last byte. The
    // next loop then waits for indx to return to 0, which marks the line as dispatched and the
    // receiver as reset. The 1 s and 2 s limits keep a failure from hanging the test.
    const double last_byte = sim::now_seconds();
    while (rx0.indx != 0 && sim::now_seconds() < last_byte + 2) handle_m2m_comm();
    dispatched_at = sim::now_seconds() - last_byte;
  });
  EXPECT_NE(out.find("m2m\r\nterm time = 250 msec\r\n>"), std::string::npos) << out;
  EXPECT_GE(dispatched_at, 0.25);
  EXPECT_LT(dispatched_at, 0.40);
}

// The carriage return alone completes "m2m", which prints its term time and a new prompt. The line
// feed then counts as the first byte of another line and is refused like the ones in
// RefusedFirstBytesDrawNakAndPrompt.
TEST_F(LinkReceiver, LineFeedAfterTheCarriageReturnArrivesIdleAndDrawsNak) {
  send("m2m\r\n");
  const std::string out = run_command_mode([] { poll_until(kScriptAt + 0.2); });
  EXPECT_EQ(out, "m2m\r\nterm time = 250 msec\r\n>NAK\r\n\r\n>");
}

TEST_F(LinkReceiver, TermTimeCommandsStepAndReset) {
  uint32_t after = 0, after_m2m = 0;
  send("h2m\rh2m\rh2m\rh2m\rh2m\r");
  // Arrives 0.5 s after the first poll ends, so `after` is read with only the h2m lines run.
  send("m2m\r", kScriptAt + 1);
  const std::string out = run_command_mode([&] {
    poll_until(kScriptAt + 0.5);
    after = apf_get_h2m_timeout();
    poll_until(kScriptAt + 1.5);
    after_m2m = apf_get_h2m_timeout();
  });
  EXPECT_NE(out.find("was term time = 250 msec\r\nnow term time = 1000 msec"), std::string::npos);
  EXPECT_NE(out.find("was term time = 1000 msec\r\nnow term time = 2000 msec"), std::string::npos);
  EXPECT_NE(out.find("was term time = 2000 msec\r\nnow term time = 3000 msec"), std::string::npos);
  EXPECT_NE(out.find("was term time = 3000 msec\r\nnow term time = 4000 msec"), std::string::npos);
  // The fifth h2m finds the term time already at its 4000 ms ceiling and leaves it there.
  EXPECT_NE(out.find("was term time = 4000 msec\r\nnow term time = 4000 msec"), std::string::npos);
  EXPECT_EQ(after, 4000u);
  EXPECT_EQ(after_m2m, 250u);
  EXPECT_NE(out.find("term time = 250 msec"), std::string::npos);
}

// "hh" gives 2 s. From three letters on, the time is one second less than the count of h, up to 4
// s: "hhhh" gives 3000 ms, and both "hhhhh" and "hhhhhh" give 4000 ms.
TEST_F(LinkReceiver, HelpWordsSetTheTermTime) {
  struct Case {
    const char* line;
    uint32_t term_ms;
  };
  const Case cases[] = {
      {"hh", 2000}, {"hhh", 2000}, {"hhhh", 3000}, {"hhhhh", 4000}, {"hhhhhh", 4000},
      {"hhx1", 250}, {"help", 1000}, {"h", 1000},
  };
  run_command_mode([&] {
    for (const Case& c : cases) {
      // Back to 250 ms before each line, so a line that sets nothing, such as "hhx1", shows 250
      // and not the value of the line before.
      apf_set_m2m_timeout();
      set_line(c.line);
      parse_rx0_buf();
      EXPECT_EQ(apf_get_h2m_timeout(), c.term_ms) << c.line;
    }
  });
}

// Table order decides between words that share a start: "gh1" must reach 154 before "gh" can claim
// it as 8. Some short words match only when alone, so "c" gives 101 but "cx" gives 0. Arguments
// can choose the row too: "per 20" gives 15, while "per 5" gives 14 like plain "period".
TEST_F(LinkReceiver, DispatcherTriesLongerWordsFirstAndReturnsTheRowCode) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"bake,5", 100},         {"biasneg get", 26},     {"biasneg set 1", 27},
      {"biasneg", 28},         {"c", 101},              {"c1", 103},
      {"c2", 102},             {"cx", 0},               {"config", 81},
      {"config h", 77},        {"config 3", 82},        {"ctd,?", 106},
      {"ctd,1,2,3,4", 105},    {"e", 107},              {"ec", 7},
      {"filename", 18},        {"filename abc.txt", 19}, {"getfilename", 18},
      {"fit,?", 109},          {"fit", 108},            {"getperiod", 14},
      {"gh1", 154},            {"gh2", 155},            {"gh", 8},
      {"ik get", 35},          {"ib set 0", 33},        {"init", 110},
      {"ls", 136},             {"microsd", 84},         {"microsd 1", 85},
      {"mode,?", 112},         {"mode,1", 111},         {"off", 113},
      {"p", 114},              {"per 20", 15},          {"per 5", 14},
      {"period 5", 15},        {"period", 14},          {"q", 115},
      {"rtc,?", 117},          {"rtc,123", 116},        {"sampnum", 90},
      {"sampnum 5", 90},       {"sampnum get", 22},     {"sampnum set 1", 23},
      {"s", 118},              {"setfilename x.txt", 19}, {"setperiod 9", 15},
      {"settime 01/02/24 10:00:00", 12}, {"se,?", 120}, {"se", 119},
      {"sex", 0},              {"sleep", 10},           {"nap", 10},
      {"zz", 10},              {"quit", 10},            {"stop", 10},
      {"exit", 10},            {"slp", 10},             {"spectra,?", 123},
      {"spectra,217,250", 122}, {"stat", 148},          {"store", 84},
      {"store 1", 85},         {"sys", 134},            {"t", 124},
      {"tempc get", 50},       {"timestamp get", 24},   {"timestamp set 2", 25},
      {"timestamp", 89},       {"time", 11},            {"time 01/02/24 10:00:00", 12},
      {"gettime", 11},         {"tint,?", 126},         {"tint,100", 125},
      {"type,3", 150},         {"vbat", 71},            {"ver", 80},
      {"version", 80},         {"vk_std get", 43},      {"vk get", 40},
      {"vk", 42},              {"vrsi_std set 1", 57},  {"vrse_std", 88},
      {"vrsi get", 53},        {"vrse set 1", 62},      {"vtherm_std get", 48},
      {"vtherm", 47},          {"w", 127},              {"wx", 0},
      {"wdog", 146},           {"ys", 143},             {"yr", 144},
      {"dev", 148},            {"dbg", 151},            {"cal", 104},
      {"gc", 6},               {"gm", 9},               {"m2m", 133},
      {"h2m", 132},
  };
  run_command_mode([&] {
    for (const Case& c : cases) {
      set_line(c.line);
      // 999 is not among the expected codes, so a code left over from the previous line cannot
      // pass for this line's result.
      rx0.cmd = 999;
      // End words return their row code here, 10 for "sleep". The -1 that ends command mode is
      // seen only from handle_m2m_comm().
      const int r = parse_rx0_buf();
      EXPECT_EQ(r, c.code) << c.line;
      // A line that matches nothing leaves the code as it was.
      if (c.code == 0) EXPECT_EQ(rx0.cmd, 999u) << c.line;
    }
  });
}

TEST_F(LinkReceiver, EndWordsEndCommandModeAndStopCommandModeSampling) {
  for (const char* word : {"sleep\r", "stop\r", "quit\r", "exit\r", "nap\r", "zz\r", "slp\r",
                           "off\r"}) {
    int r = 0;
    send(word);
    run_command_mode([&] {
      databarFlg = 1;
      r = poll_until(kScriptAt + 0.3);
    });
    EXPECT_EQ(r, -1) << word;
    // "slp" and "off" are held only to the -1 result; the sampling flag is checked for the other
    // six words.
    if (std::string(word) != "slp\r" && std::string(word) != "off\r") EXPECT_EQ(databarFlg, 0u);
    next_boot(simtest::Wake::Reset);
  }
}

TEST_F(LinkReceiver, SampleWordsEndCommandModeOnlyInDataloggerMode) {
  struct Case {
    const char* line;
    uint32_t mode;
    int result;
  };
  const Case cases[] = {
      {"ts\r", kApfModeDatalogger, -1}, {"sl\r", kApfModeDatalogger, -1},
      {"ss\r", kApfModeDatalogger, 0},  {"ts\r", kApfModeOrvo, 0},
      {"sl\r", kApfModeDura, 0},
  };
  for (const Case& c : cases) {
    // Starts at 1, which no case expects, so a body that never ran cannot look like a result of 0.
    int r = 1;
    send(c.line);
    run_command_mode([&] {
      // Set after start-up, so nothing done there can replace the mode under test.
      apf.sys_sensor_mode = c.mode;
      r = poll_until(kScriptAt + 0.3);
    });
    EXPECT_EQ(r, c.result) << c.line << " mode " << c.mode;
    next_boot(simtest::Wake::Reset);
  }
}

// Of the 80 characters sent, 63 are kept and 17 dropped. There is no carriage return, and the
// buffer is read inside the boot while the line is still open, since a dispatch would clear it.
TEST_F(LinkReceiver, LongLineIsCutAt63Characters) {
  const std::string line = "w" + std::string(79, 'x');
  uint32_t held = 0;
  size_t len = 0;
  send(line);
  run_command_mode([&] {
    // All 80 bytes arrive in about 7 ms, well within the term time.
    poll_until(kScriptAt + 0.02);
    held = rx0.indx;
    len = strnlen(reinterpret_cast<const char*>(rx0.buf), sizeof rx0.buf);
  });
  EXPECT_EQ(held, 63u);
  EXPECT_EQ(len, 63u);
}

// The exact match shows that a line starting with "<" gets neither echo nor NAK, just a fresh
// prompt.
TEST_F(LinkReceiver, PrefixedLineRunsNothing) {
  send("<ts\r");
  const std::string out = run_command_mode([] { EXPECT_EQ(poll_until(kScriptAt + 0.3), 0); });
  EXPECT_EQ(out, "\r\n>");
}

// "m2x" loses its x and gains an m, so the line is dispatched as "m2m". Only the reply is searched
// for, which leaves the echo of the backspace open.
TEST_F(LinkReceiver, BackspaceRemovesTheLastCharacter) {
  send("m2x\bm\r");
  const std::string out = run_command_mode([] { poll_until(kScriptAt + 0.3); });
  EXPECT_NE(out.find("term time = 250 msec"), std::string::npos) << out;
}

TEST_F(LinkReceiver, FourCarriageReturnsAndAByteOpenTheMainMenu) {
  int r = 0;
  send("\r\r\r\rx");
  console.reply_on("Enter Selection: ", "6\r");
  // Back in command mode: the prompt again, then a word that ends it.
  console.reply_on("\r\n>", "zz\r");
  const std::string out = run_command_mode([&] { r = poll_until(kScriptAt + 3); });
  // Each carriage return on an empty line draws a three-character prompt, so four of them fill the
  // first 12 characters.
  EXPECT_EQ(out.substr(0, 12), "\r\n>\r\n>\r\n>\r\n>");
  EXPECT_EQ(count_of(out, "Main Menu -- Davlo v5.0.3 QAL3 123g revB -- Will sleep in 30 seconds"),
            1u) << out;
  EXPECT_EQ(r, -1);
}

// Both flags are set before the bytes arrive at 0.5 s. The spectrometer message must come first,
// then the lamp message, then the menu.
TEST_F(LinkReceiver, PowerFlagsAreClearedBeforeTheMenu) {
  send("\r\r\r\rx");
  console.reply_on("Enter Selection: ", "6\r");
  const std::string out = run_command_mode([] {
    apf.orvo_spec_pwr = 1;
    apf.orvo_lamp_pwr = 1;
    poll_until(kScriptAt + 1);
  });
  const size_t spec = out.find("Spectrometer Power was left ON! Powering DOWN...");
  const size_t lamp = out.find("Fiberlight Power was left ON! Powering DOWN...");
  const size_t menu = out.find("Main Menu");
  ASSERT_NE(spec, std::string::npos);
  ASSERT_NE(lamp, std::string::npos);
  EXPECT_LT(spec, lamp);
  EXPECT_LT(lamp, menu);
}

// FloatWakeByteInTheMenuDoesNotReopenTheMenu times its closing "zz" by this same double prompt, so
// a change here affects that test as well.
TEST_F(LinkReceiver, MenuWordPrintsThePromptTwiceAfterTheMenu) {
  send("m\r");
  console.reply_on("Enter Selection: ", "6\r");
  const std::string out = run_command_mode([] { poll_until(kScriptAt + 1); });
  EXPECT_NE(out.find("Enter Selection: 6\n\r\r\n>\r\n>"), std::string::npos) << out;
}

TEST_F(LinkReceiver, FloatWakeByteInTheMenuDoesNotReopenTheMenu) {
  // "m" opens the menu; a "U" hands the console to the receiver, which must start idle
  // instead of dispatching "m" again; "6" then leaves the only menu.
  int r = 0;
  send("m\r");
  console.reply_on("Enter Selection: ", "U");
  // The "U" itself draws a NAK; the redrawn menu then gets its key.
  console.reply_on("NAK\r\n", "6\r", 0.2);
  // Leaving the menu prints the prompt twice; then a word that ends command mode.
  console.reply_on("\r\n>\r\n>", "zz\r");
  const std::string out = run_command_mode([&] { r = poll_until(kScriptAt + 3); });
  // One title comes from "m" and one from the redraw after the "U"; a third would mean that the
  // old "m" was dispatched again.
  EXPECT_EQ(count_of(out, "Main Menu --"), 2u);
  EXPECT_EQ(r, -1) << out;
}

}  // namespace

// Console user I/O: newlines, debug print, key and line input, the yes/no question, timed reads
// and the date-and-time entry (the newline rules: tests/target/test_console_rules.cpp).
#include <cstring>
#include <string>
#include <string_view>

#include "board_setup.h"
#include "boardtime.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"

namespace {

// Drives the console input and output calls on the simulated board and checks what they return and
// what reaches the line. A test first queues timed bytes with type_at, then boots a lambda that
// opens the console, makes the calls and copies results into locals captured by reference; the
// expectations run after the boot has ended. Tests that compare output drain the console before
// the lambda returns. Input tests turn echo off, so typed bytes do not mix with the board's own
// text.
class UserIo : public simtest::SimFixture {
 protected:
  // Bytes on the console line from virtual second t; the line is re-armed so the UART looks
  // for them even when it had nothing pending.
  void type_at(double t, std::string_view bytes) {
    console.send_at(t, bytes);
    sim::attach_serial_peer(0, &console);
  }
};

void open_console() {
  // The real-time clock is requested here because the time-limited line read and the date tests
  // depend on it.
  simtest::start_board({.rtc = true});
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCrlf;
}

void drain() {
  // An empty transmit ring still leaves bytes in the UART's own FIFO; the 3 ms let those go out
  // before output() is compared.
  wait_consoleTx();
  delay_msec(3);
}

// Converts an ordinary date to clock seconds. bt_tm counts years from 1900 and months from 0, so
// 2021, 3 becomes tm_year 121, tm_mon 2.
uint32_t clock_of(int year, int mon, int day, int hour, int min, int sec) {
  bt_tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return bt_mktime(&t);
}

TEST_F(UserIo, UprintfSendsTheTextAfterTheRulesAndReturnsItsLength) {
  struct Case {
    int mode;
    std::string in, out;
  };
  // Mode 0 completes a lone CR with an LF; mode 1 drops LFs and keeps CRs. The returned length
  // counts the converted text: "Done\r" is 5 characters in and 6 out.
  const Case cases[] = {
      {0, "Done\r", "Done\r\n"},
      {0, "\rAB", "\r\nAB"},
      {1, "\r\nAB\r\n", "\rAB\r"},
      {1, "AB\n", "AB"},
  };
  for (const Case& c : cases) {
    int n = -1;
    console.reset();
    run_boot([&] {
      open_console();
      // Must follow open_console, which sets the CRLF mode itself.
      sys_data.app_cfg[APPCFG_NEWLINE_MODE] = static_cast<uint8_t>(c.mode);
      n = uprintf("%s", c.in.c_str());
      drain();
    });
    EXPECT_EQ(output(), c.out);
    EXPECT_EQ(n, static_cast<int>(c.out.size()));
  }
}

TEST_F(UserIo, LongTextIsCutTo255WithoutGainingALineFeed) {
  std::string text(300, 'z');
  // Index 254 is the last character that fits in 255. The CR there would normally gain an LF,
  // which would make 256, so the text must end in the bare CR.
  text[254] = '\r';
  int n = -1;
  run_boot([&] {
    open_console();
    n = uprintf("%s", text.c_str());
    drain();
  });
  EXPECT_EQ(n, 255);
  EXPECT_EQ(output(), text.substr(0, 255));
}

TEST_F(UserIo, NewlineInEachMode) {
  run_boot([&] {
    open_console();
    prn_nl();
    uprintf("|");
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCr;
    prn_nl();
    uprintf("|");
    // A mode value of 5 prints nothing: the expected text stops at the second bar.
    print_newline(5);
    drain();
  });
  EXPECT_EQ(output(), "\r\n|\n|");
}

TEST_F(UserIo, DebugPrintFollowsTheFlag) {
  int off = -1, on = -1;
  run_boot([&] {
    open_console();
    dbg_flag = 0;
    off = dbg_printf("hidden %d\r", 1);
    dbg_flag = 1;
    on = dbg_printf("shown %d\r", 2);
    dbg_flag = 0;
    drain();
  });
  EXPECT_EQ(off, 0);
  EXPECT_EQ(on, 8);
  EXPECT_EQ(output(), "shown 2\r");   // no newline rules
}

TEST_F(UserIo, GetKeyReturnsTheFirstCharacterOfTheLine) {
  unsigned char k1 = 1, k2 = 1, k3 = 1;
  int left = -1;
  // Three lines: one with extra characters, an empty one that yields 0, and another long one. Each
  // call consumes its line through the CR, otherwise k2 would be 'b' and bytes would be left over.
  type_at(0.01, "abc\r");
  type_at(0.1, "\r");
  type_at(0.2, "abcdef\r");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    k1 = get_key();
    k2 = get_key();
    k3 = get_key();
    delay_msec(10);
    left = UARTRxBytesAvail();
  });
  EXPECT_EQ(k1, 'a');
  EXPECT_EQ(k2, 0);
  EXPECT_EQ(k3, 'a');
  EXPECT_EQ(left, 0);
}

TEST_F(UserIo, LineHelpersReturnWhenTheRingFillsWithoutACarriageReturn) {
  unsigned char key = 0;
  int n = -1;
  char buf[32] = {};
  type_at(0.01, std::string(2100, 'k'));
  type_at(1.0, std::string(2100, 'm'));
  const sim::BootEnd how = run_boot(
      [&] {
        open_console();
        UARTEchoSet(0);
        delay_msec(300);   // the whole burst has come: the ring is full, the rest was lost
        key = get_key();
        // The second burst starts at 1.0 s, and this wait runs to about 1.8 s. getUserInput can
        // return only 'm' characters if get_key emptied the ring of every 'k' before that.
        delay_msec(1500);   // the second burst has filled the ring again
        n = getUserInput(buf, sizeof buf);
      },
      60.0);
  EXPECT_EQ(how, sim::kBootReturned);
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(n, 31);
  EXPECT_TRUE(std::string(buf) == std::string(31, 'm')) << buf;
}

TEST_F(UserIo, YesOrNoChoice) {
  struct Case {
    std::string line;
    int deflt, result;
  };
  // An empty line takes the default; otherwise the first letter decides, in either case, so "yes"
  // counts as Y.
  const Case cases[] = {{"\r", 1, 1}, {"n\r", 1, 0}, {"Y\r", 0, 1}, {"yes\r", 0, 1}, {"x\r", 0, 0}, {"\r", 0, 0}};
  for (const Case& c : cases) {
    int r = -1;
    console.reset();
    type_at(0.01, c.line);
    run_boot([&] {
      open_console();
      UARTEchoSet(0);
      r = yesOrNoMenuChoice("Go on? (Y/N) ", c.deflt);
      drain();
    });
    EXPECT_EQ(r, c.result) << testing::PrintToString(c.line);
    EXPECT_EQ(output(), "Go on? (Y/N) ");
  }
}

TEST_F(UserIo, GetUserInputKeepsSizeMinusOne) {
  int n = -1;
  char buf[6] = {};
  type_at(0.01, "hello world\r");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    n = getUserInput(buf, sizeof buf);
  });
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(buf, "hello");
}

TEST_F(UserIo, TimedLineGivesUpAfterItsLimitInClockSeconds) {
  int r = 0, r2 = 0;
  double t0 = 0, t1 = 0;
  char buf[16] = {};
  type_at(0.01, "ab");   // no CR yet: these bytes stay in the ring
  type_at(9.0, "c\r");
  run_boot(
      [&] {
        open_console();
        UARTEchoSet(0);
        delay_msec(300);
        t0 = sim::now_seconds();
        r = getUserInputTimeLimit(buf, sizeof buf, 5);
        t1 = sim::now_seconds();
        // The timed-out call left "ab" in the ring. This one starts at about 6 s, so the "c" and
        // CR at 9.0 s fall inside its 5 s limit and complete "abc".
        r2 = getUserInputTimeLimit(buf, sizeof buf, 5);
      },
      60.0);
  EXPECT_EQ(r, -1);
  EXPECT_GT(t1 - t0, 5.0);
  // The limit is counted in whole clock seconds, so a wait begun partway through a second can last
  // up to one second longer.
  EXPECT_LE(t1 - t0, 6.01);
  EXPECT_EQ(r2, 3);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(UserIo, TimedCharGivesUpAfterItsLimit) {
  int r = 0, r2 = 0;
  double t0 = 0, t1 = 0;
  type_at(3.0, "q");
  run_boot(
      [&] {
        open_console();
        UARTEchoSet(0);
        t0 = sim::now_seconds();
        r = getchar_timed(1);
        t1 = sim::now_seconds();
        // Starts just after 1 s, so the 'q' at 3.0 s arrives well within the limit.
        r2 = getchar_timed(5);
      },
      60.0);
  EXPECT_EQ(r, -1);
  EXPECT_GT(t1 - t0, 1.0);
  EXPECT_LT(t1 - t0, 1.05);
  EXPECT_EQ(r2, 'q');
}

TEST_F(UserIo, KbhitDiscardsWaitingInput) {
  unsigned char none = 9, hit = 9;
  int left = -1;
  type_at(0.05, "xyz");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    none = kbhit();
    delay_msec(100);
    // One call reports the input and throws away all three bytes, not just the first.
    hit = kbhit();
    left = UARTRxBytesAvail();
  });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(left, 0);
}

TEST_F(UserIo, ClockTextAndEpochStamp) {
  char buf[kClockTextSize];
  EXPECT_EQ(clock_text(clock_of(2021, 3, 2, 10, 0, 5), buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "03/02/21 10:00:05");
  run_boot([&] {
    open_console();
    // 43829 days of 86400 s since 1900, which is the 01/01/20 00:00:00 printed beside the epoch
    // milliseconds.
    HibernateRTCSet(3786825600u);
    printCurrentEpochTime();
    drain();
  });
  EXPECT_EQ(output(), "\r\n1577861998000   01/01/20 00:00:00\r\n");
}

TEST_F(UserIo, DateAndTimeEntry) {
  struct Case {
    std::string typed;   // lines the operator types, the last one accepted or empty
    uint32_t result;
    bool length_message;
  };
  // February 30 rolls over to March 2. Refused lines are followed by an empty one, which ends the
  // entry with 0. Only a line of the wrong length, such as the 12 characters of "1/1/21 0:0:0"
  // instead of 17, brings up the format message. Unsigned 32-bit seconds from 1900 run out in
  // February 2036, so 2035 is accepted and 2037 is not.
  const Case cases[] = {
      {"02/30/21 10:00:00\r", clock_of(2021, 3, 2, 10, 0, 0), false},
      {"12/31/35 23:59:59\r", clock_of(2035, 12, 31, 23, 59, 59), false},
      {"\r", 0, false},
      {"13/01/21 00:00:00\r\r", 0, false},
      {"02/03/21T10:00:00\r\r", 0, false},
      {"02/03/2x 10:00:00\r\r", 0, false},
      {"02/03/21 24:00:00\r\r", 0, false},
      {"1/1/21 0:0:0\r\r", 0, true},
      {"01/01/37 00:00:00\r\r", 0, false},   // beyond what the clock can hold
      {"1/1/21 0:0:0\r06/15/22 08:30:00\r", clock_of(2022, 6, 15, 8, 30, 0), true},
  };
  for (const Case& c : cases) {
    // Starts at 1 so that a returned 0 is distinguishable from no result.
    uint32_t r = 1;
    console.reset();
    type_at(0.01, c.typed);
    run_boot([&] {
      open_console();
      UARTEchoSet(0);
      HibernateRTCSet(clock_of(2020, 1, 1, 0, 0, 0));
      r = getDateAndTime();
      drain();
    });
    EXPECT_EQ(r, c.result) << testing::PrintToString(c.typed);
    EXPECT_EQ(output().find("Enter a valid time string as MM/DD/YY HH:MM:SS") != std::string::npos,
              c.length_message)
        << testing::PrintToString(c.typed);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the prompt showing the current clock.
    EXPECT_EQ(output().rfind("\r\n\r\nEnter time [01/01/20 00:00:00]: ", 0), 0u) << output();
  }
}

}  // namespace

// Console port driver on the simulated board: echo and line editing, line reads, peeks, timed
// reads, flushes and reopening (the ring rules: tests/target/test_console_rules.cpp).
#include <string>
#include <string_view>

#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"

namespace {

class UartStdio : public simtest::SimFixture {
 protected:
  // Bytes on the console line from virtual second t; the line is re-armed so the UART looks
  // for them even when it had nothing pending.
  void type_at(double t, std::string_view bytes) {
    console.send_at(t, bytes);
    sim::attach_serial_peer(0, &console);
  }
};

// The console as the pin map leaves it, and the 1 ms tick running.
void open_console(uint32_t baud = 115200) {
  simtest::start_board({.baud = baud});
}

// Lets bytes on the line reach the receive ring.
void settle(uint32_t ms = 20) { delay_msec(ms); }

std::string take_all() {
  std::string s;
  while (UARTRxBytesAvail() > 0) s.push_back(static_cast<char>(UARTgetc()));
  return s;
}

TEST_F(UartStdio, WriteOf3000BytesQueues2047AndLosesTheRest) {
  std::string text(3000, 0);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
  int queued = -1;
  run_boot([&] {
    open_console();
    queued = UARTwrite(text.data(), static_cast<uint32_t>(text.size()));
    wait_consoleTx();
    settle(5);
  });
  EXPECT_EQ(queued, 2047);
  EXPECT_EQ(output().size(), 2047u);
  EXPECT_TRUE(output() == text.substr(0, 2047));
}

TEST_F(UartStdio, PutcOnAFullRingDropsTheByte) {
  int filled = 0;
  run_boot([&] {
    open_console(9600);   // about 1 ms a byte: the ring stays full while we look
    dbg_flag = 0;
    while (UARTTxBytesFree() > 1) {
      UARTputc('x');
      ++filled;
    }
    UARTputc('Z');
    wait_consoleTx();
    UARTputc('Y');
    wait_consoleTx();
    settle(25);
  });
  EXPECT_GE(filled, 2047);
  const std::string& out = output();
  EXPECT_EQ(out.size(), static_cast<size_t>(filled) + 1);
  EXPECT_EQ(out.find('Z'), std::string::npos);
  EXPECT_EQ(out.back(), 'Y');
}

TEST_F(UartStdio, EchoWithBackspaceEditing) {
  std::string stored;
  type_at(0.01, "ab\b\r");
  run_boot([&] {
    open_console();
    settle();
    wait_consoleTx();
    settle(2);
    stored = take_all();
  });
  EXPECT_EQ(stored, "a\r");
  EXPECT_EQ(output(), "ab\b \b\n\r");
}

TEST_F(UartStdio, BackspaceOnEmptyRingAndWithEchoOff) {
  std::string stored_on, stored_off;
  type_at(0.01, "\b");
  type_at(0.5, "\b");
  run_boot([&] {
    open_console();
    settle();
    stored_on = take_all();
    UARTEchoSet(0);
    delay_msec(600);
    stored_off = take_all();
  });
  EXPECT_EQ(stored_on, "");
  EXPECT_EQ(stored_off, "\b");
  EXPECT_EQ(output(), "");
}

TEST_F(UartStdio, LineEndsWithEchoOn) {
  struct Case {
    std::string typed, stored, echoed;
  };
  // Each case leaves the CR-seen flag clear for the next.
  const Case cases[] = {
      {"\r\n", "\r", "\n\r"},
      {"\rx\n", "\rx", "\n\rx"},   // the first LF after a CR is swallowed
      {"\n", "\n", "\n\r"},
      {"\x1b", "\x1b", "\n\r"},
  };
  for (const Case& c : cases) {
    std::string stored;
    console.reset();
    type_at(0.01, c.typed);
    run_boot([&] {
      open_console();
      settle();
      wait_consoleTx();
      settle(2);
      stored = take_all();
    });
    EXPECT_EQ(stored, c.stored) << testing::PrintToString(c.typed);
    EXPECT_EQ(output(), c.echoed) << testing::PrintToString(c.typed);
  }
}

TEST_F(UartStdio, EchoSetSwitchesEcho) {
  type_at(0.01, "a");
  type_at(0.2, "b");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    delay_msec(100);
    UARTEchoSet(1);
    delay_msec(200);
    wait_consoleTx();
    settle(2);
  });
  EXPECT_EQ(output(), "b");
}

TEST_F(UartStdio, GetsEndsAtEscAndKeepsLenMinusOne) {
  int n1 = -1, n2 = -1, left = -1;
  unsigned char line1[5] = {}, line2[16] = {};
  type_at(0.01, "abcdef\rxy\x1bz");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    n1 = UARTgets(line1, 5);
    n2 = UARTgets(line2, sizeof line2);
    settle();
    left = UARTRxBytesAvail();
  });
  EXPECT_EQ(n1, 4);
  EXPECT_STREQ(reinterpret_cast<char*>(line1), "abcd");
  EXPECT_EQ(n2, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(line2), "xy");
  EXPECT_EQ(left, 1);
}

TEST_F(UartStdio, GetsReturnsWhenTheRingFillsWithoutALineEnd) {
  int n = -1, second = -1;
  unsigned char line[100] = {};
  unsigned char rest[16] = {};
  type_at(0.01, std::string(2100, 'q'));
  type_at(2.0, "ok\r");
  const sim::BootEnd how = run_boot(
      [&] {
        open_console();
        UARTEchoSet(0);
        delay_msec(400);   // the whole burst has arrived: the ring is full
        n = UARTgets(line, sizeof line);
        second = UARTgets(rest, sizeof rest);
      },
      60.0);
  EXPECT_EQ(how, sim::kBootReturned);
  EXPECT_EQ(n, 99);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(line)) == std::string(99, 'q'));
  EXPECT_EQ(second, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(rest), "ok");
}

TEST_F(UartStdio, PeekFindsTheDistanceWithoutRemoving) {
  int empty = 99, first = 99, third = 99, missing = 99, avail = -1;
  type_at(0.1, "xyz");
  run_boot([&] {
    open_console();
    UARTEchoSet(0);
    empty = UARTPeek('x');
    delay_msec(200);
    first = UARTPeek('x');
    third = UARTPeek('z');
    missing = UARTPeek('q');
    avail = UARTRxBytesAvail();
  });
  EXPECT_EQ(empty, -1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(third, 2);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(avail, 3);
}

TEST_F(UartStdio, TimedGetcGivesUpAfterItsLimitAndLeavesTheTickAlone) {
  int got = 0, late = 0;
  double t0 = 0, t1 = 0;
  uint32_t tick0 = 0, tick1 = 0;
  type_at(40.0, "k");
  run_boot(
      [&] {
        open_console();
        UARTEchoSet(0);
        delay_msec(5);
        t0 = sim::now_seconds();
        tick0 = Timer_1ms(0);
        got = UARTgetc_timed(30000);
        t1 = sim::now_seconds();
        tick1 = Timer_1ms(0);
        late = UARTgetc_timed(30000);
      },
      120.0);
  EXPECT_EQ(got, -1);
  EXPECT_GT(t1 - t0, 30.0);
  EXPECT_LT(t1 - t0, 30.1);
  EXPECT_GE(tick1 - tick0, 30000u);   // counted on, not restarted
  EXPECT_GT(tick0, 0u);
  EXPECT_EQ(late, 'k');
}

TEST_F(UartStdio, RxBytesAvailFeedsTheWatchdog) {
  uint32_t before = 0, after = 0;
  run_boot([&] {
    open_console();
    before = sim::watchdog_pulses();
    for (int i = 0; i < 3; ++i) UARTRxBytesAvail();
    UARTrdy();
    after = sim::watchdog_pulses();
  });
  EXPECT_EQ(after - before, 4u);
}

TEST_F(UartStdio, FlushesRestoreThePreviousInterruptMask) {
  bool masked_after_masked = false, masked_after_open = true;
  int avail = -1;
  type_at(0.01, "abc");
  run_boot([&] {
    open_console();
    settle();
    IntMasterDisable();
    UARTFlushRx();
    masked_after_masked = IntMasterEnable();   // true: still masked after the flush
    UARTFlushTx(1);
    masked_after_open = IntMasterDisable();
    IntMasterEnable();
    avail = UARTRxBytesAvail();
  });
  EXPECT_TRUE(masked_after_masked);
  EXPECT_FALSE(masked_after_open);
  EXPECT_EQ(avail, 0);
}

TEST_F(UartStdio, ReopeningDiscardsUnsentOutputUnlessDrainedFirst) {
  const std::string first(400, 'a');
  const std::string second(400, 'b');
  run_boot([&] {
    open_console(9600);
    UARTwrite(first.data(), static_cast<uint32_t>(first.size()));
    UARTStdioConfig(0, 115200, 16000000);   // most of the 400 bytes were still queued
    UARTwrite(second.data(), static_cast<uint32_t>(second.size()));
    wait_consoleTx();
    settle(3);   // the UART's own FIFO empties too
    UARTStdioConfig(0, 9600, 16000000);
    settle(5);
  });
  const std::string& out = output();
  EXPECT_LT(out.find('b'), 40u);             // only what had reached the FIFO went out
  EXPECT_NE(out.find(second), std::string::npos);   // drained before reopening: nothing lost
  EXPECT_EQ(out.size() - out.find('b'), second.size());
}

TEST_F(UartStdio, FlushTxWaitsUntilTheRingIsEmpty) {
  bool empty_after = false;
  double t0 = 0, t1 = 0;
  run_boot([&] {
    open_console(9600);
    UARTwrite(std::string(960, 'w').data(), 960);
    t0 = sim::now_seconds();
    UARTFlushTx(0);
    t1 = sim::now_seconds();
    empty_after = UART_isTxEmpty() != 0;
  });
  EXPECT_TRUE(empty_after);
  EXPECT_GT(t1 - t0, 0.95);   // 960 bytes at 9600 baud take about a second
}

}  // namespace

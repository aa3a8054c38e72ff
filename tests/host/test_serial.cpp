// Instrument port drivers: newline handling and ring limits of the writes, storing with and
// without mirroring, line reads, peeking, bounded blocking reads, set-up and the dispatchers.
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"

namespace {

// Bytes to the board from given times; records what the board sent.
struct LinePeer : sim::SerialPeer {
  // Bytes paired with the time they are due. Only the entry at `next` is ever looked at, so times
  // have to be added in non-decreasing order: an early byte behind a late one would wait for it.
  std::vector<std::pair<double, uint8_t>> in;
  size_t next = 0;
  std::string got;
  // Every byte of `s` gets the same due time, so this sets when the text may start, not the gaps
  // between its characters.
  void feed(double t, const std::string& s) {
    for (char c : s) in.push_back({t, uint8_t(c)});
  }
  // Hands over one due byte per call and moves `next` past it; -1 means nothing is due yet or the
  // list is used up.
  int poll_rx(double now) override {
    if (next < in.size() && in[next].first <= now) return in[next++].second;
    return -1;
  }
  double next_rx_time(double) override { return next < in.size() ? in[next].first : sim::kNoRx; }
  void tx(uint8_t b, double) override { got.push_back(char(b)); }
};

class SerialPorts : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    simtest::start_board({.echo = -1});
    sim::attach_serial_peer(3, &p3);
    sim::attach_serial_peer(4, &p4);
  }
  void open3(uint32_t baud = 115200) {
    uart3_init();
    uart3_setup(baud, 16000000);
  }
  void open4(uint32_t baud = 115200) {
    uart4_init();
    uart4_setup(baud, 16000000);
  }
  // Bytes arrive from now on; the line is re-armed so the UART looks for them.
  void feed3(const std::string& s) {
    // Stamped with the current time, so the bytes are due at once; a test still has to let time
    // run before they reach the ring.
    p3.feed(seconds(), s);
    sim::serial_peer_rearm(3);
  }
  void feed4(const std::string& s) {
    p4.feed(seconds(), s);
    sim::serial_peer_rearm(4);
  }
  // Asks for the count before each read, because uart3_rx_byte() on an empty ring waits out its
  // time limit and then returns 0, which would end up in the string.
  std::string take3() {
    std::string s;
    while (uart3_rx_bytes_avail() > 0) s.push_back(char(uart3_rx_byte()));
    return s;
  }
  LinePeer p3, p4;
};

TEST_F(SerialPorts, WritePutsACrBeforeEveryLf) {
  open3();
  std::string text(40, 'x');
  text[10] = '\n';
  text[30] = '\n';
  // The result counts the caller's bytes, not the added CRs: 40 here, although 42 go out on the
  // wire.
  EXPECT_EQ(uart3_write(reinterpret_cast<const unsigned char*>(text.data()), 40), 40);
  uart3_tx_bufr_flush(0);
  run_for(0.01);
  std::string wire = text;
  // The later position goes first; inserting at 10 first would move the second LF from 30 to 31.
  wire.insert(30, "\r");
  wire.insert(10, "\r");
  EXPECT_EQ(p3.got, wire);
  EXPECT_EQ(p3.got.size(), 42u);
}

TEST_F(SerialPorts, WriteStopsAtAFullRing) {
  open4(9600);
  const std::string text = "abcdefghijklmnopqrst";   // 20 bytes, no LF
  // The write does not wait for room: it takes 15 of the 20 bytes and reports that, and the caller
  // keeps the rest.
  EXPECT_EQ(uart4_write(reinterpret_cast<const unsigned char*>(text.data()), 20), 15);
  uart4_tx_bufr_flush(0);
  run_for(0.05);
  EXPECT_EQ(p4.got, text.substr(0, 15));
}

TEST_F(SerialPorts, FullTransmitRingDropsAndKeepsTheCrOfAnLfThatDoesNotFit) {
  open4(9600);
  UARTDisable(UART4_BASE);   // nothing leaves the UART: its FIFO and then the ring fill up
  const unsigned char a = 'a';
  // Counted from the return values, since the total depends on how much the FIFO takes on top of
  // the ring. The loop stops with two free, which is room for one more byte because a ring with
  // one free counts as full.
  int queued = 0;
  while (uart4_tx_bufr_bytes_free() > 2) queued += uart4_write(&a, 1);
  const unsigned char lf = '\n';
  EXPECT_EQ(uart4_write(&lf, 1), 0);      // its CR fits, the LF does not
  EXPECT_EQ(uart4_tx_bufr_bytes_free(), 1);
  uart4_tx_byte('Z');                     // full: dropped, nothing else happens
  EXPECT_EQ(uart4_tx_bufr_bytes_free(), 1);
  UARTEnable(UART4_BASE);
  uart4_tx_bufr_flush(0);
  run_for(0.1);
  EXPECT_EQ(p4.got, std::string(queued, 'a') + "\r");
}

TEST_F(SerialPorts, MirroringOffStoresEveryByteUnchanged) {
  open3();
  feed3("ab\r\n\b\x1b");
  run_for(0.01);
  EXPECT_EQ(uart3_rx_bytes_avail(), 6);
  EXPECT_EQ(take3(), "ab\r\n\b\x1b");
}

// The backspace removes the stored b and wipes it on the console with "\b \b". CR LF is stored as
// the CR alone and shown as one line end; an LF without a CR before it is stored as LF.
TEST_F(SerialPorts, MirroringOnEditsTheLineAndShowsItOnTheConsole) {
  open3();
  uart3_echo_set(1);
  console.clear_output();
  feed3("ab\bc\r\nd\n");
  run_for(0.01);
  wait_consoleTx();
  run_for(0.01);
  EXPECT_EQ(take3(), "ac\rd\n");
  EXPECT_EQ(output(), "ab\b \bc\n\rd\n\r");
  uart3_echo_set(0);
}

// With nothing to remove, the backspace is neither stored nor shown, so the console cursor cannot
// move back over earlier text.
TEST_F(SerialPorts, BackspaceOnAnEmptyRingIsIgnored) {
  open3();
  uart3_echo_set(1);
  console.clear_output();
  feed3("\bq");
  run_for(0.01);
  wait_consoleTx();
  run_for(0.01);
  EXPECT_EQ(take3(), "q");
  EXPECT_EQ(output(), "q");
  uart3_echo_set(0);
}

TEST_F(SerialPorts, FullReceiveRingLosesBytes) {
  open3();
  feed3(std::string(100, 'r'));
  run_for(0.05);
  // Nobody reads while the 100 bytes arrive, so 63 stay and 37 are lost.
  EXPECT_EQ(uart3_rx_bytes_avail(), 63);
}

// ESC is ordinary data to the UART3 reader, which runs on to the LF, while the UART4 reader ends
// its line there. The terminator is consumed but not stored, so the next UART4 read starts at
// "more".
TEST_F(SerialPorts, LineReadsEndAtTheirTerminators) {
  open3();
  open4();
  feed3("one\x1btwo\nrest");
  feed4("ctd\x1bmore\r");
  run_for(0.01);
  unsigned char buf[32];
  EXPECT_EQ(uart3_rx_str(buf, sizeof buf), 7);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "one\x1btwo");
  EXPECT_EQ(uart4_rx_str(buf, sizeof buf), 3);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "ctd");
  EXPECT_EQ(uart4_rx_str(buf, 3), 2);   // keeps ui32Len - 1
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "mo");
}

// The result is an offset from the oldest byte, so 0 is a hit and a caller must compare with -1.
// Peeking removes nothing: x is still at 3 after the look for a.
TEST_F(SerialPorts, PeekFindsTheDistanceOfAWaitingByte) {
  open3();
  EXPECT_EQ(uart3_rx_bufr_peek('x'), -1);
  feed3("abcx");
  run_for(0.01);
  EXPECT_EQ(uart3_rx_bufr_peek('a'), 0);
  EXPECT_EQ(uart3_rx_bufr_peek('x'), 3);
  EXPECT_EQ(uart3_rx_bufr_peek('q'), -1);
}

TEST_F(SerialPorts, BlockingReadsGiveUpOnASilentLine) {
  open3();
  const double t0 = seconds();
  // A timeout returns 0, the same as a received zero byte; only the count of waiting bytes tells
  // them apart.
  EXPECT_EQ(uart3_rx_byte(), 0);
  EXPECT_NEAR(seconds() - t0, kPortByteLimitMs / 1000.0, 0.01);
  feed3("abc");
  run_for(0.01);
  unsigned char buf[8] = {};
  EXPECT_EQ(uart3_rx_buf(buf, 5), 3);   // three came, then the line went quiet
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  feed3("xy");
  run_for(0.01);
  EXPECT_EQ(uart3_rx_str(buf, sizeof buf), 2);   // no line end: the line is what came
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "xy");
}

TEST_F(SerialPorts, SetUpEmptiesBothRingsAndRunsFromTheInternalOscillator) {
  open3();
  feed3("stale");
  run_for(0.01);
  ASSERT_EQ(uart3_rx_bytes_avail(), 5);
  open3(57600);
  EXPECT_EQ(uart3_rx_bytes_avail(), 0);
  EXPECT_EQ(uart3_tx_bufr_bytes_free(), 64);
  // A divisor worked out for 16 MHz but clocked at 50 MHz would give 50/16 of the rate, 180000
  // instead of 57600.
  EXPECT_EQ(sim::uart_baud(3), 57600u);   // the system clock is 50 MHz; the UART's is 16 MHz
}

TEST_F(SerialPorts, CtdPortIsRoutedAndClockedLikeTheAuxiliaryPort) {
  open4(9600);
  EXPECT_EQ(sim::uart_baud(4), 9600u);
  // ctd_write() goes out through UART4's ring with the same CR before LF, and ctd_rxBytesAvail()
  // below counts what UART4 received.
  ctd_write(reinterpret_cast<const unsigned char*>("ts\n"), 3);
  uart4_tx_bufr_flush(0);
  run_for(0.01);
  EXPECT_EQ(p4.got, "ts\r\n");
  feed4("ok");
  run_for(0.01);
  EXPECT_EQ(ctd_rxBytesAvail(), 2);
}

TEST_F(SerialPorts, DispatchersRunOnlyTheConfiguredReader) {
  open3(9600);
  // Everything sent on UART3 so far; the comparison at the end shows that no dispatcher call put a
  // byte on that line.
  const std::string before = sim::uart_output(3);
  sys_data.data_cfg[CFG_UART3_INST] = kInstNone;
  EXPECT_EQ(uart3_stateMachine(1), 0);
  EXPECT_EQ(sim::uart_baud(3), 9600u);   // port untouched
  sys_data.data_cfg[CFG_UART3_INST] = kInstOcr504;
  EXPECT_EQ(uart3_stateMachine(1), 2);
  // The change from 9600 shows that the chosen reader set up the port itself.
  EXPECT_EQ(sim::uart_baud(3), 57600u);
  // A value that selects no reader gives 0, just as kInstNone does.
  sys_data.data_cfg[CFG_UART3_INST] = 9;
  EXPECT_EQ(uart3_stateMachine(1), 0);

  for (uint8_t v : {0, 5, 8}) {
    sys_data.data_cfg[CFG_UART4_INST] = v;
    EXPECT_EQ(uart4_stateMachine(1), 0) << int(v);
  }
  sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
  EXPECT_EQ(uart4_stateMachine(1), 2);
  sys_data.data_cfg[CFG_UART4_INST] = kInstAa5860;
  EXPECT_EQ(uart4_stateMachine(1), 4);
  EXPECT_EQ(sim::uart_output(3), before);
  sys_data.data_cfg[CFG_UART3_INST] = 0;
  sys_data.data_cfg[CFG_UART4_INST] = 0;
}

TEST_F(SerialPorts, SparePortsWorkTheSameWay) {
  LinePeer p6;
  sim::attach_serial_peer(6, &p6);
  uart6_init();
  uart6_setup(19200, 16000000);
  // An empty transmit ring here has 32 free, half of UART3's 64.
  EXPECT_EQ(uart6_tx_bufr_bytes_free(), 32);
  uart6_write(reinterpret_cast<const unsigned char*>("hi\n"), 3);
  uart6_tx_bufr_flush(0);
  run_for(0.01);
  EXPECT_EQ(p6.got, "hi\r\n");
}

}  // namespace

// The simulated UARTs: character timing, FIFOs, trigger levels, receive time-out, overrun, and
// interrupt delivery (masking, no nesting).
#include <vector>

#include "driverlib.h"
#include "sim_fixture.h"

namespace {

// An instrument on UART3 whose bytes are scripted and whose received bytes are timed.
struct Peer : sim::SerialPeer {
  std::vector<std::pair<double, uint8_t>> in;   // bytes to the board, from the given times
  size_t next = 0;
  std::vector<double> tx_times;
  std::string got;
  int poll_rx(double now) override {
    if (next < in.size() && in[next].first <= now) return in[next++].second;
    return -1;
  }
  double next_rx_time(double) override { return next < in.size() ? in[next].first : sim::kNoRx; }
  void tx(uint8_t b, double now) override {
    got.push_back(char(b));
    tx_times.push_back(now);
  }
};

struct IsrLog {
  std::vector<double> times;
  std::vector<uint32_t> status;
  std::string rx;
  bool drain = true;
};
IsrLog g_log;

void uart3_test_isr() {
  uint32_t st = UARTIntStatus(UART3_BASE, true);
  UARTIntClear(UART3_BASE, st);
  g_log.times.push_back(sim::now_seconds());
  g_log.status.push_back(st);
  EXPECT_TRUE(sim::in_handler());
  if (g_log.drain)
    while (UARTCharsAvail(UART3_BASE)) g_log.rx.push_back(char(UARTCharGetNonBlocking(UART3_BASE)));
}

class SimUart : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    g_log = IsrLog{};
    sim::attach_serial_peer(3, &peer);
    sim::set_handler(INT_UART3, uart3_test_isr);
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
    ASSERT_EQ(SysCtlClockGet(), 50'000'000u);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART3);
    UARTConfigSetExpClk(UART3_BASE, 50'000'000, baud, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    UARTFIFOLevelSet(UART3_BASE, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
  }
  void open_irq(uint32_t sources) {
    UARTIntEnable(UART3_BASE, sources);
    IntEnable(INT_UART3);
  }
  double char_time() const { return 10.0 / baud; }
  uint32_t baud = 9600;
  Peer peer;
};

TEST_F(SimUart, CharactersLeaveAtTheBaudRateBackToBack) {
  double t0 = seconds();
  for (char c : std::string("abc")) ASSERT_TRUE(UARTCharPutNonBlocking(UART3_BASE, uint8_t(c)));
  EXPECT_TRUE(UARTBusy(UART3_BASE));
  while (UARTBusy(UART3_BASE)) {
  }
  ASSERT_EQ(peer.got, "abc");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(peer.tx_times[i] - t0, (i + 1) * char_time(), 2e-6) << i;
  EXPECT_EQ(sim::uart_output(3), "abc");
  EXPECT_EQ(sim::uart_baud(3), 9600u);
}

TEST_F(SimUart, TransmitFifoHoldsSixteenBehindTheShiftRegister) {
  int accepted = 0;
  while (accepted < 40 && UARTCharPutNonBlocking(UART3_BASE, 'x')) ++accepted;
  EXPECT_EQ(accepted, 17);
}

TEST_F(SimUart, TransmitInterruptWhenTheFifoDrainsToItsTriggerLevel) {
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(UARTCharPutNonBlocking(UART3_BASE, uint8_t('A' + i)));
  double t0 = seconds();
  open_irq(UART_INT_TX);
  run_for(20 * char_time());
  ASSERT_EQ(g_log.times.size(), 1u);
  EXPECT_EQ(g_log.status[0], UART_INT_TX);
  // 16 in the FIFO after the first went to the shift register: 14 characters later 2 are left.
  EXPECT_NEAR(g_log.times[0] - t0, 14 * char_time(), 1e-5);
}

TEST_F(SimUart, ReceiveTriggerAndTimeOut) {
  open_irq(UART_INT_RX | UART_INT_RT);
  // One byte: below the 2-byte trigger, so only the time-out (32 bit times of silence) reports it.
  peer.in = {{0.010, 'k'}};
  sim::attach_serial_peer(3, &peer);
  run_for(0.02);
  ASSERT_EQ(g_log.times.size(), 1u);
  EXPECT_EQ(g_log.status[0], UART_INT_RT);
  EXPECT_NEAR(g_log.times[0], 0.010 + char_time() + 32.0 / baud, 1e-5);
  EXPECT_EQ(g_log.rx, "k");
  // Two bytes back to back: the receive interrupt as the second one's stop bit ends.
  peer.in.push_back({0.030, '1'});
  peer.in.push_back({0.030, '2'});
  sim::attach_serial_peer(3, &peer);
  run_for(0.02);
  ASSERT_EQ(g_log.times.size(), 2u);
  EXPECT_EQ(g_log.status[1], UART_INT_RX);
  EXPECT_NEAR(g_log.times[1], 0.030 + 2 * char_time(), 1e-5);
  EXPECT_EQ(g_log.rx, "k12");
}

TEST_F(SimUart, MaskedInterruptsWaitAndTheFifoOverflows) {
  open_irq(UART_INT_RX | UART_INT_RT);
  for (int i = 0; i < 20; ++i) peer.in.push_back({0.001, uint8_t('a' + i)});
  sim::attach_serial_peer(3, &peer);
  EXPECT_FALSE(IntMasterDisable());
  run_for(25 * char_time());
  EXPECT_TRUE(g_log.times.empty());
  EXPECT_TRUE(sim::interrupt_pending(INT_UART3));
  EXPECT_EQ(sim::uart_overruns(3), 4u);
  EXPECT_TRUE(IntMasterEnable());   // was masked; the handler runs inside this call
  ASSERT_EQ(g_log.times.size(), 1u);
  EXPECT_EQ(g_log.rx, "abcdefghijklmnop");
  EXPECT_TRUE(UARTIntStatus(UART3_BASE, false) & UART_INT_OE);
}

// A console line at 115200: what the board sends reaches the console output and the line.
TEST_F(SimUart, ConsoleLineCarriesUart0) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  UARTConfigSetExpClk(UART0_BASE, 16'000'000, 115200, UART_CONFIG_WLEN_8);
  console.send("hi");
  for (char c : std::string("ok\r\n")) UARTCharPut(UART0_BASE, uint8_t(c));
  while (UARTBusy(UART0_BASE)) {
  }
  EXPECT_EQ(output(), "ok\r\n");
  EXPECT_EQ(sim::console_output(), "ok\r\n");
  EXPECT_EQ(UARTCharGet(UART0_BASE), 'h');
  EXPECT_EQ(UARTCharGet(UART0_BASE), 'i');
  EXPECT_EQ(sim::uart_baud(0), 115200u);
  // A rate computed from the wrong clock shows up as a wrong effective rate.
  UARTConfigSetExpClk(UART0_BASE, 50'000'000, 115200, UART_CONFIG_WLEN_8);
  EXPECT_EQ(sim::uart_baud(0), 36864u);
}

// A long idle wait costs one step per event, not one per poll quantum.
TEST_F(SimUart, WaitingForABytePollsPerEvent) {
  peer.in = {{30.0, 'z'}};
  sim::attach_serial_peer(3, &peer);
  uint64_t e0 = sim::events_processed();
  int polls = 0;
  while (!UARTCharsAvail(UART3_BASE)) ++polls;
  EXPECT_NEAR(seconds(), 30.0 + char_time(), 1e-3);
  EXPECT_LT(polls, 40000);   // at most one per millisecond of idle line
  EXPECT_LT(sim::events_processed() - e0, 40000u);
  EXPECT_EQ(UARTCharGetNonBlocking(UART3_BASE), 'z');
}

}  // namespace

// The simulated board's other models: SysTick and interrupt masking, the hibernation module's
// clock across boots, EEPROM programming, the I2C0 bus with FRAM and absent devices, GPIO
// lock/commit, debugger-host files.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driverlib.h"
#include "hostio.h"
#include "model_life.h"
#include "sd_card_model.h"
#include "sim_fixture.h"

namespace {

uint32_t g_ticks;
void count_tick() { ++g_ticks; }

class SimBoard : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    g_ticks = 0;
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  }
  static void start_systick() {
    sim::set_handler(FAULT_SYSTICK, count_tick);
    SysTickPeriodSet(50'000);
    SysTickIntEnable();
    SysTickEnable();
  }
};

TEST_F(SimBoard, ClockIs16MHzUntilThePllIsChosen) {
  reopen(cfg);
  EXPECT_EQ(SysCtlClockGet(), 16'000'000u);
  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  EXPECT_EQ(SysCtlClockGet(), 50'000'000u);
  // Three cycles a count at 50 MHz: the 1 ms count of the delays.
  uint64_t c0 = sim::now_cycles();
  SysCtlDelay(16667);
  EXPECT_EQ(sim::now_cycles() - c0, 50'001u);
}

TEST_F(SimBoard, SysTickEveryMillisecondAndMaskedTicksCollapse) {
  start_systick();
  run_for(1.0);
  EXPECT_EQ(g_ticks, 1000u);
  uint32_t v = SysTickValueGet();
  EXPECT_LT(v, 50'000u);
  // While masked the tick only pends; ten missed periods deliver one interrupt.
  EXPECT_FALSE(IntMasterDisable());
  EXPECT_TRUE(IntMasterDisable());
  run_for(0.0105);
  EXPECT_EQ(g_ticks, 1000u);
  EXPECT_TRUE(sim::interrupt_pending(FAULT_SYSTICK));
  EXPECT_TRUE(IntMasterEnable());
  EXPECT_EQ(g_ticks, 1001u);
  // Delays keep running the tick: 100 ms of SysCtlDelay gives 100 more.
  for (int i = 0; i < 100; ++i) SysCtlDelay(16667);
  EXPECT_NEAR(double(g_ticks), 1101.0, 1.0);
}

// Ticks with nothing else happening are one model event however long the stretch, each tick still
// delivered at its own cycle; another event in the stretch is taken in its place among them.
uint64_t g_tick_cycles[3];
uint64_t g_last_tick;
void note_tick() {
  if (g_ticks < 3) g_tick_cycles[g_ticks] = sim::now_cycles();
  g_last_tick = sim::now_cycles();
  ++g_ticks;
}

struct Marker : sim::Timer {
  uint32_t ticks_seen = ~0u;
  void fire() override { ticks_seen = g_ticks; }
};

TEST_F(SimBoard, QuietTicksCostOneEventEachStillDelivered) {
  start_systick();
  sim::set_handler(FAULT_SYSTICK, note_tick);
  const uint64_t t0 = sim::now_cycles();
  const uint64_t e0 = sim::events_processed();
  run_for(10.0);
  // The handlers' own time is added to the stretch, as to any delay.
  EXPECT_GE(g_ticks, 10000u);
  EXPECT_LE(g_ticks, 10010u);
  EXPECT_LE(sim::events_processed() - e0, 2u);
  // Each at its period (the handler's entry costs a few cycles after the tick).
  EXPECT_NEAR(double(g_tick_cycles[1] - g_tick_cycles[0]), 50'000.0, 30.0);
  EXPECT_NEAR(double(g_tick_cycles[2] - g_tick_cycles[1]), 50'000.0, 30.0);
  EXPECT_LT(g_tick_cycles[0] - t0, 50'100u);

  Marker m;
  const uint32_t before = g_ticks;
  sim::schedule(&m, g_last_tick + 2'500'000 + 25'000);   // 50.5 periods after the last tick
  run_for(0.1);
  EXPECT_EQ(m.ticks_seen, before + 50);
  EXPECT_GE(g_ticks, before + 99);
}

// Every model registers for the board's open and close itself, in stage order; the card slot is
// one of them, so a card a boot left in the slot (with its faults and state) does not outlive the
// boot.
TEST_F(SimBoard, EveryModelOpensAndClosesWithTheBoardTheCardSlotToo) {
  std::vector<std::string> names;
  sim::ModelStage last = sim::ModelStage::kPeripherals;
  for (const sim::ModelLife* m = sim::registered_models(); m; m = m->next()) {
    EXPECT_GE(m->stage(), last) << m->name();
    last = m->stage();
    names.emplace_back(m->name());
  }
  for (const char* n : {"cpu", "uarts", "i2c", "ssi and adc", "hibernation and eeprom", "front end",
                        "environment sensor", "i2c devices", "card slot"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

  sim::SdCardModel& card = sim::card_slot_open(cfg);
  card.faults.stuck_busy = true;
  EXPECT_GT(card.sectors(), 0u);
  sim::board_close();   // no card_slot_close
  EXPECT_EQ(sim::card_slot().sectors(), 0u);
  EXPECT_FALSE(sim::card_slot().faults.stuck_busy);
  reopen(cfg);
  EXPECT_EQ(sim::card_slot().sectors(), 0u);
}

// A handler that waits while its own interrupt comes due again is not entered a second time
// (the tick pends until it returns); one that waits on something only another interrupt could
// change never ends, and the boot ends as a fault instead of hanging the test.
int g_depth, g_max_depth;
void slow_handler() {
  ++g_depth;
  if (g_depth > g_max_depth) g_max_depth = g_depth;
  // The first entry outlasts three tick periods; the later ones return at once.
  if (++g_ticks == 1) {
    const uint64_t until = sim::now_cycles() + 3 * 50'000;
    while (sim::now_cycles() < until) CPUPoll();
  }
  --g_depth;
}

void stuck_handler() {
  for (;;) CPUPoll();
}

TEST_F(SimBoard, HandlersDoNotNestAndAStuckHandlerEndsTheBoot) {
  start_systick();
  g_depth = g_max_depth = 0;
  sim::set_handler(FAULT_SYSTICK, slow_handler);
  EXPECT_EQ(run_boot([] { sim::run_for(0.05); }), sim::kBootReturned);
  EXPECT_EQ(g_max_depth, 1);
  // The ticks due during the long entry collapse into one; then one a period.
  EXPECT_GE(g_ticks, 45u);
  EXPECT_LE(g_ticks, 51u);

  sim::set_handler(FAULT_SYSTICK, stuck_handler);
  EXPECT_EQ(run_boot([] { sim::run_for(1.0); }), sim::kBootFault);
}

TEST_F(SimBoard, RtcRunsFromVirtualTimeAndSurvivesTheBoot) {
  // A new board: the battery domain not yet running, the clock at the new-board date.
  EXPECT_FALSE(HibernateIsActive());
  HibernateEnableExpClk(SysCtlClockGet());
  EXPECT_EQ(HibernateRTCGet(), sim::kNewBoardClock);
  HibernateRTCSet(1000);
  HibernateRTCEnable();
  run_for(2.5);
  EXPECT_EQ(HibernateRTCGet(), 1002u);
  EXPECT_NEAR(double(HibernateRTCSSGet()), 16384.0, 2.0);
  // Match 0 three seconds ahead, the clock wake armed, and hibernation.
  HibernateRTCMatchSet(0, 1005);
  HibernateWakeSet(HIBERNATE_WAKE_RTC | HIBERNATE_WAKE_PIN);
  HibernateIntClear(HibernateIntStatus(false));
  EXPECT_EQ(HibernateIntStatus(false) & HIBERNATE_INT_RTC_MATCH_0, 0u);
  EXPECT_EQ(run_boot([] { HibernateRequest(); }), sim::kBootHibernated);
  sim::HibernationState st;
  ASSERT_TRUE(sim::load_hibernation(dir, st));
  EXPECT_TRUE(st.active);
  EXPECT_EQ(st.rtc_seconds, 1002u);
  EXPECT_EQ(st.match0, 1005u);
  EXPECT_EQ(st.wake_flags, HIBERNATE_WAKE_RTC | HIBERNATE_WAKE_PIN);
  EXPECT_TRUE(st.raw_status & HIBERNATE_INT_WR_COMPLETE);

  next_boot(simtest::Wake::Clock);
  EXPECT_TRUE(HibernateIsActive());
  EXPECT_EQ(HibernateRTCGet(), 1005u);
  EXPECT_TRUE(HibernateIntStatus(false) & HIBERNATE_INT_RTC_MATCH_0);
}

TEST_F(SimBoard, MatchSetsTheRawStatusWhileAwakeAndAFailedRequestReturns) {
  HibernateEnableExpClk(SysCtlClockGet());
  HibernateRTCSet(50);
  HibernateRTCEnable();
  HibernateRTCMatchSet(0, 52);
  HibernateIntClear(0xFF);
  run_for(1.5);
  EXPECT_EQ(HibernateIntStatus(false) & HIBERNATE_INT_RTC_MATCH_0, 0u);
  run_for(0.6);
  EXPECT_TRUE(HibernateIntStatus(false) & HIBERNATE_INT_RTC_MATCH_0);
  sim::set_hibernate_fails(true);
  EXPECT_EQ(run_boot([] { HibernateRequest(); }), sim::kBootReturned);
  EXPECT_EQ(run_boot([] { SysCtlReset(); }), sim::kBootReset);
}

TEST_F(SimBoard, EepromProgramsWordsAndKeepsThemAcrossBoots) {
  EXPECT_EQ(EEPROMInit(), EEPROM_INIT_OK);
  EXPECT_EQ(EEPROMSizeGet(), 2048u);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(eeprom()[i], 0xFF) << i;
  uint32_t words[4] = {0x11223344u, 0x55667788u, 0, 0xFFFFFFFFu};
  uint64_t c0 = sim::now_cycles();
  EXPECT_EQ(EEPROMProgram(words, 1024, sizeof words), 0u);
  double took = sim::secs_between(c0, sim::now_cycles());
  EXPECT_GT(took, 4 * 100e-6);   // a real programming time per word
  EXPECT_LT(took, 4 * 200e-6);
  uint32_t back[4] = {};
  EEPROMRead(back, 1024, sizeof back);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 4), std::vector<uint32_t>(words, words + 4));
  EXPECT_EQ(eeprom_as<uint32_t>(1024), 0x11223344u);

  // An injected failure reports the error bits and stores nothing.
  sim::set_eeprom_fails(true);
  uint32_t other = 0xAAAAAAAAu;
  EXPECT_EQ(EEPROMProgram(&other, 1024, 4), uint32_t(EEPROM_RC_NOPERM));
  EXPECT_EQ(eeprom_as<uint32_t>(1024), 0x11223344u);

  next_boot(simtest::Wake::Reset);
  EEPROMRead(back, 1028, 4);
  EXPECT_EQ(back[0], 0x55667788u);
  std::ifstream f(dir + "/eeprom.bin", std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(uint8_t(file[1024]), 0x44);
}

// The FRAM transfers as the firmware's driver does them with the master's burst commands.
void fram_write(uint16_t addr, const std::vector<uint8_t>& data) {
  auto wait = [] { while (I2CMasterBusy(I2C0_BASE)) {} };
  I2CMasterSlaveAddrSet(I2C0_BASE, 0x50, false);
  I2CMasterDataPut(I2C0_BASE, uint8_t(addr >> 8));
  I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_START);
  wait();
  I2CMasterDataPut(I2C0_BASE, uint8_t(addr));
  I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_CONT);
  wait();
  for (size_t i = 0; i < data.size(); ++i) {
    I2CMasterDataPut(I2C0_BASE, data[i]);
    I2CMasterControl(I2C0_BASE, i + 1 == data.size() ? I2C_MASTER_CMD_BURST_SEND_FINISH : I2C_MASTER_CMD_BURST_SEND_CONT);
    wait();
  }
}

std::vector<uint8_t> fram_read(uint8_t dev, uint16_t addr, size_t n, uint32_t* err = nullptr) {
  auto wait = [] { while (I2CMasterBusy(I2C0_BASE)) {} };
  I2CMasterSlaveAddrSet(I2C0_BASE, dev, false);
  I2CMasterDataPut(I2C0_BASE, uint8_t(addr >> 8));
  I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_START);
  wait();
  if (err) *err = I2CMasterErr(I2C0_BASE);
  I2CMasterDataPut(I2C0_BASE, uint8_t(addr));
  I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_CONT);
  wait();
  I2CMasterSlaveAddrSet(I2C0_BASE, dev, true);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cmd = n == 1 ? I2C_MASTER_CMD_SINGLE_RECEIVE
                   : i == 0 ? I2C_MASTER_CMD_BURST_RECEIVE_START
                   : i + 1 == n ? I2C_MASTER_CMD_BURST_RECEIVE_FINISH
                                : I2C_MASTER_CMD_BURST_RECEIVE_CONT;
    I2CMasterControl(I2C0_BASE, cmd);
    wait();
    out.push_back(uint8_t(I2CMasterDataGet(I2C0_BASE)));
  }
  return out;
}

TEST_F(SimBoard, FramOverI2cWrapsAtEightKilobytesAndPersists) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
  I2CMasterInitExpClk(I2C0_BASE, SysCtlClockGet(), false);
  uint64_t c0 = sim::now_cycles();
  fram_write(0x1FFE, {1, 2, 3, 4});
  // Device address, two address bytes and four data bytes at 100 kHz, 9 bits each, with start
  // and stop.
  EXPECT_NEAR(sim::secs_between(c0, sim::now_cycles()), (7 * 9 + 2) / 100e3, 2e-5);
  EXPECT_EQ(fram()[0x1FFE], 1);
  EXPECT_EQ(fram()[0x1FFF], 2);
  EXPECT_EQ(fram()[0x0000], 3);
  EXPECT_EQ(fram()[0x0001], 4);
  uint32_t err = 99;
  EXPECT_EQ(fram_read(0x50, 0x1FFF, 3, &err), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(err, I2C_MASTER_ERR_NONE);
  EXPECT_FALSE(I2CMasterBusBusy(I2C0_BASE));

  next_boot(simtest::Wake::Reset);
  EXPECT_EQ(fram()[0x0000], 3);

  // A missing device does not acknowledge its address; the bus is released by the stop.
  SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
  I2CMasterInitExpClk(I2C0_BASE, SysCtlClockGet(), false);
  sim::set_i2c_present(sim::kFramAddr, false);
  fram_read(0x50, 0, 2, &err);
  EXPECT_EQ(err, I2C_MASTER_ERR_ADDR_ACK);
  EXPECT_FALSE(I2CMasterBusBusy(I2C0_BASE));
  EXPECT_EQ(fram()[0x0000], 3);
}

TEST_F(SimBoard, ExpanderAndPowerMonitorRegisters) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_I2C0);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  I2CMasterInitExpClk(I2C0_BASE, SysCtlClockGet(), true);
  auto wait = [] { while (I2CMasterBusy(I2C0_BASE)) {} };
  // PCAL6416: configuration registers 6 and 7 in one transfer, then output register 2.
  auto send = [&](uint8_t dev, std::vector<uint8_t> b) {
    I2CMasterSlaveAddrSet(I2C0_BASE, dev, false);
    for (size_t i = 0; i < b.size(); ++i) {
      I2CMasterDataPut(I2C0_BASE, b[i]);
      I2CMasterControl(I2C0_BASE, b.size() == 1 ? I2C_MASTER_CMD_SINGLE_SEND
                                  : i == 0 ? I2C_MASTER_CMD_BURST_SEND_START
                                  : i + 1 == b.size() ? I2C_MASTER_CMD_BURST_SEND_FINISH
                                                      : I2C_MASTER_CMD_BURST_SEND_CONT);
      wait();
    }
  };
  auto read2 = [&](uint8_t dev, uint8_t reg) {
    send(dev, {reg});
    I2CMasterSlaveAddrSet(I2C0_BASE, dev, true);
    I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_RECEIVE_START);
    wait();
    uint32_t hi = I2CMasterDataGet(I2C0_BASE);
    I2CMasterControl(I2C0_BASE, I2C_MASTER_CMD_BURST_RECEIVE_FINISH);
    wait();
    return uint16_t(hi << 8 | I2CMasterDataGet(I2C0_BASE));
  };
  send(0x20, {6, 0x00, 0xFF});
  send(0x20, {2, 0x05});
  EXPECT_EQ(sim::pcal6416_reg(6), 0x00);
  EXPECT_EQ(sim::pcal6416_reg(7), 0xFF);
  EXPECT_EQ(sim::pcal6416_outputs() & 0xFF, 0x05);
  EXPECT_EQ(read2(0x20, 6), 0x00FF);   // register pair 6, 7
  // INA260: identification and a plausible supply.
  EXPECT_EQ(read2(0x4F, 0xFE), 0x5449);
  EXPECT_EQ(read2(0x4F, 0xFF), 0x2270);
  EXPECT_NEAR(read2(0x4F, 0x02) * 1.25e-3, 12.0, 0.01);
  double amps = int16_t(read2(0x4F, 0x01)) * 1.25e-3;
  EXPECT_GT(amps, 0.01);
  EXPECT_LT(amps, 0.1);
  // The expander's reset line (PA7 high) restores its defaults.
  GPIOPinTypeGPIOOutput(GPIO_PORTA_BASE, GPIO_PIN_7);
  GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_7, GPIO_PIN_7);
  GPIOPinWrite(GPIO_PORTA_BASE, GPIO_PIN_7, 0);
  EXPECT_EQ(sim::pcal6416_reg(6), 0xFF);
}

TEST_F(SimBoard, LockedPinsNeedTheCommitAndTheWatchdogPulsesAreCounted) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2);
  GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_0 | GPIO_PIN_2, GPIO_PIN_0 | GPIO_PIN_2);
  EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_2), GPIO_PIN_2);   // red LED
  EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_0), 0);            // still the NMI pin
  GPIOUnlockPin(GPIO_PORTF_BASE, GPIO_PIN_0);
  GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, GPIO_PIN_0);
  GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_0, GPIO_PIN_0);
  EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_0), GPIO_PIN_0);
  for (int i = 0; i < 3; ++i) {
    GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_1, GPIO_PIN_1);
    SysCtlDelay(170);
    GPIOPinWrite(GPIO_PORTF_BASE, GPIO_PIN_1, 0);
  }
  EXPECT_EQ(sim::watchdog_pulses(), 3u);
  // Card detect reads low with a card in the slot.
  GPIOPinTypeGPIOInput(GPIO_PORTA_BASE, GPIO_PIN_6);
  EXPECT_EQ(GPIOPinRead(GPIO_PORTA_BASE, GPIO_PIN_6), 0);
  sim::set_card_present(false);
  EXPECT_EQ(GPIOPinRead(GPIO_PORTA_BASE, GPIO_PIN_6), GPIO_PIN_6);
}

TEST_F(SimBoard, HostFilesStayInsideTheHostFolder) {
  host_printf("x=%d\n", 5);
  HostFile* f = host_fopen("../../ERROR.LOG", "w");
  ASSERT_NE(f, nullptr);
  host_fprintf(f, "line\n");
  host_fclose(f);
  std::ifstream out(dir + "/host/stdout.txt"), log(dir + "/host/ERROR.LOG");
  std::string a, b;
  std::getline(out, a);
  std::getline(log, b);
  EXPECT_EQ(a, "x=5");
  EXPECT_EQ(b, "line");
}

}  // namespace

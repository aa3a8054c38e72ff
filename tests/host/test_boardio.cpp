// Board I/O: LEDs, watchdog statistics, card detect, power notices, soft PWM, on-chip
// temperature and the serial-flash probe.
#include <cstring>
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace {

using simtest::drain_console;
using BoardIo = simtest::BroughtUpBoard;
using simtest::count_of;

// Answers the JEDEC identification with a fixed manufacturer byte.
class FlashChip : public sim::SpiDevice {
 public:
  void select(bool asserted) override {
    // Asserting the select line starts a new frame, so the next transfer is taken as a command
    // again. The last command survives deselection, which lets the probe test read it when the run
    // is over.
    if (asserted) frame = 0;
  }
  uint32_t transfer(uint32_t out, int bits) override {
    // The first transfer of a frame carries the command, and the chip has nothing to answer yet,
    // hence 0xFF. After 0x9F the later transfers return 0xEF; after another command they return
    // 0x00.
    if (frame++ == 0) {
      cmd = out;
      return 0xFF;
    }
    return (cmd == 0x9F) ? 0xEF : 0x00;
  }
  int frame = 0;
  uint32_t cmd = 0;
};

}  // namespace

TEST_F(BoardIo, Leds) {
  run([] {
    led_init();
    EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_2 | GPIO_PIN_3), 0);
    led_red_toggle();
    EXPECT_EQ(ledRedState, 1u);
    EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_2), GPIO_PIN_2);
    led_red_toggle();
    EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_2), 0);
    led_power_on();
    EXPECT_EQ(ledGreenState, 1u);
    EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_3), GPIO_PIN_3);
    led_green(0);
    EXPECT_EQ(ledGreenState, 0u);
    // The profile calls act when their argument equals the target: with target 3, profile_on(2)
    // leaves red at 0 and profile_on(3) lights it. The second target is separate and drives green,
    // which profile2_toggle(5) flips from 0 to 1.
    profileTarget = 3;
    profile_on(2);
    EXPECT_EQ(ledRedState, 0u);
    profile_on(3);
    EXPECT_EQ(ledRedState, 1u);
    profile2Target = 5;
    profile2_toggle(5);
    EXPECT_EQ(ledGreenState, 1u);
  });
}

// Pet statistics come from the free-running count, so a caller zeroing the 1 ms tick in
// between does not disturb them.
TEST_F(BoardIo, WatchdogStatistics) {
  uint32_t pulses_before = 0, pulses_after = 0, since_init = 0;
  run([&] {
    wdog = watchDog{};
    wdog_init();
    const uint32_t start = uptime_ms();
    pulses_before = sim::watchdog_pulses();
    wdog_pet();
    SysCtlDelay(1200 * kSysctlDelay1ms);
    // Falls between the two delays on purpose. A statistic built on the zeroed tick would see
    // about 1300 ms; the free-running count gives 1200 + 1300 = 2500 ms, and the bounds below
    // leave 10 ms for overhead.
    Timer_1ms(1);
    SysCtlDelay(1300 * kSysctlDelay1ms);
    wdog_pet();
    pulses_after = sim::watchdog_pulses();
    since_init = uptime_ms() - start;
  });
  EXPECT_GE(wdog.tickLongest, 2500u);
  EXPECT_LT(wdog.tickLongest, 2510u);
  EXPECT_NEAR(wdog.tickTot, since_init, 1);
  EXPECT_EQ(pulses_after - pulses_before, 2u);
  EXPECT_EQ(sim::gpio_level(GPIO_PORTF_BASE, GPIO_PIN_0), GPIO_PIN_0);   // enable held high
}

TEST_F(BoardIo, CardDetect) {
  run([] {
    sim::set_card_present(false);
    EXPECT_EQ(uSD_present(), 0);
    sim::set_card_present(true);
    EXPECT_EQ(uSD_present(), 1);
  });
}

TEST_F(BoardIo, SwitchNotices) {
  struct Case {
    void (*fn)(void);
    const char* text;
  };
  const Case cases[] = {
      {pwr_iso_on, "\r\npwr_iso_on is not ported on QAL3, board_util, line 190\r\n"},
      {pwr_iso_off, "\r\npwr_iso_off is not ported on QAL3, board_util, line 201\r\n"},
      {pump_on, "pump_on is PCAL6416 on QAL3 baseboard, not supported yet board_util line 339\r\n"},
      {pump_off, "pump_off is PCAL6416 on QAL3 baseboard, not supported yet board_util line 357\r\n"},
      {console_on, "\r\nconsole enable is not ported on QAL3, board_util, line 118\r\n"},
      {pwr_flash_on, "pwr_flash_on needs imp board_util\r\n"},
      {pwr_flash_off, "pwr_flash_off needs imp board_util\r\n"},
      {read_wdog_flipflop, "Not implemented yet\r\n"},
  };
  for (const Case& c : cases) {
    console.clear_output();
    run([&] {
      // Drains what is still queued before clearing, because the comparison is for equality: one
      // leftover byte from before the call would fail it.
      drain_console();
      console.clear_output();
      c.fn();
    });
    EXPECT_EQ(output(), c.text);
  }
  run([&] {
    pwr_iso_on();
    EXPECT_EQ(sim::gpio_level(GPIO_PORTE_BASE, GPIO_PIN_0), GPIO_PIN_0);
    pwr_iso_off();
    EXPECT_EQ(sim::gpio_level(GPIO_PORTE_BASE, GPIO_PIN_0), 0);
    // The two isolation calls print their notices although they do move the pin, so that text is
    // flushed and cleared here; the four calls that follow must print nothing.
    drain_console();
    console.clear_output();
    console_off();
    pwr_ctd_on();
    solenoid_hold(50);
    pwr_aux_pwr3_off();
  });
  EXPECT_EQ(output(), "");
}

TEST_F(BoardIo, PumpPwmDutyCycle) {
  std::vector<int> states;
  run([&] {
    pwmPump = pwmDriver{};
    pwmPump.percent = 30;
    states.push_back(pwmPump_stateMachine(3));
    for (int i = 0; i < 400; ++i) states.push_back(pwmPump_stateMachine(-1));
  });
  // Runs of equal states after the first switch: on 31 steps, off 71, repeating.
  std::vector<int> runs;
  size_t i = 0;
  while (i < states.size() && states[i] == 3) ++i;
  EXPECT_EQ(i, 70u);   // the start counts from the first step
  while (i < states.size()) {
    size_t j = i;
    while (j < states.size() && states[j] == states[i]) ++j;
    // A run still open at the end is dropped, as its full length is unknown. Of the 401 states, 70
    // are the initial phase and 306 fill three on/off pairs of 102, which leaves 25 in a fourth on
    // phase.
    if (j < states.size()) runs.push_back(static_cast<int>(j - i));
    i = j;
  }
  ASSERT_GE(runs.size(), 4u);
  EXPECT_EQ(runs[0], 31);
  EXPECT_EQ(runs[1], 71);
  EXPECT_EQ(runs[2], 31);
  EXPECT_EQ(runs[3], 71);
  // Every switch prints the pump notice on this board.
  EXPECT_EQ(count_of(output(), "pump_on is PCAL6416"), 4u);
  // Four switches on but three off: the first off phase is entered by the explicit state 3 and
  // prints no notice.
  EXPECT_EQ(count_of(output(), "pump_off is PCAL6416"), 3u);
}

TEST_F(BoardIo, PwmStatesWithoutPhases) {
  pwmSoln = pwmDriver{};
  pwmSoln.cnt = 9;
  EXPECT_EQ(pwmSoln_stateMachine(2), 2);
  EXPECT_EQ(pwmSoln.cnt, 0u);
  // The count is loaded with a nonzero value before each call, so a state that clears it can be
  // told from one that leaves it alone, as state 0 does.
  pwmSoln.cnt = 4;
  EXPECT_EQ(pwmSoln_stateMachine(-5), 2);   // negative: steps, keeps the state
  EXPECT_EQ(pwmSoln.cnt, 0u);
  pwmSoln.cnt = 4;
  EXPECT_EQ(pwmSoln_stateMachine(7), 7);    // solenoid: off and count cleared
  EXPECT_EQ(pwmSoln.cnt, 0u);
  pwmSoln.cnt = 4;
  EXPECT_EQ(pwmSoln_stateMachine(0), 0);
  EXPECT_EQ(pwmSoln.cnt, 4u);
  pwmPump = pwmDriver{};
  pwmPump.cnt = 6;
  EXPECT_EQ(pwmPump_stateMachine(7), 7);    // pump: nothing
  EXPECT_EQ(pwmPump.cnt, 6u);
}

TEST_F(BoardIo, OnChipTemperature) {
  uint16_t warm = 0, cold = 0, hot = 0;
  run([&] {
    sim::set_die_temperature(25.0);
    warm = read_adc_temperature();
    sim::set_die_temperature(-40.0);
    cold = read_adc_temperature();
    sim::set_die_temperature(85.0);
    hot = read_adc_temperature();
  });
  EXPECT_NEAR(warm, 25, 1);
  EXPECT_EQ(cold, 0);   // below zero reads as 0
  EXPECT_NEAR(hot, 85, 1);
  // The result is 16 bits wide: 0x12345 loses its top digit and comes back as 0x2345.
  EXPECT_EQ(read_adc(0x12345), 0x2345);
  EXPECT_EQ(read_all_adc(), adc_data);
}

TEST_F(BoardIo, SerialFlashProbe) {
  // Declared outside the run because the simulator is handed its address and the command it
  // recorded is read after the run has ended.
  FlashChip chip;
  run([&] {
    sim::attach_spi_device(2, &chip, GPIO_PORTB_BASE, GPIO_PIN_5);
    spi_flash_test(0);
    EXPECT_EQ(sim::gpio_level(GPIO_PORTB_BASE, GPIO_PIN_5), GPIO_PIN_5);   // deselected
  });
  EXPECT_EQ(chip.cmd, 0x9Fu);
  EXPECT_NE(output().find("chipId 0xef\r\n"), std::string::npos);
}

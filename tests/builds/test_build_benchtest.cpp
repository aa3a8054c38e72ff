// The bench-test build: the full spectrometer bench menus against the simulated spectrometer.
#include <gtest/gtest.h>

#include <string>

#include "board_setup.h"
#include "instruments.h"
#include "sim_fixture.h"
#include "board/drivers/i2c0.h"
#include "console/lamp_test.h"
#include "link/apf.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"

namespace {

class BenchTest : public simtest::BroughtUpBoard {
 protected:
  void TearDown() override {
    sim::set_instrument_port(3, "none");
    BroughtUpBoard::TearDown();
  }
  // Runs fn with the spectrometer on the auxiliary port; `prompt` is answered with `answer`.
  void with_spec(const char* prompt, const char* answer, const std::function<void()>& fn) {
    ASSERT_EQ(sim::set_instrument_port(3, "spectrometer"), "");
    reopen(cfg);
    console.reply_on(prompt, answer);
    run([&] {
      pcal6416_init();
      apf = apfGlobals{};
      apf.orvo_spec_period = 1000;
      apf.orvo_ref_limit = 5000;
      qemDbgFlg = 0;
      sim::attach_instrument_ports();
      fn();
    });
  }
  // The table rows: lines of wavelength and counts.
  static int rows(const std::string& out, int fields) {
    int n = 0;
    size_t at = 0;
    while ((at = out.find('\n', at)) != std::string::npos) {
      const size_t end = out.find('\n', at + 1);
      if (end == std::string::npos) break;
      const std::string line = out.substr(at + 1, end - at - 1);
      int commas = 0;
      for (char c : line) commas += c == ',';
      if (commas == fields - 1 && line.find('.') != std::string::npos && line.find("Enter") == std::string::npos) ++n;
      at = end;
    }
    return n;
  }
};

TEST_F(BenchTest, TableOfThreeScansByDefault) {
  with_spec("Enter # of readings", "\r", [] {
    qem_specPwrOn();
    orvoTest_menu_E();
  });
  EXPECT_EQ(rows(output(), 4), 256) << output();
  // Every column holds a scan of its own: none left at zero in the middle of the spectrum.
  const size_t row = output().find("\n0.00000,", output().find("\n0.00000,") + 1000);
  ASSERT_NE(row, std::string::npos);
  const std::string line = output().substr(row + 1, output().find('\n', row + 1) - row - 1);
  EXPECT_EQ(line.find(",0,"), std::string::npos) << line;
  EXPECT_NE(line.back(), '0') << line;
}

TEST_F(BenchTest, CountsOutOfRangeAndSpectrometerOff) {
  for (const char* answer : {"0\r", "26\r"}) {
    with_spec("Enter # of readings", answer, [] { orvoTest_menu_E(); });
    EXPECT_EQ(output().find("not powered"), std::string::npos) << answer;
    EXPECT_EQ(rows(output(), 4), 0);
  }
  with_spec("Enter # of readings", "2\r", [] { orvoTest_menu_E(); });
  EXPECT_NE(output().find("\n  Spectrometer is not powered, exiting!\n"), std::string::npos) << output();
  // 25 may be asked; more scans than the static table holds are refused, as a table that does
  // not fit.
  with_spec("Enter # of readings", "25\r", [] {
    qem_specPwrOn();
    orvoTest_menu_E();
  });
  EXPECT_NE(output().find("CAN'T allocate memory"), std::string::npos) << output();
  EXPECT_EQ(rows(output(), 26), 0);
}

TEST_F(BenchTest, LampSelectionSwitchesTheLampBits) {
  struct Case {
    const char* answer;
    uint8_t on, off;
    const char* text;
  };
  const Case cases[] = {
      {"3\r", kPcalLampD | kPcalLampW, 0, "Both Dueterium & Tungsten Enabled"},
      {"2\r", kPcalLampW, kPcalLampD, "Tungsten Enabled"},
      {"1\r", kPcalLampD, 0, "Dueterium Enabled"},
  };
  for (const Case& c : cases) {
    uint8_t shadow = 0;
    with_spec("Enter>", c.answer, [&] {
      qem_specPwrOn();
      orvoTest_menu_B();
      shadow = pcal6416_shadow_port0;
    });
    EXPECT_NE(output().find("Lamp was powered ON."), std::string::npos) << output();
    EXPECT_NE(output().find(c.text), std::string::npos) << output();
    EXPECT_EQ(shadow & c.on, c.on) << c.answer;
    EXPECT_EQ(shadow & c.off, 0) << c.answer;
  }
}

TEST_F(BenchTest, SelectionOutOfRangeSwitchesTheLampOff) {
  int lamp = -1;
  with_spec("Enter>", "4\r", [&] {
    qem_specPwrOn();
    orvoTest_menu_B();
    lamp = static_cast<int>(apf.orvo_lamp_pwr);
  });
  EXPECT_NE(output().find("Invalid Entry, valid range = 1 - 3"), std::string::npos) << output();
  EXPECT_EQ(lamp, 0);
}

// A lamp that never reaches its reference: the bench asks on the console whether to switch
// it off. No answer within the input limit counts as yes; "n" leaves it burning.
TEST_F(BenchTest, LampOffQuestionTimesOutToOff) {
  struct Case {
    const char* answer;   // nullptr: no answer
    bool powered;
  };
  for (const Case c : {Case{nullptr, false}, Case{"n\r", true}}) {
    uint8_t shadow = 0;
    int lamp = -1;
    with_spec("Power Lamp OFF? (Yes/No) [Y] ? ", c.answer != nullptr ? c.answer : "", [&] {
      qem_specPwrOn();
      apf.orvo_ref_limit = 65535;   // more than the lamp ever gives
      orvoTest_menu_B();
      shadow = pcal6416_shadow_port0;
      lamp = static_cast<int>(apf.orvo_lamp_pwr);
    });
    const std::string& out = output();
    SCOPED_TRACE(c.answer != nullptr ? c.answer : "no answer");
    EXPECT_NE(out.find("\n  Could not power Lamp.\n"), std::string::npos) << out;
    const size_t asked = out.find("\n  Power Lamp OFF? (Yes/No) [Y] ? ");
    ASSERT_NE(asked, std::string::npos) << out;
    const std::string answered = out.substr(asked, out.find("Select Lamp:", asked) - asked);
    EXPECT_EQ(answered.find("Input Timeout!") != std::string::npos, c.answer == nullptr) << out;
    EXPECT_EQ((shadow & kPcalLampPwr) != 0, c.powered);
    if (!c.powered) {
      EXPECT_EQ(shadow & (kPcalLampD | kPcalLampW), 0);
      EXPECT_EQ(lamp, 0);
    }
  }
}

}  // namespace

// The bath calibration dialogue (the equations: test_ph_table.cpp and its shared case table).
#include <string>

#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "sampling/ph.h"

namespace {

void open_console() {
  simtest::start_board({.pet_line = false, .echo = 0, .rtc = true});
}

class PhTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
  }
  // The calibration dialogue on a started console, to its end.
  sim::BootEnd run_calibration() {
    return run_boot([] {
      open_console();
      ph_calib();
      wait_consoleTxIdle();
    });
  }
};

// The manual path of the dialogue: the point's range, the voltages' range, a salinity above 0,
// and the offset left as it was.
TEST_F(PhTest, ManualCalibrationDialogue) {
  sys_data.TCOffset = 0.75f;
  console.reply_on("Enter pH calibration point", "-0.1\r");
  console.reply_on("Enter between 0 and 14", "14.1\r");
  console.reply_on("Enter between 0 and 14", "8.0\r");
  console.reply_on("automatic DuraFET calibration", "N\r");
  console.reply_on("Enter Vrsi", "3\r");
  console.reply_on("between -2 and 2", "0.05\r");
  console.reply_on("Enter Vrse", "-0.9\r");
  console.reply_on("Enter bath temperature", "15\r");
  console.reply_on("Enter bath salinity", "0\r");
  console.reply_on("Enter between 0 and 100", "35\r");
  console.reply_on("Accept and store calibration values", "Y\r");
  ASSERT_EQ(run_calibration(), sim::kBootReturned);
  const std::string& out = output();
  EXPECT_NE(out.find("pH cal pt = 8.000\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Calibration values stored"), std::string::npos) << out;
  EXPECT_NE(out.find("TCOffset = 0.750000"), std::string::npos) << out;
  EXPECT_FLOAT_EQ(sys_data.TCOffset, 0.75f);
  EXPECT_NEAR(calc_pHint(0.05f, 15.0f), 8.0, 2e-4);
  EXPECT_NEAR(calc_pHext(-0.9f, 15.0f, 35.0f), 8.0, 2e-4);
}

TEST_F(PhTest, PhPointAcceptsBothEnds) {
  for (const char* point : {"0\r", "14\r"}) {
    console.reset();
    console.reply_on("Enter pH calibration point", point);
    console.reply_on("automatic DuraFET calibration", "N\r");
    console.reply_on("Enter Vrsi", "\r");
    console.reply_on("Enter Vrse", "\r");
    console.reply_on("Enter bath temperature", "\r");
    console.reply_on("Enter bath salinity", "35\r");   // a salinity of 0 is never kept
    console.reply_on("Accept and store", "N\r");
    const float k0int = sys_data.k0int;
    ASSERT_EQ(run_calibration(), sim::kBootReturned);
    EXPECT_EQ(output().find("Enter between 0 and 14"), std::string::npos) << point;
    EXPECT_NE(output().find("pH cal pt = "), std::string::npos) << point;
    EXPECT_FLOAT_EQ(sys_data.k0int, k0int) << "declined values are not stored";
  }
}

}  // namespace

namespace {

// The automatic path without a CTD: the passes' means divide by the passes taken, and the
// operator gives the bath's temperature and salinity.
TEST_F(PhTest, AutomaticCalibrationWithoutCtdAsksForTheBath) {
  sys_data.data_cfg[CFG_UART4_INST] = kInstCtdNone;
  sys_data.TCOffset = 3.0f;
  console.reply_on("Enter pH calibration point", "8\r");
  console.reply_on("automatic DuraFET calibration", "Y\r");
  // A key after a few passes of readings (about 5 s each), fewer than the history holds.
  console.reply_on("Hit any key when values have stabilized...", "k", 12.0);
  console.reply_on("Values acceptable", "Y\r");
  console.reply_on("Enter bath temperature", "15\r");
  console.reply_on("Enter bath salinity", "35\r");
  console.reply_on("Accept and store calibration values", "Y\r");
  ASSERT_EQ(run_calibration(), sim::kBootReturned);
  const std::string& out = output();
  const size_t avg = out.find("Average of last ");
  ASSERT_NE(avg, std::string::npos) << out;
  const int passes = out[avg + 16] - '0';
  EXPECT_GE(passes, 2);
  EXPECT_LT(passes, 5);
  // The simulated bath's external reference reads the factory potential back.
  EXPECT_NE(out.find("Eo Ext @ 25C = -1.300"), std::string::npos) << out;
  EXPECT_NE(out.find("Calibration values stored"), std::string::npos) << out;
  // The simulated bath is at 15 C: the thermistor's mean reads 15 C, so the offset is near 0.
  EXPECT_NEAR(sys_data.TCOffset, 0.0f, 0.05f) << out;
}

}  // namespace

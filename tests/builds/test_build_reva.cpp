// The revA build: its version text in the settings defaults and the expander menu's spare line.
#include <gtest/gtest.h>

#include <cstring>

#include "board_setup.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"

namespace {

class RevA : public simtest::BroughtUpBoard {};

TEST_F(RevA, DefaultsStoreTheRevAVersionText) {
  init_sys_data_default();
  EXPECT_EQ(kFirmwareVersionSize, 17u);
  EXPECT_EQ(std::memcmp(sys_data.firmware_version, "v5.0.3 QAL3 revA", 17), 0);
}

TEST_F(RevA, ExpanderMenuNamesBitSixASparePin) {
  console.reply_on("Enter Selection [9]: ", "9\r");
  run([] { pcal6416_test_menu(); });
  EXPECT_NE(output().find("F/f -- Lamp Shutter\r\nG/g -- Spare pin 1\r\nH/h -- Spare pin 2"),
            std::string::npos) << output();
  EXPECT_EQ(output().find("Spec rs232"), std::string::npos);
}

}  // namespace

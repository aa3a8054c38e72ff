// The Pexorin release build: the FRAM unit keeps no float record or reply buffer, still keeps
// the last sample, and its start-up brings the bus up in fast mode before the probe.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_setup.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/records/system.h"

namespace {

class PexorinRelease : public simtest::BroughtUpBoard {
 protected:
  void bring_up() override { simtest::bring_up_as_startup(false); }
};

TEST_F(PexorinRelease, FloatRecordStaysOutOfFram) {
  int probe = -1;
  std::vector<uint8_t> apf_before(fram() + kFramApfAddr, fram() + kFramApfAddr + kApfImageSize);
  run([&] {
    i2c0_initFlg = 0;
    probe = fram_init();
    sampl.sampNum = 4242;
    unsigned char reply[8] = {'A', ',', '1', '2', '3', '4', '5', '6'};
    fram_apf_dbuf_store(reply, sizeof reply);
    fram_apf_store_all();
  });
  EXPECT_EQ(probe, 0);
  EXPECT_EQ(i2c0_initFlg, 1);
  EXPECT_EQ(std::memcmp(fram() + kFramApfAddr, apf_before.data(), apf_before.size()), 0);
  EXPECT_EQ(fram()[kFramDbufAddr], 0) << "no reply buffer";
  EXPECT_EQ(fram_as<uint32_t>(kFramSamplAddr), 4242u) << "the last sample is kept";
}

}  // namespace

// What a sample costs on the card: a boot that starts up and appends one record reads as many
// blocks with a data file of more than 100 MB as with a new one.
#include <cstdio>
#include <cstring>
#include <string>

#include "card_fixture.h"
#include "sd_card_model.h"
#include "settings_image.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/records/system.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

// The board's own card: 4 GiB with 32 KiB clusters, so 100 MB are 3,200 clusters, 25 FAT sectors.
class CardReads : public simtest::CardFixture {
 protected:
  uint64_t card_bytes() const override { return sim::kNewCardBytes; }
  void SetUp() override {
    CardFixture::SetUp();
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    simtest::place_settings(sim::eeprom_bytes(), sys_data);
  }
  // Blocks read by one wake that starts up and takes a sample.
  uint64_t sample_boot() {
    const uint64_t before = sim::card_slot().blocks_read();
    EXPECT_EQ(run_boot([] {
                init();
                get_sample(0, 1);
                wait_consoleTxIdle();
              }),
              sim::kBootReturned);
    return sim::card_slot().blocks_read() - before;
  }
  // The data file grows to `bytes` (its clusters taken, nothing written into them).
  void grow_data_file(uint32_t bytes) {
    static uint32_t size;
    size = bytes;
    EXPECT_EQ(run_boot([] {
                init();
                char name[sizeof sys_data.fileName + 1] = {};
                std::memcpy(name, sys_data.fileName, strnlen(sys_data.fileName, sizeof sys_data.fileName));
                FIL f;
                EXPECT_EQ(f_open(&f, name, FA_WRITE | FA_OPEN_EXISTING), FR_OK);
                EXPECT_EQ(f_lseek(&f, size), FR_OK);
                EXPECT_EQ(f_close(&f), FR_OK);
              }),
              sim::kBootReturned);
  }
};

TEST_F(CardReads, ASampleOnAHundredMegabyteFileReadsWhatOneOnANewFileDoes) {
  (void)sample_boot();   // the data file is made
  const uint64_t new_file = sample_boot();
  grow_data_file(105u << 20);
  (void)sample_boot();
  const uint64_t long_file = sample_boot();
  EXPECT_EQ(long_file, new_file);
  std::printf("card blocks read per sample boot: %llu on a new data file, %llu at 105 MB\n",
              static_cast<unsigned long long>(new_file), static_cast<unsigned long long>(long_file));
  EXPECT_EQ(card.fsck().rc, 0) << card.fsck().out;
}

}  // namespace

// The card alone loses power in the middle of a sample while the board runs on (a card that
// browns out or loses contact): something only an in-process board can do, since the
// program's --cut-at stops the whole board (tests/scenario/test_power_cuts.cpp). At every card
// block of the sample's boot: the sample ends and says that the card failed; the record's
// number is used up; right after, and again once the card is back and the next sample has
// appended, the card shows only what the shared list of tests/support/cut_checks.h allows,
// and the interrupted record is on the card whole or not at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "cut_checks.h"
#include "sd_card_model.h"
#include "settings_image.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

using simtest::has_nocase;
using simtest::sh_text;

class CardCut : public simtest::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    card.eject();
    fresh = dir + "/fresh.img";   // copied for each cut, never written
    sh_text("cp --sparse=always " + card.image + " " + fresh);
  }
  // A board as a deployment leaves it: factory settings logging to the card, a blank FRAM, and
  // a new card in the slot.
  void new_board() {
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    simtest::mark_tail(sys_data);
    simtest::place_settings(sim::eeprom_bytes(), sys_data);
    const std::string none(8192, '\0');
    put_fram(0, none.data(), none.size());
    sh_text("cp --sparse=always " + fresh + " " + card.image);
  }
  // One boot: start-up (settings and numbering from EEPROM and FRAM) and one sample filed on
  // the card. Returns what the boot printed.
  std::string sample() {
    console.clear_output();
    run_boot([] {
      i2c0_initFlg = 0;   // the bus is new on every in-process board
      init();
      EXPECT_STREQ(sys_data.qa.tester, "tail-check") << "the record's tail was not loaded";
      get_sample(0, 1);
      wait_consoleTxIdle();
    });
    return output();
  }
  // Damage on the card beyond what the shared list allows; `appending`: the data file's chain
  // may run one write ahead of its entry.
  std::string damage(bool appending) const {
    const simtest::Cmd r = card.fsck();
    return cutcheck::damage_in(r.out, r.rc, appending ? std::vector<std::string>{"/NONAME.TXT"}
                                                      : std::vector<std::string>{});
  }
  std::string fresh;
};

TEST_F(CardCut, ACardLosingPowerInASampleCostsAtMostThatRecord) {
  size_t kept = 0, lost = 0;
  // Two to four records before the cut one: some of these appends take a new cluster
  // (512-byte clusters on this card).
  for (uint32_t before = 2; before <= 4; ++before) {
    for (int block = 1;; ++block) {
      SCOPED_TRACE(std::to_string(before) + " records before, card block " + std::to_string(block));
      new_board();
      sim::SdCardModel* slot = &sim::card_slot_open(cfg);
      for (uint32_t n = 0; n < before; ++n) sample();
      slot->faults.power_cut_after_bytes = static_cast<int64_t>(slot->bytes_stored()) + 512 * (block - 1) + 1;
      const std::string said = sample();
      const bool cut = slot->power_cut();
      sim::card_slot_close();
      if (!cut) {
        // The sample wrote fewer blocks: every block of it has had its cut.
        ASSERT_GT(block, 1);
        EXPECT_EQ(cutcheck::numbering_fault(cutcheck::records_of(card.file("/NONAME.TXT")), before + 1, before + 1), "");
        break;
      }
      ASSERT_LT(block, 100) << "the cut points never end";
      // The failure is said, and the number is used up all the same.
      EXPECT_TRUE(has_nocase(said, "error")) << said;
      EXPECT_EQ(fram_as<uint32_t>(0x40 + 12), before + 1);

      // Right after the cut.
      EXPECT_EQ(damage(true), "");
      const cutcheck::Records after_cut = cutcheck::records_of(card.file("/NONAME.TXT"));
      EXPECT_EQ(cutcheck::numbering_fault(after_cut, before + 1, before), "");
      const bool whole = after_cut.numbers.size() == before + 1;
      (whole ? kept : lost) += 1;
      if (std::getenv("CUT_VERBOSE")) std::printf("%u before, block %d: %s\n", before, block, whole ? "kept" : "lost");

      // The card back and the next sample: it appends after what the card holds.
      sim::card_slot_open(cfg);
      const std::string next = sample();
      sim::card_slot_close();
      EXPECT_FALSE(has_nocase(next, "error")) << next;
      EXPECT_EQ(damage(false), "");
      EXPECT_EQ(cutcheck::numbering_fault(cutcheck::records_of(card.file("/NONAME.TXT")), before + 2, before), "");
    }
  }
  // Both outcomes of a cut occurred: the record lost, and the record whole with the cut in a
  // later block (the directory entry, the second FAT, FSInfo).
  EXPECT_GT(lost, 0u);
  EXPECT_GT(kept, 0u);
}

}  // namespace

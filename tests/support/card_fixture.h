// A new card in the simulated board's slot, as the board gets one: one FAT32 partition from
// sector 8192 made by the card model (mkfs.fat), checked with the tools of card_tools.h.
//
//   class MyTest : public simtest::CardFixture {};          // a board with a 64 MiB card
//   TEST_F(MyTest, Logs) { card.put("A.TXT", "x"); ...; EXPECT_EQ(card.fsck().rc, 0); }
//
// A fixture that has a base of its own keeps a simtest::BoardCard and calls insert/eject.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "card_tools.h"
#include "child_board.h"
#include "sd_card_model.h"

namespace simtest {

constexpr uint64_t kTestCardBytes = 64ull << 20;

// The card image of a board directory and the tools on it.
struct BoardCard : CardTools {
  // Makes `dir`/card.img of `bytes` unless the directory has one, and puts it in the slot.
  void insert(const std::string& dir, const sim::BoardConfig& cfg, uint64_t bytes = kTestCardBytes) {
    image = dir + "/card.img";
    scratch = dir;
    struct stat st{};
    if (stat(image.c_str(), &st) != 0) {
      std::string err;
      ASSERT_TRUE(sim::make_card_image(image, bytes, err)) << err;
    }
    sim::card_slot_open(cfg);
  }
  void eject() { sim::card_slot_close(); }
};

// A board (ChildBoard: fresh() runs firmware in a child) with a new card in its slot.
class CardFixture : public ChildBoard {
 protected:
  void SetUp() override {
    ChildBoard::SetUp();
    card.insert(dir, cfg, card_bytes());
  }
  void TearDown() override {
    card.eject();
    ChildBoard::TearDown();
  }
  // Size of the new card.
  virtual uint64_t card_bytes() const { return kTestCardBytes; }

  BoardCard card;
};

}  // namespace simtest

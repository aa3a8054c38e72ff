// A power cut in the middle of a sample loses at most that sample's record: the records before
// it stay readable, the next sample appends after them, and the card stays consistent.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "sd_card_model.h"
#include "settings_image.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/records/system.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

using simtest::sh_text;

std::vector<std::string> record_lines(const std::string& file) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < file.size()) {
    const size_t end = file.find("\r\n", pos);
    out.push_back(file.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return out;
}

class PowerCut : public simtest::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    fresh = card.image;   // copied for each cut, never written
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    simtest::place_settings(sim::eeprom_bytes(), sys_data);
  }
  void TearDown() override {
    sim::set_card_image("");
    CardFixture::TearDown();
  }
  // A boot that starts up and takes one sample numbered n.
  void sample(uint32_t n) {
    static uint32_t num;
    num = n;
    run_boot([] {
      init();
      sys_samp.current_sample = num;
      get_sample(0, 1);
      wait_consoleTxIdle();
    });
  }
  std::string mtype(const std::string& image) {
    int rc = -1;
    const std::string out = sh_text("MTOOLS_SKIP_CHECK=1 mtype -i " + image + "@@" +
                                        std::to_string(sim::kCardPartitionStart * 512ull) +
                                        " ::NONAME.TXT",
                                    &rc);
    return rc == 0 ? out : std::string();
  }
  std::string fresh;
};

TEST_F(PowerCut, AtMostTheInterruptedRecordIsLost) {
  // Before each block the interrupted sample stores; with two to four records before it, the
  // sample sometimes also takes a new cluster (512-byte clusters on this card).
  for (uint32_t before = 2; before <= 4; ++before)
  for (int64_t cut = 1; cut <= 2049; cut += 512) {
    const std::string image = dir + "/cut.img";
    sh_text("cp --sparse=always " + fresh + " " + image);
    sim::set_card_image(image);
    sim::SdCardModel* card = &sim::card_slot_open(cfg);
    for (uint32_t n = 0; n < before; ++n) sample(n);
    card->faults.power_cut_after_bytes = static_cast<int64_t>(card->bytes_stored()) + cut;
    sample(before);
    const bool cut_happened = card->power_cut();
    // Power back: the card starts afresh from what it had stored.
    sim::card_slot_close();
    card = &sim::card_slot_open(cfg);
    sample(before + 1);
    sim::card_slot_close();

    const std::vector<std::string> lines = record_lines(mtype(image));
    std::vector<std::string> nums;
    size_t fields = 0;
    for (const std::string& l : lines) {
      if (l.empty()) continue;
      ASSERT_EQ(l[0], '#') << "cut " << cut << ": a damaged line: " << l;
      const size_t f = static_cast<size_t>(std::count(l.begin(), l.end(), '\t'));
      if (fields == 0) fields = f;
      ASSERT_EQ(f, fields) << "cut " << cut << ": a damaged line: " << l;
      nums.push_back(l.substr(0, 8));
    }
    if (getenv("POWERCUT_VERBOSE")) printf("%u before, cut %lld: %s, %zu records\n", before, (long long)cut, cut_happened ? "cut" : "not reached", nums.size());
    std::vector<std::string> want;
    char num[16];
    for (uint32_t n = 0; n <= before + 1; ++n) {
      // The interrupted record may be there, complete, or missing.
      if (n == before && nums.size() == before + 1) continue;
      snprintf(num, sizeof num, "#%07u", n);
      want.push_back(num);
    }
    EXPECT_EQ(nums, want) << "cut " << cut << (cut_happened ? " (cut)" : " (not reached)");

    const std::string part = dir + "/part.img";
    sh_text("dd if=" + image + " of=" + part + " bs=512 skip=" +
            std::to_string(sim::kCardPartitionStart) + " conv=sparse status=none");
    int rc = -1;
    const std::string fsck = sh_text("fsck.fat -n " + part, &rc);
    // The interrupted append may leave a cluster allocated to nothing, or the second FAT
    // copy behind the first; nothing else.
    if (rc != 0) {
      const bool lost = fsck.find("lost cluster") != std::string::npos;
      const bool copies = fsck.find("FATs differ but appear to be intact") != std::string::npos;
      EXPECT_TRUE(lost || copies) << "cut " << cut << ":\n" << fsck;
      EXPECT_EQ(fsck.find("Directory"), std::string::npos) << fsck;
      EXPECT_EQ(fsck.find("truncat"), std::string::npos) << fsck;
      if (getenv("POWERCUT_VERBOSE")) printf("%s\n", fsck.c_str());
    }
    sh_text("rm -f " + part + " " + image);
  }
}

}  // namespace

// The FAT file system on the card's disk layer and the simulated card: a new card image as the
// board gets it, files read and written through the whole stack and checked with the real FAT
// tools, and power cuts in the middle of a run of appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "boardtime.h"
#include "card_fixture.h"
#include "cut_checks.h"
#include "driverlib.h"
#include "ff.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/storage/sd_card.h"

namespace {

using simtest::Cmd;

// The FAT tools with the system folders on the path and mtools' geometry checks off.
Cmd run(const std::string& cmd) { return simtest::sh("PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1 " + cmd); }

std::string pattern(size_t n, uint32_t seed) {
  std::string v(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = char(' ' + (x >> 16) % 95);
  }
  return v;
}

bool read_file(const char* path, std::string& out) {
  FIL f;
  if (f_open(&f, path, FA_READ) != FR_OK) return false;
  out.assign(f_size(&f), '\0');
  UINT br = 0;
  const bool ok = f_read(&f, out.data(), UINT(out.size()), &br) == FR_OK && br == out.size();
  return f_close(&f) == FR_OK && ok;
}

bool write_file(const char* path, const std::string& data) {
  FIL f;
  if (f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
  UINT bw = 0;
  const bool ok = f_write(&f, data.data(), UINT(data.size()), &bw) == FR_OK && bw == data.size();
  return f_close(&f) == FR_OK && ok;
}

// A board with a new card of the usual size.
class SdFat : public simtest::CardFixture {
 protected:
  uint64_t card_bytes() const override { return sim::kNewCardBytes; }
  std::string image() const { return card.image; }
};

TEST_F(SdFat, NewCardImageIsOneFat32Partition) {
  std::string err;
  struct stat st{};
  ASSERT_EQ(stat(image().c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), sim::kNewCardBytes);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 16u << 20);   // sparse
  uint8_t mbr[512];
  FILE* f = std::fopen(image().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fread(mbr, 1, 512, f), 512u);
  std::fclose(f);
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  EXPECT_EQ(mbr[446 + 4], 0x0C);
  auto le32 = [&](int o) { return uint32_t(mbr[o]) | uint32_t(mbr[o + 1]) << 8 | uint32_t(mbr[o + 2]) << 16 | uint32_t(mbr[o + 3]) << 24; };
  EXPECT_EQ(le32(446 + 8), 8192u);
  EXPECT_EQ(le32(446 + 12), uint32_t(sim::kNewCardBytes / 512 - 8192));
  for (int e = 1; e < 4; ++e) EXPECT_EQ(mbr[446 + 16 * e + 4], 0) << "entry " << e;
  Cmd fs = card.fsck();
  EXPECT_EQ(fs.rc, 0) << fs.out;
  EXPECT_NE(fs.out.find("0 files"), std::string::npos) << fs.out;
  Cmd dir = run("mdir -i " + image() + "@@4194304 ::");
  EXPECT_EQ(dir.rc, 0) << dir.out;
  // An image that exists is never overwritten.
  EXPECT_FALSE(sim::make_card_image(image(), sim::kNewCardBytes, err));
}

TEST_F(SdFat, FilesThroughTheWholeStackMatchTheTools) {
  const std::string from_pc = pattern(3000, 9);
  {
    FILE* f = std::fopen((dir + "/pc.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(from_pc.data(), 1, from_pc.size(), f);
    std::fclose(f);
  }
  Cmd put = run("mcopy -i " + image() + "@@4194304 " + dir + "/pc.txt ::PC.TXT");
  ASSERT_EQ(put.rc, 0) << put.out;
  const std::string big = pattern(70000, 1), small = pattern(11, 2);
  fresh([&] {
    bt_tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 30;
    HibernateEnableExpClk(SysCtlClockGet());
    HibernateRTCEnable();
    HibernateRTCSet(bt_mktime(&t));
    sim::card_slot_open(cfg);
    static FATFS fs;
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    std::string got;
    ASSERT_TRUE(read_file("PC.TXT", got));
    EXPECT_EQ(got, from_pc);
    ASSERT_TRUE(write_file("BIG.TXT", big));
    ASSERT_EQ(f_mkdir("DATA"), FR_OK);
    ASSERT_TRUE(write_file("DATA/SMALL.TXT", small));
    ASSERT_TRUE(read_file("BIG.TXT", got));
    EXPECT_EQ(got, big);
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    sim::card_slot_close();
  });
  Cmd type = run("mtype -i " + image() + "@@4194304 ::BIG.TXT");
  EXPECT_EQ(type.rc, 0);
  EXPECT_TRUE(type.out == big) << "mtype differs, " << type.out.size() << " bytes";
  type = run("mtype -i " + image() + "@@4194304 ::DATA/SMALL.TXT");
  EXPECT_EQ(type.out, small);
  // Time stamps are the clock's wall time as it stands.
  Cmd ls = run("mdir -i " + image() + "@@4194304 ::");
  EXPECT_NE(ls.out.find("2024-05-17  13:45"), std::string::npos) << ls.out;
  Cmd fs = card.fsck();
  EXPECT_EQ(fs.rc, 0) << fs.out;
}

constexpr int kAppends = 30;
size_t chunk_size(int i) {
  static const size_t s[] = {37, 512, 700, 1500, 3, 2100, 900};
  return s[i % 7];
}

// Appends chunk after chunk to LOG.TXT as the sample records are written: open (creating),
// seek to the end, write, close. Returns how many appends completed.
int run_appends(const std::string& all, size_t& done_bytes) {
  static FATFS fs;
  EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
  done_bytes = 0;
  size_t pos = 0;
  for (int i = 0; i < kAppends; ++i) {
    const size_t n = chunk_size(i);
    FIL f;
    if (f_open(&f, "LOG.TXT", FA_WRITE | FA_OPEN_ALWAYS) != FR_OK) return i;
    if (f_lseek(&f, f_size(&f)) != FR_OK) return i;
    UINT bw = 0;
    const FRESULT w = f_write(&f, all.data() + pos, UINT(n), &bw);
    if (f_close(&f) != FR_OK || w != FR_OK || bw != n) return i;
    pos += n;
    done_bytes = pos;
  }
  return kAppends;
}

TEST_F(SdFat, PowerCutDuringAppendsLosesAtMostThatAppend) {
  const std::string base = dir + "/base.img";
  ASSERT_TRUE(simtest::copy_sparse(image(), base));
  size_t total_len = 0;
  for (int i = 0; i < kAppends; ++i) total_len += chunk_size(i);
  const std::string all = pattern(total_len, 5);

  // A run without a cut: how many data bytes the appends send to the card.
  const std::string stored_path = dir + "/stored";
  ASSERT_TRUE(simtest::copy_sparse(base, image()));
  fresh([&] {
    sim::SdCardModel& c = sim::card_slot_open(cfg);
    const uint64_t before = c.bytes_stored();
    size_t done = 0;
    ASSERT_EQ(run_appends(all, done), kAppends);
    FILE* f = std::fopen(stored_path.c_str(), "w");
    std::fprintf(f, "%llu\n", static_cast<unsigned long long>(c.bytes_stored() - before));
    std::fclose(f);
    sim::card_slot_close();
  });
  unsigned long long total = 0;
  {
    FILE* f = std::fopen(stored_path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%llu", &total), 1);
    std::fclose(f);
  }
  ASSERT_GT(total, total_len);
  Cmd whole = card.fsck();
  ASSERT_EQ(whole.rc, 0) << whole.out;

  constexpr int kCuts = 40;
  for (int k = 0; k < kCuts; ++k) {
    const uint64_t cut = total * uint64_t(k) / kCuts + uint64_t(k * 97 % 512);
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    ASSERT_TRUE(simtest::copy_sparse(base, image()));
    fresh([&] {
      sim::SdCardModel& c = sim::card_slot_open(cfg);
      c.faults.power_cut_after_bytes = int64_t(cut);
      size_t done = 0;
      const int completed = run_appends(all, done);
      EXPECT_TRUE(c.power_cut());
      EXPECT_LT(completed, kAppends);
      sim::card_slot_close();

      // The card after the power comes back: every completed append is there; the file holds
      // nothing but what was appended.
      sim::card_slot_open(cfg);
      static FATFS fs;
      ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
      std::string got;
      if (!read_file("LOG.TXT", got)) {
        EXPECT_EQ(done, 0u);
      } else {
        EXPECT_GE(got.size(), done);
        EXPECT_LE(got.size(), done + chunk_size(completed));
        EXPECT_TRUE(got == all.substr(0, got.size())) << "content differs";
      }
      EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
      sim::card_slot_close();
    });
    Cmd fs = card.fsck();
    EXPECT_EQ(cutcheck::damage_in(fs.out, fs.rc, {"/LOG.TXT"}), "") << fs.out;
    if (HasFailure()) break;
  }
}

}  // namespace

// The FAT file system on the card's disk layer and the simulated card: a new card image as the
// board gets it, files read and written through the whole stack and checked with the real FAT
// tools, and power cuts in the middle of a run of appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boardtime.h"
#include "child_board.h"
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

// Copies `src` from sector `skip` on into `dst`, data extents only, so a sparse card image stays
// cheap to copy (as dd skip=... conv=sparse would).
bool copy_sparse(const std::string& src, const std::string& dst, uint64_t skip_sectors = 0) {
  const int in = open(src.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  struct stat st{};
  fstat(in, &st);
  const off_t base = off_t(skip_sectors * 512);
  bool ok = ftruncate(out, st.st_size - base) == 0;
  std::vector<char> buf(1 << 20);
  off_t pos = base;
  while (ok && pos < st.st_size) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    for (off_t o = data; ok && o < hole;) {
      const ssize_t n = pread(in, buf.data(), size_t(std::min<off_t>(hole - o, off_t(buf.size()))), o);
      if (n <= 0) break;
      if (o + n > base) {
        const off_t from = std::max(o, base);
        ok = pwrite(out, buf.data() + (from - o), size_t(o + n - from), from - base) == o + n - from;
      }
      o += n;
    }
    pos = hole;
  }
  close(in);
  close(out);
  return ok;
}

Cmd fsck_card(const std::string& img) {
  const std::string part = img + ".part";
  if (!copy_sparse(img, part, sim::kCardPartitionStart)) return {-1, "cannot copy the partition"};
  Cmd r = run("fsck.fat -n " + part);
  unlink(part.c_str());
  return r;
}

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

class SdFat : public simtest::ChildBoard {
 protected:
  std::string image() const { return dir + "/card.img"; }
};

TEST_F(SdFat, NewCardImageIsOneFat32Partition) {
  std::string err;
  ASSERT_TRUE(sim::make_card_image(image(), sim::kNewCardBytes, err)) << err;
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
  Cmd fs = fsck_card(image());
  EXPECT_EQ(fs.rc, 0) << fs.out;
  EXPECT_NE(fs.out.find("0 files"), std::string::npos) << fs.out;
  Cmd dir = run("mdir -i " + image() + "@@4194304 ::");
  EXPECT_EQ(dir.rc, 0) << dir.out;
  // An image that exists is never overwritten.
  EXPECT_FALSE(sim::make_card_image(image(), sim::kNewCardBytes, err));
}

TEST_F(SdFat, FilesThroughTheWholeStackMatchTheTools) {
  std::string err;
  ASSERT_TRUE(sim::make_card_image(image(), sim::kNewCardBytes, err)) << err;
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
    f_mount(nullptr, "", 0);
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
  Cmd fs = fsck_card(image());
  EXPECT_EQ(fs.rc, 0) << fs.out;
}

// fsck.fat lines that only describe the interrupted append: clusters no file owns yet, a chain
// one write ahead of the entry's size, FAT copies one write apart, the free-count hint.
bool only_interrupted_append(const std::string& out, std::string& bad) {
  static const std::regex ok(
      "fsck\\.fat .*|"
      "FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)( in \\d+ chains?)?\\.|"
      "/LOG\\.TXT|  File size is \\d+ bytes, cluster chain length is > \\d+ bytes\\.|"
      "  Truncating file to \\d+ bytes\\.|"
      "Free cluster summary (uninitialized|wrong) \\(.*\\)|  Auto-correcting\\.|"
      "Leaving filesystem unchanged\\.|.*: \\d+ files?, \\d+/\\d+ clusters|");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!std::regex_match(line, ok)) {
      bad = line;
      return false;
    }
  }
  return true;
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
  f_mount(&fs, "", 0);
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
  std::string err;
  const std::string base = dir + "/base.img";
  ASSERT_TRUE(sim::make_card_image(base, sim::kNewCardBytes, err)) << err;
  size_t total_len = 0;
  for (int i = 0; i < kAppends; ++i) total_len += chunk_size(i);
  const std::string all = pattern(total_len, 5);

  // A run without a cut: how many data bytes the appends send to the card.
  const std::string stored_path = dir + "/stored";
  ASSERT_TRUE(copy_sparse(base, image()));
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
  Cmd whole = fsck_card(image());
  ASSERT_EQ(whole.rc, 0) << whole.out;

  constexpr int kCuts = 40;
  for (int k = 0; k < kCuts; ++k) {
    const uint64_t cut = total * uint64_t(k) / kCuts + uint64_t(k * 97 % 512);
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    ASSERT_TRUE(copy_sparse(base, image()));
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
      f_mount(nullptr, "", 0);
      sim::card_slot_close();
    });
    Cmd fs = fsck_card(image());
    std::string bad;
    EXPECT_TRUE(only_interrupted_append(fs.out, bad)) << "fsck.fat: " << bad << "\n" << fs.out;
    if (HasFailure()) break;
  }
}

}  // namespace

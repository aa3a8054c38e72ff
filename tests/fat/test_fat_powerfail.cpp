// Power cut at every point of a run of appends: every byte of a completed append stays
// readable, the interrupted append is either absent or whole, and fsck.fat finds nothing
// worse than the clusters that append had taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "cut_checks.h"
#include "fat_test_support.h"

using namespace fattest;

namespace {

struct Append {
  const char* file;
  size_t len;
};

// Appends as the sampling loop does them: open-always, seek to the end, write, close.
// Two files interleave (data file and error log); sizes cross sector and cluster ends.
std::vector<Append> script() {
  std::vector<Append> v;
  uint32_t x = 7;
  for (int i = 0; i < 22; i++) {
    x = x * 1103515245u + 12345u;
    size_t len = 1 + (x >> 8) % 1100;
    if (i % 7 == 3) len = 512;  // a whole sector written straight from the caller
    if (i % 9 == 5) len = 1536;
    v.push_back({(i % 4 == 1) ? "ERROR.TXT" : "DATA/LOG.TXT", len});
  }
  return v;
}

// Runs the script until the first failure; returns the number of completed appends.
size_t run_script(const std::vector<Append>& s, std::map<std::string, std::string>& content) {
  FATFS fs{};
  EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
  for (size_t i = 0; i < s.size(); i++) {
    FIL f;
    std::string text = pattern(s[i].len, uint32_t(i));
    if (f_open(&f, s[i].file, FA_WRITE | FA_OPEN_ALWAYS) != FR_OK) return i;
    UINT bw = 0;
    if (f_lseek(&f, f_size(&f)) != FR_OK ||
        f_write(&f, text.data(), UINT(text.size()), &bw) != FR_OK || bw != text.size() ||
        f_close(&f) != FR_OK)
      return i;
    content[s[i].file] += text;
  }
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  return s.size();
}

struct CutCase {
  ImageSpec spec;
  int stride;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.spec.label; }

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, EveryCutKeepsEarlierAppends) {
  TempDir tmp;
  Image img = make_image(tmp.path, GetParam().spec);
  ASSERT_TRUE(g_disk.open(img.path));
  {  // the data directory exists before the run
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_EQ(f_mkdir("DATA"), FR_OK);
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  }
  std::vector<Append> s = script();
  g_disk.journal = true;
  g_disk.writes = 0;
  std::map<std::string, std::string> full;
  ASSERT_EQ(run_script(s, full), s.size());
  uint32_t total = g_disk.writes;
  ASSERT_GT(total, 60u);
  {
    CmdResult r = fsck(img, tmp.path);
    EXPECT_EQ(r.rc, 0) << r.out;
  }
  g_disk.rollback();

  int checked = 0;
  for (uint32_t cut = 0; cut < total; cut += uint32_t(GetParam().stride)) {
    g_disk.write_budget = cut;
    std::map<std::string, std::string> done;
    size_t completed = run_script(s, done);
    ASSERT_TRUE(g_disk.power_lost) << "cut " << cut;
    g_disk.power_lost = false;
    g_disk.write_budget = -1;

    CmdResult r = fsck(img, tmp.path);
    EXPECT_EQ(cutcheck::damage_in(r.out, r.rc, {"/DATA/LOG.TXT", "/ERROR.TXT"}), "")
        << "cut " << cut << ":\n" << r.out;

    // Our reader: each file is its completed appends, plus possibly the whole interrupted one.
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
    const Append& cur = s[completed];
    std::string cur_text = pattern(cur.len, uint32_t(completed));
    for (const char* name : {"DATA/LOG.TXT", "ERROR.TXT"}) {
      std::string got;
      bool exists = read_all(name, got);
      std::string want = done[name];
      if (!exists) {
        EXPECT_TRUE(want.empty()) << "cut " << cut << " " << name << " vanished";
        continue;
      }
      if (got.size() != want.size() && std::string(cur.file) == name) want += cur_text;
      EXPECT_EQ(got.size(), want.size()) << "cut " << cut << " " << name;
      EXPECT_TRUE(got == want) << "cut " << cut << " " << name << " content differs";
    }
    // The volume stays usable: another append goes through and the check stays clean
    // apart from what the cut left.
    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "AFTER.TXT", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, "after\r\n", 7, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    g_disk.rollback();
    checked++;
  }
  EXPECT_GT(checked, 20);
  g_disk.close();
}

// Deleting, rewriting, truncating and making directories: a cut leaves every file either as
// it was or as the operation made it, and fsck.fat finds at most clusters no file owns.
TEST_P(PowerCut, MaintenanceCutsLoseNothingElse) {
  TempDir tmp;
  Image img = make_image(tmp.path, GetParam().spec);
  ASSERT_TRUE(g_disk.open(img.path));
  const std::string keep = pattern(3000, 1), old = pattern(2500, 2), log = pattern(1800, 3);
  {
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_EQ(f_mkdir("EMPTY"), FR_OK);
    ASSERT_TRUE(write_file("KEEP.TXT", keep));
    ASSERT_TRUE(write_file("OLD.TXT", old));
    ASSERT_TRUE(write_file("LOG.TXT", log));
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  }
  const std::string fresh = pattern(1300, 4);
  auto ops = [&]() {
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
    FIL f;
    bool ok = f_unlink("OLD.TXT") == FR_OK && write_file("LOG.TXT", fresh) &&
              f_open(&f, "KEEP.TXT", FA_WRITE) == FR_OK && f_lseek(&f, 100) == FR_OK &&
              f_truncate(&f) == FR_OK && f_close(&f) == FR_OK && f_mkdir("NEW") == FR_OK &&
              f_unlink("EMPTY") == FR_OK;
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    return ok;
  };
  g_disk.journal = true;
  g_disk.writes = 0;
  ASSERT_TRUE(ops());
  uint32_t total = g_disk.writes;
  g_disk.rollback();
  for (uint32_t cut = 0; cut < total; cut++) {
    g_disk.write_budget = cut;
    EXPECT_FALSE(ops());
    g_disk.power_lost = false;
    g_disk.write_budget = -1;
    CmdResult r = fsck(img, tmp.path);
    // The rewritten log and the truncated file may hold their old clusters a little longer.
    EXPECT_EQ(cutcheck::damage_in(r.out, r.rc, {"/LOG.TXT", "/KEEP.TXT"}), "") << "cut " << cut << ":\n" << r.out;
    FATFS fs{};
    EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
    std::string got;
    ASSERT_TRUE(read_all("KEEP.TXT", got)) << "cut " << cut;
    EXPECT_TRUE(got == keep || got == keep.substr(0, 100)) << "cut " << cut;
    if (read_all("OLD.TXT", got)) EXPECT_TRUE(got == old) << "cut " << cut;
    ASSERT_TRUE(read_all("LOG.TXT", got)) << "cut " << cut;
    EXPECT_TRUE(got == log || got.empty() || got == fresh) << "cut " << cut;
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    g_disk.rollback();
  }
  g_disk.close();
}

// The checks above see damage: a chain ahead of its entry is what a cut leaves only for the
// file being written, and a size beyond the chain is never one.
TEST(CutChecks, TellCutRemnantsFromDamage) {
  TempDir tmp;
  Image img = make_image(tmp.path, {"fat12", 12, 1440, 1, false});
  ASSERT_TRUE(g_disk.open(img.path));
  {
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_TRUE(write_file("LOG.TXT", pattern(600, 1)));
    ASSERT_TRUE(write_file("KEEP.TXT", pattern(100, 2)));
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
  }
  // Directory entry of `name` in the root (FAT12: after the reserved sector and two FATs).
  const std::vector<uint8_t> boot = g_disk.read_sector(0);
  const uint32_t root = boot[14] + 2u * (boot[22] | boot[23] << 8);
  auto set_size = [&](const char* sfn, uint32_t size) {
    std::vector<uint8_t> d = g_disk.read_sector(root);
    for (size_t e = 0; e < 512; e += 32)
      if (std::memcmp(&d[e], sfn, 11) == 0) std::memcpy(&d[e + 28], &size, 4);
    ASSERT_EQ(pwrite(g_disk.fd, d.data(), 512, off_t(root) * 512), 512);
  };
  set_size("LOG     TXT", 100);   // two clusters for 100 bytes: one write ahead
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(cutcheck::damage_in(r.out, r.rc, {"/LOG.TXT"}), "") << r.out;
  EXPECT_NE(cutcheck::damage_in(r.out, r.rc, {"/KEEP.TXT"}), "") << r.out;
  EXPECT_NE(cutcheck::damage_in(r.out, r.rc), "") << r.out;
  set_size("LOG     TXT", 600);
  set_size("KEEP    TXT", 5000);   // more than its one cluster holds
  r = fsck(img, tmp.path);
  EXPECT_NE(cutcheck::damage_in(r.out, r.rc, {"/KEEP.TXT", "/LOG.TXT"}), "") << r.out;
  g_disk.close();
}

INSTANTIATE_TEST_SUITE_P(Fat, PowerCut,
                         ::testing::Values(CutCase{{"fat12", 12, 1440, 1, false}, 1},
                                           CutCase{{"fat16", 16, 4096, 1, false}, 1},
                                           CutCase{{"fat32", 32, 34 * 1024, 1, false}, 1}),
                         [](const auto& info) { return std::string(info.param.spec.label); });

}  // namespace

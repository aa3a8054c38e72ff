// Cards a PC or a bad write damaged: a size its chain cannot hold, a layout that does not fit,
// chains that loop, FAT copies that disagree. The file system reports them and writes nothing
// that another file owns; the append path keeps the cost of a short file on a long one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat_test_support.h"

using namespace fattest;

namespace {

const ImageSpec kTypes[] = {
    {"fat12", 12, 1440, 1, false},
    {"fat16", 16, 8192, 2, false},
    {"fat32", 32, 34 * 1024, 1, false},
};

// A volume with a data file and another file after it, as a deployment leaves the card.
class Damaged : public ::testing::TestWithParam<ImageSpec> {
 protected:
  void SetUp() override {
    img = make_image(tmp.path, GetParam());
    ASSERT_TRUE(g_disk.open(img.path));
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    data = pattern(3 * cluster_bytes() + 100, 1);
    other = pattern(2 * cluster_bytes() + 7, 2);
    ASSERT_TRUE(write_file("DATA.TXT", data));
    ASSERT_TRUE(write_file("OTHER.TXT", other));
    remount();
    ASSERT_TRUE(raw.load(img.part_lba));
  }
  void TearDown() override {
    (void)f_mount(nullptr, "", 0);
    g_disk.close();
  }
  uint32_t cluster_bytes() const { return uint32_t(GetParam().spc) * 512; }
  // A wake: the volume registered again, mounted on first use.
  void remount() {
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
    fs = FATFS{};
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  }
  // One record appended as a sample does it; the first result that is not FR_OK.
  FRESULT append(const char* name, const std::string& text) {
    FIL f;
    FRESULT r = f_open(&f, name, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_lseek(&f, f_size(&f));
    if (r == FR_OK) r = f_write(&f, text.data(), UINT(text.size()), &bw);
    const FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
  }
  // The bytes of the clusters of `chain`, read from the card.
  std::string clusters(const std::vector<uint32_t>& chain) {
    std::string s;
    for (uint32_t c : chain)
      for (uint32_t i = 0; i < raw.spc; ++i) {
        const std::vector<uint8_t> d = g_disk.read_sector(raw.cluster_sector(c) + i);
        s.append(d.begin(), d.end());
      }
    return s;
  }
  DWORD free_clusters() {
    DWORD n = 0;
    FATFS* p = nullptr;
    EXPECT_EQ(f_getfree("", &n, &p), FR_OK);
    return n;
  }
  TempDir tmp;
  Image img;
  FATFS fs{};
  RawFat raw;
  std::string data, other;
};

// A size beyond what the chain holds is an error of the file system: an append neither grows
// the chain to it nor takes any cluster.
TEST_P(Damaged, SizeBeyondTheChainIsAnErrorNotAGrowth) {
  const auto slot = raw.find("DATA    TXT");
  ASSERT_NE(slot.first, 0u);
  const DWORD before = free_clusters();
  for (uint32_t size : {0xFFFFFFFFu, uint32_t(data.size()) + 2 * cluster_bytes()}) {
    SCOPED_TRACE(size);
    raw.set_size(slot, size);
    remount();
    const uint32_t writes = g_disk.writes;
    EXPECT_EQ(append("DATA.TXT", "one more record\r\n"), FR_INT_ERR);
    FIL f;
    ASSERT_EQ(f_open(&f, "DATA.TXT", FA_READ), FR_OK);
    std::string got(8 * cluster_bytes(), '\0');
    UINT br = 0;
    EXPECT_EQ(f_read(&f, got.data(), UINT(got.size()), &br), FR_INT_ERR);
    EXPECT_EQ(g_disk.writes, writes) << "nothing written";
    remount();
    EXPECT_EQ(free_clusters(), before);
  }
  EXPECT_EQ(clusters(raw.chain(raw.first_cluster(raw.find("OTHER   TXT")))).substr(0, other.size()), other);
}

// A FAT entry of the data file that points back into the file: the append never writes over the
// file's own records. At the end of the chain the loop is cut off by the append's new cluster; in
// the middle it stops the walk with an error.
TEST_P(Damaged, ChainLoopsNeverOverwriteTheFile) {
  const uint32_t first = raw.first_cluster(raw.find("DATA    TXT"));
  const std::vector<uint32_t> chain = raw.chain(first);
  ASSERT_EQ(chain.size(), 4u);
  const std::string before = clusters(chain);
  // The last cluster points to itself (the file's size ends inside it).
  raw.set_fat(chain[3], chain[3]);
  remount();
  const std::string rec = pattern(cluster_bytes(), 3);   // crosses into a new cluster
  EXPECT_EQ(append("DATA.TXT", rec), FR_OK);
  EXPECT_EQ(clusters(chain).substr(0, data.size()), before.substr(0, data.size()));
  std::string got;
  ASSERT_TRUE(read_all("DATA.TXT", got));
  EXPECT_TRUE(got == data + rec);
  // The second cluster points back to the first. The kept end of the file still takes the
  // append to its place; the walk from the start, without it, stops at the loop.
  raw.set_fat(chain[1], chain[0]);
  remount();
  EXPECT_EQ(append("DATA.TXT", "x\r\n"), FR_OK);
  EXPECT_EQ(clusters(chain).substr(0, data.size()), before.substr(0, data.size()));
  g_disk.keep.clear();
  remount();
  const uint32_t writes = g_disk.writes;
  EXPECT_EQ(append("DATA.TXT", "x\r\n"), FR_INT_ERR);
  EXPECT_EQ(g_disk.writes, writes);
  EXPECT_EQ(clusters(chain).substr(0, data.size()), before.substr(0, data.size()));
  // A loop in a directory's chain ends a search with an error.
  ASSERT_EQ(f_mkdir("SUB"), FR_OK);
  ASSERT_TRUE(write_file("SUB/A.TXT", "a"));
  const uint32_t sub = raw.first_cluster(raw.find("SUB        "));
  raw.set_fat(sub, sub);
  remount();
  for (int i = 0; i < 16 * GetParam().spc; ++i) {  // fill the directory's one cluster
    const std::string name = "SUB/F" + std::to_string(i) + ".TXT";
    FIL f;
    if (f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_NEW) != FR_OK) break;
    ASSERT_EQ(f_close(&f), FR_OK);
  }
  FIL f;
  EXPECT_EQ(f_open(&f, "SUB/MISSING.TXT", FA_READ), FR_INT_ERR);
}

// One sector of the first FAT zeroed while the second still holds the chains: no cluster the
// second FAT has in use is taken, and the other file stays as it was.
TEST_P(Damaged, FatCopiesThatDisagreeStopTheAllocation) {
  const uint32_t first_other = raw.first_cluster(raw.find("OTHER   TXT"));
  const std::vector<uint32_t> other_chain = raw.chain(first_other);
  const std::string other_before = clusters(other_chain);
  std::vector<uint32_t> second_fat;
  for (uint32_t c : other_chain) second_fat.push_back(raw.fat(c, 1));
  // Zero the first FAT's entries of OTHER.TXT, as a zeroed sector would; with no allocation
  // hint the search for a free cluster starts at the volume's first.
  for (uint32_t c : other_chain) raw.set_fat(c, 0, 0);
  if (raw.fsinfo) {
    std::vector<uint8_t> info = g_disk.read_sector(raw.fsinfo);
    std::memset(&info[488], 0xFF, 8);  // FSI_Free_Count, FSI_Nxt_Free unknown
    g_disk.write_sector(raw.fsinfo, info);
  }
  g_disk.keep.clear();
  remount();
  FIL f;
  ASSERT_EQ(f_open(&f, "DATA.TXT", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  ASSERT_EQ(f_lseek(&f, f_size(&f)), FR_OK);
  const std::string rec = pattern(cluster_bytes(), 4);
  UINT bw = 0;
  EXPECT_EQ(f_write(&f, rec.data(), UINT(rec.size()), &bw), FR_INT_ERR);
  (void)f_close(&f);
  EXPECT_EQ(clusters(other_chain), other_before);
  for (size_t i = 0; i < other_chain.size(); ++i) {
    EXPECT_EQ(raw.fat(other_chain[i], 1), second_fat[i]) << other_chain[i];
    EXPECT_EQ(raw.fat(other_chain[i], 0), 0u) << "taken: " << other_chain[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, Damaged, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- layouts that do not fit ------------------------------------------------------------------

struct Layout : ::testing::Test {
  TempDir tmp;
  Image img;
  FATFS fs{};
  RawFat raw;
  void make(const ImageSpec& s) {
    img = make_image(tmp.path, s);
    ASSERT_TRUE(g_disk.open(img.path));
    ASSERT_TRUE(raw.load(img.part_lba));
  }
  void TearDown() override {
    (void)f_mount(nullptr, "", 0);
    g_disk.close();
  }
  void patch(uint32_t sector, size_t at, uint32_t v, int bytes) {
    std::vector<uint8_t> s = g_disk.read_sector(sector);
    for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = uint8_t(v >> (8 * i));
    g_disk.write_sector(sector, s);
  }
  // Mounting and an attempt to write: the result of both, and no sector written.
  void expect_refused(FRESULT want) {
    fs = FATFS{};
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    const uint32_t writes = g_disk.writes;
    EXPECT_EQ(f_mount(&fs, "", 1), want);
    FIL f;
    EXPECT_EQ(f_open(&f, "NEW.TXT", FA_WRITE | FA_OPEN_ALWAYS), want);
    EXPECT_EQ(g_disk.writes, writes);
  }
};

TEST_F(Layout, AFatLargerThanTheVolumeDoesNotMount) {
  make({"fat32", 32, 34 * 1024, 1, true});
  patch(img.part_lba, 36, 0xFFFFFFFF, 4);  // BPB_FATSz32
  expect_refused(FR_NO_FILESYSTEM);
  patch(img.part_lba, 36, 0x80000001, 4);  // times two FATs wraps 32 bits
  expect_refused(FR_NO_FILESYSTEM);
}

TEST_F(Layout, AVolumeLargerThanItsPartitionOrTheCardDoesNotMount) {
  make({"fat16", 16, 8192, 2, true});
  fs = FATFS{};
  ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
  const uint32_t total = raw.total;
  patch(img.part_lba, 19, 0, 2);  // BPB_TotSec16 0: BPB_TotSec32 counts
  patch(img.part_lba, 32, total + 1, 4);
  expect_refused(FR_NO_FILESYSTEM);  // one sector past the partition
  patch(0, 446 + 12, total + 1000, 4);  // the partition grows past the card
  expect_refused(FR_NO_FILESYSTEM);
  patch(0, 446 + 12, total, 4);
  patch(img.part_lba, 32, total, 4);
  fs = FATFS{};
  ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
  // A partition that starts past the card's end.
  patch(0, 446 + 8, g_disk.sectors + 10, 4);
  expect_refused(FR_NO_FILESYSTEM);
}

// ---- appends on a long file ---------------------------------------------------------------------

// Sectors one append reads (a wake: registration, mount, open, seek to the end, write, close).
uint32_t append_reads(const std::string& rec) {
  FATFS fs{};
  EXPECT_EQ(f_mount(&fs, "", 0), FR_OK);
  const uint32_t before = g_disk.reads;
  FIL f;
  UINT bw = 0;
  EXPECT_EQ(f_open(&f, "DATA.TXT", FA_READ | FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  EXPECT_EQ(f_lseek(&f, f_size(&f)), FR_OK);
  EXPECT_EQ(f_write(&f, rec.data(), UINT(rec.size()), &bw), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
  const uint32_t reads = g_disk.reads - before;
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  return reads;
}

TEST(AppendCost, AHundredMegabyteFileCostsWhatANewOneDoes) {
  TempDir tmp;
  Image img = make_image(tmp.path, {"fat32", 32, 300 * 1024, 8, true});
  ASSERT_TRUE(g_disk.open(img.path));
  const std::string rec = "#0000001\t2024/05/17 13:45:30\t8.0123\t15.002\r\n";
  (void)append_reads(rec);  // the file is new
  const uint32_t short_file = append_reads(rec);
  {  // the file grows past 100 MB (a seek past the end takes the clusters, writes no data)
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "DATA.TXT", FA_WRITE | FA_OPEN_EXISTING), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100u << 20), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
  }
  (void)append_reads(rec);
  const uint32_t long_file = append_reads(rec);
  EXPECT_EQ(long_file, short_file);
  // Without the keep memory (a battery swap) the chain is followed from its start: the same
  // place, found the long way.
  g_disk.has_keep_memory = false;
  g_disk.keep.clear();
  EXPECT_GT(append_reads(rec), long_file + 100);
  g_disk.has_keep_memory = true;
  (void)append_reads(rec);
  EXPECT_EQ(append_reads(rec), short_file);
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "DATA.TXT", FA_READ), FR_OK);
  EXPECT_EQ(f_size(&f), (100u << 20) + 5 * rec.size());
  ASSERT_EQ(f_lseek(&f, 100u << 20), FR_OK);
  std::string tail(5 * rec.size(), '\0');
  UINT br = 0;
  ASSERT_EQ(f_read(&f, tail.data(), UINT(tail.size()), &br), FR_OK);
  EXPECT_EQ(tail, rec + rec + rec + rec + rec);
  (void)f_close(&f);
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
  g_disk.close();
}

// What the keep memory says is taken only while the card agrees: a file a PC changed, replaced
// or emptied since, or memory holding garbage, sends the append the long way, to the right place.
TEST(AppendCost, AKeptEndIsCheckedAgainstTheCard) {
  TempDir tmp;
  Image img = make_image(tmp.path, {"fat16", 16, 8192, 2, false});
  ASSERT_TRUE(g_disk.open(img.path));
  std::string want;
  const std::string rec = pattern(1500, 9);
  auto our_append = [&] {
    (void)append_reads(rec);
    want += rec;
  };
  our_append();
  our_append();
  // A PC appends to the file (its own time stamp and size).
  const std::string full = want + pattern(3000, 10);
  simtest::spit(tmp.path + "/full.bin", full);
  ASSERT_EQ(run(mtools_env() + "mcopy -o -i " + img.mtarget() + " " + tmp.path + "/full.bin ::DATA.TXT").rc, 0);
  want = full;
  our_append();
  // Garbage in the keep memory.
  for (uint8_t& b : g_disk.keep) b = uint8_t(b * 7 + 3);
  our_append();
  // The file replaced by a shorter one in the same place.
  {
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_TRUE(write_file("DATA.TXT", "new file\r\n"));
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
  }
  want = "new file\r\n";
  our_append();
  our_append();
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  std::string got;
  ASSERT_TRUE(read_all("DATA.TXT", got));
  EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
  (void)f_mount(nullptr, "", 0);
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
  g_disk.close();
}

}  // namespace

// The file system's calls on images made by mkfs.fat: results, names, seeks, truncation,
// directories, several open files, a full volume; every image is checked with fsck.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "fat_test_support.h"

using namespace fattest;

namespace {

class Volume : public ::testing::TestWithParam<ImageSpec> {
 protected:
  // Each test gets its own new image. Option 0 merely registers fs; the volume is read by the
  // first call that needs it.
  void SetUp() override {
    img = make_image(tmp.path, GetParam());
    ASSERT_TRUE(g_disk.open(img.path));
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  }
  void TearDown() override {
    // Unregister while the image is still open, then let go of the file.
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    g_disk.close();
  }
  // Clears the FATFS object and mounts at once, so that later checks depend on what reached the
  // card and not on state left in fs. g_disk stays open with its settings.
  void remount() {
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    fs = FATFS{};
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK);
  }
  // fsck.fat reads the image file, so files should be closed first: data still held in a FIL or
  // FATFS would be missing from it.
  void expect_clean() {
    CmdResult r = fsck(img, tmp.path);
    EXPECT_EQ(r.rc, 0) << r.out;
  }
  // Free clusters as fsck.fat counts them.
  uint32_t fsck_free() {
    CmdResult r = fsck(img, tmp.path);
    std::smatch m;
    // The figures are used/total, so "12/2847 clusters" means 2835 free. If the line is absent,
    // ~0u is returned, which matches no real count.
    if (!std::regex_search(r.out, m, std::regex("(\\d+)/(\\d+) clusters"))) return ~0u;
    return uint32_t(std::stoul(m[2]) - std::stoul(m[1]));
  }
  // Names come in directory order. An empty name marks the end, and an error stops the loop too.
  std::vector<std::string> list(const char* path) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fi;
    EXPECT_EQ(f_opendir(&d, path), FR_OK);
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    return names;
  }
  TempDir tmp;
  Image img;
  FATFS fs{};
};

// The sizes must suit the FAT width, which follows from the cluster count. 34 MiB at one sector
// per cluster is 69632 sectors, enough to stay above the 65525 clusters FAT32 needs after the FATs
// are taken off; both FAT16 images have about 8192 clusters. The last one sits behind a partition
// table.
const ImageSpec kImages[] = {
    {"fat12", 12, 1440, 1, false},
    {"fat16", 16, 8192, 2, false},
    {"fat32", 32, 34 * 1024, 1, false},
    {"fat16_mbr", 16, 16384, 4, true},
};

std::string name_of(const ::testing::TestParamInfo<ImageSpec>& info) { return info.param.label; }

TEST_P(Volume, FilesOfEverySizeReadBackAfterRemount) {
  // An empty file, the sizes on both sides of a sector's end, and 2048, which fills whole clusters
  // exactly on each image: four of 512 bytes, two of 1024 or one of 2048.
  const size_t sizes[] = {0, 1, 511, 512, 513, 2048, 5000, 20000};
  for (size_t i = 0; i < std::size(sizes); i++) {
    std::string name = "F" + std::to_string(i) + ".BIN";
    ASSERT_TRUE(write_file(name.c_str(), pattern(sizes[i], uint32_t(i)))) << name;
  }
  remount();
  for (size_t i = 0; i < std::size(sizes); i++) {
    std::string name = "F" + std::to_string(i) + ".BIN", got;
    FILINFO fi;
    ASSERT_EQ(f_stat(name.c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fsize, sizes[i]);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    // The stamp is packed with the date in the upper 16 bits and the time in the lower, as
    // get_fattime() returns it.
    EXPECT_EQ((uint32_t(fi.fdate) << 16) | fi.ftime, g_disk.fattime);
    ASSERT_TRUE(read_all(name.c_str(), got));
    EXPECT_TRUE(got == pattern(sizes[i], uint32_t(i))) << name;
  }
  expect_clean();
}

TEST_P(Volume, ResultsOfOpenAndMisuse) {
  ASSERT_TRUE(write_file("EXISTS.TXT", "abc"));
  ASSERT_EQ(f_mkdir("SUB"), FR_OK);
  // Names are strict 8.3: a ninth letter, a four-letter extension, a second or leading dot, a
  // space or a plus sign is an invalid name, even when only reading. A path through a missing
  // directory or through a plain file is FR_NO_PATH. Slash and backslash both separate, a doubled
  // one counts once, and ".." resolves. The FA_CREATE_NEW case succeeds because nothing earlier
  // made NEW.TXT.
  struct Case {
    const char* path;
    uint8_t mode;
    FRESULT want;
  } cases[] = {
      {"MISSING.TXT", FA_READ, FR_NO_FILE},
      {"NODIR/X.TXT", FA_READ, FR_NO_PATH},
      {"NODIR/X.TXT", FA_WRITE | FA_OPEN_ALWAYS, FR_NO_PATH},
      {"EXISTS.TXT/X.TXT", FA_READ, FR_NO_PATH},
      {"EXISTS.TXT", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
      {"SUB", FA_READ, FR_NO_FILE},
      {"SUB", FA_WRITE | FA_OPEN_ALWAYS, FR_DENIED},
      {"", FA_READ, FR_INVALID_NAME},
      {"/", FA_WRITE | FA_OPEN_ALWAYS, FR_INVALID_NAME},
      {"bad*name.txt", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
      {"A+B.TXT", FA_READ, FR_INVALID_NAME},
      {"A B.TXT", FA_READ, FR_INVALID_NAME},
      {"NINECHARS.TXT", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
      {"NAME.TEXT", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
      {"A.B.C", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
      {".HIDDEN", FA_READ, FR_INVALID_NAME},
      {"1:EXISTS.TXT", FA_READ, FR_INVALID_DRIVE},
      {"0:EXISTS.TXT", FA_READ, FR_OK},
      {"0:/EXISTS.TXT", FA_READ, FR_OK},
      {"/exists.txt", FA_READ, FR_OK},
      {"\\SUB\\..\\EXISTS.TXT", FA_READ, FR_OK},
      {"SUB/./../EXISTS.TXT", FA_READ, FR_OK},
      {"SUB//NEW.TXT", FA_WRITE | FA_CREATE_NEW, FR_OK},
  };
  for (const Case& c : cases) {
    FIL f;
    EXPECT_EQ(f_open(&f, c.path, c.mode), c.want) << "\"" << c.path << "\"";
    if (c.want == FR_OK) EXPECT_EQ(f_close(&f), FR_OK);
  }

  FIL f;
  UINT n;
  char buf[8];
  // The access mode belongs to the open object and not to the file: the same file refuses reads
  // here and writes below.
  ASSERT_EQ(f_open(&f, "EXISTS.TXT", FA_WRITE), FR_OK);
  EXPECT_EQ(f_read(&f, buf, 3, &n), FR_DENIED);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_open(&f, "EXISTS.TXT", FA_READ), FR_OK);
  EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
  EXPECT_EQ(f_truncate(&f), FR_DENIED);
  ASSERT_EQ(f_close(&f), FR_OK);
  // A closed object, and one that failed to open, refuse every call.
  EXPECT_EQ(f_read(&f, buf, 3, &n), FR_INVALID_OBJECT);
  EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
  EXPECT_EQ(f_lseek(&f, 0), FR_INVALID_OBJECT);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
  EXPECT_EQ(f_open(&f, "MISSING.TXT", FA_READ), FR_NO_FILE);
  EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);

  DIR d;
  // A plain file in a directory's place is FR_NO_PATH for f_opendir(), but for f_mkdir() the name
  // is simply taken, whatever holds it.
  EXPECT_EQ(f_opendir(&d, "EXISTS.TXT"), FR_NO_PATH);
  EXPECT_EQ(f_opendir(&d, "NODIR"), FR_NO_PATH);
  EXPECT_EQ(f_mkdir("SUB"), FR_EXIST);
  EXPECT_EQ(f_mkdir("EXISTS.TXT"), FR_EXIST);
  EXPECT_EQ(f_mkdir("NODIR/SUB"), FR_NO_PATH);
  EXPECT_EQ(f_unlink("MISSING.TXT"), FR_NO_FILE);
  FILINFO fi;
  EXPECT_EQ(f_stat("MISSING.TXT", &fi), FR_NO_FILE);
  expect_clean();
}

TEST_P(Volume, NamesFoldToUpperCaseAsCodePage437) {
  // In these literals a \x escape swallows every hex digit that follows it, so the next character
  // must not be 0-9 or a-f; here it is t, p or a dot.
  ASSERT_TRUE(write_file("hello.txt", "1"));
  ASSERT_TRUE(write_file("\x82t\x82.dat", "2"));  // e-acute folds to E-acute (0x90)
  ASSERT_TRUE(write_file("\x83pre.dat", "3"));    // a-circumflex has no capital in 437
  ASSERT_TRUE(write_file("a_b$%-{}.~!#", "4"));
  // A set, because the directory order does not matter here.
  std::set<std::string> names;
  for (auto& n : list("/")) names.insert(n);
  EXPECT_EQ(names,
            (std::set<std::string>{"HELLO.TXT", "\x90T\x90.DAT", "\x83PRE.DAT", "A_B$%-{}.~!#"}));
  std::string got;
  EXPECT_TRUE(read_all("HeLLo.TxT", got) && got == "1");
  // Mixes the capital and the small e-acute: the name looked up is folded just as the stored one
  // was, so both spellings meet at 0x90.
  EXPECT_TRUE(read_all("\x90t\x82.DAT", got) && got == "2");
  expect_clean();
}

TEST_P(Volume, SeekBeyondEndExtendsAWritableFile) {
  FIL f;
  UINT n;
  ASSERT_EQ(f_open(&f, "SPARSE.BIN", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
  // The seek itself extends the file, so the size is 10000 before anything is written.
  ASSERT_EQ(f_lseek(&f, 10000), FR_OK);
  EXPECT_EQ(f_tell(&f), 10000u);
  EXPECT_EQ(f_size(&f), 10000u);
  ASSERT_EQ(f_write(&f, "END", 3, &n), FR_OK);
  ASSERT_EQ(f_lseek(&f, 20), FR_OK);  // back inside, then overwrite
  ASSERT_EQ(f_write(&f, "MID", 3, &n), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  remount();
  ASSERT_EQ(f_open(&f, "SPARSE.BIN", FA_READ), FR_OK);
  // Three bytes written at 10000 make 10003; the later write at 20 lies inside and adds nothing.
  EXPECT_EQ(f_size(&f), 10003u);
  ASSERT_EQ(f_lseek(&f, 50000), FR_OK);  // read-only: stops at the end
  EXPECT_EQ(f_tell(&f), 10003u);
  char buf[8] = {};
  // From 9999 just 4 of the 8 bytes asked for exist: the last byte of the gap, then END. The
  // comparison starts at buf + 1, as the gap's contents are not checked.
  ASSERT_EQ(f_lseek(&f, 9999), FR_OK);
  ASSERT_EQ(f_read(&f, buf, 8, &n), FR_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf + 1, 3), "END");
  ASSERT_EQ(f_lseek(&f, 20), FR_OK);
  ASSERT_EQ(f_read(&f, buf, 3, &n), FR_OK);
  EXPECT_EQ(std::string(buf, 3), "MID");
  EXPECT_EQ(f_close(&f), FR_OK);
  expect_clean();
}

TEST_P(Volume, TruncateAndCreateAlwaysGiveClustersBack) {
  DWORD free0, free1;
  FATFS* pfs;
  // Taken before any file exists, as the base for the count at the end.
  ASSERT_EQ(f_getfree("", &free0, &pfs), FR_OK);
  EXPECT_EQ(pfs, &fs);
  ASSERT_TRUE(write_file("BIG.BIN", pattern(30000, 1)));
  ASSERT_TRUE(write_file("OTHER.BIN", pattern(3000, 2)));
  FIL f;
  ASSERT_EQ(f_open(&f, "BIG.BIN", FA_WRITE | FA_READ), FR_OK);
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  // Cuts at the current position: with 512-byte clusters the file goes from 59 clusters to 2.
  ASSERT_EQ(f_truncate(&f), FR_OK);
  EXPECT_EQ(f_size(&f), 1000u);
  ASSERT_EQ(f_close(&f), FR_OK);
  std::string got;
  ASSERT_TRUE(read_all("BIG.BIN", got));
  EXPECT_TRUE(got == pattern(30000, 1).substr(0, 1000));
  ASSERT_TRUE(write_file("OTHER.BIN", "short"));  // create-always over a longer file
  ASSERT_EQ(f_open(&f, "BIG.BIN", FA_WRITE), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);  // at 0: the file keeps no cluster
  ASSERT_EQ(f_close(&f), FR_OK);
  expect_clean();
  remount();
  ASSERT_EQ(f_getfree("0:", &free1, &pfs), FR_OK);
  // BIG.BIN now holds no cluster and the five bytes of OTHER.BIN hold one. The two new entries fit
  // into the root directory as it is, so it takes none, on FAT32 either.
  EXPECT_EQ(free1, free0 - 1);
  // The file system's own count must also agree with an independent one made from the FAT.
  EXPECT_EQ(free1, fsck_free());
}

// Interleaves small reads of two files with writes to a third, which keeps taking new clusters.
// Any state wrongly shared between the open files would show up as mixed contents.
TEST_P(Volume, TwoReadersAndAWriterAtOnce) {
  std::string a = pattern(7000, 10), b = pattern(4000, 11), c;
  ASSERT_TRUE(write_file("A.TXT", a));
  ASSERT_TRUE(write_file("B.TXT", b));
  FIL fa, fb, fc;
  ASSERT_EQ(f_open(&fa, "A.TXT", FA_READ), FR_OK);
  ASSERT_EQ(f_open(&fb, "B.TXT", FA_READ), FR_OK);
  ASSERT_EQ(f_open(&fc, "C.TXT", FA_WRITE | FA_CREATE_NEW), FR_OK);
  std::string ra, rb;
  char buf[300];
  UINT n;
  // 100 rounds read up to 9700 and 5300 bytes, more than the 7000 and 4000 in the files, so both
  // readers also pass the end, where a read gives FR_OK and no bytes. The writer's chunks run from
  // 61 to 461 bytes, 26100 in all.
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(f_read(&fa, buf, 97, &n), FR_OK);
    ra.append(buf, n);
    std::string chunk = pattern(61 + i % 5 * 100, uint32_t(100 + i));
    ASSERT_EQ(f_write(&fc, chunk.data(), UINT(chunk.size()), &n), FR_OK);
    ASSERT_EQ(n, chunk.size());
    c += chunk;
    ASSERT_EQ(f_read(&fb, buf, 53, &n), FR_OK);
    rb.append(buf, n);
    if (i % 17 == 0) ASSERT_EQ(f_sync(&fc), FR_OK);
  }
  EXPECT_TRUE(ra == a);
  EXPECT_TRUE(rb == b);
  EXPECT_EQ(f_close(&fc), FR_OK);
  EXPECT_EQ(f_close(&fa), FR_OK);
  EXPECT_EQ(f_close(&fb), FR_OK);
  remount();
  std::string got;
  ASSERT_TRUE(read_all("C.TXT", got));
  EXPECT_TRUE(got == c);
  expect_clean();
}

TEST_P(Volume, ListingsReportDotEntriesInSubdirectories) {
  ASSERT_EQ(f_mkdir("SUB"), FR_OK);
  ASSERT_TRUE(write_file("SUB/ONE.TXT", "1"));
  ASSERT_TRUE(write_file("TOP.TXT", "22"));
  DIR d;
  FILINFO fi;
  ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
  std::vector<std::pair<std::string, uint8_t>> root;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) root.push_back({fi.fname, fi.fattrib});
  // The volume label that mkfs.fat put in the root is not listed.
  EXPECT_EQ(root,
            (std::vector<std::pair<std::string, uint8_t>>{{"SUB", AM_DIR}, {"TOP.TXT", AM_ARC}}));
  EXPECT_EQ(f_readdir(&d, &fi), FR_OK);  // stays at the end
  EXPECT_EQ(fi.fname[0], 0);
  ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "SUB");
  EXPECT_EQ((uint32_t(fi.fdate) << 16) | fi.ftime, g_disk.fattime);
  EXPECT_EQ(f_closedir(&d), FR_OK);
  EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
  EXPECT_EQ(list("SUB"), (std::vector<std::string>{".", "..", "ONE.TXT"}));
  EXPECT_EQ(list("/SUB/"), list("0:SUB"));
  // The parent of a first-level directory is the root, which has no dot entries of its own.
  EXPECT_EQ(list(""), list("SUB/.."));
  ASSERT_EQ(f_stat("SUB", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib, AM_DIR);
  // The root has no directory entry that could be reported.
  EXPECT_EQ(f_stat("/", &fi), FR_INVALID_NAME);
}

TEST_P(Volume, DirectoriesGrowAndShrink) {
  ASSERT_EQ(f_mkdir("MANY"), FR_OK);
  // With the two dot entries that is 72 entries of 32 bytes, 2304 bytes: five clusters of 512,
  // three of 1024 or two of 2048.
  const int n = 70;  // several clusters of entries
  for (int i = 0; i < n; i++) {
    std::string p = "MANY/F" + std::to_string(i) + ".TXT";
    ASSERT_TRUE(write_file(p.c_str(), std::to_string(i))) << p;
  }
  EXPECT_EQ(list("MANY").size(), size_t(n + 2));
  expect_clean();
  // A directory can be removed once just its dot entries are left, as the second attempt below
  // shows.
  EXPECT_EQ(f_unlink("MANY"), FR_DENIED);
  for (int i = 0; i < n; i++) {
    std::string p = "MANY/F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(f_unlink(p.c_str()), FR_OK) << p;
  }
  EXPECT_EQ(list("MANY").size(), 2u);
  ASSERT_EQ(f_unlink("MANY"), FR_OK);
  EXPECT_TRUE(list("/").empty());
  expect_clean();
  remount();
  DWORD nfree;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("", &nfree, &pfs), FR_OK);
  // Clusters taken by the files and by the grown directory must all be free again, by both counts.
  EXPECT_EQ(nfree, fsck_free());
}

TEST_P(Volume, RenamesWithinAndAcrossDirectories) {
  ASSERT_EQ(f_mkdir("A"), FR_OK);
  ASSERT_EQ(f_mkdir("A/INNER"), FR_OK);
  ASSERT_EQ(f_mkdir("B"), FR_OK);
  ASSERT_TRUE(write_file("A/INNER/DEEP.TXT", pattern(1500, 3)));
  ASSERT_TRUE(write_file("FILE.TXT", pattern(900, 4)));
  ASSERT_TRUE(write_file("TAKEN.TXT", "x"));
  // An existing target is never replaced, and a refused rename has to leave the source alone,
  // since FILE.TXT is still needed below.
  EXPECT_EQ(f_rename("FILE.TXT", "TAKEN.TXT"), FR_EXIST);
  EXPECT_EQ(f_rename("MISSING.TXT", "NEW.TXT"), FR_NO_FILE);
  EXPECT_EQ(f_rename("FILE.TXT", "NODIR/NEW.TXT"), FR_NO_PATH);
  EXPECT_EQ(f_rename("FILE.TXT", "BAD?.TXT"), FR_INVALID_NAME);
  // Allowing this would cut the directory off from the root, with its only entry somewhere beneath
  // itself.
  EXPECT_EQ(f_rename("A", "A/INNER/A"), FR_DENIED);  // into its own subtree
  EXPECT_EQ(f_rename("A", "A/X"), FR_DENIED);
  ASSERT_EQ(f_rename("FILE.TXT", "file2.txt"), FR_OK);
  ASSERT_EQ(f_rename("FILE2.TXT", "B/MOVED.TXT"), FR_OK);
  // The ".." entry holds the parent's cluster, so a move to another parent must rewrite it: here
  // from A to B, then to 0, which stands for the root.
  ASSERT_EQ(f_rename("A/INNER", "B/INNER2"), FR_OK);  // a directory changes parent
  ASSERT_EQ(f_rename("/B/INNER2", "TOPDIR"), FR_OK);  // and again, to the root
  EXPECT_EQ(list("A"), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(list("B"), (std::vector<std::string>{".", "..", "MOVED.TXT"}));
  std::string got;
  ASSERT_TRUE(read_all("B/MOVED.TXT", got));
  EXPECT_TRUE(got == pattern(900, 4));
  ASSERT_TRUE(read_all("TOPDIR/DEEP.TXT", got));
  EXPECT_TRUE(got == pattern(1500, 3));
  EXPECT_EQ(list("TOPDIR/.."), list("/"));
  expect_clean();  // also checks the moved directory's ".."
}

INSTANTIATE_TEST_SUITE_P(Fat, Volume, ::testing::ValuesIn(kImages), name_of);

// ---- single cases --------------------------------------------------------------------------

struct Scratch : ::testing::Test {
  TempDir tmp;
  Image img;
  FATFS fs{};
  // Takes the place of SetUp(), as each test here needs its own image; call it before anything
  // else that uses the card.
  void make(const ImageSpec& s) {
    img = make_image(tmp.path, s);
    ASSERT_TRUE(g_disk.open(img.path));
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  }
  void TearDown() override {
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    g_disk.close();
  }
};

TEST_F(Scratch, FullVolumeGivesAShortWrite) {
  make({"small", 12, 160, 1, false});
  FIL f;
  UINT bw;
  std::string chunk = pattern(3000, 5), written;
  ASSERT_EQ(f_open(&f, "FILL.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  // 200 chunks would be 600000 bytes against a volume of 163840, so the volume fills by the 55th
  // and the loop leaves through the break.
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(f_write(&f, chunk.data(), UINT(chunk.size()), &bw), FR_OK);
    written += chunk.substr(0, bw);
    if (bw < chunk.size()) break;
  }
  EXPECT_LT(bw, chunk.size());
  // Once full, a write is still FR_OK but stores nothing; callers have to look at the byte count.
  ASSERT_EQ(f_write(&f, chunk.data(), 10, &bw), FR_OK);
  EXPECT_EQ(bw, 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  DWORD nfree;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("", &nfree, &pfs), FR_OK);
  EXPECT_EQ(nfree, 0u);
  // A new directory needs a cluster for its dot entries, and none is left.
  EXPECT_EQ(f_mkdir("NOROOM"), FR_DENIED);
  std::string got;
  ASSERT_TRUE(read_all("FILL.BIN", got));
  EXPECT_EQ(got.size(), written.size());
  EXPECT_TRUE(got == written);
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
}

TEST_F(Scratch, FullFixedRootIsDenied) {
  // A FAT12 or FAT16 root has a fixed size, so running out of slots is an error even with clusters
  // free; a FAT32 root could grow instead.
  make({"root16", 16, 4096, 1, false, 16});  // 16 root entries, one taken by the label
  for (int i = 0; i < 15; i++) {
    std::string p = "R" + std::to_string(i);
    ASSERT_TRUE(write_file(p.c_str(), "r")) << p;
  }
  FIL f;
  EXPECT_EQ(f_open(&f, "ONEMORE", FA_WRITE | FA_CREATE_NEW), FR_DENIED);
  EXPECT_EQ(f_mkdir("DIR"), FR_DENIED);
  ASSERT_EQ(f_unlink("R3"), FR_OK);  // a deleted slot is reused
  EXPECT_TRUE(write_file("ONEMORE", "x"));
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
}

TEST_F(Scratch, Fat32UnknownFreeCountIsCountedAndStored) {
  make({"fat32", 32, 34 * 1024, 1, false});
  // Unregistered first, so that the sector is changed while no mounted volume can hold an older
  // copy.
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  uint8_t bpb[512], info[512];
  ASSERT_EQ(disk_read(0, bpb, 0, 1), RES_OK);
  // On FAT32 the boot sector gives the number of the FSInfo sector at offset 48. The volume begins
  // at sector 0 here, so it is used directly.
  uint32_t fsi = bpb[48] | bpb[49] << 8;
  ASSERT_EQ(disk_read(0, info, fsi, 1), RES_OK);
  std::memset(info + 488, 0xFF, 4);  // free count unknown, as some PCs leave it
  ASSERT_EQ(disk_write(0, info, fsi, 1), RES_OK);
  // Makes sure that the change took effect, before the file system is asked to mend it.
  EXPECT_NE(fsck(img, tmp.path).out.find("uninitialized"), std::string::npos);
  fs = FATFS{};
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  DWORD before, after;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("", &before, &pfs), FR_OK);  // counted from the FAT
  ASSERT_TRUE(write_file("ONE.BIN", pattern(2000, 1)));
  ASSERT_EQ(f_getfree("", &after, &pfs), FR_OK);
  // 2000 bytes need four clusters of 512.
  EXPECT_EQ(after, before - 4);
  CmdResult r = fsck(img, tmp.path);  // the count is on the card again
  EXPECT_EQ(r.rc, 0) << r.out;
  // Read past the file system, to see the number that is really on the card.
  ASSERT_EQ(disk_read(0, info, fsi, 1), RES_OK);
  uint32_t stored;
  std::memcpy(&stored, info + 488, 4);
  EXPECT_EQ(stored, after);
}

TEST_F(Scratch, MountProblemsAreReported) {
  make({"fat16", 16, 4096, 1, false});
  FIL f;
  // Registration alone touches no card.
  g_disk.present = false;
  FATFS other{};
  EXPECT_EQ(f_mount(&other, "", 0), FR_OK);
  EXPECT_EQ(f_open(&f, "X.TXT", FA_READ), FR_NOT_READY);
  EXPECT_EQ(f_mount(&other, "", 1), FR_NOT_READY);
  // Drive 0 is the only one, so another number is refused even when just registering.
  EXPECT_EQ(f_mount(&other, "2:", 0), FR_INVALID_DRIVE);
  g_disk.present = true;
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  ASSERT_TRUE(write_file("X.TXT", "hello"));
  // Objects opened before a new registration are void afterwards.
  ASSERT_EQ(f_open(&f, "X.TXT", FA_READ), FR_OK);
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  char buf[8];
  UINT n;
  EXPECT_EQ(f_read(&f, buf, 5, &n), FR_INVALID_OBJECT);
  g_disk.fail_reads = true;
  // The new registration left the volume unread, so this open has to read the card and meets the
  // error. The failure must not stick: the same call works once reads do.
  EXPECT_EQ(f_open(&f, "X.TXT", FA_READ), FR_DISK_ERR);
  g_disk.fail_reads = false;
  EXPECT_EQ(f_open(&f, "X.TXT", FA_READ), FR_OK);
  // No volume registered.
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  EXPECT_EQ(f_open(&f, "X.TXT", FA_READ), FR_NOT_ENABLED);
  DWORD nf;
  FATFS* pfs;
  EXPECT_EQ(f_getfree("", &nf, &pfs), FR_NOT_ENABLED);
  // A card without a file system.
  run("dd if=/dev/zero of=" + img.path + " bs=512 count=8 conv=notrunc status=none");
  // The zeros cover the first 8 sectors, boot sector included. Registering again makes the next
  // call read the volume afresh.
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  EXPECT_EQ(f_open(&f, "X.TXT", FA_READ), FR_NO_FILESYSTEM);
}

TEST_F(Scratch, WriteErrorsReachTheCaller) {
  make({"fat16", 16, 4096, 1, false});
  FIL f;
  UINT bw;
  std::string data = pattern(3000, 9);
  ASSERT_EQ(f_open(&f, "LOG.TXT", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  // Set after the open, so that creating the entry still succeeds. The cut lasts until the next
  // g_disk.open().
  g_disk.write_budget = 0;  // the card stops taking writes
  FRESULT w = f_write(&f, data.data(), UINT(data.size()), &bw);
  FRESULT c = f_close(&f);
  // The failure may show in the write or wait until buffered data is flushed, but the close must
  // report it in either case, or the caller would take the log for saved.
  EXPECT_TRUE(w == FR_DISK_ERR || c == FR_DISK_ERR);
  EXPECT_EQ(c, FR_DISK_ERR);
}

}  // namespace

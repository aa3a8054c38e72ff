// Cards shared with a PC: files put there by mtools are read by our layer (long names are
// skipped, and removed with their file), and what our layer writes is read back by mdir and
// mtype and passes fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "fat_test_support.h"

using namespace fattest;

namespace {

// Passes one disk image back and forth between mtools, run as host commands on the image file, and
// the f_ calls, which reach the same file through the shared g_disk. SetUp only builds the image.
// The test lets the PC fill it before opening and mounting, then unmounts and closes before mtools
// and fsck look at the result. TearDown also runs after a failed ASSERT, so neither the open image
// nor the registration of fs carries over to the next parameter.
class Interop : public ::testing::TestWithParam<ImageSpec> {
 protected:
  void SetUp() override { img = make_image(tmp.path, GetParam()); }
  void TearDown() override {
    EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
    g_disk.close();
  }
  // The temporary stream closes at the end of its statement, so the file is complete before a tool
  // opens it; binary mode keeps \r\n as given.
  std::string host_file(const std::string& name, const std::string& data) {
    std::string p = tmp.path + "/" + name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // Puts the image option after the tool's name: "mmd ::/SUB" runs as "mmd -i <image> ::/SUB".
  // args needs a space, since substr throws when find returns npos.
  CmdResult mtool(const std::string& args) {
    return run(mtools_env() + args.substr(0, args.find(' ')) + " -i " + img.mtarget() +
               args.substr(args.find(' ')));
  }
  // The quotes keep long names with spaces as one shell argument.
  void mcopy(const std::string& data, const std::string& host_name, const std::string& dest) {
    CmdResult r = mtool("mcopy '" + host_file(host_name, data) + "' '" + dest + "'");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  std::string mtype(const std::string& path) {
    CmdResult r = mtool("mtype '" + path + "'");
    EXPECT_EQ(r.rc, 0) << path << ": " << r.out;
    return r.out;
  }
  std::set<std::string> mdir_all() {  // every path, upper case (mdir shows 8.3 case flags)
    CmdResult r = mtool("mdir -/ -b ::");
    EXPECT_EQ(r.rc, 0) << r.out;
    std::set<std::string> s;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::transform(line.begin(), line.end(), line.begin(), ::toupper);
      if (!line.empty()) s.insert(line);
    }
    return s;
  }
  // An empty name with FR_OK marks the end of the directory; an error ends the loop as well.
  std::vector<std::string> list(const char* path) {
    std::vector<std::string> names;
    DIR d;
    FILINFO fi;
    EXPECT_EQ(f_opendir(&d, path), FR_OK);
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    return names;
  }
  TempDir tmp;
  Image img;
  FATFS fs{};
};

TEST_P(Interop, PcFilesReadAndOurChangesSeenByThePc) {
  // 2100 and 3000 bytes exceed the largest cluster used here, 4 * 512 = 2048, so reading them
  // follows a FAT chain on every image.
  const std::string hello = "Hello from the PC\r\n", inner = pattern(3000, 1),
                    longf = pattern(2100, 2), second = pattern(700, 3), ro = "read only\r\n";
  ASSERT_EQ(mtool("mmd ::/SUB").rc, 0);
  mcopy(hello, "hello.txt", "::/hello.txt");
  mcopy(longf, "long.txt", "::/A Long File Name.txt");
  mcopy(second, "second.log", "::/Second long name.log");
  mcopy(inner, "inner.dat", "::/SUB/inner.dat");
  mcopy(ro, "ro.txt", "::/RDONLY.TXT");
  ASSERT_EQ(mtool("mattrib +r ::/RDONLY.TXT").rc, 0);

  ASSERT_TRUE(g_disk.open(img.path));
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);

  // Reading: long-name entries and the volume label do not appear; files read by 8.3 name.
  std::vector<std::string> root = list("/");
  ASSERT_EQ(root.size(), 5u);
  // mtools chooses the 8.3 aliases, so they are found by prefix: spaces are dropped, giving a name
  // that starts with ALONGF.
  std::string alias, alias2;
  for (auto& n : root) {
    if (n.rfind("ALONGF", 0) == 0) alias = n;
    if (n.rfind("SECOND", 0) == 0) alias2 = n;
  }
  ASSERT_FALSE(alias.empty());
  ASSERT_FALSE(alias2.empty());
  EXPECT_EQ(std::set<std::string>(root.begin(), root.end()),
            (std::set<std::string>{"SUB", "HELLO.TXT", alias, alias2, "RDONLY.TXT"}));
  std::string got;
  ASSERT_TRUE(read_all("HELLO.TXT", got));
  EXPECT_EQ(got, hello);
  ASSERT_TRUE(read_all("/sub/inner.dat", got));
  EXPECT_TRUE(got == inner);
  ASSERT_TRUE(read_all(alias.c_str(), got));
  EXPECT_TRUE(got == longf);
  FILINFO fi;
  ASSERT_EQ(f_stat("RDONLY.TXT", &fi), FR_OK);
  EXPECT_TRUE(fi.fattrib & AM_RDO);
  FIL f;
  // No create flag is given, so the refusal comes from the read-only attribute.
  EXPECT_EQ(f_open(&f, "RDONLY.TXT", FA_WRITE), FR_DENIED);
  EXPECT_EQ(f_unlink("RDONLY.TXT"), FR_DENIED);

  // Writing.
  const std::string ours = pattern(5000, 4);
  ASSERT_TRUE(write_file("OURS.TXT", ours));
  ASSERT_EQ(f_mkdir("NEWDIR"), FR_OK);
  ASSERT_EQ(f_mkdir("NEWDIR/DEEP"), FR_OK);
  ASSERT_TRUE(write_file("NEWDIR/F1.TXT", "first\r\n", FA_WRITE | FA_OPEN_ALWAYS));
  ASSERT_TRUE(write_file("NEWDIR/F1.TXT", "second\r\n", FA_WRITE | FA_OPEN_APPEND));
  ASSERT_EQ(f_rename("HELLO.TXT", "NEWDIR/MOVED.TXT"), FR_OK);
  ASSERT_EQ(f_rename(alias.c_str(), "SHORT.TXT"), FR_OK);  // drops its long name
  ASSERT_EQ(f_unlink(alias2.c_str()), FR_OK);              // with its long name
  // A directory that still holds a file is refused; it goes once INNER.DAT is gone.
  EXPECT_EQ(f_unlink("SUB"), FR_DENIED);
  ASSERT_EQ(f_unlink("SUB/INNER.DAT"), FR_OK);
  ASSERT_EQ(f_unlink("SUB"), FR_OK);
  // The moved directory's ".." entry has to name the root instead of NEWDIR.
  ASSERT_EQ(f_rename("NEWDIR/DEEP", "DEEP"), FR_OK);
  ASSERT_TRUE(write_file("DEEP/IN.TXT", "in deep\r\n"));
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  g_disk.close();

  EXPECT_EQ(mdir_all(), (std::set<std::string>{"::/OURS.TXT", "::/NEWDIR/", "::/NEWDIR/F1.TXT",
                                               "::/NEWDIR/MOVED.TXT", "::/SHORT.TXT", "::/DEEP/",
                                               "::/DEEP/IN.TXT", "::/RDONLY.TXT"}));
  EXPECT_TRUE(mtype("::/OURS.TXT") == ours);
  EXPECT_EQ(mtype("::/NEWDIR/F1.TXT"), "first\r\nsecond\r\n");
  EXPECT_EQ(mtype("::/NEWDIR/MOVED.TXT"), hello);
  EXPECT_TRUE(mtype("::/SHORT.TXT") == longf);
  EXPECT_EQ(mtype("::/DEEP/IN.TXT"), "in deep\r\n");
  CmdResult r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
  // A warning would add a line even where the exit code stays 0.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // version + summary

  // And the PC can keep using the card: a directory and a file added by mtools next to ours.
  ASSERT_EQ(mtool("mmd ::/NEWDIR/PCDIR").rc, 0);
  mcopy("pc again\r\n", "again.txt", "::/NEWDIR/PCDIR/Again with long name.txt");
  ASSERT_TRUE(g_disk.open(img.path));
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  // The copied file plus "." and "..", which are listed in a subdirectory.
  EXPECT_EQ(list("NEWDIR/PCDIR").size(), 3u);
  r = fsck(img, tmp.path);
  EXPECT_EQ(r.rc, 0) << r.out;
}

// The cluster count decides the FAT type: 1440 KiB in 512-byte clusters is at most 2880, below
// FAT12's limit of 4085, while 34 MiB gives about 69000, above the 65525 FAT32 needs.
const ImageSpec kImages[] = {
    {"fat12", 12, 1440, 1, false},      {"fat12_mbr", 12, 2048, 4, true},
    {"fat16", 16, 16384, 4, false},     {"fat16_mbr", 16, 16384, 2, true},
    {"fat32", 32, 34 * 1024, 1, false}, {"fat32_mbr", 32, 66 * 1024, 2, true},
};

// Labels become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fat, Interop, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

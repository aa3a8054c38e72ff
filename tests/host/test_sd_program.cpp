// The card options of the sensorctl-sim program: a new board directory gets a new card, --card
// puts another image in the slot and --no-card leaves it empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fsck.h"
#include "shell.h"

namespace {

using simtest::Cmd;

// The FAT tools with the system folders on the path and mtools' geometry checks off.
Cmd run(const std::string& cmd) { return simtest::sh("PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1 " + cmd); }

using simtest::slurp;

class SdProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::string(SENSORCTL_BINARY_DIR) + "/sim/sensorctl-sim";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "sensorctl-sim not built";
    char tmpl[] = "/tmp/sdprog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    board = tmp + "/board";
  }
  void TearDown() override {
    if (!tmp.empty() && !std::getenv("SIM_KEEP_BOARD")) std::filesystem::remove_all(tmp);
  }
  // One boot at full speed with `input` on the console; the console log afterwards.
  Cmd boot(const std::string& options, const std::string& input = "") {
    std::ofstream(tmp + "/in", std::ios::binary) << input;
    Cmd r = run("timeout 60 " + program + " --board " + board + " --pace max --boots 1 --quiet " + options +
                " < " + tmp + "/in");
    r.out += "\n--- console ---\n" + slurp(board + "/console.log");
    return r;
  }
  std::string program, tmp, board;
};

TEST_F(SdProgram, NewBoardGetsANewCard) {
  Cmd r = boot("");
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string img = board + "/card.img";
  struct stat st{};
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4ll << 30);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 16u << 20);   // sparse
  Cmd part = simtest::fsck_volume(img, 8192, tmp);
  EXPECT_EQ(part.rc, 0) << part.out;
  Cmd dir = run("mdir -i " + img + "@@4194304 ::");
  EXPECT_EQ(dir.rc, 0) << dir.out;
  // A second run keeps the card it has.
  ASSERT_EQ(run("mcopy -i " + img + "@@4194304 /dev/null ::KEEP.TXT").rc, 0);
  ASSERT_EQ(boot("").rc, 0);
  EXPECT_NE(run("mdir -i " + img + "@@4194304 ::").out.find("KEEP"), std::string::npos);
}

TEST_F(SdProgram, CardOptionUsesAnotherImage) {
  // A card as a PC left it, without a partition table.
  const std::string img = tmp + "/other.img";
  ASSERT_EQ(run("truncate -s 64M " + img + " && mkfs.fat -F 32 " + img).rc, 0);
  std::ofstream(tmp + "/h.txt") << "hello\n";
  ASSERT_EQ(run("mcopy -i " + img + " " + tmp + "/h.txt ::HELLO.TXT").rc, 0);
  Cmd r = boot("--card " + img, "\rls\r");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("HELLO.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MicroSD card is not detected"), std::string::npos) << r.out;

  Cmd bad = run(program + " --board " + board + " --boots 1 --card " + tmp + "/missing.img </dev/null");
  EXPECT_NE(bad.rc, 0);
  EXPECT_NE(bad.out.find("missing.img"), std::string::npos) << bad.out;
}

TEST_F(SdProgram, NoCardLeavesTheSlotEmpty) {
  Cmd r = boot("--no-card");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("\r\nError: MicroSD card is not detected\r\n"), std::string::npos) << r.out;
}

}  // namespace

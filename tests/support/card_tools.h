// mtools and fsck.fat on a simulated card's image, to check what the board left on the card.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fsck.h"
#include "shell.h"

namespace simtest {

// Where a new card's one FAT32 partition starts (sector 8192, as the card model makes it).
constexpr uint64_t kCardPartitionOffset = 8192ull * 512;

// The tools on `image`, with their temporary files in `scratch`.
struct CardTools {
  std::string image, scratch;

  std::string mt() const { return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 "; }
  std::string target() const { return image + "@@" + std::to_string(kCardPartitionOffset); }
  Cmd mdir(const std::string& path) const { return sh(mt() + "mdir -i " + target() + " ::" + path); }
  Cmd mtype(const std::string& path) const { return sh(mt() + "mtype -i " + target() + " ::" + path); }
  // True when the card holds `path` (file or folder).
  bool has_file(const std::string& path) const { return sh(mt() + "mdir -b -i " + target() + " ::" + path).rc == 0; }
  // The bytes of a file on the card ("" when it is not there).
  std::string file(const std::string& path) const {
    const std::string local = scratch + "/mcopy.out";
    std::remove(local.c_str());
    sh(mt() + "mcopy -n -i " + target() + " ::" + path + " " + local);
    return slurp(local);
  }
  // Writes `bytes` as `name` on the card, replacing what was there.
  void put(const std::string& name, const std::string& bytes) const {
    const std::string local = scratch + "/mcopy.in";
    spit(local, bytes);
    const Cmd c = sh(mt() + "mcopy -o -i " + target() + " " + local + " ::" + name);
    ASSERT_EQ(c.rc, 0) << c.out;
  }
  // fsck.fat -n on a copy of the partition.
  Cmd fsck() const { return fsck_volume(image, kCardPartitionOffset / 512, scratch); }
};

}  // namespace simtest

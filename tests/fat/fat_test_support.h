// File-backed disk for the FAT file system tests, and helpers around the real FAT tools
// (mkfs.fat, fsck.fat, mtools).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"
#include "fsck.h"
#include "shell.h"

namespace fattest {

// The one drive the file system sees. Sectors live in an image file; every write can be
// undone (journal) so one prepared image serves many runs, and the power can be cut after a
// given number of sector writes.
struct TestDisk {
  int fd = -1;
  uint32_t sectors = 0;
  bool present = true;  // false: disk_initialize fails
  bool fail_reads = false;
  long write_budget = -1;  // sector writes left before the power goes; -1 unlimited
  bool power_lost = false;
  uint32_t writes = 0;  // sector writes done
  uint32_t fattime = (uint32_t(2024 - 1980) << 25) | (5u << 21) | (17u << 16) | (13u << 11) |
                     (45u << 5) | (30u / 2);
  bool journal = false;
  std::map<uint32_t, std::array<uint8_t, 512>> undo;

  bool open(const std::string& path);
  void close();
  void rollback();  // undo every write since journalling began
  std::vector<uint8_t> read_sector(uint32_t s);
};

extern TestDisk g_disk;

struct Image {
  std::string path;             // the whole card
  uint32_t part_lba = 0;        // first sector of the FAT volume (0: no partition table)
  std::string mtarget() const;  // for mtools -i
};

struct ImageSpec {
  const char* label;
  int fat;       // 12, 16, 32
  uint32_t kib;  // volume size
  int spc;       // sectors per cluster
  bool partitioned;
  int root_entries = 0;  // 0: mkfs.fat default
};
inline void PrintTo(const ImageSpec& s, std::ostream* os) { *os << s.label; }

struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
};

using CmdResult = simtest::Cmd;
inline CmdResult run(const std::string& cmd) { return simtest::sh(cmd); }  // stdout and stderr together
std::string mtools_env();               // "MTOOLS_SKIP_CHECK=1 ..." prefix

Image make_image(const std::string& dir, const ImageSpec& spec);
// fsck.fat -n on the image's volume.
inline CmdResult fsck(const Image& img, const std::string& tmpdir) {
  return simtest::fsck_volume(img.path, img.part_lba, tmpdir);
}

// Whole file through our layer; empty optional-like flag in ok.
bool read_all(const char* path, std::string& out);
bool write_file(const char* path, const std::string& data,
                uint8_t mode = FA_WRITE | FA_CREATE_ALWAYS);
std::string pattern(size_t n, uint32_t seed);

}  // namespace fattest

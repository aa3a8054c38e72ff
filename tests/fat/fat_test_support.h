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

// gtest prints results by their name's value, not as a character.
inline void PrintTo(FRESULT r, std::ostream* os) { *os << "FRESULT " << int(r); }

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
  uint32_t reads = 0;        // sectors read
  // The keep memory (battery-backed on the board): emptied by open() and rollback(), kept
  // across mounts.
  bool has_keep_memory = true;
  std::vector<uint8_t> keep;

  bool open(const std::string& path);
  void close();
  void rollback();  // undo every write since journalling began
  std::vector<uint8_t> read_sector(uint32_t s);
  void write_sector(uint32_t s, const std::vector<uint8_t>& data);
};

extern TestDisk g_disk;

// A FAT volume read and changed behind the file system's back: boot sector fields, FAT entries
// of each copy, the root directory's slots. For damaging images and checking what was written.
struct RawFat {
  uint32_t base = 0;  // first sector of the volume
  int type = 0;       // 12, 16, 32; 0: not a volume this reader takes
  uint32_t spc = 0, rsvd = 0, nfats = 0, root_entries = 0, fat_sectors = 0, total = 0;
  uint32_t root_cluster = 0, fsinfo = 0, clusters = 0;
  uint32_t fat_start = 0, root_start = 0, data_start = 0;  // absolute sectors

  bool load(uint32_t volume_start);  // from g_disk
  uint32_t fat(uint32_t c, uint32_t copy = 0) const;  // raw entry (FAT32: low 28 bits)
  void set_fat(uint32_t c, uint32_t v, int copy = -1);  // -1: every copy
  uint32_t end_of_chain() const { return type == 12 ? 0xFFF : type == 16 ? 0xFFFF : 0x0FFFFFFF; }
  bool is_end(uint32_t v) const { return v >= (type == 12 ? 0xFF8u : type == 16 ? 0xFFF8u : 0x0FFFFFF8u); }
  uint32_t cluster_sector(uint32_t c) const { return data_start + (c - 2) * spc; }
  // Sector and byte offset of each slot of the root directory (FAT32: along its chain).
  std::vector<std::pair<uint32_t, uint32_t>> root_slots() const;
  // The root entry with this 11-character name: its sector and offset, or {0, 0}.
  std::pair<uint32_t, uint32_t> find(const char* sfn) const;
  uint32_t first_cluster(std::pair<uint32_t, uint32_t> slot) const;
  void set_size(std::pair<uint32_t, uint32_t> slot, uint32_t size);
  // The chain from c as the first FAT has it, at most `limit` clusters (a loop ends it).
  std::vector<uint32_t> chain(uint32_t c, size_t limit = 1u << 20) const;
};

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

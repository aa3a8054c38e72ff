/*
 * Puts a card image file underneath the FAT file system under test. The sector calls of the file
 * system, at the end, work on the one g_disk, whose flags let a test refuse reads, cut the power
 * after a number of sector writes, or journal writes for a later rollback. A test makes an image
 * with mkfs.fat, opens it on g_disk and then mounts it. RawFat reaches the same sectors directly,
 * past those flags and the journal, so a volume can be damaged or checked without the file
 * system's help.
 */
#include "fat_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

namespace fattest {

TestDisk g_disk;

// Resets the fault settings, counters and journal left by the previous test, since g_disk outlives
// them all. The time stamp in fattime is not reset.
bool TestDisk::open(const std::string& path) {
  close();
  fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct stat st;
  fstat(fd, &st);
  sectors = static_cast<uint32_t>(st.st_size / 512);
  present = true;
  fail_reads = false;
  write_budget = -1;
  power_lost = false;
  writes = 0;
  journal = false;
  undo.clear();
  reads = 0;
  keep.clear();  // a new card: nothing kept of another
  has_keep_memory = true;
  return true;
}

void TestDisk::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes the old sectors straight to the file, so a spent write budget cannot stop it. The journal
// flag stays as it was: if set, the next run's writes are recorded afresh.
void TestDisk::rollback() {
  for (auto& [s, data] : undo) pwrite(fd, data.data(), 512, off_t(s) * 512);
  undo.clear();
  write_budget = -1;
  power_lost = false;
  writes = 0;
  keep.clear();  // what was kept described the card as it was before the rollback
}

// A short or failed read gives an empty vector, which RawFat::load() tests for by size.
std::vector<uint8_t> TestDisk::read_sector(uint32_t s) {
  std::vector<uint8_t> v(512);
  if (pread(fd, v.data(), 512, off_t(s) * 512) != 512) v.clear();
  return v;
}

// Goes round disk_write(), so neither the write budget, the counter nor the journal notices the
// change.
void TestDisk::write_sector(uint32_t s, const std::vector<uint8_t>& data) {
  if (data.size() != 512 || pwrite(fd, data.data(), 512, off_t(s) * 512) != 512)
    throw std::runtime_error("write_sector");
}

namespace {
// Little-endian: starts at the highest byte and shifts down to the lowest, so bytes 55 AA read as
// 0xAA55.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}
void put_le(std::vector<uint8_t>& b, size_t at, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
}  // namespace

bool RawFat::load(uint32_t volume_start) {
  base = volume_start;
  // Cleared first, so that each early return below leaves type 0, the mark of a volume not taken.
  type = 0;
  const std::vector<uint8_t> b = g_disk.read_sector(base);
  if (b.size() != 512 || le(b, 510, 2) != 0xAA55 || le(b, 11, 2) != 512) return false;
  spc = b[13];
  rsvd = le(b, 14, 2);
  nfats = b[16];
  root_entries = le(b, 17, 2);
  // A 16-bit total of zero means that the count is in the 32-bit field; the FAT size below works
  // the same way.
  total = le(b, 19, 2) ? le(b, 19, 2) : le(b, 32, 4);
  fat_sectors = le(b, 22, 2) ? le(b, 22, 2) : le(b, 36, 4);
  if (!spc || !rsvd || !nfats || !fat_sectors || nfats > 2) return false;
  // Sectors ahead of the data area: reserved, FAT copies, and the fixed root at 16 entries of 32
  // bytes per sector. The 64-bit product cannot wrap on a damaged FAT size.
  const uint64_t sys = rsvd + uint64_t(fat_sectors) * nfats + root_entries / 16;
  if (sys >= total) return false;
  clusters = uint32_t((total - sys) / spc);
  // The cluster count alone decides the FAT width. A 1440 KiB volume with one sector per cluster
  // has 2880 sectors, so fewer than 4085 clusters, and is FAT12.
  type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  fat_start = base + rsvd;
  root_start = fat_start + fat_sectors * nfats;
  data_start = uint32_t(base + sys);
  root_cluster = type == 32 ? le(b, 44, 4) : 0;
  fsinfo = type == 32 ? base + le(b, 48, 2) : 0;
  return true;
}

uint32_t RawFat::fat(uint32_t c, uint32_t copy) const {
  const uint32_t start = fat_start + copy * fat_sectors;
  auto byte = [&](uint64_t off) { return g_disk.read_sector(uint32_t(start + off / 512))[off % 512]; };
  if (type == 12) {
    // An entry takes one and a half bytes: entry 2 starts at byte 3, entry 3 in the middle of byte
    // 4. The two bytes are fetched separately because an entry may straddle sectors, as entry 341
    // does at bytes 511 and 512.
    const uint64_t off = c + c / 2;
    const uint32_t v = byte(off) | uint32_t(byte(off + 1)) << 8;
    return (c & 1) ? v >> 4 : v & 0xFFF;
  }
  const uint64_t off = uint64_t(c) * (type == 16 ? 2 : 4);
  const std::vector<uint8_t> s = g_disk.read_sector(uint32_t(start + off / 512));
  return type == 16 ? le(s, off % 512, 2) : le(s, off % 512, 4) & 0x0FFFFFFF;
}

void RawFat::set_fat(uint32_t c, uint32_t v, int copy) {
  for (uint32_t k = 0; k < nfats; ++k) {
    if (copy >= 0 && uint32_t(copy) != k) continue;
    const uint32_t start = fat_start + k * fat_sectors;
    if (type == 12) {
      const uint64_t off = c + c / 2;
      // Each byte gets its own read and write, in turn, so the second pass sees the first one's
      // change when both share a sector. The half byte of the neighbouring entry is kept: writing
      // 0xABC to entry 3 puts C in the high half of byte 4 and AB in byte 5.
      for (int i = 0; i < 2; ++i) {
        const uint32_t sect = uint32_t(start + (off + i) / 512);
        std::vector<uint8_t> s = g_disk.read_sector(sect);
        uint8_t& p = s[(off + i) % 512];
        if (i == 0) p = uint8_t((c & 1) ? ((p & 0x0F) | (v << 4)) : v);
        else p = uint8_t((c & 1) ? (v >> 4) : ((p & 0xF0) | ((v >> 8) & 0x0F)));
        g_disk.write_sector(sect, s);
      }
      continue;
    }
    const uint64_t off = uint64_t(c) * (type == 16 ? 2 : 4);
    const uint32_t sect = uint32_t(start + off / 512);
    std::vector<uint8_t> s = g_disk.read_sector(sect);
    if (type == 16) put_le(s, off % 512, 2, v);
    else put_le(s, off % 512, 4, (v & 0x0FFFFFFF) | (le(s, off % 512, 4) & 0xF0000000));
    g_disk.write_sector(sect, s);
  }
}

std::vector<std::pair<uint32_t, uint32_t>> RawFat::root_slots() const {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  auto sector = [&](uint32_t s) {
    for (uint32_t o = 0; o < 512; o += 32) v.push_back({s, o});
  };
  if (type != 32) {
    for (uint32_t i = 0; i < root_entries / 16; ++i) sector(root_start + i);
  } else {
    for (uint32_t c : chain(root_cluster, 4096))
      for (uint32_t i = 0; i < spc; ++i) sector(cluster_sector(c) + i);
  }
  return v;
}

// The name is compared as stored: 11 bytes, space padded, without a dot. A first byte of 0 ends
// the directory, and long-name entries (attribute 0x0F) are passed over. {0, 0} cannot be a real
// slot, as load() demands reserved sectors before the root.
std::pair<uint32_t, uint32_t> RawFat::find(const char* sfn) const {
  for (const auto& [s, o] : root_slots()) {
    const std::vector<uint8_t> d = g_disk.read_sector(s);
    if (d[o] == 0) break;
    if ((d[o + 11] & 0x0F) != 0x0F && std::memcmp(&d[o], sfn, 11) == 0) return {s, o};
  }
  return {0, 0};
}

uint32_t RawFat::first_cluster(std::pair<uint32_t, uint32_t> slot) const {
  const std::vector<uint8_t> d = g_disk.read_sector(slot.first);
  // The low half of the cluster number is at offset 26; the high half at offset 20 counts only on
  // FAT32.
  return le(d, slot.second + 26, 2) | (type == 32 ? le(d, slot.second + 20, 2) << 16 : 0);
}

// Changes the size field alone and leaves the chain as it is, so the two can be made to disagree.
void RawFat::set_size(std::pair<uint32_t, uint32_t> slot, uint32_t size) {
  std::vector<uint8_t> d = g_disk.read_sector(slot.first);
  put_le(d, slot.second + 28, 4, size);
  g_disk.write_sector(slot.first, d);
}

std::vector<uint32_t> RawFat::chain(uint32_t c, size_t limit) const {
  std::vector<uint32_t> v;
  std::set<uint32_t> seen;
  // Data clusters run from 2 to clusters + 1. A number already seen stops the walk, so a loop 5,
  // 6, 5 yields {5, 6}.
  while (c >= 2 && c < clusters + 2 && v.size() < limit && seen.insert(c).second) {
    v.push_back(c);
    const uint32_t n = fat(c);
    if (n == 0 || is_end(n)) break;
    c = n;
  }
  return v;
}

std::string Image::mtarget() const {
  // mtools takes the volume's byte offset after "@@": a partition at sector 2048 gives
  // "@@1048576".
  return part_lba ? path + "@@" + std::to_string(uint64_t(part_lba) * 512) : path;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/fattest-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() { run("rm -rf '" + path + "'"); }

std::string mtools_env() { return "MTOOLS_SKIP_CHECK=1 "; }

Image make_image(const std::string& dir, const ImageSpec& spec) {
  Image img;
  img.path = dir + "/card.img";
  img.part_lba = spec.partitioned ? 2048 : 0;
  uint64_t bytes = uint64_t(img.part_lba) * 512 + uint64_t(spec.kib) * 1024;
  // Sized before mkfs.fat runs, which formats the existing file in place. With a partition table,
  // --offset makes it start at the partition and leave sector 0 alone.
  int fd = ::open(img.path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) throw std::runtime_error("image file");
  if (spec.partitioned) {  // one primary partition, LBA addressed
    uint8_t mbr[512] = {};
    uint8_t* pe = mbr + 446;
    pe[4] = spec.fat == 32 ? 0x0C : spec.fat == 16 ? 0x06 : 0x01;
    uint32_t start = img.part_lba, count = spec.kib * 2;
    std::memcpy(pe + 8, &start, 4);
    std::memcpy(pe + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    pwrite(fd, mbr, 512, 0);
  }
  ::close(fd);
  std::string cmd = "mkfs.fat -F " + std::to_string(spec.fat) + " -s " + std::to_string(spec.spc) +
                    " -i 12345678 -n SENSORCTL";
  if (spec.root_entries) cmd += " -r " + std::to_string(spec.root_entries);
  if (spec.partitioned)
    cmd += " --offset " + std::to_string(img.part_lba) + " -h " + std::to_string(img.part_lba);
  cmd += " " + img.path + " " + std::to_string(spec.kib);
  CmdResult r = run(cmd);
  if (r.rc != 0) throw std::runtime_error("mkfs.fat failed: " + cmd + "\n" + r.out);
  return img;
}

bool read_all(const char* path, std::string& out) {
  FIL f;
  out.clear();
  if (f_open(&f, path, FA_READ) != FR_OK) return false;
  // 700 is no multiple of 512, so the reads start and end inside sectors: the first takes sector 0
  // and 188 bytes of sector 1.
  char buf[700];
  UINT br;
  FRESULT res;
  while ((res = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br) out.append(buf, br);
  return res == FR_OK && out.size() == f_size(&f) && f_close(&f) == FR_OK;
}

bool write_file(const char* path, const std::string& data, uint8_t mode) {
  FIL f;
  if (f_open(&f, path, mode) != FR_OK) return false;
  UINT bw;
  // A full volume still returns FR_OK with fewer bytes written, so the count has to be compared
  // too. The close below comes first in its condition and so runs even after a failed write.
  bool ok = f_write(&f, data.data(), UINT(data.size()), &bw) == FR_OK && bw == data.size();
  return f_close(&f) == FR_OK && ok;
}

// The same size and seed give the same text, and a shorter text is a prefix of a longer one with
// that seed. Letters come from bit 16 upward because the low bits of such a generator repeat
// quickly.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('A' + (x >> 16) % 26);
  }
  return s;
}

}  // namespace fattest

// ---- the disk layer the file system calls ----

using fattest::g_disk;

DSTATUS disk_initialize(uint8_t drv) {
  if (drv != 0 || !g_disk.present || g_disk.fd < 0) return STA_NOINIT;
  return 0;
}

DSTATUS disk_status(uint8_t drv) {
  if (drv != 0 || !g_disk.present || g_disk.fd < 0) return STA_NOINIT;
  return 0;
}

DRESULT disk_read(uint8_t drv, uint8_t* buf, uint32_t sector, uint32_t count) {
  if (drv != 0 || count == 0) return RES_PARERR;
  if (!g_disk.present) return RES_NOTRDY;
  // The sum is taken in 64 bits so that a sector number near the 32-bit limit cannot wrap into
  // range.
  if (g_disk.fail_reads || uint64_t(sector) + count > g_disk.sectors) return RES_ERROR;
  ssize_t n = pread(g_disk.fd, buf, size_t(count) * 512, off_t(sector) * 512);
  g_disk.reads += count;
  return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(uint8_t drv, const uint8_t* buf, uint32_t sector, uint32_t count) {
  if (drv != 0 || count == 0) return RES_PARERR;
  if (!g_disk.present) return RES_NOTRDY;
  if (uint64_t(sector) + count > g_disk.sectors) return RES_ERROR;
  for (uint32_t i = 0; i < count; i++) {
    // The budget is checked for each sector, so a transfer can be torn: with 2 left, a write of 4
    // sectors stores two and fails. The loss then persists until open() or rollback(), while reads
    // go on working.
    if (g_disk.power_lost || g_disk.write_budget == 0) {
      g_disk.power_lost = true;
      return RES_ERROR;
    }
    uint32_t s = sector + i;
    // Only the first write to a sector saves its old contents; a later one would record data
    // already changed, and rollback() would no longer reach the starting state.
    if (g_disk.journal && !g_disk.undo.count(s)) {
      std::array<uint8_t, 512> old;
      if (pread(g_disk.fd, old.data(), 512, off_t(s) * 512) != 512) return RES_ERROR;
      g_disk.undo[s] = old;
    }
    if (pwrite(g_disk.fd, buf + size_t(i) * 512, 512, off_t(s) * 512) != 512) return RES_ERROR;
    if (g_disk.write_budget > 0) g_disk.write_budget--;
    g_disk.writes++;
  }
  return RES_OK;
}

DRESULT disk_ioctl(uint8_t drv, uint8_t cmd, void* buf) {
  if (drv != 0) return RES_PARERR;
  switch (cmd) {
    // Sectors go to the image as they are written, so there is nothing to flush and just a lost
    // power is reported.
    case CTRL_SYNC:
      return g_disk.power_lost ? RES_ERROR : RES_OK;
    case GET_SECTOR_COUNT:
      *static_cast<uint32_t*>(buf) = g_disk.sectors;
      return RES_OK;
    case GET_SECTOR_SIZE:
      *static_cast<uint16_t*>(buf) = 512;
      return RES_OK;
    default:
      return RES_PARERR;
  }
}

bool disk_keep_load(uint8_t drv, void* buf, uint32_t len) {
  // A stored block of another length counts as none, and buf is then left untouched.
  if (drv != 0 || !g_disk.has_keep_memory || g_disk.keep.size() != len) return false;
  std::memcpy(buf, g_disk.keep.data(), len);
  return true;
}

void disk_keep_store(uint8_t drv, const void* buf, uint32_t len) {
  if (drv != 0 || !g_disk.has_keep_memory) return;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  g_disk.keep.assign(p, p + len);
}

// A fixed stamp, so tests can compare file dates exactly.
uint32_t get_fattime(void) { return g_disk.fattime; }

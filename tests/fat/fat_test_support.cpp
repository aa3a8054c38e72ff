#include "fat_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fattest {

TestDisk g_disk;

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
  return true;
}

void TestDisk::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void TestDisk::rollback() {
  for (auto& [s, data] : undo) pwrite(fd, data.data(), 512, off_t(s) * 512);
  undo.clear();
  write_budget = -1;
  power_lost = false;
  writes = 0;
}

std::vector<uint8_t> TestDisk::read_sector(uint32_t s) {
  std::vector<uint8_t> v(512);
  if (pread(fd, v.data(), 512, off_t(s) * 512) != 512) v.clear();
  return v;
}

std::string Image::mtarget() const {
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
  bool ok = f_write(&f, data.data(), UINT(data.size()), &bw) == FR_OK && bw == data.size();
  return f_close(&f) == FR_OK && ok;
}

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
  if (g_disk.fail_reads || uint64_t(sector) + count > g_disk.sectors) return RES_ERROR;
  ssize_t n = pread(g_disk.fd, buf, size_t(count) * 512, off_t(sector) * 512);
  return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(uint8_t drv, const uint8_t* buf, uint32_t sector, uint32_t count) {
  if (drv != 0 || count == 0) return RES_PARERR;
  if (!g_disk.present) return RES_NOTRDY;
  if (uint64_t(sector) + count > g_disk.sectors) return RES_ERROR;
  for (uint32_t i = 0; i < count; i++) {
    if (g_disk.power_lost || g_disk.write_budget == 0) {
      g_disk.power_lost = true;
      return RES_ERROR;
    }
    uint32_t s = sector + i;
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

uint32_t get_fattime(void) { return g_disk.fattime; }

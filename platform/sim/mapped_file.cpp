#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::detail {
namespace {

struct Kept {
  std::string path;
  size_t size;
  uint8_t* data;
};
std::vector<Kept> g_kept;

uint8_t* kept_mapping(const std::string& path, size_t n) {
  for (const Kept& k : g_kept)
    if (k.size == n && k.path == path) return k.data;
  return nullptr;
}

}  // namespace

bool MappedFile::open(const std::string& path, size_t n, uint8_t fill) {
  close();
  size = n;
  if (path.empty()) {
    mem.assign(n, fill);
    data = mem.data();
    return true;
  }
  if (uint8_t* k = kept_mapping(path, n)) {
    data = k;
    kept = true;
    return true;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    mem.assign(n, fill);
    data = mem.data();
    return false;
  }
  struct stat st{};
  fstat(fd, &st);
  size_t old = size_t(st.st_size);
  if (old < n) {
    // New (or short) file: the part not there yet takes the device's erased value.
    std::vector<uint8_t> pad(n - old, fill);
    if (pwrite(fd, pad.data(), pad.size(), off_t(old)) != ssize_t(pad.size())) { /* mapped below */ }
  }
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    mem.assign(n, fill);
    data = mem.data();
    return false;
  }
  data = static_cast<uint8_t*>(p);
  mapped = true;
  return true;
}

// A shared mapping's stores are in the page cache at once and outlive the boot's process, so a
// boot that ends abruptly loses nothing; forcing them to the disk would only cost time per boot.
void MappedFile::sync() {}

void MappedFile::close() {
  if (mapped) munmap(data, size);
  mapped = false;
  kept = false;
  data = nullptr;
  mem.clear();
}

}  // namespace sim::detail

namespace sim {

bool keep_board_file_mapped(const std::string& path, size_t size, uint8_t fill) {
  if (detail::kept_mapping(path, size)) return true;
  detail::MappedFile f;
  if (!f.open(path, size, fill) || !f.mapped) return false;
  // The mapping now belongs to the list; the object lets go of it without unmapping.
  detail::g_kept.push_back({path, size, f.data});
  f.mapped = false;
  f.data = nullptr;
  return true;
}

}  // namespace sim

#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::detail {

bool MappedFile::open(const std::string& path, size_t n, uint8_t fill) {
  close();
  size = n;
  if (path.empty()) {
    mem.assign(n, fill);
    data = mem.data();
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
  data = nullptr;
  mem.clear();
}

}  // namespace sim::detail

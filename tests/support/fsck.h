// fsck.fat -n on the FAT volume of a card image: the one way the tests check a card.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shell.h"

namespace simtest {

// Copies `src` from byte `skip` on into `dst`, data extents only, so a sparse card image stays
// cheap to copy (dd conv=sparse still reads every hole).
inline bool copy_sparse(const std::string& src, const std::string& dst, uint64_t skip = 0) {
  const int in = open(src.c_str(), O_RDONLY);
  if (in < 0) return false;
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  struct stat st{};
  fstat(in, &st);
  const off_t base = off_t(skip);
  bool ok = st.st_size >= base && ftruncate(out, st.st_size - base) == 0;
  std::vector<char> buf(1 << 20);
  off_t pos = base;
  while (ok && pos < st.st_size) {
    const off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(in, data, SEEK_HOLE);
    for (off_t o = std::max(data, base); ok && o < hole;) {
      const ssize_t n = pread(in, buf.data(), size_t(std::min<off_t>(hole - o, off_t(buf.size()))), o);
      if (n <= 0) break;
      ok = pwrite(out, buf.data(), size_t(n), o - base) == n;
      o += n;
    }
    pos = hole;
  }
  close(in);
  close(out);
  return ok;
}

// fsck.fat -n (never repairing) on the volume that starts at sector `start` of `image` (0: the
// image is the volume), through a copy in `scratch`. The tools' folders join the path, since
// they are often not on an ordinary user's.
inline Cmd fsck_volume(const std::string& image, uint64_t start, const std::string& scratch) {
  std::string target = image;
  if (start) {
    target = scratch + "/fsck-volume.img";
    if (!copy_sparse(image, target, start * 512)) return {-1, "cannot copy the volume of " + image};
  }
  Cmd r = sh("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + target);
  if (start) unlink(target.c_str());
  return r;
}

}  // namespace simtest

// A board file mapped into memory (EEPROM, FRAM), or a private buffer for an in-memory board.
// Stores reach the page cache at once, so they outlive a boot that ends abruptly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"

namespace sim::detail {

struct MappedFile {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = false;
  bool kept = false;   // a mapping of keep_board_file_mapped: closing leaves it
  std::vector<uint8_t> mem;
  bool open(const std::string& path, size_t size, uint8_t fill);   // path empty: memory
  void sync();
  void close();
};

// cfg.dir + "/" + name, "" for an in-memory board.
inline std::string board_path(const char* name) {
  const std::string& dir = board_config().dir;
  return dir.empty() ? std::string() : dir + "/" + name;
}

}  // namespace sim::detail

// An I2C device for tests that counts what reaches its address.
#pragma once
#include <cstdint>
#include <vector>

#include "sim.h"

namespace simtest {

// Counts the starts and keeps the bytes written to its address; reads give `fill`.
class SpyDevice : public sim::I2cDevice {
 public:
  bool start(bool read) override {
    ++starts;
    return true;
  }
  bool write(uint8_t b) override {
    written.push_back(b);
    return true;
  }
  uint8_t read(bool ack) override { return fill; }
  int starts = 0;
  std::vector<uint8_t> written;
  uint8_t fill = 0xEE;
};

}  // namespace simtest

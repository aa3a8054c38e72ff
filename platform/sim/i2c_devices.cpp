// The I2C0 devices of the board: FRAM (8 KiB, fram.bin), PCAL6416 I/O expander (reset line PA7),
// INA260 power monitor. They sit behind either board's I2C master (bus.h).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "board_devices.h"
#include "power_cut.h"
#include "gpio.h"
#include "hw_memmap.h"
#include "mapped_file.h"
#include "model_life.h"

namespace sim {
namespace {

using detail::MappedFile;
using detail::board_path;

constexpr size_t kFramSize = 8192;

// ---- FRAM: 16-bit memory address, high byte first; sequential access wraps at 8 KiB ----------
class Fram : public I2cDevice {
 public:
  MappedFile file;
  uint8_t* mem() {
    if (!file.data) file.open("", kFramSize, 0);
    return file.data;
  }
  bool start(bool read) override {
    if (!read) {
      phase_ = 0;
      data_ = 0;
    }
    return true;
  }
  bool write(uint8_t b) override {
    if (phase_ == 0) { ptr_ = uint16_t((b << 8) & 0x1F00); phase_ = 1; }
    else if (phase_ == 1) { ptr_ = uint16_t(ptr_ | b); phase_ = 2; }
    else {
      power_cut_check(CutKind::Fram, data_++);
      mem()[ptr_] = b;
      ptr_ = (ptr_ + 1) % kFramSize;
    }
    return true;
  }
  uint8_t read(bool) override {
    uint8_t b = mem()[ptr_];
    ptr_ = (ptr_ + 1) % kFramSize;
    return b;
  }
 private:
  int phase_ = 0;
  uint16_t ptr_ = 0;
  uint32_t data_ = 0;   // data bytes of the write in progress
};

// ---- PCAL6416: a command byte selects the register; data toggles within the register pair ------
class Pcal6416 : public I2cDevice {
 public:
  uint8_t r[0x50] = {};
  uint16_t inputs = 0xFFFF;   // levels driven onto the pins configured as inputs
  Pcal6416() { reset(); }
  void reset() {
    std::fill(std::begin(r), std::end(r), 0);
    r[2] = r[3] = 0xFF;                          // output
    r[6] = r[7] = 0xFF;                          // configuration: all inputs
    for (int i = 0x40; i <= 0x43; ++i) r[i] = 0xFF;   // drive strength
    r[0x48] = r[0x49] = 0xFF;                    // pull select: up
    r[0x4A] = r[0x4B] = 0xFF;                    // interrupt mask
    cmd_ = 0;
  }
  static bool valid(uint8_t reg) { return reg <= 7 || (reg >= 0x40 && reg <= 0x4F && reg != 0x4E); }
  uint8_t reg(uint8_t a) {
    if (a <= 1) {
      uint8_t cfg = r[6 + a], out = r[2 + a];
      uint8_t pins = uint8_t((out & ~cfg) | (uint8_t(inputs >> (8 * a)) & cfg));
      return uint8_t(pins ^ r[4 + a]);
    }
    return valid(a) ? r[a] : 0;
  }
  uint16_t outputs() const {
    return uint16_t((r[2] & ~r[6] & 0xFF) | ((r[3] & ~r[7] & 0xFF) << 8));
  }
  bool start(bool read) override {
    if (!read) first_ = true;
    return true;
  }
  bool write(uint8_t b) override {
    if (first_) { cmd_ = b; first_ = false; return true; }
    if (valid(cmd_) && cmd_ >= 2 && cmd_ != 0x4C && cmd_ != 0x4D) r[cmd_] = b;
    cmd_ ^= 1;
    return true;
  }
  uint8_t read(bool) override {
    uint8_t v = reg(cmd_);
    if (cmd_ == 0x4C || cmd_ == 0x4D) r[cmd_] = 0;   // reading the status clears it
    cmd_ ^= 1;
    return v;
  }
 private:
  uint8_t cmd_ = 0;
  bool first_ = true;
};

// ---- INA260: 16-bit registers, high byte first; a pointer write then reads of that register ----
class Ina260 : public I2cDevice {
 public:
  double volts = 12.0, amps = 0.0375;
  uint16_t config = 0x6127, mask = 0, alert = 0;
  uint16_t value(uint8_t reg) const {
    switch (reg) {
      case 0x00: return config;
      case 0x01: return uint16_t(int16_t(std::lround(amps / 0.00125)));
      case 0x02: return uint16_t(std::lround(volts / 0.00125));
      case 0x03: return uint16_t(std::lround(std::fabs(volts * amps) / 0.010));
      case 0x06: return uint16_t(mask | 0x0008);   // conversion ready
      case 0x07: return alert;
      case 0xFE: return 0x5449;
      case 0xFF: return 0x2270;
      default: return 0;
    }
  }
  bool start(bool read) override {
    n_ = 0;
    if (read) cur_ = value(ptr_);
    return true;
  }
  bool write(uint8_t b) override {
    if (n_ == 0) ptr_ = b;
    else if (n_ == 1) hi_ = b;
    else if (n_ == 2) store(uint16_t(hi_ << 8 | b));
    ++n_;
    return true;
  }
  uint8_t read(bool) override {
    uint8_t b = (n_ % 2 == 0) ? uint8_t(cur_ >> 8) : uint8_t(cur_);
    ++n_;
    return b;
  }
 private:
  void store(uint16_t v) {
    if (ptr_ == 0x00) {
      if (v & 0x8000) { config = 0x6127; mask = 0; alert = 0; }
      else config = v;
    } else if (ptr_ == 0x06) {
      mask = uint16_t(v & 0xFC03);
    } else if (ptr_ == 0x07) {
      alert = v;
    }
  }
  uint8_t ptr_ = 0, hi_ = 0;
  int n_ = 0;
  uint16_t cur_ = 0;
};

// The expander's reset input follows PA7; it leaves reset on the rising edge.
class Pcal6416Reset : public GpioWatcher {
 public:
  void pins_changed(uint32_t, uint8_t, uint8_t levels) override;
};

Fram g_fram;
Pcal6416 g_pcal;
Ina260 g_ina;
Pcal6416Reset g_pcal_reset;

void Pcal6416Reset::pins_changed(uint32_t, uint8_t, uint8_t levels) {
  if (levels & GPIO_PIN_7) g_pcal.reset();
}

}  // namespace

void reset_i2c_devices(const BoardConfig& cfg) {
  g_fram.file.open(board_path("fram.bin"), kFramSize, 0x00);
  g_pcal.reset();
  g_pcal.inputs = 0xFFFF;
  g_ina = Ina260{};
  attach_i2c_device(kFramAddr, &g_fram);
  set_i2c_present(kFramAddr, cfg.fram_present);
  attach_i2c_device(kPcal6416Addr, &g_pcal);
  set_i2c_present(kPcal6416Addr, cfg.pcal6416_present);
  attach_i2c_device(kIna260Addr, &g_ina);
  set_i2c_present(kIna260Addr, cfg.ina260_present);
  watch_gpio(GPIO_PORTA_BASE, GPIO_PIN_7, &g_pcal_reset);
}

void close_i2c_devices() { g_fram.file.close(); }

const ModelLife kI2cDevicesLife{"i2c devices", ModelStage::kDevices,
                                [](const BoardConfig& cfg, ConsoleLine*) { reset_i2c_devices(cfg); },
                                close_i2c_devices};

uint8_t pcal6416_reg(uint8_t reg) { return g_pcal.reg(reg); }
uint16_t pcal6416_outputs() { return g_pcal.outputs(); }
void set_pcal6416_inputs(uint16_t levels) { g_pcal.inputs = levels; }

void set_ina260_reading(double volts, double amps) {
  g_ina.volts = volts;
  g_ina.amps = amps;
}

uint8_t* fram_bytes() { return g_fram.mem(); }

}  // namespace sim

// I2C0 master (the I2CMCS command semantics, transfer time at the bus rate, address NACK for
// absent devices) and the devices on the bus: FRAM (8 KiB, fram.bin), PCAL6416 I/O expander,
// INA260 power monitor.
#include <algorithm>
#include <cmath>

#include "core.h"
#include "driverlib.h"

namespace sim::detail {
namespace {

constexpr size_t kFramSize = 8192;
constexpr uint32_t kRun = 0x01, kStart = 0x02, kStop = 0x04, kAck = 0x08;

// ---- FRAM: 16-bit memory address, high byte first; sequential access wraps at 8 KiB ----------
class Fram : public I2cDevice {
 public:
  MappedFile file;
  uint8_t* mem() {
    if (!file.data) file.open("", kFramSize, 0);
    return file.data;
  }
  bool start(bool read) override {
    if (!read) phase_ = 0;
    return true;
  }
  bool write(uint8_t b) override {
    if (phase_ == 0) { ptr_ = uint16_t((b << 8) & 0x1F00); phase_ = 1; }
    else if (phase_ == 1) { ptr_ = uint16_t(ptr_ | b); phase_ = 2; }
    else { mem()[ptr_] = b; ptr_ = (ptr_ + 1) % kFramSize; }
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

struct Slot {
  I2cDevice* dev = nullptr;
  bool present = true;
};

struct Master {
  bool enabled = false;
  uint32_t bit_cycles = kCpuHz / 100'000;
  uint8_t addr = 0;
  bool receive = false;
  uint8_t data = 0;
  uint32_t err = 0;
  bool owned = false;          // a start was sent and no stop yet
  I2cDevice* cur = nullptr;    // device addressed by the current transfer
  uint64_t busy_until = 0;
};

Fram g_fram;
Pcal6416 g_pcal;
Ina260 g_ina;
Slot g_slots[128];
Master g_m;

I2cDevice* device_at(uint8_t a) {
  const Slot& s = g_slots[a & 0x7F];
  return s.present ? s.dev : nullptr;
}

void check_base(uint32_t base) {
  if (base != I2C0_BASE && base != I2C1_BASE) bus_fault();
}

}  // namespace

void fire_i2c() {}

void pcal6416_reset_line(bool high) {
  if (high) g_pcal.reset();
}

void reset_i2c(const BoardConfig& cfg) {
  g_m = Master{};
  for (auto& s : g_slots) s = Slot{};
  g_fram.file.open(board_path("fram.bin"), kFramSize, 0x00);
  g_pcal.reset();
  g_pcal.inputs = 0xFFFF;
  g_ina = Ina260{};
  g_slots[kFramAddr] = {&g_fram, cfg.fram_present};
  g_slots[kPcal6416Addr] = {&g_pcal, cfg.pcal6416_present};
  g_slots[kIna260Addr] = {&g_ina, cfg.ina260_present};
}

void close_i2c() { g_fram.file.close(); }

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

void I2CMasterInitExpClk(uint32_t base, uint32_t clk, bool fast) {
  check_base(base);
  // The period register is computed from the clock the caller named.
  double rate = (fast ? 400'000.0 : 100'000.0) * double(sysclk()) / double(clk ? clk : sysclk());
  g_m.bit_cycles = uint32_t(std::max(1.0, double(kCpuHz) / rate + 0.5));
  g_m.enabled = true;
  tick(3 * kCallCost);
}

void I2CMasterEnable(uint32_t base) {
  check_base(base);
  g_m.enabled = true;
  tick();
}

void I2CMasterDisable(uint32_t base) {
  check_base(base);
  g_m.enabled = false;
  tick();
}

void I2CMasterSlaveAddrSet(uint32_t base, uint8_t addr, bool receive) {
  check_base(base);
  g_m.addr = addr & 0x7F;
  g_m.receive = receive;
  tick();
}

void I2CMasterDataPut(uint32_t base, uint8_t d) {
  check_base(base);
  g_m.data = d;
  tick();
}

uint32_t I2CMasterDataGet(uint32_t base) {
  check_base(base);
  tick(kPollCost);
  return g_m.data;
}

void I2CMasterControl(uint32_t base, uint32_t cmd) {
  check_base(base);
  tick();
  if (!g_m.enabled || base != I2C0_BASE || g_sched.now < g_m.busy_until) return;
  uint32_t bits = 0;
  if (cmd & kStart) {
    // (Repeated) start and the address byte.
    g_m.err = 0;
    bits += 1 + 9;
    g_m.cur = device_at(g_m.addr);
    g_m.owned = true;
    if (!g_m.cur || !g_m.cur->start(g_m.receive)) {
      g_m.cur = nullptr;
      g_m.err = I2C_MASTER_ERR_ADDR_ACK;
    }
  }
  if ((cmd & kRun) && g_m.owned && !g_m.err) {
    bits += 9;
    if (g_m.receive) {
      g_m.data = g_m.cur->read((cmd & kAck) != 0);
    } else if (!g_m.cur->write(g_m.data)) {
      g_m.err = I2C_MASTER_ERR_DATA_ACK;
    }
  }
  if ((cmd & kStop) && g_m.owned) {
    bits += 1;
    if (g_m.cur) g_m.cur->stop();
    g_m.cur = nullptr;
    g_m.owned = false;
  }
  if (bits) {
    g_m.busy_until = g_sched.now + uint64_t(bits) * g_m.bit_cycles;
    schedule_ev(EV_I2C, g_m.busy_until);
  }
}

bool I2CMasterBusy(uint32_t base) {
  check_base(base);
  if (g_sched.now < g_m.busy_until) wait_step();
  else tick(kPollCost);
  return g_sched.now < g_m.busy_until;
}

bool I2CMasterBusBusy(uint32_t base) {
  check_base(base);
  bool busy = g_m.owned || g_sched.now < g_m.busy_until;
  if (busy) wait_step();
  else tick(kPollCost);
  return g_m.owned || g_sched.now < g_m.busy_until;
}

uint32_t I2CMasterErr(uint32_t base) {
  check_base(base);
  tick(kPollCost);
  if (g_sched.now < g_m.busy_until) return I2C_MASTER_ERR_NONE;
  return g_m.err;
}

namespace sim {

void attach_i2c_device(uint8_t addr7, I2cDevice* dev) {
  Slot& s = g_slots[addr7 & 0x7F];
  s.dev = dev;
  s.present = true;
}

void set_i2c_present(uint8_t addr7, bool present) { g_slots[addr7 & 0x7F].present = present; }

uint8_t pcal6416_reg(uint8_t reg) { return g_pcal.reg(reg); }
uint16_t pcal6416_outputs() { return g_pcal.outputs(); }
void set_pcal6416_inputs(uint16_t levels) { g_pcal.inputs = levels; }

void set_ina260_reading(double volts, double amps) {
  g_ina.volts = volts;
  g_ina.amps = amps;
}

uint8_t* fram_bytes() { return g_fram.mem(); }

}  // namespace sim

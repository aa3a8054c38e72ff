// I2C0 master (the I2CMCS command semantics, transfer time at the bus rate, address NACK for
// absent devices); the devices on the bus are in i2c_devices.cpp.
#include <algorithm>
#include <cmath>

#include "core.h"
#include "driverlib.h"
#include "model_life.h"

namespace sim::detail {
namespace {

// Runs the I2C master from I2CMasterControl(), which acts on the address and data byte set
// beforehand. Bytes reach the device model at once, and only the bus time is simulated, through
// busy_until. Callers therefore poll for the end of a transfer before they send the next command
// or read the error.
constexpr uint32_t kRun = 0x01, kStart = 0x02, kStop = 0x04, kAck = 0x08;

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
  // Null while the bus is owned means the address was not acknowledged.
  I2cDevice* cur = nullptr;    // device addressed by the current transfer
  uint64_t busy_until = 0;
};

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

// Nothing is left to do at the end of a transfer, as the command already updated the state.
void fire_i2c() {}

// Empties the device slots too, so devices must be attached after this, as reset_i2c_devices()
// does.
void reset_i2c() {
  g_m = Master{};
  for (auto& s : g_slots) s = Slot{};
}

const ModelLife kI2cLife{"i2c", ModelStage::kPeripherals,
                         [](const BoardConfig&, ConsoleLine*) { reset_i2c(); }, nullptr};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

void I2CMasterInitExpClk(uint32_t base, uint32_t clk, bool fast) {
  check_base(base);
  // The period register is computed from the clock the caller named.
  double rate = (fast ? 400'000.0 : 100'000.0) * double(sysclk()) / double(clk ? clk : sysclk());
  // Naming half the real clock doubles the bus rate. The result is rounded to the nearest cycle
  // and is at least 1; a clock of 0 counts as the system clock.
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
  // A command is dropped while disabled, on I2C1, or during a transfer.
  if (!g_m.enabled || base != I2C0_BASE || g_sched.now < g_m.busy_until) return;
  uint32_t bits = 0;
  if (cmd & kStart) {
    // (Repeated) start and the address byte.
    g_m.err = 0;
    // One bit time for the start, nine for the address byte with its acknowledge.
    bits += 1 + 9;
    g_m.cur = device_at(g_m.addr);
    g_m.owned = true;
    if (!g_m.cur || !g_m.cur->start(g_m.receive)) {
      g_m.cur = nullptr;
      g_m.err = I2C_MASTER_ERR_ADDR_ACK;
    }
  }
  // Owned without an error guarantees that cur is set, so the device calls below need no null
  // test. After a data NACK, further bytes are skipped until a new start clears the error.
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
    // Start, one byte and stop take 10 + 9 + 1 = 20 bits, or 200 us at 100 kbit/s.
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
  // Stays busy from start to stop, even while no byte is moving.
  bool busy = g_m.owned || g_sched.now < g_m.busy_until;
  if (busy) wait_step();
  else tick(kPollCost);
  return g_m.owned || g_sched.now < g_m.busy_until;
}

uint32_t I2CMasterErr(uint32_t base) {
  check_base(base);
  tick(kPollCost);
  // The error is held back until the transfer's time has passed.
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

}  // namespace sim

// I2C master.
#include "i2c.h"

#include "tm4c123_regs.h"

namespace {
// SCL low and high periods in timer periods (data sheet: SCL_LP 6, SCL_HP 4).
constexpr uint32_t kSclPeriods = 2u * (6u + 4u);
// The controller raises BUSY a few clocks after a command is written; waiting for it keeps a
// caller's "wait while busy" loop from ending before the transfer has begun.
constexpr uint32_t kBusyStartPolls = 64u;
}  // namespace

void I2CMasterInitExpClk(uint32_t base, uint32_t clk, bool fast) {
  I2CMasterEnable(base);
  const uint32_t scl = fast ? 400000u : 100000u;
  const uint32_t per = kSclPeriods * scl;
  reg(base + kI2C_MTPR) = (clk + per - 1u) / per - 1u;
}

void I2CMasterEnable(uint32_t base) { reg(base + kI2C_MCR) |= kI2C_MCR_MFE; }
void I2CMasterDisable(uint32_t base) { reg(base + kI2C_MCR) &= ~kI2C_MCR_MFE; }

void I2CMasterSlaveAddrSet(uint32_t base, uint8_t addr, bool receive) {
  reg(base + kI2C_MSA) = (static_cast<uint32_t>(addr) << 1) | (receive ? 1u : 0u);
}

void I2CMasterDataPut(uint32_t base, uint8_t data) { reg(base + kI2C_MDR) = data; }
uint32_t I2CMasterDataGet(uint32_t base) { return reg(base + kI2C_MDR) & 0xFFu; }

void I2CMasterControl(uint32_t base, uint32_t cmd) {
  reg(base + kI2C_MCS) = cmd;
  for (uint32_t i = 0; i < kBusyStartPolls && !(reg(base + kI2C_MCS) & kI2C_MCS_BUSY); ++i) {
  }
}

bool I2CMasterBusy(uint32_t base) { return (reg(base + kI2C_MCS) & kI2C_MCS_BUSY) != 0; }
bool I2CMasterBusBusy(uint32_t base) { return (reg(base + kI2C_MCS) & kI2C_MCS_BUSBSY) != 0; }

uint32_t I2CMasterErr(uint32_t base) {
  const uint32_t mcs = reg(base + kI2C_MCS);
  if (mcs & kI2C_MCS_BUSY) return I2C_MASTER_ERR_NONE;
  if (mcs & (kI2C_MCS_ERROR | kI2C_MCS_ARBLST))
    return mcs & (kI2C_MCS_ARBLST | kI2C_MCS_DATACK | kI2C_MCS_ADRACK);
  return I2C_MASTER_ERR_NONE;
}

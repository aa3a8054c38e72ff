// Hibernation module. Its registers live in the battery-backed domain, clocked at 32.768 kHz: a
// write takes effect some 92 us later, and the next write may only start once the module
// reports write complete (HIBCTL.WRC).
#include "hibernate.h"

#include "tm4c123_regs.h"

namespace {

// Bound of one write-complete wait: far beyond the three 32 kHz clocks a write takes, short
// enough that a dead oscillator cannot hang the board.
constexpr uint32_t kWrcWaitPolls = 200000u;

uint32_t g_write_timeouts = 0;

void wait_write_complete() {
  for (uint32_t i = 0; i < kWrcWaitPolls; ++i) {
    if (reg(kHIB_CTL) & kHIB_CTL_WRC) return;
  }
  ++g_write_timeouts;
}

void hib_write(uint32_t addr, uint32_t value) {
  wait_write_complete();
  reg(addr) = value;
  wait_write_complete();
}

void ctl_update(uint32_t clear, uint32_t set) {
  wait_write_complete();
  reg(kHIB_CTL) = (reg(kHIB_CTL) & ~(clear | kHIB_CTL_WRC)) | set;
  wait_write_complete();
}

// CLK32EN as this boot found it, read before this boot's first write sets it: 0 not read yet,
// 1 the battery domain was cold, 2 its clock was already running.
uint8_t g_clock_at_boot = 0;

bool clock_ran_before_boot() {
  if (g_clock_at_boot == 0) g_clock_at_boot = (reg(kHIB_CTL) & kHIB_CTL_CLK32EN) ? 2 : 1;
  return g_clock_at_boot == 2;
}

constexpr uint32_t kWakeBits = kHIB_CTL_PINWEN | kHIB_CTL_RTCWEN | kHIB_CTL_BATWKEN;
constexpr uint32_t kClockBits = kHIB_CTL_OSCBYP | kHIB_CTL_OSCDRV;

}  // namespace

void HibernateEnableExpClk(uint32_t) {
  clock_ran_before_boot();
  ctl_update(0, kHIB_CTL_CLK32EN);
}
void HibernateDisable(void) { ctl_update(kHIB_CTL_CLK32EN, 0); }
// Whether the battery domain was already running when this boot began (not the first power-up).
bool HibernateIsActive(void) { return clock_ran_before_boot(); }
void HibernateClockConfig(uint32_t config) { ctl_update(kClockBits, config & kClockBits); }
void HibernateRTCEnable(void) { ctl_update(0, kHIB_CTL_RTCEN); }
void HibernateRTCDisable(void) { ctl_update(kHIB_CTL_RTCEN, 0); }
uint32_t HibernateRTCGet(void) { return reg(kHIB_RTCC); }
void HibernateRTCSet(uint32_t value) { hib_write(kHIB_RTCLD, value); }
uint32_t HibernateRTCSSGet(void) { return reg(kHIB_RTCSS) & 0x7FFFu; }

// The TM4C123 has one match register.
void HibernateRTCMatchSet(uint32_t match, uint32_t value) {
  if (match == 0) hib_write(kHIB_RTCM0, value);
}

uint32_t HibernateRTCMatchGet(uint32_t match) { return match == 0 ? reg(kHIB_RTCM0) : 0u; }
void HibernateRTCTrimSet(uint32_t trim) { hib_write(kHIB_RTCT, trim & 0xFFFFu); }
uint32_t HibernateRTCTrimGet(void) { return reg(kHIB_RTCT) & 0xFFFFu; }
void HibernateWakeSet(uint32_t flags) { ctl_update(kWakeBits, flags & kWakeBits); }
uint32_t HibernateWakeGet(void) { return reg(kHIB_CTL) & kWakeBits; }
void HibernateIntEnable(uint32_t flags) { hib_write(kHIB_IM, reg(kHIB_IM) | flags); }
void HibernateIntDisable(uint32_t flags) { hib_write(kHIB_IM, reg(kHIB_IM) & ~flags); }
uint32_t HibernateIntStatus(bool masked) { return masked ? reg(kHIB_MIS) : reg(kHIB_RIS); }
void HibernateIntClear(uint32_t flags) { hib_write(kHIB_IC, flags); }

// Pins keep their state through hibernation while the pads stay powered (VDD3ON); clearing it
// hands them back to their GPIO registers. (This part has no separate retention-clear bit.)
void HibernateGPIORetentionEnable(void) { ctl_update(0, kHIB_CTL_VDD3ON); }
void HibernateGPIORetentionDisable(void) { ctl_update(kHIB_CTL_VDD3ON, 0); }

void HibernateDataSet(const uint32_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count && i < kHibernateDataWords; ++i) hib_write(kHIB_DATA + 4u * i, data[i]);
}

void HibernateDataGet(uint32_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count && i < kHibernateDataWords; ++i) data[i] = reg(kHIB_DATA + 4u * i);
}

void HibernateRequest(void) { ctl_update(0, kHIB_CTL_HIBREQ); }
uint32_t HibernateWriteTimeouts(void) { return g_write_timeouts; }

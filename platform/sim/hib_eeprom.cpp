// The hibernation module (battery-backed RTC, match 0, wake sources, status, request) and the
// 2 KiB on-chip EEPROM backed by eeprom.bin.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "power_cut.h"
#include "driverlib.h"
#include "model_life.h"

namespace sim::detail {
namespace {

// Keeps the hibernation module as one register state plus a clock computed from the scheduler's
// cycle count, and the EEPROM as a mapped byte store. Calls that write a hibernation register
// change g_hib.st first and then go through hib_write(), which raises write-complete, tests the
// match and charges time. The reset function must run before a boot to load the saved state;
// snapshot() produces the copy with the current time that is shown to callers and saved at close.
constexpr uint64_t kRtcHz = 32768;
constexpr size_t kEepromSize = 2048;
// The division comes first, so cycles per microsecond are a whole number; a 120 MHz clock would
// give 120 * 110 = 13200.
constexpr uint64_t kWordProgramCycles = kCpuHz / 1'000'000 * 110;   // about 110 us a word

// After reset the running time lives in rtc_base_ticks and rtc_base_cycle; snapshot() writes
// seconds and subseconds into its copy, not into st.
struct Hib {
  HibernationState st;          // rtc fields hold the value at rtc_base_cycle
  HibernationState view;        // what hibernation() returns
  bool active_at_boot = false;
  uint64_t rtc_base_ticks = 0;  // 1/32768 s at rtc_base_cycle
  uint64_t rtc_base_cycle = 0;
  // One-shot: cleared when the match is taken, so a cleared status bit does not come back while
  // the clock stays past match 0.
  bool match_armed = false;     // the clock was below match 0 when it was set
  bool fails = false;
};
Hib g_hib;

struct Eeprom {
  MappedFile file;
  bool fails = false;
  uint32_t fail_code = EEPROM_RC_NOPERM;
};
Eeprom g_ee;

// Elapsed cycles are multiplied before dividing, which keeps the fraction, and the result rounds
// down. The product fits 64 bits for less than 2^49 cycles since the base. A stopped clock stays
// at its base.
uint64_t rtc_ticks() {
  if (!g_hib.st.rtc_enabled) return g_hib.rtc_base_ticks;
  return g_hib.rtc_base_ticks + (g_sched.now - g_hib.rtc_base_cycle) * kRtcHz / kCpuHz;
}

void rtc_rebase(uint64_t ticks) {
  g_hib.rtc_base_ticks = ticks;
  g_hib.rtc_base_cycle = g_sched.now;
}

// The cycle at which the clock reaches match 0, for the interrupt.
void schedule_match() {
  if (!g_hib.st.rtc_enabled || !g_hib.match_armed) {
    unschedule_ev(EV_HIB);
    return;
  }
  uint64_t want = uint64_t(g_hib.st.match0) * kRtcHz;
  uint64_t now_t = rtc_ticks();
  // A match already passed gives 0 instead of wrapping around the unsigned subtraction.
  uint64_t dt = want > now_t ? want - now_t : 0;
  // Rounds up, because fire_hib() does not reschedule: at 120 MHz one tick is 3662.1 cycles, and
  // an event at 3662 would still read the old tick, while 3663 reads the new one.
  schedule_ev(EV_HIB, g_sched.now + (dt * kCpuHz + kRtcHz - 1) / kRtcHz);
}

// Compares whole seconds with >=, so a late check still finds the match. The interrupt line is
// recomputed even without a match, since callers may just have changed the status or the mask.
void check_match() {
  if (g_hib.match_armed && g_hib.st.rtc_enabled && rtc_ticks() / kRtcHz >= g_hib.st.match0) {
    g_hib.match_armed = false;
    g_hib.st.raw_status |= HIBERNATE_INT_RTC_MATCH_0;
  }
  irq_line(INT_HIBERNATE, (g_hib.st.raw_status & g_hib.st.int_enable) != 0);
}

// Each register write completes after a few 32 kHz cycles and raises write-complete.
void hib_write() {
  g_hib.st.raw_status |= HIBERNATE_INT_WR_COMPLETE;
  check_match();
  tick(4 * kCallCost);
}

HibernationState snapshot() {
  // Has to precede the copy, so that a match reached by now is in the copied status.
  check_match();
  HibernationState s = g_hib.st;
  uint64_t t = rtc_ticks();
  s.rtc_seconds = uint32_t(t / kRtcHz);
  s.rtc_subseconds = uint32_t(t % kRtcHz);
  return s;
}

}  // namespace

void fire_hib() { check_match(); }

void persist_hib() {
  std::string path = board_path("hib.bin");
  if (!path.empty()) save_hibernation(board_config().dir, snapshot());
  // The EEPROM is synced whether or not there is a hib.bin to save.
  g_ee.file.sync();
}

void reset_hib_eeprom(const BoardConfig& cfg) {
  g_hib = Hib{};
  HibernationState st;
  // A state given in the configuration wins over hib.bin; with neither, the board counts as new,
  // takes its clock from the configuration and is saved at once.
  if (cfg.hibernation) {
    st = *cfg.hibernation;
  } else if (cfg.dir.empty() || !load_hibernation(cfg.dir, st)) {
    st = HibernationState{};
    st.rtc_seconds = cfg.new_board_clock;
    if (!cfg.dir.empty()) save_hibernation(cfg.dir, st);
  }
  st.raw_status |= cfg.wake_status;
  st.hibernating = false;   // awake from here on, until a request that takes
  g_hib.st = st;
  g_hib.active_at_boot = st.active;
  g_hib.fails = cfg.hibernate_fails;
  // The remainder keeps an out-of-range subsecond value from carrying into the seconds: 32768
  // becomes 0.
  rtc_rebase(uint64_t(st.rtc_seconds) * kRtcHz + (st.rtc_subseconds % kRtcHz));
  // A restored match 0 stays unarmed until the program sets the clock or the match again.
  g_hib.match_armed = false;

  g_ee.file.open(board_path("eeprom.bin"), kEepromSize, 0xFF);
  g_ee.fails = cfg.eeprom_fails;
  g_ee.fail_code = cfg.eeprom_fail_code;
}

// Closing saves hib.bin unless the boot's end already did, and unmaps the EEPROM.
void close_hib_eeprom() {
  // Must come before the close, because persist_hib() also syncs the EEPROM file.
  if (!boot_end_saved()) persist_hib();
  g_ee.file.close();
}

const ModelLife kHibLife{"hibernation and eeprom", ModelStage::kPeripherals,
                         [](const BoardConfig& cfg, ConsoleLine*) { reset_hib_eeprom(cfg); },
                         close_hib_eeprom};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

// ---- Hibernation module -----------------------------------------------------------------------------

void HibernateEnableExpClk(uint32_t) {
  g_hib.st.active = true;
  hib_write();
}

void HibernateDisable(void) { hib_write(); }

bool HibernateIsActive(void) {
  tick(kPollCost);
  // Reports the state found at reset, so enabling the module shows here only after a later reset.
  return g_hib.active_at_boot;
}

void HibernateClockConfig(uint32_t cfg) {
  g_hib.st.clock_config = cfg;
  hib_write();
}

void HibernateRTCEnable(void) {
  if (!g_hib.st.rtc_enabled) {
    // Moves the base to now before the clock starts; otherwise the cycles spent stopped would
    // count as elapsed time.
    rtc_rebase(rtc_ticks());
    g_hib.st.rtc_enabled = true;
    schedule_match();
  }
  hib_write();
}

void HibernateRTCDisable(void) {
  if (g_hib.st.rtc_enabled) {
    // Freezes the current count while the enable flag is still set, since rtc_ticks() ignores
    // elapsed cycles once it is clear.
    rtc_rebase(rtc_ticks());
    g_hib.st.rtc_enabled = false;
    schedule_match();
  }
  hib_write();
}

uint32_t HibernateRTCGet(void) {
  uint32_t v = uint32_t(rtc_ticks() / kRtcHz);
  value_poll(0x20000u, v);
  return v;
}

void HibernateRTCSet(uint32_t v) {
  rtc_rebase(uint64_t(v) * kRtcHz);
  // Only a clock set below the match arms it: with match 0 at 100, setting 99 fires a second later
  // and setting 100 does not fire.
  g_hib.match_armed = v < g_hib.st.match0;
  schedule_match();
  hib_write();
}

uint32_t HibernateRTCSSGet(void) {
  uint32_t v = uint32_t(rtc_ticks() % kRtcHz);
  value_poll(0x20001u, v);
  return v;
}

void HibernateRTCMatchSet(uint32_t m, uint32_t v) {
  if (m == 0) {
    g_hib.st.match0 = v;
    g_hib.match_armed = rtc_ticks() / kRtcHz < v;
    schedule_match();
  }
  hib_write();
}

void HibernateDataSet(const uint32_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count && i < kHibernateDataWords; ++i) {
    g_hib.st.data[i] = data[i];
    hib_write();
  }
}

void HibernateDataGet(uint32_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count && i < kHibernateDataWords; ++i) data[i] = g_hib.st.data[i];
  // Time is charged for the full count, though words past kHibernateDataWords are not copied.
  tick(kPollCost * count);
}

uint32_t HibernateRTCMatchGet(uint32_t m) {
  tick(kPollCost);
  return m == 0 ? g_hib.st.match0 : 0;
}

void HibernateRTCTrimSet(uint32_t trim) {
  // The trim is stored and read back, but rtc_ticks() does not apply it.
  g_hib.st.trim = trim & 0xFFFF;
  hib_write();
}

uint32_t HibernateRTCTrimGet(void) {
  tick(kPollCost);
  return g_hib.st.trim;
}

void HibernateWakeSet(uint32_t flags) {
  g_hib.st.wake_flags = flags;
  hib_write();
}

uint32_t HibernateWakeGet(void) {
  tick(kPollCost);
  return g_hib.st.wake_flags;
}

void HibernateIntEnable(uint32_t flags) {
  g_hib.st.int_enable |= flags;
  hib_write();
}

void HibernateIntDisable(uint32_t flags) {
  g_hib.st.int_enable &= ~flags;
  hib_write();
}

uint32_t HibernateIntStatus(bool masked) {
  check_match();
  uint32_t v = masked ? (g_hib.st.raw_status & g_hib.st.int_enable) : g_hib.st.raw_status;
  value_poll(0x20002u, v);
  return v;
}

// Avoids hib_write(), which would set write-complete again and make that bit impossible to clear.
// The match is tested first so one that is already due is cleared by this call too.
void HibernateIntClear(uint32_t flags) {
  check_match();
  g_hib.st.raw_status &= ~flags;
  irq_line(INT_HIBERNATE, (g_hib.st.raw_status & g_hib.st.int_enable) != 0);
  tick(4 * kCallCost);
}

void HibernateGPIORetentionEnable(void) {
  g_hib.st.gpio_retention = true;
  hib_write();
}

void HibernateGPIORetentionDisable(void) {
  g_hib.st.gpio_retention = false;
  hib_write();
}

void HibernateRequest(void) {
  hib_write();
  // A failing request returns to the program with the board still awake; otherwise the flag is set
  // before end_boot() so a state saved from there on carries it.
  if (g_hib.fails) return;
  g_hib.st.hibernating = true;
  sim::end_boot(sim::kBootHibernated);
}

// The simulated module completes every write.
uint32_t HibernateWriteTimeouts(void) { return 0; }

// ---- EEPROM --------------------------------------------------------------------------------------

uint32_t EEPROMInit(void) {
  tick(100);
  return EEPROM_INIT_OK;
}

uint32_t EEPROMSizeGet(void) {
  tick();
  return uint32_t(kEepromSize);
}

void EEPROMRead(uint32_t* data, uint32_t addr, uint32_t count) {
  addr &= ~3u;
  count &= ~3u;
  // Clips at the end of the EEPROM: address 2044 with count 8 copies 4 bytes and leaves the rest
  // of the buffer untouched.
  uint32_t n = addr >= kEepromSize ? 0 : std::min<uint32_t>(count, uint32_t(kEepromSize) - addr);
  std::memcpy(data, sim::eeprom_bytes() + addr, n);
  tick(kCallCost + 2 * (count / 4));
}

uint32_t EEPROMProgram(uint32_t* data, uint32_t addr, uint32_t count) {
  addr &= ~3u;
  count &= ~3u;
  // A failing EEPROM costs one word's time and stores nothing.
  if (g_ee.fails) {
    advance_cycles(kWordProgramCycles);
    return g_ee.fail_code;
  }
  for (uint32_t i = 0; i < count && addr + i < kEepromSize; i += 4) {
    // Word by word, each stored as soon as it is programmed.
    sim::power_cut_check(sim::CutKind::Eeprom);
    std::memcpy(sim::eeprom_bytes() + addr + i, reinterpret_cast<const uint8_t*>(data) + i, 4);
    advance_cycles(kWordProgramCycles);
  }
  tick();
  return 0;
}

// ---- Persistence and inspection -------------------------------------------------------------------

namespace sim {

uint32_t board_clock() { return hibernation().rtc_seconds; }

// The reference points to one shared view that the next call overwrites.
const HibernationState& hibernation() {
  g_hib.view = snapshot();
  return g_hib.view;
}

uint8_t* eeprom_bytes() {
  // Lets the bytes be reached before a reset has opened the file.
  if (!g_ee.file.data) g_ee.file.open("", kEepromSize, 0xFF);
  return g_ee.file.data;
}

// Both switches last until the next reset, which takes them from the configuration again.
void set_eeprom_fails(bool fails) { g_ee.fails = fails; }
void set_hibernate_fails(bool fails) { g_hib.fails = fails; }

}  // namespace sim

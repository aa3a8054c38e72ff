// On-chip EEPROM: 2048 bytes in 32 blocks of 16 words.
#include "eeprom.h"

#include "sysctl.h"
#include "tm4c123_regs.h"

namespace {

// Bound of the wait for one operation. Programming a word that needs the copy buffer erased
// takes milliseconds; this allows well over a hundred.
constexpr uint32_t kDonePolls = 1000000u;
constexpr uint32_t kErrorBits = EEPROM_RC_WRBUSY | EEPROM_RC_NOPERM;
constexpr uint32_t kWorkingRiseCounts = 4;   // SysCtlDelay counts, 12 clocks

// The EEDONE value once the module is idle, or it with WORKING set when it never became idle.
uint32_t wait_done() {
  uint32_t done = reg(kEE_EEDONE);
  for (uint32_t i = 0; i < kDonePolls && (done & kEE_EEDONE_WORKING); ++i) {
    SysCtlDelay(4);
    done = reg(kEE_EEDONE);
  }
  return done;
}

bool support_error() { return (reg(kEE_EESUPP) & (kEE_EESUPP_ERETRY | kEE_EESUPP_PRETRY)) != 0; }

void seek(uint32_t address) {
  reg(kEE_EEBLOCK) = address / (4u * kEE_WORDS_PER_BLOCK);
  reg(kEE_EEOFFSET) = (address / 4u) % kEE_WORDS_PER_BLOCK;
}

// After the last word of a block the offset wraps to 0 within the same block.
void next_word(uint32_t address) {
  if ((address / 4u) % kEE_WORDS_PER_BLOCK == 0) reg(kEE_EEBLOCK) = address / (4u * kEE_WORDS_PER_BLOCK);
}

}  // namespace

// Data sheet start-up: wait for the module, check for an interrupted erase or program, reset
// the module, wait again and check again.
uint32_t EEPROMInit(void) {
  if (!SysCtlPeripheralReady(SYSCTL_PERIPH_EEPROM0)) SysCtlPeripheralEnable(SYSCTL_PERIPH_EEPROM0);
  SysCtlDelay(2);
  if (wait_done() & kEE_EEDONE_WORKING) return EEPROM_INIT_ERROR;
  const bool failed_before = support_error();

  const uint32_t sr = kSYSCTL_SR + kSYSCTL_OFFSET_EEPROM;
  reg(sr) |= 1u;
  SysCtlDelay(2);
  reg(sr) &= ~1u;
  SysCtlDelay(2);
  for (uint32_t i = 0; i < kDonePolls && !SysCtlPeripheralReady(SYSCTL_PERIPH_EEPROM0); ++i) {
  }
  if (wait_done() & kEE_EEDONE_WORKING) return EEPROM_INIT_ERROR;
  if (support_error()) return EEPROM_INIT_ERROR;
  return failed_before ? EEPROM_INIT_RETRY : EEPROM_INIT_OK;
}

uint32_t EEPROMSizeGet(void) { return (reg(kEE_EESIZE) & kEE_EESIZE_WORDCNT_M) * 4u; }

void EEPROMRead(uint32_t* data, uint32_t address, uint32_t count) {
  const uint32_t size = EEPROMSizeGet();
  address &= ~3u;
  count &= ~3u;
  if (address >= size) return;
  if (count > size - address) count = size - address;
  seek(address);
  for (uint32_t n = 0; n < count; n += 4u) {
    *data++ = reg(kEE_EERDWRINC);
    if (n + 4u < count) next_word(address + n + 4u);
  }
}

uint32_t EEPROMProgram(uint32_t* data, uint32_t address, uint32_t count) {
  const uint32_t size = EEPROMSizeGet();
  if ((address & 3u) || (count & 3u) || address > size || count > size - address)
    return EEPROM_RC_NOPERM;
  uint32_t done = wait_done();
  if (done & kEE_EEDONE_WORKING) return done;
  seek(address);
  for (uint32_t n = 0; n < count; n += 4u) {
    reg(kEE_EERDWRINC) = *data++;
    // WORKING rises a few clocks after the write: EEDONE read sooner would read as done.
    SysCtlDelay(kWorkingRiseCounts);
    done = wait_done();
    if (done & (kErrorBits | kEE_EEDONE_WORKING)) return done;
    if (n + 4u < count) next_word(address + n + 4u);
  }
  return done & kErrorBits;
}

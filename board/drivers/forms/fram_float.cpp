// FRAM unit of the float builds: the float record and the nitrate reply buffer are kept in
// FRAM with the other records, and start-up checks the chip with the probe.
#include "board/drivers/fram.h"

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/records/record_check.h"
#include "board/records/system.h"

static_assert(kFramPhRecAddr >= kFramSettingsCopyAddr + kFramSettingsCopyHead + kSysDataSize,
              "the pH record must not overlap the settings copy");
static_assert(kFramPhRecAddr >= kFramDbufAddr + 1540u, "nor the nitrate reply (1540 bytes at most)");
static_assert(kFramPhRecAddr + 2u + kFramPhRecMax <= 0x2000u, "within the 8 KiB FRAM");

namespace {
// What the FRAM holds of the float record: a boot changes a few of its words (the reset count
// and time), so the store before hibernation sends those, not all 364 bytes.
uint8_t g_apf_held[kApfImageSize];
FramImage g_apf_image{kFramApfAddr, kApfImageSize, g_apf_held, false, 0};
}  // namespace

void fram_apf_vars_store(void) { fram_image_store(g_apf_image, reinterpret_cast<const uint8_t*>(&apf)); }

void fram_apf_vars_retrieve(void) { fram_image_load(g_apf_image, reinterpret_cast<uint8_t*>(&apf)); }

void fram_apf_vars_forget(void) { fram_image_forget(g_apf_image); }

void fram_apf_store_all(void) {
  fram_apf_vars_store();
  fram_last_samp_store();
}

void fram_apf_dbuf_store(unsigned char* sampBuf, uint32_t byteCnt) {
  i2c0_fram_write(FRAM_I2C_ADDR, sampBuf, static_cast<uint16_t>(byteCnt), kFramDbufAddr);
}

void fram_apf_dbuf_retrieve(unsigned char* sampBuf, uint32_t byteCnt) {
  i2c0_fram_read(FRAM_I2C_ADDR, sampBuf, static_cast<uint16_t>(byteCnt), kFramDbufAddr);
}

void fram_apf_phrec_store(const unsigned char* text, uint32_t len) {
  if (len > kFramPhRecMax) len = kFramPhRecMax;
  const uint8_t head[2] = {static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
  i2c0_fram_write(FRAM_I2C_ADDR, head, 2, kFramPhRecAddr);
  if (len > 0) i2c0_fram_write(FRAM_I2C_ADDR, text, static_cast<uint16_t>(len), kFramPhRecAddr + 2);
}

uint32_t fram_apf_phrec_retrieve(unsigned char* out, uint32_t size) {
  uint8_t head[2] = {};
  i2c0_fram_read(FRAM_I2C_ADDR, head, 2, kFramPhRecAddr);
  const uint32_t len = static_cast<uint32_t>(head[0] | (head[1] << 8));
  if (len == 0 || len > kFramPhRecMax || len >= size) return 0;
  i2c0_fram_read(FRAM_I2C_ADDR, out, static_cast<uint16_t>(len), kFramPhRecAddr + 2);
  out[len] = 0;
  return len;
}

int fram_init(void) {
  if (fram_probe() == kFramProbeOk) return 0;
  uprintf("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n");
  return 1;
}

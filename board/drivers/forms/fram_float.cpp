// FRAM unit of the float builds: the float record and the nitrate reply buffer are kept in
// FRAM with the other records, and start-up checks the chip with the probe.
#include "board/drivers/fram.h"

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/records/system.h"

void fram_apf_vars_store(void) {
  i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&apf), kApfImageSize, kFramApfAddr);
}

void fram_apf_vars_retrieve(void) {
  i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(&apf), kApfImageSize, kFramApfAddr);
}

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

int fram_init(void) {
  if (fram_probe() == kFramProbeOk) return 0;
  uprintf("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n");
  return 1;
}

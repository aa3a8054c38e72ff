// FRAM unit of the Pexorin release build: no float controller, so the float record and the
// reply buffers are not kept in FRAM (their operations do nothing; the last sample still is), and
// start-up brings the bus up at 400 kHz before the probe.
#include "board/drivers/fram.h"

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/records/system.h"

void fram_apf_vars_store(void) {}
void fram_apf_vars_retrieve(void) {}
void fram_apf_vars_forget(void) {}
void fram_apf_store_all(void) { fram_last_samp_store(); }
void fram_apf_dbuf_store(unsigned char* sampBuf, uint32_t byteCnt) {}
void fram_apf_dbuf_retrieve(unsigned char* sampBuf, uint32_t byteCnt) {}
void fram_apf_phrec_store(const unsigned char*, uint32_t) {}
uint32_t fram_apf_phrec_retrieve(unsigned char*, uint32_t) { return 0; }

int fram_init(void) {
  i2c0_init(1);
  if (fram_probe() == kFramProbeOk) return 0;
  uprintf("\r\nERROR: FRAM fails probe, do not deploy until resolved\r\n");
  return 1;
}

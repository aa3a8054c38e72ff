// The card's disk layer under the file system, until its own unit fills it in: no card is
// ever ready. Kept apart from the other placeholders so a test that brings its own disk
// links without them.
#include "boardtime.h"
#include "diskio.h"
#include "driverlib.h"

DSTATUS disk_initialize(uint8_t drv) { return STA_NOINIT | STA_NODISK; }
DSTATUS disk_status(uint8_t drv) { return STA_NOINIT | STA_NODISK; }
DRESULT disk_read(uint8_t drv, uint8_t* buf, uint32_t sector, uint32_t count) { return RES_NOTRDY; }
DRESULT disk_write(uint8_t drv, const uint8_t* buf, uint32_t sector, uint32_t count) { return RES_NOTRDY; }
DRESULT disk_ioctl(uint8_t drv, uint8_t cmd, void* buf) { return RES_NOTRDY; }

// Directory-entry time stamps from the board clock.
uint32_t get_fattime(void) {
  bt_tm t;
  bt_localtime_r(HibernateRTCGet(), &t);
  const int year = (t.tm_year + 1900 < 1980) ? 0 : t.tm_year + 1900 - 1980;
  return (static_cast<uint32_t>(year) << 25) | (static_cast<uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(t.tm_mday) << 16) | (static_cast<uint32_t>(t.tm_hour) << 11) |
         (static_cast<uint32_t>(t.tm_min) << 5) | (static_cast<uint32_t>(t.tm_sec) / 2);
}

// Block device interface under the FAT file system: one drive (0), 512-byte sectors.
// The card's SPI disk layer implements it on the board; tests supply their own.
#pragma once

#include <cstdint>

typedef uint8_t DSTATUS;

// Status bits returned by disk_initialize and disk_status.
constexpr DSTATUS STA_NOINIT = 0x01;   // drive not initialised
constexpr DSTATUS STA_NODISK = 0x02;   // no medium
constexpr DSTATUS STA_PROTECT = 0x04;  // write protected

enum DRESULT : uint8_t {
  RES_OK = 0,      // done
  RES_ERROR = 1,   // read/write error
  RES_WRPRT = 2,   // write protected
  RES_NOTRDY = 3,  // not ready
  RES_PARERR = 4   // invalid parameter
};

// disk_ioctl requests.
constexpr uint8_t CTRL_SYNC = 0;         // finish pending writes
constexpr uint8_t GET_SECTOR_COUNT = 1;  // uint32_t
constexpr uint8_t GET_SECTOR_SIZE = 2;   // uint16_t
constexpr uint8_t GET_BLOCK_SIZE = 3;    // uint32_t, erase block in sectors
constexpr uint8_t CTRL_POWER = 5;
constexpr uint8_t MMC_GET_TYPE = 10;
constexpr uint8_t MMC_GET_CSD = 11;
constexpr uint8_t MMC_GET_CID = 12;
constexpr uint8_t MMC_GET_OCR = 13;
constexpr uint8_t MMC_GET_SDSTAT = 14;

DSTATUS disk_initialize(uint8_t drv);
DSTATUS disk_status(uint8_t drv);
DRESULT disk_read(uint8_t drv, uint8_t* buf, uint32_t sector, uint32_t count);
DRESULT disk_write(uint8_t drv, const uint8_t* buf, uint32_t sector, uint32_t count);
DRESULT disk_ioctl(uint8_t drv, uint8_t cmd, void* buf);

// Memory that outlives a sleep (battery-backed on the board) and may be lost at any time, where the
// file system keeps where the chains of the files it wrote end. load copies `len` kept bytes into
// `buf` and says whether there were any; store keeps them. A disk without such memory keeps
// nothing and loads false: appends then follow the chains from their start.
bool disk_keep_load(uint8_t drv, void* buf, uint32_t len);
void disk_keep_store(uint8_t drv, const void* buf, uint32_t len);

// Packed local time for directory entries: bits 31..25 year-1980, 24..21 month, 20..16 day,
// 15..11 hour, 10..5 minute, 4..0 seconds/2.
uint32_t get_fattime(void);

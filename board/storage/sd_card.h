// microSD card disk layer: the card in SPI mode on SSI0 (clock PA2, receive PA4, transmit PA5,
// chip select PA3), one drive (0), 512-byte sectors. The file system calls the disk functions
// declared in diskio.h; the SysTick handler calls disk_timerproc every 10 ms.
#pragma once
#include <cstdint>

#include "diskio.h"

// 10 ms service: counts down the identification, read-token and ready time limits.
void disk_timerproc(void);

// Card kind found by the last disk_initialize: 0 none or failed, 1 MMC, 2 SD card (byte
// addresses), 6 SD card with block addressing.
constexpr uint8_t CT_NONE = 0x00;
constexpr uint8_t CT_MMC = 0x01;
constexpr uint8_t CT_SD = 0x02;
constexpr uint8_t CT_BLOCK = 0x04;
uint8_t sd_card_type(void);
// 1 while the port is powered up.
uint8_t sd_power_flag(void);

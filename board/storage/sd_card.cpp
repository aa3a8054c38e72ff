// microSD card disk layer in SPI mode.
//
// Every wait on the card is bounded by the 10 ms down-counters: 1 s for identification and for
// a read data token, 500 ms for the card to be ready. Each wait also gives up after a byte
// count worth twice its time at the current bit rate, so a tick that is not running (SysTick
// not started yet) cannot hang the board on a dead card.
#include "board/storage/sd_card.h"

#include <cstring>

#include "boardtime.h"
#include "driverlib.h"
#include "board/drivers/board_util.h"

namespace {

constexpr uint32_t kSsi = SSI0_BASE;
constexpr uint32_t kPort = GPIO_PORTA_BASE;
constexpr uint8_t kPinClk = GPIO_PIN_2;
constexpr uint8_t kPinCs = GPIO_PIN_3;
constexpr uint8_t kPinRx = GPIO_PIN_4;
constexpr uint8_t kPinTx = GPIO_PIN_5;
constexpr uint32_t kSlowRate = 400000;
constexpr uint32_t kFastRateMax = 12500000;

// Command indices (sent as 0x40 + index).
constexpr uint8_t CMD0 = 0;     // GO_IDLE_STATE
constexpr uint8_t CMD1 = 1;     // SEND_OP_COND (MMC)
constexpr uint8_t CMD8 = 8;     // SEND_IF_COND
constexpr uint8_t CMD9 = 9;     // SEND_CSD
constexpr uint8_t CMD10 = 10;   // SEND_CID
constexpr uint8_t CMD12 = 12;   // STOP_TRANSMISSION
constexpr uint8_t CMD16 = 16;   // SET_BLOCKLEN
constexpr uint8_t CMD17 = 17;   // READ_SINGLE_BLOCK
constexpr uint8_t CMD18 = 18;   // READ_MULTIPLE_BLOCK
constexpr uint8_t CMD24 = 24;   // WRITE_BLOCK
constexpr uint8_t CMD25 = 25;   // WRITE_MULTIPLE_BLOCK
constexpr uint8_t CMD55 = 55;   // APP_CMD
constexpr uint8_t CMD58 = 58;   // READ_OCR
constexpr uint8_t ACMD23 = 23;  // SET_WR_BLK_ERASE_COUNT
constexpr uint8_t ACMD41 = 41;  // SD_SEND_OP_COND

constexpr uint8_t kTokenSingle = 0xFE;   // single-block read or write, and every read block
constexpr uint8_t kTokenMulti = 0xFC;    // one block of a multiple-block write
constexpr uint8_t kTokenStop = 0xFD;     // end of a multiple-block write

volatile DSTATUS Stat = STA_NOINIT;
uint8_t CardType = CT_NONE;
uint8_t PowerFlag = 0;
volatile uint8_t Timer1 = 0;   // 10 ms ticks: identification, read token
volatile uint8_t Timer2 = 0;   // 10 ms ticks: card ready
uint32_t g_bitRate = kSlowRate;

// Bytes that take twice `ticks` 10 ms periods at the current bit rate.
uint32_t byte_budget(uint32_t ticks) { return (g_bitRate / 8u / 100u) * ticks * 2u + 16u; }

uint8_t xchg_spi(uint8_t out) {
  SSIDataPut(kSsi, out);
  uint32_t in = 0;
  SSIDataGet(kSsi, &in);
  return static_cast<uint8_t>(in);
}

uint8_t rcvr_spi(void) { return xchg_spi(0xFF); }

void cs_low(void) { GPIOPinWrite(kPort, kPinCs, 0); }
void cs_high(void) { GPIOPinWrite(kPort, kPinCs, kPinCs); }

void deselect(void) {
  cs_high();
  rcvr_spi();   // the card lets go of its data line on the next clock
}

void set_rate(uint32_t rate) {
  g_bitRate = rate;
  SSIConfigSetExpClk(kSsi, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, rate, 8);
}

uint8_t wait_ready(void) {
  Timer2 = 50;
  uint32_t budget = byte_budget(50);
  rcvr_spi();
  uint8_t res;
  do {
    res = rcvr_spi();
  } while (res != 0xFF && Timer2 != 0 && --budget != 0);
  return res;
}

// 80 clocks with the card deselected and its data-in held high, which puts it in SPI mode.
void initial_clock_train(void) {
  cs_high();
  GPIOPinTypeGPIOOutput(kPort, kPinTx);
  GPIOPinWrite(kPort, kPinTx, kPinTx);
  for (int i = 0; i < 10; ++i) xchg_spi(0xFF);
  GPIOPinTypeSSI(kPort, kPinTx);
}

void power_on(void) {
  pwr_uSD_on();
  SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  GPIOPinConfigure(GPIO_PA2_SSI0CLK);
  GPIOPinConfigure(GPIO_PA4_SSI0RX);
  GPIOPinConfigure(GPIO_PA5_SSI0TX);
  GPIOPinTypeSSI(kPort, kPinClk | kPinRx | kPinTx);
  GPIOPinTypeGPIOOutput(kPort, kPinCs);
  GPIOPadConfigSet(kPort, kPinRx, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
  GPIOPadConfigSet(kPort, kPinClk | kPinTx | kPinCs, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
  SSIDisable(kSsi);
  set_rate(kSlowRate);
  SSIEnable(kSsi);
  uint32_t stale = 0;
  while (SSIDataGetNonBlocking(kSsi, &stale)) {
  }
  initial_clock_train();
  PowerFlag = 1;
}

void power_off(void) { PowerFlag = 0; }

bool rcvr_datablock(uint8_t* buff, uint32_t btr) {
  Timer1 = 100;
  uint32_t budget = byte_budget(100);
  uint8_t token;
  do {
    token = rcvr_spi();
  } while (token == 0xFF && Timer1 != 0 && --budget != 0);
  if (token != kTokenSingle) return false;
  SSIDataExchange(kSsi, nullptr, buff, btr);
  SSIDataExchange(kSsi, nullptr, nullptr, 2);   // CRC
  return true;
}

bool xmit_datablock(const uint8_t* buff, uint8_t token) {
  if (wait_ready() != 0xFF) return false;
  xchg_spi(token);
  if (token == kTokenStop) return true;
  SSIDataExchange(kSsi, buff, nullptr, 512);
  SSIDataExchange(kSsi, nullptr, nullptr, 2);   // CRC (not checked in SPI mode)
  const uint8_t resp = rcvr_spi();
  return (resp & 0x1F) == 0x05;
}

uint8_t send_cmd(uint8_t cmd, uint32_t arg) {
  if (wait_ready() != 0xFF) return 0xFF;
  xchg_spi(static_cast<uint8_t>(0x40 | cmd));
  xchg_spi(static_cast<uint8_t>(arg >> 24));
  xchg_spi(static_cast<uint8_t>(arg >> 16));
  xchg_spi(static_cast<uint8_t>(arg >> 8));
  xchg_spi(static_cast<uint8_t>(arg));
  uint8_t crc = 0xFF;
  if (cmd == CMD0) crc = 0x95;
  if (cmd == CMD8) crc = 0x87;
  xchg_spi(crc);
  if (cmd == CMD12) rcvr_spi();   // stuff byte
  uint8_t res = 0xFF;
  for (int n = 0; n < 10; ++n) {
    res = rcvr_spi();
    if ((res & 0x80) == 0) break;
  }
  return res;
}

// Ends a multiple-block read; the next command's ready wait covers the card's busy time.
void send_cmd12(void) {
  xchg_spi(0x40 | CMD12);
  for (int i = 0; i < 4; ++i) xchg_spi(0x00);
  xchg_spi(0x00);
  for (int i = 0; i < 10; ++i) rcvr_spi();
}

// CMD55 then the application command; 0xFF when CMD55 was not taken.
uint8_t send_acmd(uint8_t acmd, uint32_t arg) {
  const uint8_t r = send_cmd(CMD55, 0);
  if (r > 1) return r;
  return send_cmd(acmd, arg);
}

// Sectors of the card from its CSD register.
uint32_t csd_sectors(const uint8_t* csd) {
  if ((csd[0] >> 6) == 1) {
    // Version 2: C_SIZE is 22 bits (bytes 7 to 9), in units of 512 KiB.
    const uint32_t c_size = (static_cast<uint32_t>(csd[7] & 0x3F) << 16) |
                            (static_cast<uint32_t>(csd[8]) << 8) | csd[9];
    return (c_size + 1) << 10;
  }
  const uint32_t size = (csd[8] >> 6) + (static_cast<uint32_t>(csd[7]) << 2) +
                        (static_cast<uint32_t>(csd[6] & 3) << 10) + 1;
  const uint32_t shift = (csd[5] & 15) + (csd[10] >> 7) + ((csd[9] & 3) << 1) + 2;
  return shift >= 9 ? size << (shift - 9) : size >> (9 - shift);
}

}  // namespace

DSTATUS disk_initialize(uint8_t drv) {
  if (drv != 0) return STA_NOINIT;
  if (Stat & STA_NODISK) return Stat;
  power_on();
  initial_clock_train();
  cs_low();
  uint8_t type = CT_NONE;
  if (send_cmd(CMD0, 0) == 1) {
    Timer1 = 100;
    uint32_t budget = byte_budget(100);
    if (send_cmd(CMD8, 0x1AA) == 1) {
      uint8_t ocr[4];
      for (auto& b : ocr) b = rcvr_spi();
      if (ocr[2] == 0x01 && ocr[3] == 0xAA) {
        for (;;) {
          const uint8_t r55 = send_cmd(CMD55, 0);
          if (r55 <= 1 && send_cmd(ACMD41, 0x40000000) == 0) break;
          if (Timer1 == 0 || budget < 16) break;
          budget -= 16;   // each round clocks at least 16 bytes
        }
        if (Timer1 != 0 && budget >= 16 && send_cmd(CMD58, 0) == 0) {
          for (auto& b : ocr) b = rcvr_spi();
          type = (ocr[0] & 0x40) ? (CT_SD | CT_BLOCK) : CT_SD;
        }
      }
    } else {
      bool sd = false;
      {
        const uint8_t r55 = send_cmd(CMD55, 0);
        sd = r55 <= 1 && send_cmd(ACMD41, 0) <= 1;
      }
      type = sd ? CT_SD : CT_MMC;
      bool ready = false;
      for (;;) {
        const uint8_t r = sd ? send_acmd(ACMD41, 0) : send_cmd(CMD1, 0);
        if (r == 0) {
          ready = true;
          break;
        }
        if (Timer1 == 0 || budget < 16) break;
        budget -= 16;   // each round clocks at least 16 bytes
      }
      if (!ready || send_cmd(CMD16, 512) != 0) type = CT_NONE;
    }
  }
  CardType = type;
  deselect();
  if (type == CT_NONE) {
    power_off();
  } else {
    Stat = static_cast<DSTATUS>(Stat & ~STA_NOINIT);
    SSIDisable(kSsi);
    const uint32_t half = SysCtlClockGet() / 2;
    set_rate(half < kFastRateMax ? half : kFastRateMax);
    SSIEnable(kSsi);
  }
  return Stat;
}

DSTATUS disk_status(uint8_t drv) {
  if (drv != 0) return STA_NOINIT;
  return Stat;
}

DRESULT disk_read(uint8_t drv, uint8_t* buff, uint32_t sector, uint32_t count) {
  if (drv != 0 || count == 0) return RES_PARERR;
  if (Stat & STA_NOINIT) return RES_NOTRDY;
  if (!(CardType & CT_BLOCK)) sector *= 512;
  cs_low();
  if (count == 1) {
    if (send_cmd(CMD17, sector) == 0 && rcvr_datablock(buff, 512)) count = 0;
  } else if (send_cmd(CMD18, sector) == 0) {
    do {
      if (!rcvr_datablock(buff, 512)) break;
      buff += 512;
    } while (--count);
    send_cmd12();
  }
  deselect();
  return count ? RES_ERROR : RES_OK;
}

DRESULT disk_write(uint8_t drv, const uint8_t* buff, uint32_t sector, uint32_t count) {
  if (drv != 0 || count == 0) return RES_PARERR;
  if (Stat & STA_NOINIT) return RES_NOTRDY;
  if (Stat & STA_PROTECT) return RES_WRPRT;
  if (!(CardType & CT_BLOCK)) sector *= 512;
  cs_low();
  if (count == 1) {
    if (send_cmd(CMD24, sector) == 0 && xmit_datablock(buff, kTokenSingle)) count = 0;
  } else {
    if (CardType & CT_SD) send_acmd(ACMD23, count);
    if (send_cmd(CMD25, sector) == 0) {
      do {
        if (!xmit_datablock(buff, kTokenMulti)) break;
        buff += 512;
      } while (--count);
      // A block that was not taken leaves count above zero; a failed stop token fails the
      // whole write as well, since the last block may not have been stored.
      if (!xmit_datablock(nullptr, kTokenStop)) count = count ? count : 1;
    }
  }
  deselect();
  return count ? RES_ERROR : RES_OK;
}

DRESULT disk_ioctl(uint8_t drv, uint8_t ctrl, void* buff) {
  if (drv != 0) return RES_PARERR;
  uint8_t* ptr = static_cast<uint8_t*>(buff);
  if (ctrl == CTRL_POWER) {
    switch (ptr[0]) {
      case 0:
        if (PowerFlag) power_off();
        return RES_OK;
      case 1:
        power_on();
        return RES_OK;
      case 2:
        ptr[1] = PowerFlag;
        return RES_OK;
      default:
        return RES_PARERR;
    }
  }
  if (Stat & STA_NOINIT) return RES_NOTRDY;
  DRESULT res = RES_ERROR;
  cs_low();
  switch (ctrl) {
    case CTRL_SYNC:
      if (wait_ready() == 0xFF) res = RES_OK;
      break;
    case GET_SECTOR_COUNT: {
      uint8_t csd[16];
      if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(csd, 16)) {
        const uint32_t n = csd_sectors(csd);
        std::memcpy(buff, &n, sizeof n);
        res = RES_OK;
      }
      break;
    }
    case GET_SECTOR_SIZE: {
      const uint16_t n = 512;
      std::memcpy(buff, &n, sizeof n);
      res = RES_OK;
      break;
    }
    case MMC_GET_CSD:
      if (send_cmd(CMD9, 0) == 0 && rcvr_datablock(ptr, 16)) res = RES_OK;
      break;
    case MMC_GET_CID:
      if (send_cmd(CMD10, 0) == 0 && rcvr_datablock(ptr, 16)) res = RES_OK;
      break;
    case MMC_GET_OCR:
      if (send_cmd(CMD58, 0) == 0) {
        for (int i = 0; i < 4; ++i) ptr[i] = rcvr_spi();
        res = RES_OK;
      }
      break;
    default:
      res = RES_PARERR;
      break;
  }
  deselect();
  return res;
}

// Directory-entry time stamps: the clock's wall time as it stands (the clock keeps no time
// zone). A clock before 1980, which FAT cannot hold, stamps 1980-01-01 00:00:00.
uint32_t get_fattime(void) {
  bt_tm t;
  bt_localtime_r(HibernateRTCGet(), &t);
  if (t.tm_year < 80) return (1u << 21) | (1u << 16);
  return (static_cast<uint32_t>(t.tm_year - 80) << 25) | (static_cast<uint32_t>(t.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(t.tm_mday) << 16) | (static_cast<uint32_t>(t.tm_hour) << 11) |
         (static_cast<uint32_t>(t.tm_min) << 5) | (static_cast<uint32_t>(t.tm_sec) / 2);
}

// The file system keeps where its files' chains end in the hibernation module's battery-backed
// memory, which nothing else on this board uses; it checks what it finds there itself.
bool disk_keep_load(uint8_t drv, void* buf, uint32_t len) {
  uint32_t words[kHibernateDataWords];
  if (drv != 0 || len > sizeof words) return false;
  HibernateDataGet(words, (len + 3) / 4);
  std::memcpy(buf, words, len);
  return true;
}

void disk_keep_store(uint8_t drv, const void* buf, uint32_t len) {
  uint32_t words[kHibernateDataWords] = {};
  if (drv != 0 || len > sizeof words) return;
  std::memcpy(words, buf, len);
  HibernateDataSet(words, (len + 3) / 4);
}

void disk_timerproc(void) {
  uint8_t n = Timer1;
  if (n) Timer1 = --n;
  n = Timer2;
  if (n) Timer2 = --n;
}

uint8_t sd_card_type(void) { return CardType; }
uint8_t sd_power_flag(void) { return PowerFlag; }

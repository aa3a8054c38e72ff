// FRAM store: burst transfers on I2C0, the memory map's store and retrieve operations, the
// start-up probe and the developer tests.
#include "board/drivers/fram.h"

#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "board/records/record_check.h"
#include "board/records/system.h"

unsigned char framBuf[kFramBufSize];

static_assert(sizeof(sampData) == kFramSamplSize);
static_assert(kFramSysSampAddr + kSysSampSize <= kFramSamplAddr);
static_assert(kFramSamplAddr + kFramSamplSize <= kFramApfAddr);
static_assert(kFramApfAddr + kApfImageSize <= kFramDbufAddr);
// The integrity copies lie past the reply buffer's largest image and the block test's range.
static_assert(kFramDbufAddr + 1540 <= kFramSysSampShadowAddr);
static_assert(kFramSysSampShadowAddr + kSysSampSize + 4 <= kFramSettingsCopyAddr);

namespace {

constexpr uint32_t kBase = I2C0_BASE;

// Sends the two memory-address bytes after a start; the bus stays claimed.
void send_mem_addr(uint8_t dev, uint16_t framAddr) {
  I2CMasterSlaveAddrSet(kBase, dev, false);
  I2CMasterDataPut(kBase, static_cast<uint8_t>(framAddr >> 8));
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_START);
  i2c0_wait_master();
  I2CMasterDataPut(kBase, static_cast<uint8_t>(framAddr & 0xFF));
}

// Images kept by fram_image_load and fram_image_store, forgotten by the other writes.
constexpr int kMaxImages = 4;
FramImage* g_images[kMaxImages] = {};

void keep_image(FramImage& img) {
  for (FramImage*& slot : g_images) {
    if (slot == &img) return;
    if (slot == nullptr) {
      slot = &img;
      return;
    }
  }
  img.known = false;   // no room: this image is never relied on
}

void forget_images_over(uint16_t addr, uint16_t count) {
  for (FramImage* img : g_images) {
    if (img != nullptr && addr < img->addr + img->size && img->addr < addr + count) img->known = false;
  }
}

bool bus_error() { return I2CMasterErr(kBase) != I2C_MASTER_ERR_NONE; }

// The write transfer; false when the bus reported an error on the way.
bool write_run(const uint8_t* src, uint16_t count, uint16_t framAddr) {
  const uint8_t dev = i2c0_addr7(FRAM_I2C_ADDR);
  send_mem_addr(dev, framAddr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_CONT);
  i2c0_wait_master();
  bool ok = !bus_error();
  for (uint32_t i = 0; i < count; ++i) {
    I2CMasterDataPut(kBase, src[i]);
    I2CMasterControl(kBase, (i + 1 == count) ? I2C_MASTER_CMD_BURST_SEND_FINISH : I2C_MASTER_CMD_BURST_SEND_CONT);
    i2c0_wait_master();
  }
  return ok && !bus_error();
}

// Unchanged bytes between two changed runs that are cheaper to send again than to start a new
// transfer for (start, device address, two memory-address bytes).
constexpr uint16_t kRunGap = 4;

void dump_block(void) {
  for (uint32_t i = 0; i < 128; ++i) {
    uprintf("%02x ", static_cast<unsigned>(framBuf[i]));
    if ((i + 1) % 16 == 0) prn_nl();
  }
}

uint32_t apf_byte_sum() {
  const auto* p = reinterpret_cast<const uint8_t*>(&apf);
  uint32_t sum = 0;
  for (size_t i = 0; i < kApfImageSize; ++i) sum += p[i];
  return sum & 0xFF;
}

}  // namespace

// ---- Transfers ------------------------------------------------------------------------------------
// No interrupt handler touches the bus, so transfers leave interrupts as they are: masking them
// for a whole transfer (a 364-byte store takes 33 ms at 100 kHz) would let the console's and
// the ports' 16-byte receive FIFOs overflow and lose what arrives meanwhile.

void i2c0_fram_write(uint8_t devAddr, const uint8_t* src, uint16_t count, uint16_t framAddr) {
  if (count == 0) return;
  forget_images_over(framAddr, count);
  const uint8_t dev = i2c0_addr7(devAddr);
  send_mem_addr(dev, framAddr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_CONT);
  i2c0_wait_master();
  for (uint32_t i = 0; i < count; ++i) {
    I2CMasterDataPut(kBase, src[i]);
    I2CMasterControl(kBase, (i + 1 == count) ? I2C_MASTER_CMD_BURST_SEND_FINISH : I2C_MASTER_CMD_BURST_SEND_CONT);
    i2c0_wait_master();
  }
}

void i2c0_fram_read(uint8_t devAddr, uint8_t* dst, uint16_t count, uint16_t framAddr) {
  if (count == 0) return;
  const uint8_t dev = i2c0_addr7(devAddr);
  send_mem_addr(dev, framAddr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_CONT);
  i2c0_wait_master();
  // Repeated start for reading.
  i2c0_receive(dev, dst, count);
  i2c0_wait_master();
}

void fram_image_load(FramImage& img, uint8_t* dst) {
  keep_image(img);
  img.bus = i2c0_bringups;
  const uint8_t dev = i2c0_addr7(FRAM_I2C_ADDR);
  send_mem_addr(dev, img.addr);
  I2CMasterControl(kBase, I2C_MASTER_CMD_BURST_SEND_CONT);
  i2c0_wait_master();
  const bool addressed = !bus_error();
  i2c0_receive(dev, dst, img.size);
  i2c0_wait_master();
  img.known = addressed && !bus_error();
  memcpy(img.bytes, dst, img.size);
}

void fram_image_store(FramImage& img, const uint8_t* src) {
  keep_image(img);
  if (img.bus != i2c0_bringups) img.known = false;
  img.bus = i2c0_bringups;
  if (!img.known) {
    img.known = write_run(src, img.size, img.addr);
    memcpy(img.bytes, src, img.size);
    return;
  }
  uint16_t i = 0;
  while (i < img.size) {
    if (src[i] == img.bytes[i]) {
      ++i;
      continue;
    }
    // A run from a changed byte to the last changed one with at most kRunGap unchanged
    // bytes between any two.
    const uint16_t start = i;
    uint16_t end = static_cast<uint16_t>(start + 1);   // past the run's last changed byte
    for (uint16_t j = end; j < img.size && j <= end + kRunGap; ++j) {
      if (src[j] != img.bytes[j]) end = static_cast<uint16_t>(j + 1);
    }
    if (!write_run(src + start, static_cast<uint16_t>(end - start), static_cast<uint16_t>(img.addr + start))) {
      // The bus failed: the whole record again, as a store without an image sends it.
      img.known = false;
      fram_image_store(img, src);
      return;
    }
    memcpy(img.bytes + start, src + start, end - start);
    i = end;
  }
}

void fram_image_forget(FramImage& img) { img.known = false; }

// ---- Records ----------------------------------------------------------------------------------------

// A store is a small journal: the shadow (image and CRC) first, then the primary, then the
// shadow's CRC is cleared. A whole shadow at start-up therefore means a store was cut after
// the shadow was written, and the shadow is the record; otherwise the primary is. Each step
// sends only what changed against what the FRAM was seen to hold.
namespace {
uint8_t g_sys_samp_held[kSysSampSize];
uint8_t g_shadow_held[kSysSampSize + 4];
FramImage g_sys_samp_image{kFramSysSampAddr, kSysSampSize, g_sys_samp_held, false, 0};
FramImage g_shadow_image{kFramSysSampShadowAddr, kSysSampSize + 4, g_shadow_held, false, 0};

// The shadow's image with its CRC (or the CRC cleared).
void shadow_of(const uint8_t* rec, bool valid, uint8_t (&shadow)[kSysSampSize + 4]) {
  if (rec != shadow) memcpy(shadow, rec, kSysSampSize);
  uint32_t crc = record_crc32(0, shadow, kSysSampSize);
  if (!valid) crc = ~crc;
  memcpy(shadow + kSysSampSize, &crc, 4);
}
}  // namespace

void fram_sys_samp_store(void) {
  const auto* rec = reinterpret_cast<const uint8_t*>(&sys_samp);
  uint8_t shadow[kSysSampSize + 4];
  shadow_of(rec, false, shadow);
  // Held already, shadow cleared: the journal would only write what is there.
  const bool held = g_sys_samp_image.known && g_shadow_image.known &&
                    g_sys_samp_image.bus == i2c0_bringups && g_shadow_image.bus == i2c0_bringups;
  if (held && memcmp(g_sys_samp_held, rec, kSysSampSize) == 0 &&
      memcmp(g_shadow_held, shadow, sizeof shadow) == 0)
    return;
  shadow_of(rec, true, shadow);
  fram_image_store(g_shadow_image, shadow);
  fram_image_store(g_sys_samp_image, rec);
  shadow_of(rec, false, shadow);
  fram_image_store(g_shadow_image, shadow);
}

void fram_sys_samp_retrieve(void) {
  fram_image_load(g_sys_samp_image, reinterpret_cast<uint8_t*>(&sys_samp));
  uint8_t shadow[kSysSampSize + 4];
  fram_image_load(g_shadow_image, shadow);
  uint32_t crc = 0;
  memcpy(&crc, shadow + kSysSampSize, 4);
  if (crc != record_crc32(0, shadow, kSysSampSize)) return;
  if (memcmp(shadow, &sys_samp, kSysSampSize) != 0) {
    memcpy(&sys_samp, shadow, kSysSampSize);
    fram_image_store(g_sys_samp_image, shadow);
    uprintf("FRAM sampling state: an interrupted store was completed from its copy\r\n");
  }
  shadow_of(shadow, false, shadow);
  fram_image_store(g_shadow_image, shadow);
}

void fram_last_samp_store(void) {
  i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&sampl), kFramSamplSize, kFramSamplAddr);
}

void fram_last_samp_retrieve(void) {
  i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(&sampl), kFramSamplSize, kFramSamplAddr);
}

uint32_t fram_read(uint32_t offset, unsigned char* pBuf, uint32_t byteCount) {
  i2c0_fram_read(FRAM_I2C_ADDR, pBuf, static_cast<uint16_t>(byteCount), static_cast<uint16_t>(offset));
  return byteCount;
}

// ---- Probe and tests ------------------------------------------------------------------------------------

uint32_t fram_probe(void) {
  // A chip looked at anew: nothing is assumed of what it holds.
  for (FramImage* img : g_images) {
    if (img != nullptr) img->known = false;
  }
  static constexpr uint8_t kPattern[4] = {0x55, 0xAA, 0x55, 0xAA};
  memcpy(framBuf, kPattern, 4);
  i2c0_fram_write(FRAM_I2C_ADDR, framBuf, 4, kFramProbeAddr);
  memset(framBuf, 0, 4);
  i2c0_fram_read(FRAM_I2C_ADDR, framBuf, 4, kFramProbeAddr);
  return (memcmp(framBuf, kPattern, 4) == 0) ? kFramProbeOk : 0;
}

void fram_test(void) {
  static constexpr const char* kWriteHeads[4] = {
      "\r\n1st block of 128, write 127 to 0\r\n", "\r\n2nd block of 128, write 0 to 127\r\n",
      "\r\n3rd block of 128, write 255 to 128\r\n", "\r\n4th block of 128, write 128 to 255\r\n"};
  static constexpr const char* kReadHeads[4] = {
      "\r\n1st block of 128, read:\r\n", "\r\n2nd block of 128, read:\r\n", "\r\n3rd block of 128, read:\r\n",
      "\r\n4th block of 128, read:\r\n"};

  for (uint32_t b = 0; b < 4; ++b) {
    for (uint32_t i = 0; i < 128; ++i) {
      uint32_t v = 0;
      switch (b) {
        case 0: v = 127 - i; break;
        case 1: v = i; break;
        case 2: v = 255 - i; break;
        default: v = 128 + i; break;
      }
      framBuf[i] = static_cast<unsigned char>(v);
    }
    i2c0_fram_write(FRAM_I2C_ADDR, framBuf, 128, static_cast<uint16_t>(b * 128));
    uprintf("%s", kWriteHeads[b]);
    dump_block();
    if (b == 1 || b == 3) wait_consoleTx();
  }
  memset(framBuf, 0x55, sizeof(framBuf));
  for (uint32_t b = 0; b < 4; ++b) {
    uprintf("%s", kReadHeads[b]);
    i2c0_fram_read(FRAM_I2C_ADDR, framBuf, 128, static_cast<uint16_t>(b * 128));
    dump_block();
    if (b == 1 || b == 3) wait_consoleTx();
  }
}

void fram_soak_test(void) {
  apf.DataStdDev = 7.777777f;
  uprintf("fram soak test start");
  prn_nl();
  for (uint32_t cycle = 0; cycle < 10000; ++cycle) {
    apf.chkSum = 0;
    const int32_t err_before = apf.errNum;
    const float std_before = apf.DataStdDev;
    const uint32_t sum1 = apf_byte_sum();
    fram_apf_vars_forget();   // a soak writes the whole record every cycle
    fram_apf_vars_store();
    fram_apf_vars_retrieve();
    apf.chkSum = 0;
    const uint32_t sum2 = apf_byte_sum();
    wait_consoleTx();
    if (apf.errNum != err_before) {
      uprintf("Err: errNum does not match");
      prn_nl();
    }
    if (apf.DataStdDev != std_before) {
      uprintf("Err: DataStdDev does not match");
      prn_nl();
    }
    if (sum1 != sum2) {
      uprintf("Err: [%u] %u %02x %02x checksum does not match, apf read modify write fram_soak_test",
              static_cast<unsigned>(cycle), static_cast<unsigned>(kApfImageSize), static_cast<unsigned>(sum1),
              static_cast<unsigned>(apf.chkSum));
      prn_nl();
    } else if (cycle % 25 == 0) {
      uprintf("[%07u]", static_cast<unsigned>(cycle));
    }
  }
}

uint8_t fram_getDeviceID(void) { return 0; }

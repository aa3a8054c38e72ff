// FRAM store on I2C0 (device 0x50, 16-bit memory addresses sent high byte first): the fixed
// memory map and one store and one retrieve per record kept there. Transfers report no error;
// only the probe tells a missing or faulty FRAM.
#pragma once
#include <cstdint>

constexpr uint8_t FRAM_I2C_ADDR = 0x50;

// Memory map.
constexpr uint16_t kFramProbeAddr = 0x0000;      // 55 AA 55 AA
constexpr uint16_t kFramSysSampAddr = 0x0040;   // sys_samp, 60 bytes
constexpr uint16_t kFramSamplAddr = 0x0080;      // sampl, 96 bytes
constexpr uint16_t kFramApfAddr = 0x0100;        // apf, 364 bytes
constexpr uint16_t kFramDbufAddr = 0x0400;       // last nitrate reply, up to 1540 bytes
// Last pH record of the float link: a 16-bit length, then the text. It lies past the settings
// copy that the settings store keeps at 0x0C40 (to 0x118F).
constexpr uint16_t kFramPhRecAddr = 0x1200;
constexpr uint16_t kFramPhRecMax = 510;
constexpr uint16_t kFramSamplSize = 96;
constexpr uint32_t kFramProbeOk = 0xAA55AA55u;

constexpr uint32_t kFramBufSize = 132;
extern unsigned char framBuf[kFramBufSize];

// Raw transfers. Each runs with interrupts masked and leaves the caller's mask as it was; a
// count of 0 does nothing on the bus.
void i2c0_fram_write(uint8_t devAddr, const uint8_t* src, uint16_t count, uint16_t framAddr);
void i2c0_fram_read(uint8_t devAddr, uint8_t* dst, uint16_t count, uint16_t framAddr);

// A record's image as the FRAM was last seen to hold it (read or written without a bus error),
// so that a store sends only the bytes that changed: the float record is 364 bytes, 33 ms at
// 100 kHz, and a boot changes a few words of it. What the FRAM holds afterwards is the same
// as after a whole store, and a store cut short leaves what a whole one cut short could
// leave (the changed runs go in address order). Any other write over the range, a bus error,
// the probe and a new bring-up of the bus forget the image; the next store sends the whole
// record again.
struct FramImage {
  uint16_t addr;
  uint16_t size;
  uint8_t* bytes;   // `size` bytes
  bool known;
  uint32_t bus;     // the bus bring-up it was seen in (i2c0_bringups)
};
// Reads the record into `dst` and keeps its image.
void fram_image_load(FramImage& img, uint8_t* dst);
// Stores `src` over the record: whole when the image is not known, else the changed runs.
void fram_image_store(FramImage& img, const uint8_t* src);
void fram_image_forget(FramImage& img);

void fram_sys_samp_store(void);
void fram_sys_samp_retrieve(void);
void fram_last_samp_store(void);
void fram_last_samp_retrieve(void);
void fram_apf_vars_store(void);
void fram_apf_vars_retrieve(void);
// The next float-record store sends the whole record (the soak test's every cycle).
void fram_apf_vars_forget(void);
// The float record, then the last sample (before hibernation).
void fram_apf_store_all(void);
// Reply buffer at 0x0400; only the low 16 bits of byteCnt are used.
void fram_apf_dbuf_store(unsigned char* sampBuf, uint32_t byteCnt);
void fram_apf_dbuf_retrieve(unsigned char* sampBuf, uint32_t byteCnt);
// Last pH record: len bytes of text (at most kFramPhRecMax kept; 0 marks none). The retrieve
// copies it into out (size bytes, NUL-terminated) and returns its length, 0 when none is kept or
// it does not fit.
void fram_apf_phrec_store(const unsigned char* text, uint32_t len);
uint32_t fram_apf_phrec_retrieve(unsigned char* out, uint32_t size);
// General read; returns byteCount.
uint32_t fram_read(uint32_t offset, unsigned char* pBuf, uint32_t byteCount);

// kFramProbeOk when the pattern written at 0 reads back, else 0.
uint32_t fram_probe(void);
// 0 when the FRAM answered, else 1 with an error message.
int fram_init(void);
// Destructive block test of 0x0000-0x01FF with a console dump.
void fram_test(void);
// 10000 store-and-reload cycles of the float record.
void fram_soak_test(void);
uint8_t fram_getDeviceID(void);

// Settings record and sampling state: layouts, factory defaults, load, store and checks.
#include "board/records/system.h"

#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/fram.h"
#include "board/records/record_check.h"
#include "board/storage/file_viewer.h"
#include "board/upcalls.h"

// ---- Stored layouts -----------------------------------------------------------------------------
static_assert(sizeof(qaData) == kQaDataSize);
// The record goes to EEPROM and FRAM as raw bytes, so a stored record has meaning only through
// these offsets. Inserting or widening a field would make the fields behind it read from the wrong
// place in records already saved; the asserts turn that into a build error.
static_assert(offsetof(qaData, microSD) == 0);
static_assert(offsetof(qaData, time) == 4);
static_assert(offsetof(qaData, test_time) == 8);
static_assert(offsetof(qaData, eeprom) == 12);
static_assert(offsetof(qaData, sys_data_init) == 16);
static_assert(offsetof(qaData, fram) == 20);
static_assert(offsetof(qaData, adc12onchip) == 24);
static_assert(offsetof(qaData, adc24) == 28);
static_assert(offsetof(qaData, Vrsi) == 32);
static_assert(offsetof(qaData, Vrsi_std) == 36);
static_assert(offsetof(qaData, Vrsi_err) == 40);
static_assert(offsetof(qaData, Vrse) == 44);
static_assert(offsetof(qaData, Vrse_std) == 48);
static_assert(offsetof(qaData, Vrse_err) == 52);
static_assert(offsetof(qaData, Vtherm) == 56);
static_assert(offsetof(qaData, Vtherm_std) == 60);
static_assert(offsetof(qaData, Vtherm_err) == 64);
static_assert(offsetof(qaData, Ik) == 68);
static_assert(offsetof(qaData, Ik_std) == 72);
static_assert(offsetof(qaData, Ik_err) == 76);
static_assert(offsetof(qaData, Vk) == 80);
static_assert(offsetof(qaData, Vk_std) == 84);
static_assert(offsetof(qaData, Vk_err) == 88);
static_assert(offsetof(qaData, Ib) == 92);
static_assert(offsetof(qaData, Ib_std) == 96);
static_assert(offsetof(qaData, Ib_err) == 100);
static_assert(offsetof(qaData, Vb) == 104);
static_assert(offsetof(qaData, Vb_std) == 108);
static_assert(offsetof(qaData, Vb_err) == 112);
static_assert(offsetof(qaData, Vbias_pos) == 116);
static_assert(offsetof(qaData, Vbias_neg) == 120);
static_assert(offsetof(qaData, aux_pwr1) == 124);
static_assert(offsetof(qaData, aux_pwr2) == 128);
static_assert(offsetof(qaData, aux_pwr3) == 132);
static_assert(offsetof(qaData, ctd) == 136);
static_assert(offsetof(qaData, optode) == 140);
static_assert(offsetof(qaData, comm_pwr) == 144);
// This offset is also the length that config_qa_data_init clears: 148 bytes, the 37 four-byte
// fields before tester. A numeric field placed after tester would be missed by that memset.
static_assert(offsetof(qaData, tester) == 148);
static_assert(offsetof(qaData, firmware_version) == 196);
static_assert(offsetof(qaData, board_fab_note) == 228);

static_assert(sizeof(systemData) == kSysDataSize);
// The one-byte enum and BOOL sizes are part of the layout. With a four-byte output_mode, for
// example, output at 172 would run over reserved_output at 173.
static_assert(sizeof(output_mode) == 1 && sizeof(BOOL) == 1 && sizeof(deploy_state) == 1);
static_assert(offsetof(systemData, sampling_period) == 0);
static_assert(offsetof(systemData, chksum) == 4);
static_assert(offsetof(systemData, averaging_interval) == 8);
static_assert(offsetof(systemData, low_batt_volt) == 12);
static_assert(offsetof(systemData, TCOffset) == 16);
static_assert(offsetof(systemData, TCSlope) == 20);
static_assert(offsetof(systemData, k0ext) == 24);
static_assert(offsetof(systemData, k0int) == 28);
static_assert(offsetof(systemData, k2ext) == 32);
static_assert(offsetof(systemData, k2int) == 36);
// From here to shTherm_C the fields are eight bytes apart. Offset 40 is a multiple of 8, so they
// need no padding in front of them.
static_assert(offsetof(systemData, quadTherm_c0) == 40);
static_assert(offsetof(systemData, quadTherm_c1) == 48);
static_assert(offsetof(systemData, quadTherm_c2) == 56);
static_assert(offsetof(systemData, quadTherm_c3) == 64);
static_assert(offsetof(systemData, shTherm_A) == 72);
static_assert(offsetof(systemData, shTherm_B) == 80);
static_assert(offsetof(systemData, shTherm_C) == 88);
static_assert(offsetof(systemData, default_sal) == 96);
static_assert(offsetof(systemData, Vrsi_sps) == 100);
static_assert(offsetof(systemData, Vrsi_trials) == 104);
static_assert(offsetof(systemData, Vrse_sps) == 108);
static_assert(offsetof(systemData, Vrse_trials) == 112);
static_assert(offsetof(systemData, Vtherm_sps) == 116);
static_assert(offsetof(systemData, Vtherm_trials) == 120);
static_assert(offsetof(systemData, Ik_sps) == 124);
static_assert(offsetof(systemData, Ik_trials) == 128);
static_assert(offsetof(systemData, Vk_sps) == 132);
static_assert(offsetof(systemData, Vk_trials) == 136);
static_assert(offsetof(systemData, Ib_sps) == 140);
static_assert(offsetof(systemData, Ib_trials) == 144);
static_assert(offsetof(systemData, Vb_sps) == 148);
static_assert(offsetof(systemData, Vb_trials) == 152);
static_assert(offsetof(systemData, Vbias_sps) == 156);
static_assert(offsetof(systemData, Vbias_trials) == 160);
static_assert(offsetof(systemData, offset_Ik) == 164);
static_assert(offsetof(systemData, offset_Ib) == 168);
static_assert(offsetof(systemData, output) == 172);
static_assert(offsetof(systemData, reserved_output) == 173);
static_assert(offsetof(systemData, test_mode) == 176);
static_assert(offsetof(systemData, fast_mode) == 180);
static_assert(offsetof(systemData, solenoid_on2hold_msec) == 184);
static_assert(offsetof(systemData, solenoid_hold_pwm) == 188);
static_assert(offsetof(systemData, solenoid_holdtime) == 192);
static_assert(offsetof(systemData, baud_rate) == 196);
// 32 bytes, 200 to 231, one for each entry of kDataCfgDefaults; the 16 bytes of app_cfg follow at
// 232 to 247. Growing either table moves the fields behind it.
static_assert(offsetof(systemData, data_cfg) == 200);
static_assert(offsetof(systemData, app_cfg) == 232);
static_assert(offsetof(systemData, GMT) == 248);
static_assert(offsetof(systemData, sample_aligned) == 249);
static_assert(offsetof(systemData, reserved_align) == 250);
static_assert(offsetof(systemData, diag) == 252);
static_assert(offsetof(systemData, debug_flag) == 256);
static_assert(offsetof(systemData, deploy_time) == 260);
static_assert(offsetof(systemData, start_pump_time) == 264);
static_assert(offsetof(systemData, pump_seq_type) == 268);
static_assert(offsetof(systemData, sampleCnt_duty_on) == 272);
static_assert(offsetof(systemData, sampleCnt_duty_off) == 276);
static_assert(offsetof(systemData, pump1_cycles) == 280);
static_assert(offsetof(systemData, pump2_cycles) == 284);
static_assert(offsetof(systemData, pump1_ontime) == 288);
static_assert(offsetof(systemData, pump2_ontime) == 292);
static_assert(offsetof(systemData, pump_spare) == 296);
static_assert(offsetof(systemData, pHOffset) == 360);
static_assert(offsetof(systemData, pHSlope) == 364);
static_assert(offsetof(systemData, sensor_ctd_TC) == 368);
static_assert(offsetof(systemData, sensor_optode_TC) == 372);
static_assert(offsetof(systemData, K2_Cal) == 376);
static_assert(offsetof(systemData, fP_Cal) == 392);
static_assert(offsetof(systemData, k0_HCL) == 420);
static_assert(offsetof(systemData, k0_SW) == 424);
static_assert(offsetof(systemData, k0std_SW) == 428);
// 100 bytes, 432 to 531, which is 25 floats. A factory reset writes the first four (432 to 447)
// and leaves the other 21 as they were.
static_assert(offsetof(systemData, spare) == 432);
static_assert(offsetof(systemData, service_date) == 532);
static_assert(offsetof(systemData, PT_Cal_date) == 544);
static_assert(offsetof(systemData, k0_Cal_date) == 556);
static_assert(offsetof(systemData, cal_filename) == 568);
static_assert(offsetof(systemData, firmware_version) == 600);
static_assert(offsetof(systemData, fileName) == 632);
static_assert(offsetof(systemData, user) == 648);
static_assert(offsetof(systemData, board_SN) == 656);
static_assert(offsetof(systemData, brax_SN) == 680);
static_assert(offsetof(systemData, sensor_SN) == 704);
static_assert(offsetof(systemData, isfet_SN) == 712);
static_assert(offsetof(systemData, ise_SN) == 720);
static_assert(offsetof(systemData, package_name) == 728);
static_assert(offsetof(systemData, optode_SN) == 760);
static_assert(offsetof(systemData, ctd_SN) == 784);
static_assert(offsetof(systemData, pump_SN) == 808);
static_assert(offsetof(systemData, pump2_SN) == 832);
static_assert(offsetof(systemData, pump3_SN) == 856);
static_assert(offsetof(systemData, package_fab_note) == 880);
static_assert(offsetof(systemData, deploy_note) == 960);
static_assert(offsetof(systemData, qa) == 1040);
static_assert(offsetof(systemData, reserved_end) == 1348);

static_assert(sizeof(systemSamplingData) == kSysSampSize);
static_assert(offsetof(systemSamplingData, state) == 0);
static_assert(offsetof(systemSamplingData, nextWakeUp) == 4);
static_assert(offsetof(systemSamplingData, next_gdata_fptr) == 8);
static_assert(offsetof(systemSamplingData, current_sample) == 12);
static_assert(offsetof(systemSamplingData, AD24_std) == 16);
static_assert(offsetof(systemSamplingData, sensor_sal) == 20);
static_assert(offsetof(systemSamplingData, spare1) == 24);
static_assert(offsetof(systemSamplingData, spare2) == 28);
static_assert(offsetof(systemSamplingData, spare3) == 32);
static_assert(offsetof(systemSamplingData, spare4) == 36);
// The marker that tells a valid sampling state from garbage. It is compared with kSysSampValid
// after a retrieve and before a store, so moving it would make states already in FRAM look
// invalid.
static_assert(offsetof(systemSamplingData, initNum) == 40);
static_assert(offsetof(systemSamplingData, pump_seq_state) == 44);
static_assert(offsetof(systemSamplingData, pump1_cnt) == 48);
static_assert(offsetof(systemSamplingData, pump2_cnt) == 52);
static_assert(offsetof(systemSamplingData, start_pump_cntdown) == 56);

// The EEPROM moves in 32-bit words; both pieces of the image are whole words and together fit
// the 2048-byte device without overlapping.
static_assert(kSysDataEepromHead % 4 == 0 && kSysDataEepromTail % 4 == 0);
static_assert(kSysDataEepromAddr + kSysDataEepromHead <= 2048);
// The record runs past offset 1348, more than the 1024 bytes between byte 1024 and the end of the
// device, so its tail has to go below the head.
static_assert(kSysDataEepromTailAddr + kSysDataEepromTail <= kSysDataEepromAddr);

namespace {

constexpr uint32_t kConsoleClockHz = 16000000;   // the console runs from the 16 MHz source

// Entries are matched to settings by position alone, and the table is copied over data_cfg in one
// piece. A list shorter than CFG_COUNT would still compile, with zeros for the missing entries at
// the end.
constexpr uint8_t kDataCfgDefaults[CFG_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 0, 5, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kAppCfgDefaults[APPCFG_COUNT] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Byte access to the record for the storage calls, CRC and checksum. It is a view and not a copy,
// so writes through it change sys_data directly.
uint8_t* sys_data_bytes() { return reinterpret_cast<uint8_t*>(&sys_data); }

// The EEPROM calls take word buffers; go through a small one so the record is only ever
// touched as bytes.
constexpr uint32_t kWordChunk = 16;

// Address and count must be multiples of 4, as the EEPROM driver requires; the asserts on the two
// image pieces guarantee this for the record. The destination may have any alignment, because the
// bytes reach it through memcpy.
void eeprom_read_bytes(uint8_t* dst, uint32_t addr, uint32_t count) {
  uint32_t words[kWordChunk];
  while (count > 0) {
    // At most 64 bytes (16 words) per pass, with a shorter last one: a count of 100 is read as 64
    // and then 36.
    const uint32_t n = (count < sizeof(words)) ? count : static_cast<uint32_t>(sizeof(words));
    EEPROMRead(words, addr, n);
    memcpy(dst, words, n);
    dst += n;
    addr += n;
    count -= n;
  }
}

// Programs only the words that differ from what the EEPROM holds: a save rewrites no more than
// what changed, so a cut during it can tear only those words.
uint32_t eeprom_program_changed(const uint8_t* src, uint32_t addr, uint32_t count) {
  // The count has to be whole words, otherwise the last memcpy would read past the end of the
  // source.
  for (uint32_t off = 0; off < count; off += 4) {
    uint32_t want = 0;
    uint32_t have = 0;
    memcpy(&want, src + off, 4);
    EEPROMRead(&have, addr + off, 4);
    // Skipping equal words also spares the EEPROM needless wear, and it lets an interrupted save
    // be repeated from the start: the words already written compare equal and are passed over.
    if (want == have) continue;
    // EEPROMProgram returns 0 on success. The first failure ends the loop, leaving earlier words
    // new and later ones old, so the caller must not go on to write the mark.
    const uint32_t rc = EEPROMProgram(&want, addr + off, 4);
    if (rc != 0) return rc;
  }
  return 0;
}

// The image's two pieces: head at byte 1024, tail at byte 0.
uint32_t program_image(const uint8_t* image) {
  // If the head fails, the tail is left untouched and the driver's error goes up to the caller,
  // which then skips the mark.
  const uint32_t rc = eeprom_program_changed(image, kSysDataEepromAddr, kSysDataEepromHead);
  if (rc != 0) return rc;
  return eeprom_program_changed(image + kSysDataEepromHead, kSysDataEepromTailAddr, kSysDataEepromTail);
}

// Writes magic and CRC as two words. On a board that already has a mark the magic compares equal,
// so only the CRC word is programmed.
uint32_t program_mark(uint32_t crc) {
  const uint32_t mark[2] = {kSettingsMarkMagic, crc};
  return eeprom_program_changed(reinterpret_cast<const uint8_t*>(mark), kSettingsMarkEepromAddr, sizeof mark);
}

static_assert(kSysDataEepromTailAddr + kSysDataEepromTail <= kSettingsMarkEepromAddr &&
              kSettingsMarkEepromAddr + 8 <= kSysDataEepromAddr,
              "the mark lies in the space between the image's two pieces");

// The copy in FRAM: image first, then its header, so a whole header vouches for a whole copy.
void fram_copy_store(const uint8_t* image, uint32_t crc) {
  // A header left by an earlier failed save still stands while this write replaces the image
  // behind it. That is harmless because fram_copy_valid recomputes the CRC over the image and does
  // not rely on the header alone.
  i2c0_fram_write(FRAM_I2C_ADDR, image, kSysDataSize, kFramSettingsCopyAddr + kFramSettingsCopyHead);
  const uint32_t head[2] = {kSettingsCopyMagic, crc};
  i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(head), sizeof head, kFramSettingsCopyAddr);
}

// Overwriting the magic word is enough: fram_copy_crc then reports no copy and fram_copy_valid
// refuses it. The image bytes stay in FRAM until the next save.
void fram_copy_clear() {
  const uint32_t none = 0;
  i2c0_fram_write(FRAM_I2C_ADDR, reinterpret_cast<const uint8_t*>(&none), 4, kFramSettingsCopyAddr);
}

// True when FRAM holds a whole copy whose CRC is `crc`; read in pieces, so nothing of it needs
// to be in RAM.
bool fram_copy_valid(uint32_t crc) {
  uint32_t head[2] = {0, 0};
  i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(head), sizeof head, kFramSettingsCopyAddr);
  if (head[0] != kSettingsCopyMagic || head[1] != crc) return false;
  uint8_t chunk[64];
  uint32_t sum = 0;
  // The CRC is carried from piece to piece by passing the previous result back in. It must come
  // out equal to the single pass over sys_data that storeSysDataVariables makes, so start value
  // and byte order have to be the same in both.
  for (uint32_t off = 0; off < kSysDataSize; off += sizeof chunk) {
    const uint32_t n = kSysDataSize - off < sizeof chunk ? kSysDataSize - off : sizeof chunk;
    i2c0_fram_read(FRAM_I2C_ADDR, chunk, static_cast<uint16_t>(n),
                   static_cast<uint16_t>(kFramSettingsCopyAddr + kFramSettingsCopyHead + off));
    sum = record_crc32(sum, chunk, n);
  }
  return sum == crc;
}

// CRC-32 of the image as the EEPROM holds it, read in pieces.
static_assert(kSysDataEepromHead % 64 == 0, "no 64-byte piece straddles the head and the tail");
uint32_t stored_image_crc() {
  uint8_t chunk[64];
  uint32_t crc = 0;
  for (uint32_t off = 0; off < kSysDataSize; off += sizeof chunk) {
    const uint32_t n = kSysDataSize - off < sizeof chunk ? kSysDataSize - off : sizeof chunk;
    // Maps a record offset to its place in the EEPROM. Offset 64 lies in the head and is read at
    // byte 1024 + 64 = 1088; the first offset past the head is read at byte 0, where the tail
    // begins.
    const uint32_t addr = off < kSysDataEepromHead ? kSysDataEepromAddr + off
                                                   : kSysDataEepromTailAddr + (off - kSysDataEepromHead);
    eeprom_read_bytes(chunk, addr, n);
    crc = record_crc32(crc, chunk, n);
  }
  return crc;
}

// Returns the CRC the copy's header claims, with 0 standing for "no copy". The image is not looked
// at here, so the result has to pass fram_copy_valid before the copy is used.
uint32_t fram_copy_crc() {
  uint32_t head[2] = {0, 0};
  i2c0_fram_read(FRAM_I2C_ADDR, reinterpret_cast<uint8_t*>(head), sizeof head, kFramSettingsCopyAddr);
  return head[0] == kSettingsCopyMagic ? head[1] : 0;
}

// A plain 8.3 file name: 1 to 8 name characters, optionally a dot and 1 to 3 more.
bool plain_83_name(const char* name, size_t size) {
  static constexpr char kSpecials[] = "!#$%&'()-@^_`{}~";
  size_t base = 0;
  size_t ext = 0;
  bool dot = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = name[i];
    if (c == '\0') {
      // The end of the name decides: "log" and "log.txt" pass, while an empty name, ".txt"
      // (nothing before the dot) and "log." (nothing after it) are refused.
      return base > 0 && (!dot || ext > 0);
    }
    if (c == '.') {
      // A second dot is refused, so "a.b.c" fails.
      if (dot) return false;
      dot = true;
      continue;
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    (c != '\0' && strchr(kSpecials, c) != nullptr);
    if (!ok) return false;
    // Counts the character first and then tests, so the ninth character before the dot or the
    // fourth after it refuses the name. "noname.txt" passes with 6 and 3.
    if (dot ? ++ext > 3 : ++base > 8) return false;
  }
  return false;   // no terminator inside the field
}

// The same limit is defined separately in record_tools.h for periods a person enters. Keep the two
// equal, or a period accepted there could be replaced by 0 at the next start.
constexpr uint32_t kMaxSamplingPeriodS = 3600;

// The settings a board needs to go on logging: each that fails its check is named and takes
// its factory value in RAM (stored with the next save).
void check_loaded_fields() {
  // A record of nothing but 0xFF bytes, as in an erased EEPROM, fails all three checks: 0xFF is no
  // name character, the period reads 4294967295 and the logging switch 255. The board then starts
  // with noname.txt, polled sampling and logging on.
  if (!plain_83_name(sys_data.fileName, sizeof sys_data.fileName)) {
    uprintf("Settings: data file name is not a plain 8.3 name; using noname.txt\r\n");
    // The three-argument set_text leaves the bytes after its terminator alone. Clearing first
    // keeps the remains of the bad name out of the record, whose CRC covers the whole field.
    memset(sys_data.fileName, 0, sizeof sys_data.fileName);
    set_text(sys_data.fileName, "noname.txt");
  }
  // The period is unsigned, so the upper limit is the only one to test: 3600 stays and 3601
  // becomes 0.
  if (sys_data.sampling_period > kMaxSamplingPeriodS) {
    uprintf("Settings: sampling period %lu s is out of range (0 to %lu); using 0 (polled)\r\n",
            static_cast<unsigned long>(sys_data.sampling_period),
            static_cast<unsigned long>(kMaxSamplingPeriodS));
    sys_data.sampling_period = 0;
  }
  // A reference, so the correction below lands in the record itself.
  uint8_t& logging = sys_data.app_cfg[APPCFG_MICROSD_ENABLE];
  if (logging > 1) {
    uprintf("Settings: microSD logging switch %u is neither 0 nor 1; logging on\r\n",
            static_cast<unsigned>(logging));
    logging = 1;
  }
}

// The count is in floats, not bytes, and must not exceed the length of the array.
void set_float_fields(float* f, size_t n, float v) {
  for (size_t i = 0; i < n; ++i) f[i] = v;
}

}  // namespace

// Copies at most size - 1 characters and then terminates: "abcd" into a 4-byte field becomes
// "abc". Bytes behind the terminator keep their old content, so a single space written over
// "ABC123" leaves "C123" after it. Readers must therefore stop at the terminator, though CRC and
// checksum still count those bytes.
void set_text(char* field, size_t size, const char* text) {
  // A field of size 0 has no room even for the terminator, which the last line would otherwise
  // write out of bounds.
  if (size == 0) return;
  size_t n = 0;
  while (n + 1 < size && text[n] != '\0') {
    field[n] = text[n];
    ++n;
  }
  field[n] = '\0';
}

// ---- Load and store -----------------------------------------------------------------------------

void retrieveSysDataVariables(void) {
  // The EEPROM module must be enabled and initialised before the reads below. An initialisation
  // error is reported but does not stop the start; whatever is read then goes through the same
  // mark and field checks.
  SysCtlPeripheralEnable(SYSCTL_PERIPH_EEPROM0);
  if (EEPROMInit() != EEPROM_INIT_OK) {
    uprintf("EEPROM Initialization error.\r\n");
  }
  // Taken as it is; text fields are read through text_len.
  eeprom_read_bytes(sys_data_bytes(), kSysDataEepromAddr, kSysDataEepromHead);
  // The tail is stored below the head but belongs behind it in RAM, so the two reads together fill
  // the record in field order.
  eeprom_read_bytes(sys_data_bytes() + kSysDataEepromHead, kSysDataEepromTailAddr, kSysDataEepromTail);
  // Without the magic the comparison below is skipped and the record is judged by
  // check_loaded_fields alone. This is the case on a board where no save has written a mark yet.
  uint32_t mark[2] = {0, 0};
  EEPROMRead(mark, kSettingsMarkEepromAddr, sizeof mark);
  // A mark whose CRC the image does not match: a save was cut while it programmed.
  if (mark[0] == kSettingsMarkMagic && mark[1] != record_crc32(0, &sys_data, sizeof sys_data)) {
    const uint32_t copy_crc = fram_copy_crc();
    // The whole copy is verified in FRAM before a byte of it replaces the record in RAM. A bad
    // copy therefore leaves the loaded record as it was.
    if (copy_crc != 0 && fram_copy_valid(copy_crc)) {
      for (uint32_t off = 0; off < kSysDataSize; off += 64) {
        const uint32_t n = kSysDataSize - off < 64 ? kSysDataSize - off : 64;
        i2c0_fram_read(FRAM_I2C_ADDR, sys_data_bytes() + off, static_cast<uint16_t>(n),
                       static_cast<uint16_t>(kFramSettingsCopyAddr + kFramSettingsCopyHead + off));
      }
      // Repeats the last steps of storeSysDataVariables in the same order. The copy is cleared
      // only when image and mark are both programmed; after an error it stays in FRAM for another
      // attempt.
      uint32_t rc = program_image(sys_data_bytes());
      if (rc == 0) rc = program_mark(copy_crc);
      if (rc == 0) fram_copy_clear();
      uprintf("Settings: an interrupted save was completed from its FRAM copy\r\n");
    } else {
      uprintf("Settings: the stored record was torn by an interrupted save and has no copy; "
              "checking its fields\r\n");
    }
  }
  // Runs after a possible recovery so that it judges the record that will really be used. Its
  // corrections stay in RAM, so the stored image still matches its mark.
  check_loaded_fields();
  retrieveSysSampFRAMVariables();
}

void retrieveSysSampFRAMVariables(void) {
  // The sampling state has no CRC; the marker in initNum is the only test of what was read.
  fram_sys_samp_retrieve();
  if (sys_samp.initNum != kSysSampValid) {
    uprintf("FRAM sys_samp.init, Num is not 0x55AA55AA.  Defaults assigned");
    prn_nl();
    // Nothing of an invalid image survives into the defaults.
    memset(&sys_samp, 0, sizeof(sys_samp));
    initSysSampFRAMVariables();
    SetDefaultsIntoNVRAM();
    uprintf("APF Set Defaults Into FRAM");
    prn_nl();
    // Leaves the marker valid in RAM whatever the call above did to it. storeSysSampFRAMVariables
    // writes nothing while the marker is wrong.
    sys_samp.initNum = kSysSampValid;
  }
}

uint32_t storeSysSampFRAMVariables(void) {
  // Returns 0 when the state was written. With a wrong marker nothing is written: the call reports
  // it, sets the marker and returns 1.
  if (sys_samp.initNum == kSysSampValid) {
    fram_sys_samp_store();
    return 0;
  }
  uprintf("FRAM sys_samp.init, Num is not 0x55AA55AA\r\n");
  sys_samp.initNum = kSysSampValid;
  return 1;
}

// A save in three steps, each leaving something whole behind a cut: the copy in FRAM, then the
// changed words of the image, then the mark that vouches for the image.
uint32_t storeSysDataVariables(void) {
  // The sampling state is stored first and its result is not passed on. The value returned below
  // speaks for the settings alone: 0, or the EEPROM driver's error.
  storeSysSampFRAMVariables();
  // One CRC serves both the copy's header and the final mark, so sys_data must not change until
  // the save is over. A change in between would give an image that matches neither.
  const uint32_t crc = record_crc32(0, &sys_data, sizeof sys_data);
  // After a cut during or just after this step the EEPROM still holds the old image with its
  // matching mark. The next start then keeps the old settings and does not look at the copy.
  fram_copy_store(sys_data_bytes(), crc);
  uint32_t mark[2] = {0, 0};
  EEPROMRead(mark, kSettingsMarkEepromAddr, sizeof mark);
  if (mark[0] != kSettingsMarkMagic) {
    // The first save of a board without a mark vouches for what is stored now, so a cut in
    // the programming below is seen as one.
    const uint32_t rc = program_mark(stored_image_crc());
    // Gives up before a word of the image has changed, so the old settings remain whole.
    if (rc != 0) return rc;
  }
  // A cut in here leaves old and new words mixed under a mark with the old CRC. The next start
  // sees the mismatch and finishes from FRAM. The same happens when the image is complete but the
  // mark is not; then the image words compare equal and only the mark is programmed.
  uint32_t rc = program_image(sys_data_bytes());
  if (rc == 0) rc = program_mark(crc);
  // Stored whole: the copy no longer stands for anything. (After a failed programming it
  // stays, and the next start completes the save.)
  if (rc == 0) fram_copy_clear();
  return rc;
}

// ---- Defaults -----------------------------------------------------------------------------------

void initSysSampFRAMVariables(void) {
  // Only the fields named here are reset. The pump counters, sensor_sal and the spares keep their
  // values unless the caller clears the structure first, as retrieveSysSampFRAMVariables does.
  sys_samp.state = IDLE;
  sys_samp.nextWakeUp = 0;
  sys_samp.next_gdata_fptr = 0;
  sys_samp.current_sample = 0;
  sys_samp.AD24_std = 0.0f;
  // Set before the store, so that the state written to FRAM passes the check at the next start.
  sys_samp.initNum = kSysSampValid;
  fram_sys_samp_store();
}

void init_sys_samp_default(void) { initSysSampFRAMVariables(); }

// Changes the record in RAM only. The Vrsi, Vrse and Vtherm values have to stay within the limits
// of sys_data_error_check (rates 1 to 40, trials up to 40), or a factory reset would itself count
// as damaged.
void ads1248_sampling_defaults(void) {
  sys_data.Vrsi_sps = 20;
  sys_data.Vrsi_trials = 10;
  sys_data.Vrse_sps = 20;
  sys_data.Vrse_trials = 10;
  sys_data.Vtherm_sps = 20;
  sys_data.Vtherm_trials = 5;
  sys_data.Ik_sps = 20;
  sys_data.Ik_trials = 1;
  sys_data.Vk_sps = 20;
  sys_data.Vk_trials = 5;
  sys_data.Ib_sps = 20;
  sys_data.Ib_trials = 1;
  sys_data.Vb_sps = 20;
  sys_data.Vb_trials = 5;
  sys_data.Vbias_sps = 40;
  sys_data.Vbias_trials = 1;
}

// Works in RAM only; the defaults last beyond a restart only after storeSysDataVariables. The qa
// block, pump_spare, the reserved bytes and the later spare entries are not touched.
void init_sys_data_default(void) {
  // The rate in use decides the console message below; take it before it is overwritten.
  const uint32_t baud_in_use = sys_data.baud_rate;

  set_text(sys_data.firmware_version, kFirmwareVersion);

  sys_data.sampling_period = 0;
  sys_data.chksum = 0;
  sys_data.averaging_interval = 60;
  sys_data.low_batt_volt = 9.2f;
  sys_data.TCOffset = 0.0f;
  sys_data.TCSlope = 1.0f;
  sys_data.k0ext = -1.3f;
  sys_data.k0int = -0.4f;
  sys_data.k2ext = -0.001081f;
  sys_data.k2int = -0.001455f;
  // The thermistor coefficients are written without an f suffix because their fields are eight
  // bytes wide. A float constant would keep only about seven of the ten digits in 340.9819863.
  sys_data.quadTherm_c0 = 340.9819863;
  sys_data.quadTherm_c1 = -9.10257e-05;
  sys_data.quadTherm_c2 = -95.08806667;
  sys_data.quadTherm_c3 = 0.965370274;
  sys_data.shTherm_A = 0.002108508173;
  sys_data.shTherm_B = 7.979204727e-05;
  sys_data.shTherm_C = 6.535076315e-07;
  sys_data.default_sal = 35.0f;
  ads1248_sampling_defaults();
  sys_data.offset_Ik = 0;
  sys_data.offset_Ib = 0;
  sys_data.output = NORMAL;
  sys_data.test_mode = 0;
  sys_data.fast_mode = 1;
  sys_data.solenoid_on2hold_msec = 100;
  sys_data.solenoid_hold_pwm = 40;
  sys_data.solenoid_holdtime = 10;
  sys_data.GMT = 0;
  sys_data.sample_aligned = 0;
  sys_data.diag = 0;
  sys_data.debug_flag = 0;
  sys_data.deploy_time = 0;
  sys_data.start_pump_time = 0;
  sys_data.pump_seq_type = 1;
  sys_data.sampleCnt_duty_on = 0;
  sys_data.sampleCnt_duty_off = 0;
  sys_data.pump1_cycles = 1;
  sys_data.pump2_cycles = 0;
  sys_data.pump1_ontime = 0;
  sys_data.pump2_ontime = 0;
  sys_data.pHOffset = 0.0f;
  sys_data.pHSlope = 1.0f;
  sys_data.sensor_ctd_TC = 0.0f;
  sys_data.sensor_optode_TC = 0.0f;
  set_float_fields(sys_data.K2_Cal, 4, 0.0f);
  set_float_fields(sys_data.fP_Cal, 7, 0.0f);
  sys_data.k0_HCL = 0.0f;
  sys_data.k0_SW = 0.0f;
  sys_data.k0std_SW = 0.0f;
  set_float_fields(sys_data.spare, 4, 0.0f);   // the entries the menus show; the rest are kept

  set_text(sys_data.service_date, " ");
  set_text(sys_data.PT_Cal_date, " ");
  set_text(sys_data.k0_Cal_date, " ");
  set_text(sys_data.cal_filename, " ");
  // Must itself be a name that plain_83_name accepts; it is also the fallback that
  // check_loaded_fields uses.
  set_text(sys_data.fileName, "noname.txt");
  set_text(sys_data.user, "abc");
  set_text(sys_data.board_SN, " ");
  set_text(sys_data.brax_SN, " ");
  set_text(sys_data.sensor_SN, " ");
  set_text(sys_data.isfet_SN, " ");
  set_text(sys_data.ise_SN, " ");
  set_text(sys_data.package_name, " ");
  set_text(sys_data.optode_SN, " ");
  set_text(sys_data.ctd_SN, " ");
  set_text(sys_data.pump_SN, " ");
  set_text(sys_data.pump2_SN, " ");
  set_text(sys_data.pump3_SN, " ");
  set_text(sys_data.package_fab_note, " ");
  set_text(sys_data.deploy_note, " ");

  // Volatile sampling state in RAM; nothing is stored.
  sys_samp.state = IDLE;
  sys_samp.sensor_sal = 0.0f;
  sys_samp.next_gdata_fptr = 0;
  sys_samp.current_sample = 0;
  sys_samp.start_pump_cntdown = 0;
  sys_samp.AD24_std = 0.0f;
  // Depends on the period set above. It is 0 by now, so the wake-up time equals the present clock
  // reading.
  sys_samp.nextWakeUp = HibernateRTCGet() + sys_data.sampling_period;

  if (baud_in_use != kDefaultBaudRate) {
    // The message has to leave at the old rate. Waiting for the transmitter to empty before the
    // UART is reconfigured keeps its last characters from being garbled. When the rate is already
    // the default, the console is left alone.
    uprintf("Baud rate is changed to default: 115200\r\n");
    wait_consoleTx();
    UARTStdioConfig(0, kDefaultBaudRate, kConsoleClockHz);
  }
  sys_data.baud_rate = kDefaultBaudRate;

  // The size comes from the table, so the arrays in the record must be at least as long; the
  // offsets checked above give them 32 and 16 bytes.
  memcpy(sys_data.data_cfg, kDataCfgDefaults, sizeof(kDataCfgDefaults));
  memcpy(sys_data.app_cfg, kAppCfgDefaults, sizeof(kAppCfgDefaults));
}

void initSysDataVariables(void) { init_sys_data_default(); }

void config_qa_data_init(void) {
  // Every numeric field, offsets 0 to 147.
  memset(&sys_data.qa, 0, offsetof(qaData, tester));
  // The two texts lie behind the cleared range and are set one by one. As in the other defaults,
  // nothing is stored here.
  set_text(sys_data.qa.tester, kQaTesterPlaceholder);
  set_text(sys_data.qa.firmware_version, kQaVersionNotDefined);
}

// ---- Checks -------------------------------------------------------------------------------------

int verifySysDataVariables(void) {
  // Returns 1 when the value was acceptable and 0 when it had to be replaced, the reverse of the
  // store functions, where 0 means success. Values 0 to 2 stay; 3 or 255, for example, becomes
  // EXEC_DEPLOY in RAM.
  if (sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] < 3) return 1;
  sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
  return 0;
}

void sys_data_error_check(void) {
  // Counts doubtful fields instead of acting on the first. A Vtherm_trials of 41 alone changes
  // nothing, but together with a Vrse_sps of 0 it makes two and the record goes back to its
  // defaults.
  int bad = 0;
  if (sys_data.Vtherm_trials > 40) ++bad;
  if (sys_data.Vtherm_sps == 0 || sys_data.Vtherm_sps > 40) ++bad;
  if (sys_data.Vrsi_trials > 40) ++bad;
  if (sys_data.Vrsi_sps == 0 || sys_data.Vrsi_sps > 40) ++bad;
  if (sys_data.Vrse_trials > 40) ++bad;
  if (sys_data.Vrse_sps == 0 || sys_data.Vrse_sps > 40) ++bad;
  if (sys_data.low_batt_volt > 100.0f) ++bad;
  // Both ends are allowed. When this is one of the failures that cause the reset,
  // init_sys_data_default finds a rate other than the default and also reconfigures the console.
  if (sys_data.baud_rate < 9600 || sys_data.baud_rate > 115200) ++bad;
  if (bad >= 2) init_sys_data_default();
}

// A plain byte sum, separate from the CRC that guards the stored image. It includes the chksum
// field at bytes 4 to 7, so the result depends on what that field holds. It cannot overflow: even
// 2048 bytes of 255 add up to only 522240.
uint32_t compute_sys_data_chksum(void) {
  uint32_t sum = 0;
  const uint8_t* p = sys_data_bytes();
  for (size_t i = 0; i < sizeof(sys_data); ++i) sum += p[i];
  return sum;
}

void initSysDataVolatileVariables(void) {
  uprintf("\r\nWarning: Initialized volatile sys data variables\r\n");
  sys_samp.state = IDLE;
  // With the clock at 1000 and a period of 60 the next wake-up is 1060; with period 0 it is the
  // present moment. The values stay in RAM until the sampling state is stored.
  sys_samp.nextWakeUp = HibernateRTCGet() + sys_data.sampling_period;
  sys_samp.next_gdata_fptr = 0;
  sys_samp.current_sample = 0;
  sys_samp.AD24_std = 0.0f;
}

// ---- File helpers -------------------------------------------------------------------------------

FRESULT open_append(FIL* fp, const char* path) {
  // FA_OPEN_ALWAYS creates a missing file and opens an existing one at its start without
  // truncating it. Without the seek to the end, the first write would overwrite the oldest data.
  // On FR_OK the caller owns the open file and must close it; after an error there is nothing to
  // close.
  FRESULT fr = f_open(fp, path, FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) return fr;
  fr = f_lseek(fp, f_size(fp));
  if (fr != FR_OK) (void)f_close(fp);   // the seek's result is the one to report
  return fr;
}

void sendlast_takesample(void) {
  // Checked before the file is opened, because the snapshot lives on the card.
  if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 0) {
    uprintf("void sendlast_takesample(void) is not supported with microSD disabled\r\n");
    return;
  }
  uprintf("YARL TODO:  Sendlast_takesample is not done yet\r\n");

  FIL fil;
  FRESULT fr = f_open(&fil, "snapshot.txt", FA_READ);
  if (fr != FR_OK) {
    // A missing snapshot leads to one sample and one more try. If the second open fails too, the
    // function ends here, with no file left open.
    get_sample(0, 1);
    fr = f_open(&fil, "snapshot.txt", FA_READ);
    if (fr != FR_OK) {
      uprintf("f_open error snapshot.txt: %s\r\n", StringFromFresult(fr));
      error_store("f_open error on snapshot.txt");
      return;
    }
  }

  char buf[240];
  UINT got = 0;
  // Reads at most 239 bytes, which keeps one place free for the terminator set below; the rest of
  // a longer file is not shown.
  fr = f_read(&fil, buf, sizeof(buf) - 1, &got);
  if (fr != FR_OK) {
    uprintf("f_read error snapshot.txt\r\n");
  } else if (got < 5) {
    uprintf("bad read size (less than 5)\r\n");
  } else {
    buf[got] = '\0';
    uprintf("%s", buf);
  }
  // Reached after a failed or short read as well, so a file that was opened is closed on each
  // path, and before the next sample is taken.
  fr = f_close(&fil);
  if (fr != FR_OK) {
    uprintf("f_close error snapshot.txt: %s\r\n", StringFromFresult(fr));
    error_store("f_close error");
  }
  get_sample(0, 1);
}

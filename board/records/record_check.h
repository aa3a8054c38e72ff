// Integrity checks of the records kept in EEPROM and FRAM: a CRC-32 over an image, and the
// places in otherwise unused EEPROM and FRAM space where the board keeps what tells a torn
// record from a whole one (the records themselves keep their stored layouts).
#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32); `crc` chains pieces: crc32 of a whole image
// is record_crc32(0, p, n).
uint32_t record_crc32(uint32_t crc, const void* data, size_t n);

// Settings store, EEPROM side: the last two words below the settings image's head hold a
// marker and the CRC-32 of the whole 1352-byte image as it was last stored completely.
constexpr uint32_t kSettingsMarkEepromAddr = 1016;
constexpr uint32_t kSettingsMarkMagic = 0x53455443u;   // "CTES"

// Settings store, FRAM side: a copy of the image being stored, written before the EEPROM is
// touched, behind a header {magic, CRC-32 of the copy}.
constexpr uint16_t kFramSettingsCopyAddr = 0x0C40;
constexpr uint32_t kSettingsCopyMagic = 0x59504F43u;   // "COPY"
constexpr uint16_t kFramSettingsCopyHead = 8;

// Sampling state, FRAM side: a second image with its CRC-32, written just before the primary
// at 0x0040, so a cut while the primary is written leaves a whole copy.
constexpr uint16_t kFramSysSampShadowAddr = 0x0C00;

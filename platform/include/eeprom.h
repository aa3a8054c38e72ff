// On-chip EEPROM: 2048 bytes, read and programmed in 32-bit words.
#pragma once
#include <cstdint>

#define EEPROM_INIT_OK 0u
#define EEPROM_INIT_RETRY 1u
#define EEPROM_INIT_ERROR 2u

// EEPROMProgram result: 0 on success, else the EEDONE error bits.
#define EEPROM_RC_WRBUSY 0x20u
#define EEPROM_RC_NOPERM 0x10u
#define EEPROM_RC_WKCOPY 0x08u
#define EEPROM_RC_WKERASE 0x04u
#define EEPROM_RC_WORKING 0x01u

uint32_t EEPROMInit(void);
uint32_t EEPROMSizeGet(void);
// Address and count in bytes, both multiples of 4.
void EEPROMRead(uint32_t* pui32Data, uint32_t ui32Address, uint32_t ui32Count);
uint32_t EEPROMProgram(uint32_t* pui32Data, uint32_t ui32Address, uint32_t ui32Count);

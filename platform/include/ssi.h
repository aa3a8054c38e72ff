// Synchronous serial ports SSI0 to SSI3 (SPI master use).
#pragma once
#include <cstdint>

#define SSI_FRF_MOTO_MODE_0 0x00u
#define SSI_FRF_MOTO_MODE_1 0x02u
#define SSI_FRF_MOTO_MODE_2 0x01u
#define SSI_FRF_MOTO_MODE_3 0x03u
#define SSI_MODE_MASTER 0x00u

void SSIConfigSetExpClk(uint32_t ui32Base, uint32_t ui32SSIClk, uint32_t ui32Protocol, uint32_t ui32Mode,
                        uint32_t ui32BitRate, uint32_t ui32DataWidth);
void SSIEnable(uint32_t ui32Base);
void SSIDisable(uint32_t ui32Base);
// Blocking put: waits for room in the transmit FIFO.
void SSIDataPut(uint32_t ui32Base, uint32_t ui32Data);
// Blocking get: waits for a received frame.
void SSIDataGet(uint32_t ui32Base, uint32_t* pui32Data);
// Returns the number of frames read (0 or 1).
int32_t SSIDataGetNonBlocking(uint32_t ui32Base, uint32_t* pui32Data);
bool SSIBusy(uint32_t ui32Base);
// `count` 8-bit frames back to back: out[i] is sent (0xFF when out is null) and the frame read
// back goes to in[i] (dropped when in is null). For the bytes of a data block.
void SSIDataExchange(uint32_t ui32Base, const uint8_t* out, uint8_t* in, uint32_t count);

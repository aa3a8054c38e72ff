// UART0 to UART7.
#pragma once
#include <cstdint>

// Word length, stop bits and parity are OR-ed into one ui32Config; 8 bits, no parity and one stop
// bit give 0x60.
#define UART_CONFIG_WLEN_8 0x60u
#define UART_CONFIG_WLEN_7 0x40u
#define UART_CONFIG_STOP_ONE 0x00u
#define UART_CONFIG_STOP_TWO 0x08u
#define UART_CONFIG_PAR_NONE 0x00u

// Transmit levels use the low three bits and receive levels the next three, but UARTFIFOLevelSet
// takes them as two arguments.
#define UART_FIFO_TX1_8 0x00u
#define UART_FIFO_TX2_8 0x01u
#define UART_FIFO_TX4_8 0x02u
#define UART_FIFO_RX1_8 0x00u
#define UART_FIFO_RX2_8 0x08u
#define UART_FIFO_RX4_8 0x10u

// Interrupt sources, as the UARTIM/UARTMIS bits.
#define UART_INT_RX 0x010u
#define UART_INT_TX 0x020u
// Receive timeout: signals bytes left in the FIFO below its trigger level once the line goes
// quiet, so short messages need it beside UART_INT_RX.
#define UART_INT_RT 0x040u
#define UART_INT_FE 0x080u
#define UART_INT_PE 0x100u
#define UART_INT_BE 0x200u
#define UART_INT_OE 0x400u

#define UART_CLOCK_SYSTEM 0x0u
#define UART_CLOCK_PIOSC 0x5u

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config);
void UARTClockSourceSet(uint32_t ui32Base, uint32_t ui32Source);
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel);
void UARTFIFOEnable(uint32_t ui32Base);
void UARTFIFODisable(uint32_t ui32Base);
void UARTEnable(uint32_t ui32Base);
void UARTDisable(uint32_t ui32Base);
bool UARTCharsAvail(uint32_t ui32Base);
bool UARTSpaceAvail(uint32_t ui32Base);
int32_t UARTCharGetNonBlocking(uint32_t ui32Base);   // -1 when the receive FIFO is empty
int32_t UARTCharGet(uint32_t ui32Base);
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData);
void UARTCharPut(uint32_t ui32Base, unsigned char ucData);
bool UARTBusy(uint32_t ui32Base);
void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
// With bMasked true only sources enabled by UARTIntEnable are reported, otherwise the raw state.
uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked);
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags);

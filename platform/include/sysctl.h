// System control: clock tree, peripheral clock gating, delays and reset.
#pragma once
#include <cstdint>

// Peripheral identifiers: 0xF0000000 | (run-mode clock-gating register offset from 0x600, in bytes,
// << 8) | bit number, as the data sheet lays the RCGC registers out.
#define SYSCTL_PERIPH_WDOG0 0xF0000000u
#define SYSCTL_PERIPH_HIBERNATE 0xF0001400u
#define SYSCTL_PERIPH_GPIOA 0xF0000800u
#define SYSCTL_PERIPH_GPIOB 0xF0000801u
#define SYSCTL_PERIPH_GPIOC 0xF0000802u
#define SYSCTL_PERIPH_GPIOD 0xF0000803u
#define SYSCTL_PERIPH_GPIOE 0xF0000804u
#define SYSCTL_PERIPH_GPIOF 0xF0000805u
#define SYSCTL_PERIPH_GPIOG 0xF0000806u
#define SYSCTL_PERIPH_GPIOH 0xF0000807u
#define SYSCTL_PERIPH_GPIOJ 0xF0000808u
#define SYSCTL_PERIPH_GPIOK 0xF0000809u
#define SYSCTL_PERIPH_GPIOL 0xF000080Au
#define SYSCTL_PERIPH_GPIOM 0xF000080Bu
#define SYSCTL_PERIPH_GPION 0xF000080Cu
#define SYSCTL_PERIPH_GPIOP 0xF000080Du
#define SYSCTL_PERIPH_GPIOQ 0xF000080Eu
#define SYSCTL_PERIPH_UART0 0xF0001800u
#define SYSCTL_PERIPH_UART1 0xF0001801u
#define SYSCTL_PERIPH_UART2 0xF0001802u
#define SYSCTL_PERIPH_UART3 0xF0001803u
#define SYSCTL_PERIPH_UART4 0xF0001804u
#define SYSCTL_PERIPH_UART5 0xF0001805u
#define SYSCTL_PERIPH_UART6 0xF0001806u
#define SYSCTL_PERIPH_UART7 0xF0001807u
#define SYSCTL_PERIPH_SSI0 0xF0001C00u
#define SYSCTL_PERIPH_SSI1 0xF0001C01u
#define SYSCTL_PERIPH_SSI2 0xF0001C02u
#define SYSCTL_PERIPH_SSI3 0xF0001C03u
#define SYSCTL_PERIPH_I2C0 0xF0002000u
#define SYSCTL_PERIPH_I2C1 0xF0002001u
#define SYSCTL_PERIPH_ADC0 0xF0003800u
#define SYSCTL_PERIPH_ADC1 0xF0003801u
#define SYSCTL_PERIPH_EEPROM0 0xF0005800u

// SysCtlClockSet configuration: divider, source and crystal, as in the RCC/RCC2 registers.
#define SYSCTL_SYSDIV_1 0x07800000u
#define SYSCTL_SYSDIV_4 0x01C00000u   // 200 MHz PLL / 4 = 50 MHz
#define SYSCTL_SYSDIV_5 0x02400000u
#define SYSCTL_USE_PLL 0x00000000u
#define SYSCTL_USE_OSC 0x00003800u
#define SYSCTL_XTAL_16MHZ 0x00000540u
#define SYSCTL_OSC_MAIN 0x00000000u
#define SYSCTL_OSC_INT 0x00000010u

void SysCtlClockSet(uint32_t ui32Config);
uint32_t SysCtlClockGet(void);
// Busy wait of three processor cycles per count.
void SysCtlDelay(uint32_t ui32Count);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
void SysCtlPeripheralDisable(uint32_t ui32Peripheral);
bool SysCtlPeripheralReady(uint32_t ui32Peripheral);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);
[[noreturn]] void SysCtlReset(void);

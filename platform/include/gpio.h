// General-purpose I/O ports A to F.
#pragma once
#include <cstdint>

#define GPIO_PIN_0 0x01u
#define GPIO_PIN_1 0x02u
#define GPIO_PIN_2 0x04u
#define GPIO_PIN_3 0x08u
#define GPIO_PIN_4 0x10u
#define GPIO_PIN_5 0x20u
#define GPIO_PIN_6 0x40u
#define GPIO_PIN_7 0x80u

#define GPIO_DIR_MODE_IN 0u
#define GPIO_DIR_MODE_OUT 1u
#define GPIO_DIR_MODE_HW 2u

#define GPIO_STRENGTH_2MA 0x1u
#define GPIO_STRENGTH_4MA 0x2u
#define GPIO_STRENGTH_8MA 0x4u
#define GPIO_PIN_TYPE_STD 0x8u
#define GPIO_PIN_TYPE_STD_WPU 0xAu
#define GPIO_PIN_TYPE_STD_WPD 0xCu
#define GPIO_PIN_TYPE_OD 0x9u
#define GPIO_PIN_TYPE_ANALOG 0x0u

// Commit-register unlock key of the locked pins (PD7, PF0).
#define GPIO_LOCK_KEY 0x4C4F434Bu

void GPIODirModeSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32PinIO);
void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PinType);
void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeGPIOInput(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeSSI(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeI2C(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeI2CSCL(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeADC(uint32_t ui32Port, uint8_t ui8Pins);
// ui32PinConfig: a GPIO_Pxn_FUNC value from pin_map.h.
void GPIOPinConfigure(uint32_t ui32PinConfig);
int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val);
// Lock/commit: GPIOLOCK takes the key, GPIOCR the bits that may then be reconfigured.
void GPIOUnlockPin(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOLockPin(uint32_t ui32Port, uint8_t ui8Pins);

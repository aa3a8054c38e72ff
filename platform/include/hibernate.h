// Hibernation module: battery-backed real-time clock, match, wake sources and the request.
#pragma once
#include <cstdint>

// Raw/masked status and interrupt bits.
#define HIBERNATE_INT_RTC_MATCH_0 0x01u
#define HIBERNATE_INT_LOW_BAT 0x04u
#define HIBERNATE_INT_PIN_WAKE 0x08u
#define HIBERNATE_INT_WR_COMPLETE 0x10u
#define HIBERNATE_INT_GPIO_WAKE 0x20u
#define HIBERNATE_INT_RESET_WAKE 0x40u
#define HIBERNATE_INT_VDDFAIL 0x80u

// Wake sources.
#define HIBERNATE_WAKE_PIN 0x10u
#define HIBERNATE_WAKE_RTC 0x08u

#define HIBERNATE_OSC_LOWDRIVE 0x00000u
#define HIBERNATE_OSC_HIGHDRIVE 0x20000u
#define HIBERNATE_OSC_DISABLE 0x10000u

void HibernateEnableExpClk(uint32_t ui32HibClk);
void HibernateDisable(void);
// True when the battery-backed domain was already running (not its first power-up).
bool HibernateIsActive(void);
void HibernateClockConfig(uint32_t ui32Config);
void HibernateRTCEnable(void);
void HibernateRTCDisable(void);
uint32_t HibernateRTCGet(void);
void HibernateRTCSet(uint32_t ui32RTCValue);
uint32_t HibernateRTCSSGet(void);   // sub-seconds, 1/32768 s
void HibernateRTCMatchSet(uint32_t ui32Match, uint32_t ui32Value);
uint32_t HibernateRTCMatchGet(uint32_t ui32Match);
void HibernateRTCTrimSet(uint32_t ui32Trim);
uint32_t HibernateRTCTrimGet(void);
void HibernateWakeSet(uint32_t ui32WakeFlags);
uint32_t HibernateWakeGet(void);
void HibernateIntEnable(uint32_t ui32IntFlags);
void HibernateIntDisable(uint32_t ui32IntFlags);
uint32_t HibernateIntStatus(bool bMasked);
void HibernateIntClear(uint32_t ui32IntFlags);
void HibernateGPIORetentionEnable(void);
void HibernateGPIORetentionDisable(void);
// The module's battery-backed memory: 16 words that outlive hibernation (not a battery swap).
constexpr uint32_t kHibernateDataWords = 16;
void HibernateDataSet(const uint32_t* pui32Data, uint32_t ui32Count);
void HibernateDataGet(uint32_t* pui32Data, uint32_t ui32Count);
// Powers the processor down. Returns only when hibernation could not take effect.
void HibernateRequest(void);
// Waits for a battery-domain write to complete that gave up since reset (its 32.768 kHz clock
// not running): the write it guarded may not have taken effect.
uint32_t HibernateWriteTimeouts(void);

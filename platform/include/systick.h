/*
 * Controls the SysTick timer: its period, counting, interrupt and current value.
 */
#pragma once
#include <cstdint>

void SysTickPeriodSet(uint32_t ui32Period);
uint32_t SysTickPeriodGet(void);
void SysTickEnable(void);
void SysTickDisable(void);
void SysTickIntEnable(void);
void SysTickIntDisable(void);
uint32_t SysTickValueGet(void);

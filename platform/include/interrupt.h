// Nested vectored interrupt controller and the processor's master interrupt mask.
#pragma once
#include <cstdint>
#include "hw_ints.h"

// Both return true when interrupts were already masked before the call.
bool IntMasterEnable(void);
bool IntMasterDisable(void);
void IntEnable(uint32_t ui32Interrupt);
void IntDisable(uint32_t ui32Interrupt);
bool IntIsEnabled(uint32_t ui32Interrupt);
void IntPrioritySet(uint32_t ui32Interrupt, uint8_t ui8Priority);

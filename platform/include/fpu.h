/*
 * Switches on the floating-point unit and lazy stacking of its registers on interrupts.
 */
#pragma once

void FPUEnable(void);
void FPULazyStackingEnable(void);

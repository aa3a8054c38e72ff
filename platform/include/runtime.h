// The C run-time start-up: loads the stack pointer with the top of the firmware's stack
// (g_pui32Stack), enables the floating-point coprocessor, initialises data, zeroes the rest,
// calls main, and exits with 1 should main return.
#pragma once
#include <cstdint>

extern "C" {
// The firmware's 4096-byte stack, defined with the vector table.
extern uint32_t g_pui32Stack[1024];
// The vector table (word 0 the initial stack pointer, word n the handler of exception n). Declared
// here so its definition has external linkage: the simulated board delivers interrupts through it.
extern void (*const g_pfnVectors[155])(void);
[[noreturn]] void RuntimeStart(void);
}

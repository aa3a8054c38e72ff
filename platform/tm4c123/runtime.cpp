// C run-time start-up of the image: entered from ResetISR with the provisional stack of the
// vector table's word 0.
#include <cstdint>
#include <cstdlib>

#include "runtime.h"
#include "tm4c123_regs.h"

extern "C" {
// Section boundaries from the linker script.
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_source[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern uint8_t __tls_base[];
using InitFn = void (*)(void);
extern InitFn __preinit_array_start[];
extern InitFn __preinit_array_end[];
extern InitFn __init_array_start[];
extern InitFn __init_array_end[];

// The C library's thread pointer for errno and its other thread-local variables.
void _set_tls(void* tls);
[[noreturn]] void runtime_continue(void);
}

// The firmware's entry point, called by its C name.
int firmware_entry(void) __asm__("main");

namespace {

// Volatile accesses keep the compiler from turning these loops into library calls, which must
// not run before their own data is in place.
void copy_words(uint32_t* dst, const uint32_t* src, uint32_t* end) {
  volatile uint32_t* d = dst;
  while (d < end) *d++ = *src++;
}

void zero_words(uint32_t* dst, uint32_t* end) {
  volatile uint32_t* d = dst;
  while (d < end) *d++ = 0;
}

}  // namespace

// Moves the stack pointer to the top of the full stack first; nothing may use the provisional
// stack's frame after that, hence a naked function that only branches on.
extern "C" [[noreturn]] __attribute__((naked)) void RuntimeStart(void) {
  __asm volatile(
      "ldr r0, =g_pui32Stack + 4096\n"
      "mov sp, r0\n"
      "b runtime_continue\n"
      ".ltorg\n");
}

extern "C" [[noreturn]] void runtime_continue(void) {
  // Full access to the floating-point coprocessor (CP10, CP11) before any FPU instruction.
  reg(kCPACR) |= kCPACR_CP10_CP11_FULL;
  __asm volatile("dsb\n isb" ::: "memory");

  copy_words(__data_start, __data_source, __data_end);
  zero_words(__bss_start, __bss_end);
  _set_tls(__tls_base);

  for (InitFn* f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
  for (InitFn* f = __init_array_start; f < __init_array_end; ++f) (*f)();

  firmware_entry();
  exit(1);
}

// The image's own start-up on the emulated Cortex-M4F: a vector table laid out as the firmware's
// (stack base + 512 in word 0), the linker script of the image and RuntimeStart, which must move
// the stack to its top, enable the FPU, copy .data, zero .bss, set up the C library's
// thread-local data, run the constructors and call main.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime.h"
#include "tt.h"

extern "C" {
uint32_t g_pui32Stack[1024] __attribute__((section(".stack")));
extern uint8_t __bss_start[];
extern uint8_t __bss_end[];
extern uint8_t __heap_start[];
extern uint8_t __heap_end[];
[[noreturn]] void ResetISR(void);
[[noreturn]] void FaultISR(void);

// The system exceptions only; the peripheral slots stay 0.
__attribute__((section(".isr_vector"), used)) void (*const g_pfnVectors[155])(void) = {
    reinterpret_cast<void (*)(void)>(reinterpret_cast<uintptr_t>(g_pui32Stack) + 512),
    ResetISR, FaultISR, FaultISR, FaultISR, FaultISR, FaultISR, nullptr,
    nullptr,  nullptr,  nullptr,  FaultISR, FaultISR, nullptr,  FaultISR, FaultISR,
};

// Leaves rubbish in .bss first, so that the zeroing is seen to happen.
void ResetISR(void) {
  for (volatile uint8_t* p = __bss_start; p < __bss_end; ++p) *p = 0xA5;
  RuntimeStart();
}

void FaultISR(void) {
  printf("FAIL fault during start-up test\n");
  exit(2);
}
}

namespace {

uint32_t g_initialised = 0x12345678u;
double g_initialised_double = 2.5;
uint32_t g_zeroed[32];
char g_zeroed_text[16];

struct Constructed {
  uint32_t value;
  Constructed() : value(0xC0FFEEu) {}
};
Constructed g_constructed;

void data_and_bss() {
  TT_EQ_U(g_initialised, 0x12345678u);
  TT_NEAR(g_initialised_double, 2.5, 0.0);
  bool all_zero = true;
  for (uint32_t w : g_zeroed) all_zero = all_zero && w == 0;
  TT_CHECK(all_zero);
  TT_EQ_STR(g_zeroed_text, "");
  TT_EQ_U(g_constructed.value, 0xC0FFEEu);
}

void stack_at_top() {
  uintptr_t sp;
  __asm volatile("mov %0, sp" : "=r"(sp));
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_pui32Stack);
  // Well above the provisional stack pointer, below the top of the stack array.
  TT_CHECK(sp > base + 2048);
  TT_CHECK(sp <= base + sizeof g_pui32Stack);
  TT_EQ_U(base, 0x20000000u);   // the stack sits at the bottom of SRAM
}

void thread_local_errno() {
  errno = 0;
  const unsigned long v = strtoul("99999999999999999999", nullptr, 10);
  TT_EQ_U(v, 0xFFFFFFFFu);
  TT_EQ_I(errno, ERANGE);
  const auto* e = reinterpret_cast<const uint8_t*>(&errno);
  TT_CHECK(e >= reinterpret_cast<const uint8_t*>(0x20000000u) && e < __bss_end);
}

void fpu() {
  volatile float a = 1.5f, b = 2.25f;
  TT_NEAR(a * b, 3.375, 0.0);
  volatile double c = 1e-3;
  TT_NEAR(c * 1e3, 1.0, 1e-15);
}

// The firmware allocates nothing, so the linker script gives the C library no heap: an
// allocation of any size fails instead of taking RAM the budget does not have.
void no_heap() {
  TT_EQ_U(static_cast<uint32_t>(__heap_end - __heap_start), 0u);
  TT_CHECK(static_cast<const uint8_t*>(__heap_start) == static_cast<const uint8_t*>(__bss_end));
  TT_CHECK(malloc(16) == nullptr);
  TT_CHECK(calloc(1, 1) == nullptr);
}

}  // namespace

int main() {
  data_and_bss();
  stack_at_top();
  thread_local_errno();
  fpu();
  no_heap();
  // RuntimeStart ends a returning main with exit(1); the test reports its own status.
  exit(tt::finish());
}

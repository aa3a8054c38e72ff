// The end of the C library's exit() on the board: there is nothing to return to, so the
// processor stays here until the external watchdog or a person resets it.
extern "C" [[noreturn]] void _exit(int) {
  for (;;) {
    __asm volatile("wfi");
  }
}

// The spectrometer bench-test menus of the main build: notices only. The bench-test build links
// its own unit with the full menus instead of this one.
#include "board/console_io/user_io.h"
#include "console/lamp_test.h"

void orvoTest_menu_E(void) {
  uprintf("ran out of code space, comment out orvoTest_menu_E");
  prn_nl();
}

void orvoTest_menu_B(void) {
  uprintf("ran out of code space, comment out orvoTest_menu_B qem_test");
  prn_nl();
}

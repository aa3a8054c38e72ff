// The velocimeter build's way into the velocimeter menu: key V of the main menu. The port is set
// up as the menu opens, so the main build's start-up is unchanged.
#include "sampling/sampling.h"
#include "velocimeter/adv.h"

namespace {

void open_velocimeter_menu() {
  adv_init();
  adv_comm_test();
}

constexpr MainMenuKey kKeys[] = {{'V', "V -- Velocimeter", open_velocimeter_menu}};

}  // namespace

const MainMenuKeys kBuildMenuKeys = {kKeys, 1};

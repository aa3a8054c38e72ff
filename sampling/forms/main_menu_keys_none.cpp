// The main build's main menu has no keys beyond its own.
#include "sampling/sampling.h"

const MainMenuKeys kBuildMenuKeys = {nullptr, 0};

// The board's microSD card for a run of the program.
#pragma once
#include <string>

#include "options.h"

namespace simprog {

// Before the first boot: with --card, check the image and use it; otherwise give a board
// directory without DIR/card.img a new card. False with a message in `err`.
bool prepare_card(const Options& o, std::string& err);

}  // namespace simprog

// microSD file layer: card start-up, file-system result names, the error log and the file
// viewer. Declared here for its callers; its own unit fills in the bodies.
#pragma once
#include <cstdint>

#include "ff.h"

// Constant text of a file-system result name, or "UNKNOWN ERROR CODE".
const char* StringFromFresult(FRESULT fresult);
// Appends one time-stamped line to "Error.txt".
void error_store(const char* error_buff);
// Mounts the card (start-up, when logging is on and a card is present).
void init_uSDCard(void);
// The file viewer of the main menu.
void viewFiles(void);

// Minimal bodies of routines whose own units are not in this build yet: the microSD file
// layer and the environment sensor. Each is filled in by its own unit later; until then they
// print nothing, store nothing and report "nothing there".
#include "file_viewer.h"
#include "i2c0.h"

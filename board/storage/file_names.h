// The rule for a file name a person or a peer gives the board for the card's root.
#pragma once

// A plain 8.3 name (1 to 8 characters, optionally a dot and 1 to 3 more), with no path
// separator, drive or other character a short name cannot hold.
bool filename_is_plain_83(const char* name);

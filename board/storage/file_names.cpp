// The plain 8.3 file-name rule.
#include "board/storage/file_names.h"

#include <cstddef>
#include <cstring>

// Counts the characters before and after the one allowed dot, then checks both lengths; name must
// not be null.
bool filename_is_plain_83(const char* name) {
  auto short_name_char = [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL, hence the second test.
    return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
  };
  size_t base = 0, ext = 0;
  bool dot = false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '.') {
      // Also refuses "." and "..".
      if (dot || base == 0) return false;
      dot = true;
      continue;
    }
    if (!short_name_char(*p)) return false;
    if (dot) {
      ++ext;
    } else {
      ++base;
    }
  }
  if (base == 0 || base > 8 || ext > 3) return false;
  // "LOG" passes; "LOG." fails, with ext 0.
  return !dot || ext > 0;
}

// The one engine of the console's single-key menus: draw, discard typed-ahead input, wait for a
// key line with the menu's idle time-out, dispatch the key through the menu's table.
//
// A key is typed and confirmed with Enter; Enter alone gives 0. Letters match in either case
// unless the table gives the two cases different rows. A key the table does not list leaves
// the menu. No key within the idle time-out: a deployed board resumes its deployment, any
// other board sleeps until the wake pin; neither returns.
#pragma once
#include <cstddef>
#include <cstdint>

// Idle time-outs (seconds of the real-time clock).
constexpr uint32_t kMenuIdleConfigS = 300;   // configuration menus
constexpr uint32_t kMenuIdleTestS = 30000;   // test, help and developer menus
constexpr uint32_t kMenuIdleNone = 0;        // waits without limit

// How a row's key matches.
enum class KeyCase : uint8_t {
  Any,     // upper and lower case
  Exact,   // only this character
};

struct MenuRow {
  char key;
  KeyCase match;
  void (*action)(void);
};

struct Menu {
  void (*draw)(void);   // prints the menu lines and the selection prompt
  uint32_t idle_s;      // kMenuIdleNone: no time-out
  const MenuRow* rows;
  size_t count;
};

template <size_t N>
constexpr Menu make_menu(void (*draw)(void), uint32_t idle_s, const MenuRow (&rows)[N]) {
  return Menu{draw, idle_s, rows, N};
}

// The row of key, nullptr when the table does not list it. Exact rows are looked at first, so
// a table may give one case its own action and the other case a shared one.
const MenuRow* menu_find(const Menu& menu, unsigned char key);

// Discards typed-ahead input and waits for a key line, with the idle time-out (none for
// kMenuIdleNone); the time-out counts only until the first byte arrives. Returns the key.
unsigned char menu_wait_key(uint32_t idle_s);

// The idle time-out has passed: resumes a deployed board's deployment, else sleeps. Never
// returns.
[[noreturn]] void menu_idle_expired(void);

// Draws and dispatches until a key the table does not list; returns that key.
unsigned char run_menu(const Menu& menu);

// Stores the settings record (sampling state in FRAM, settings in EEPROM), then prints two
// newlines and ok_text on success (nothing at all when it is nullptr), or two newlines and
// fail_text on failure (kStoreErrorText when it is nullptr). Returns the store's result.
uint32_t store_settings(const char* ok_text, const char* fail_text = nullptr);
constexpr const char* kStoreErrorText = "Error storing system data.\r\n";

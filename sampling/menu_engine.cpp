// Menu engine of the operator console.
#include "sampling/menu_engine.h"

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "sampling/sampling.h"

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

unsigned char other_case(unsigned char c) {
  // Upper and lower case lie 32 apart in ASCII: 'q' (113) becomes 'Q' (81).
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  return c;
}

}  // namespace

// Two passes, so row order does not matter between the cases: with 'd' (Any) listed before 'D'
// (Exact), a typed 'D' still reaches its own row.
const MenuRow* menu_find(const Menu& menu, unsigned char key) {
  for (size_t i = 0; i < menu.count; ++i) {
    if (static_cast<unsigned char>(menu.rows[i].key) == key) return &menu.rows[i];
  }
  // Digits and the 0 of a bare Enter have no other case and end here.
  if (!is_letter(key)) return nullptr;
  const unsigned char other = other_case(key);
  for (size_t i = 0; i < menu.count; ++i) {
    const MenuRow& row = menu.rows[i];
    if (row.match == KeyCase::Any && static_cast<unsigned char>(row.key) == other) return &row;
  }
  return nullptr;
}

void menu_idle_expired(void) {
  if (sys_samp.state == DEPLOYED) {
    dbg_printf("\r\nmenu idle: DEPLOYED, resuming the deployment\r\n");
    // The 1 marks a key wake: deploy() takes no sample, moves on a slot already due and sleeps
    // until the next.
    deploy(DEPLOYED, 1);
  }
  sleep(IDLE, 0);
}

unsigned char menu_wait_key(uint32_t idle_s) {
  // Flushed before waiting, so keys typed during the previous action cannot pick a row in this
  // menu.
  UARTFlushRx();
  if (idle_s != kMenuIdleNone) {
    const uint32_t deadline = HibernateRTCGet() + idle_s;
    while (UARTRxBytesAvail() == 0) {
      if (HibernateRTCGet() >= deadline) menu_idle_expired();
      CPUPoll();
    }
  }
  return get_key();
}

unsigned char run_menu(const Menu& menu) {
  for (;;) {
    menu.draw();
    const unsigned char key = menu_wait_key(menu.idle_s);
    const MenuRow* row = menu_find(menu, key);
    if (row == nullptr) return key;
    // The menu is drawn again once the action returns.
    row->action();
  }
}

uint32_t store_settings(const char* ok_text, const char* fail_text) {
  const uint32_t r = storeSysDataVariables();
  if (r == 0) {
    if (ok_text != nullptr) {
      prn_nls(2);
      uprintf("%s", ok_text);
    }
  } else {
    prn_nls(2);
    // A failure is reported even when the caller passed no texts.
    uprintf("%s", fail_text != nullptr ? fail_text : kStoreErrorText);
  }
  return r;
}

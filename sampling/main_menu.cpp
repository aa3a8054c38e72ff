// The operator main menu, reached from command mode.
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/sampling.h"
#include "sampling/upcalls.h"

namespace {

constexpr const char* kMenuLines[] = {
    "1 -- Configure", "2 -- Test",        "3 -- Sleep",   "4 -- Deploy",
    "5 -- Files",     "6 -- Commandline", "7 -- YarlZone", "H -- Help",
};


// The keys both main-menu dispatchers share; false for any other key.
bool run_common_key(int key) {
  switch (key) {
    case '1':
      configuration_menu();
      return true;
    case '2':
      test_menu();
      return true;
    case '3':
      sleep(IDLE, 0);
      return true;
    case '4':
      deploy_start();
      return true;
    case 'H':
    case 'h':
      help_menu();
      return true;
    default:
      return false;
  }
}

// A key of the build's own entries; false when the build has none for it.
bool run_build_key(int key) {
  for (uint32_t i = 0; i < kBuildMenuKeys.count; ++i) {
    const MainMenuKey& k = kBuildMenuKeys.keys[i];
    if (key == k.key || key == k.key - 'A' + 'a') {
      k.run();
      return true;
    }
  }
  return false;
}

// A key line (ended by CR) or a float controller's "U" is waiting.
bool key_waiting() { return UARTPeek('\r') >= 0 || UARTPeek('U') >= 0; }

}  // namespace

void eeprom_firmware_qa_check(void) {
  if (memcmp(sys_data.firmware_version, kFirmwareVersion, kFirmwareVersionSize) == 0) return;
  prn_nls(5);
  uprintf("************* ERROR: EEPROM data check failed (firmware upgrade) ***********************");
  prn_nls(2);
  uprintf("*  EEPROM layout must match firmware, please run EEPROM copy / edit procedure  ");
  prn_nls(2);
  // The stored text may lack its terminator (erased EEPROM): never read past the field.
  uprintf("*  Version: %.*s, does not match firmware: %s", TEXT_ARG(sys_data.firmware_version),
          kFirmwareVersion);
  prn_nls(2);
  uprintf("*  Run EEPROM data procedure:  ");
  prn_nls(2);
  uprintf("*     1-Config Menu -> Y -- Advanced -> E -- Edit/Copy EEPROM sys_data ");
  prn_nls(2);
  uprintf("*   or");
  prn_nls(2);
  uprintf("*     1-Config Menu -> Y -- Advanced -> D -- assign Defaults to sys_data and sys_samp ");
  prn_nls(2);
  uprintf("****************************************************************************************");
  prn_nls(1);
}

void print_main_menu(void) {
  eeprom_firmware_qa_check();
  prn_nls(3);
  uprintf("Main Menu -- %s -- Will sleep in %u seconds", kFirmwareVersion, deployDelay);
  prn_nl();
  for (const char* entry : kMenuLines) {
    uprintf("%s", entry);
    prn_nl();
  }
  for (uint32_t i = 0; i < kBuildMenuKeys.count; ++i) {
    uprintf("%s", kBuildMenuKeys.keys[i].line);
    prn_nl();
  }
  uprintf("Enter Selection: ");
}

// The main menu can be asked for again from inside its own key wait (the link receiver takes
// the line "m", or four carriage returns and a key): that request returns to the menu already
// running instead of opening another, so no console input can grow the stack.
namespace {
bool g_main_menu_open = false;
}

void exec_main_menu(void) {
  if (g_main_menu_open) return;
  struct Open {
    Open() { g_main_menu_open = true; }
    ~Open() { g_main_menu_open = false; }
  } open;
  UARTEchoSet(1);
  for (;;) {
    print_main_menu();
    UARTFlushRx();
    const uint32_t deadline = HibernateRTCGet() + deployDelay;
    // The deadline also covers a key typed without its carriage return.
    while (!key_waiting()) {
      wdog_pet();
      if (HibernateRTCGet() >= deadline) {
        if (sys_samp.state == DEPLOYED) {
          dbg_printf("\r\nEMM: DEPLOYED, calling deploy(DEPLOYED)\r\n");
          deploy(DEPLOYED, 1);
        } else {
          dbg_printf("\r\nexec_main_menu:***** SLEEP *****\r\n");
          sleep(IDLE, 0);
        }
      }
    }
    const uint8_t key = get_key_m2m();
    if (run_common_key(key) || run_build_key(key)) continue;
    switch (key) {
      case '5':
        if (microSD_flg == 1) {
          viewFiles();
        } else {
          prn_nl();
          uprintf("MicroSD card not detected, file commands are not available");
          prn_nl();
        }
        break;
      case '6':
      case 'C':
      case 'c':
        return;
      case '7':
        yarl_zone_menu();
        break;
      default:
        break;
    }
  }
}

void new_exec_main(int key) {
  if (run_common_key(key)) return;
  switch (key) {
    case '8':
      exec_command(kWakePromptS);
      break;
    case '5':
      break;
    default:
      print_main_menu();
      break;
  }
}

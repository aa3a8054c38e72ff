// The Configuration Menu, the Advanced Setup Menu and their dialogues.
#include <cstddef>
#include <cstring>

#include "driverlib.h"
#include "eeprom.h"
#include "board/console_io/field_edit.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/record_tools.h"
#include "board/records/system.h"
#include "board/storage/file_names.h"
#include "board/storage/file_viewer.h"
#include "board/upcalls.h"
#include "console/menus.h"
#include "console/upcalls.h"
#include "sampling/data_header.h"
#include "sampling/menu_engine.h"
#include "sampling/ph.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

// Runs the Configuration and Advanced Setup menus, whose key tables connect each choice to a
// dialogue that edits sys_data, prints a record or starts a board check. run_menu drives both
// tables, and the advanced menu is itself a row of the first, so it runs nested inside it. Many
// dialogues change sys_data in RAM alone and rely on the store made when their menu returns;
// others, such as the app config questions, store as they go. File names typed in either naming
// dialogue pass through take_file_name, which keeps the old name when the new one is not plain
// 8.3.
constexpr const char* kStoredToMain = "System data stored.  -- Press enter to bring up main menu\r\n";
// Given to UARTStdioConfig as the clock from which the baud divisor is worked out, so it must
// equal the rate of the UART's actual clock source.
constexpr uint32_t kConsoleClockHz = 16000000;

// ---- Set Clock ----

void set_clock() {
  prn_nls(2);
  // The flag is set before the time is entered, so the new answer stays even when getDateAndTime
  // returns 0 and the clock is left alone.
  sys_data.GMT = yesOrNoMenuChoice("Is time GMT? (Y/N) [N]? ", 0) == 1 ? 1 : 0;
  const uint32_t t = getDateAndTime();
  if (t == 0) return;
  HibernateRTCSet(t);
  uprintf("\r\nTime now: ");
  printCurrentTime();
  uprintf(sys_data.GMT != 0 ? " GMT" : " Local");
  prn_nls(2);
  uprintf("Note: Daylight Savings not observed. Use GMT when this will be an issue.\r\n");
}

// ---- Change File Name ----

void change_file_name() {
  uprintf("\r\nEnter data file name (no spaces, 8 characters before .txt or .xls) [%.*s]: ",
          TEXT_ARG(sys_data.fileName));
  char line[sizeof sys_data.fileName];
  if (getUserInput(line, sizeof line) > 0 && take_file_name(line)) {
    uprintf("\r\nFile name now: %.*s\r\n", TEXT_ARG(sys_data.fileName));
  }
  prn_nls(2);
  uprintf("Enter user initials [%.*s]: ", TEXT_ARG(sys_data.user));
  char user[sizeof sys_data.user];
  if (getUserInput(user, sizeof user) > 0) {
    set_text(sys_data.user, user);
    prn_nl();
    uprintf("User initials now: %.*s", TEXT_ARG(sys_data.user));
    prn_nl();
  }
}

// ---- Set Deployment Parameters ----

struct EstimateRow {
  uint8_t cfg;
  uint32_t ms;
};

constexpr EstimateRow kEstimate[] = {
    {CFG_BIAS_BAT_NEG, 25},    {CFG_BIAS_BAT_POS, 25}, {CFG_I_SUBSTRATE, 50},
    {CFG_I_COUNTER, 50},       {CFG_V_COUNTER_ELECT, 250}, {CFG_V_THERMISTOR, 250},
    {CFG_VRSI_BIASED, 500},    {CFG_VRSI, 500},        {CFG_VRSE_BIASED, 500},
    {CFG_VRSE, 500},
};
constexpr uint32_t kEstimateInstrumentMs = 2500;
constexpr uint32_t kEstimateBaseMs = 150;

// Adds the pump time, one allowance for attached instruments, the cost of each enabled measurement
// and a fixed base. With pump1_ontime 2 and only CFG_V_THERMISTOR and CFG_VRSE on, that is 2000 +
// 250 + 500 + 150 = 2900 ms.
uint32_t sample_time_estimate_ms() {
  uint32_t ms = 1000u * sys_data.pump1_ontime;
  if (sys_data.data_cfg[CFG_UART3_INST] != 0 || sys_data.data_cfg[CFG_UART4_INST] >= kInstSbe37) {
    // Added once even when both ports have an instrument. UART3 counts for any nonzero setting,
    // UART4 only from kInstSbe37 upwards.
    ms += kEstimateInstrumentMs;
  }
  for (const EstimateRow& r : kEstimate) {
    if (sys_data.data_cfg[r.cfg] != 0) ms += r.ms;
  }
  return ms + kEstimateBaseMs;
}

void print_estimate() {
  const uint32_t ms = sample_time_estimate_ms();
  const double secs = static_cast<double>(static_cast<float>(ms) / 1000.0f);
  const unsigned period = sys_data.sampling_period;
  // The 64-bit product keeps a long period from wrapping, which 32 bits would do above 4294967
  // seconds. The slack of 250 ms lets a period of 3 s accept estimates up to 3250 ms. With period
  // 0, longer estimates get the polled-mode text instead of the error.
  const uint64_t limit = 1000ull * sys_data.sampling_period + 250;
  if (limit >= ms) {
    uprintf("\r\nEstimated sample time = %.2f sec, sample period = %u sec\r\n", secs, period);
  } else if (period != 0) {
    uprintf("\r\nError: Estimated sample time = %.2f sec, is greater than sample period = %u sec.  "
            "Increase sample period\r\n",
            secs, period);
  } else {
    uprintf("\r\nEstimated sample time = %.2f sec in polled mode (sample period is 0)\r\n", secs);
  }
}

// Asks until the entry is acceptable or cannot be scanned, which keeps the old period. The check
// also takes sample_aligned, so set_deployment_parameters settles the alignment question first.
void ask_period() {
  for (;;) {
    prn_nl();
    uprintf("Enter sample period [%u] sec: ", static_cast<unsigned>(sys_data.sampling_period));
    char line[20];
    getUserInput(line, sizeof line);
    uint32_t p = 0;
    if (!scan_uint(line, &p)) return;
    if (sampling_period_acceptable(p, sys_data.sample_aligned)) {
      sys_data.sampling_period = p;
      uprintf("Sample period now %u sec.", static_cast<unsigned>(p));
      prn_nls(2);
      return;
    }
  }
}

void set_deployment_parameters() {
  prn_nls(2);
  const bool aligned = sys_data.sample_aligned == 1;
  const int yes = aligned ? yesOrNoMenuChoice("Sample aligned to hour? (Y/N) [Y]? ", 1)
                          : yesOrNoMenuChoice("Sample aligned to hour? (Y/N) [N]? ", 0);
  sys_data.sample_aligned = yes == 1 ? 1 : 0;
  ask_period();
  uprintf("\r\nOutput mode menu\r\n");
  uprintf("1 -- Normal  (Data only)\r\n");
  uprintf("2 -- Verbose (Data with prompts)\r\n");
  uprintf("\r\nEnter Selection [%d]: ", static_cast<int>(sys_data.output));
  // Any other key leaves the output mode as it was.
  switch (get_key()) {
    case '1':
      sys_data.output = NORMAL;
      prn_nls(2);
      uprintf("Output mode now: NORMAL");
      break;
    case '2':
      sys_data.output = VERBOSE;
      prn_nls(2);
      uprintf("Output mode now: VERBOSE");
      break;
    default:
      break;
  }
  print_estimate();
}

// ---- Metadata Settings ----

struct MetaField {
  const char* prompt;
  uint16_t offset;      // in the settings record
  uint8_t field_size;
  uint8_t line_size;    // at most line_size - 1 characters are taken
  const char* confirm;
};

// Expands to two initialisers, the member's offset and its size, so that a row cannot pair one
// field's offset with another's size. The casts require the member to start within the first 65535
// bytes of systemData.
#define META(member) static_cast<uint16_t>(offsetof(systemData, member)), \
                     static_cast<uint8_t>(sizeof(systemData::member))

constexpr MetaField kMetadata[] = {
    {"\r\nEnter user initials [%s]: ", META(user), 7, "\r\nUser initials now: %s\r\n"},
    {"\r\nEnter QAL3 Serial # [%s]: ", META(board_SN), 23, "\r\nBoard Serial #: %s\r\n"},
    {"\r\nEnter Brax Serial # [%s]: ", META(brax_SN), 23, "\r\nBrax Serial #: %s\r\n"},
    {"\r\nEnter Package Fabrication notes [%s]: ", META(package_fab_note), 79, "\r\nBoard Fab notes: %s\r\n"},
    {"\r\nEnter Package name [%s]: ", META(package_name), 31, "\r\nPackage name: %s\r\n"},
    {"\r\nEnter Sensor/Durafet Serial # [%s]: ", META(sensor_SN), 8, "\r\nSensor Serial #: %s\r\n"},
    {"\r\nEnter ISFET Serial # [%s]: ", META(isfet_SN), 8, "\r\nISFET Serial #: %s\r\n"},
    {"\r\nEnter ISE Serial # [%s]: ", META(ise_SN), 8, "\r\nISE Serial #: %s\r\n"},
    {"\r\nEnter Optode Serial # [%s]: ", META(optode_SN), 23, "\r\nOptode Serial #: %s\r\n"},
};
#undef META

// enter_metadata copies the typed line with its NUL straight into the field, with no length test
// of its own; this compile-time check is what bounds that copy. line_size must also stay within
// kEditTextBuf, the size of the input buffer there.
static_assert([] {
  for (const MetaField& m : kMetadata) {
    if (m.line_size > m.field_size) return false;
  }
  return true;
}(), "a metadata entry always fits its field with its NUL");

// A text field shown terminated, whatever its stored bytes.
void show(const char* format, const char* field, size_t size) {
  char shown[kEditTextBuf];
  // A field as large as the buffer or larger is cut to one byte less than the buffer, which leaves
  // room for the NUL.
  const size_t n = strnlen(field, size < sizeof shown ? size : sizeof shown - 1);
  memcpy(shown, field, n);
  shown[n] = 0;
  uprintf(format, shown);
}

void ask_file_name(const char* prompt) {
  show(prompt, sys_data.fileName, sizeof sys_data.fileName);
  // Exactly an 8.3 name: 8 + 1 + 3 characters and the NUL.
  char line[13];
  if (getUserInput(line, sizeof line) > 0 && take_file_name(line)) {
    show("\r\nFile name now: %s\r\n", sys_data.fileName, sizeof sys_data.fileName);
  }
}

void metadata_settings() {
  uprintf("\r\nMetadata Settings:\r\n");
  enter_metadata();
}

// ---- Advanced Setup Menu ----

void assign_defaults() {
  if (yesOrNoMenuChoice("\r\r\n\r\r\nAssign defaults will reset ALL custom config and setup data, do you "
                        "wish to proceed? [N]? ",
                        0) != 1) {
    return;
  }
  init_sys_data_default();
  initSysSampFRAMVariables();
  if (storeSysDataVariables() != 0) {
    prn_nls(2);
    uprintf("%s", kStoreErrorText);
  } else {
    uprintf("\r\nDefaults assigned and stored in EEPROM for sys_data and FRAM for sys_samp structures");
  }
  prn_nls(2);
  // The record is retrieved again before it is printed, so the listing does not simply repeat the
  // defaults set in RAM above. This happens after a failed store too.
  retrieveSysDataVariables();
  print_sys_data_structure();
  prn_nls(2);
  print_sys_samp_data_structure();
  SetDefaultsIntoNVRAM();
  print_orvo_header();
  print_dura_header();
  prn_nls(3);
}

void fram_check() {
  // The block test overwrites the probe pattern, the sampling state and the float record.
  if (yesOrNoMenuChoice("\r\nThe FRAM test overwrites FRAM 0x0000-0x01FF, do you wish to proceed? [N]? ", 0) != 1) {
    return;
  }
  uprintf("\r\nfram test:");
  prn_nls(2);
  if (fram_probe() == kFramProbeOk) {
    uprintf("\r\nPASS: FRAM probe\r\n");
  } else {
    uprintf("\r\nERROR: FRAM probe fails\r\n");
  }
  print_sys_samp_data_structure();
  fram_test();
  uprintf("\r\nfram sys samp volatile data restore");
  prn_nls(2);
  // These stores put back what the block test overwrote; without them FRAM would go on holding
  // test data in place of the sampling state and float record. The closing probe is run for its
  // effect, and its result is not looked at.
  fram_sys_samp_store();
  fram_last_samp_store();
  fram_apf_vars_store();
  fram_probe();
}

void init_sampling_state() {
  initSysSampFRAMVariables();
  print_sys_samp_data_structure();
}

void metadata_print() { print_write_metadata_header(HibernateRTCGet(), 1, 0); }

void qa_new_board() {
  if (yesOrNoMenuChoice("\r\r\n\r\r\nQA for new board, this will wipe out ALL config and setup data, do you "
                        "wish to proceed? [N]? ",
                        0) == 1) {
    board_qa_and_init(1);
  }
}

void qa_report() {
  uprintf("\r\r\n\r\r\nQA Report:  \r\r\n\r\r\n");
  print_qa_report();
}

void print_sys_data_sizes() {
  // At any other menu level the S key prints nothing.
  if (sys_data.app_cfg[APPCFG_MENU_LEVEL] != 1) return;
  uprintf("sys_data structure:\r\r\n\r\r\n");
  print_sys_data_structure();
  uprintf("\r\r\n");
  uprintf("sizeof sys_data = %u\r\r\n", static_cast<unsigned>(kSysDataSize));
  uprintf("EEPROM Size %d bytes\r\r\n", static_cast<int>(EEPROMSizeGet()));
}

void debug_on() {
  sys_data.debug_flag = 1;
  dbg_printf("\r\nsys_data.debug_flag is ON\r\n");
}

void debug_off() {
  sys_data.debug_flag = 0;
  uprintf("\r\nsys_data.debug_flag is OFF\r\n");
}

void draw_advanced() {
  static constexpr const char* kLines[] = {
      "A -- App Config Fields\r\n",
      "D -- assign Default values to EEPROM sys_data and FRAM sys_samp structures\r\n",
      "E -- Edit/Copy EEPROM sys_data structure\r\n",
      "S -- Print EEPROM Sys_data structure\r\n",
      "T -- Print FRAM sys_samp sampling and pump sequence data structure\r\n",
      "I -- Init FRAM sys_samp data structure\r\n",
      "Z -- ADC 24bit Sampling Parameters\r\n",
      "M -- MetaData\r\r\n",
      "R -- print QA Report\r\r\n",
      "Q -- QA and setup after board manufacture\r\r\n",
      "V -- debug print flag (v to clear, V to set)\r\n",
      "9 -- Exit to Main Menu\r\n",
      "\r\nEnter Selection [9]: ",
  };
  for (const char* line : kLines) uprintf("%s", line);
}

// The printed menu is a separate list in draw_advanced, so a new row needs a line there as well; C
// and F work without one. V and v are Exact because the two cases call different handlers.
constexpr MenuRow kAdvancedRows[] = {
    {'A', KeyCase::Any, edit_appcfg_fields},
    {'C', KeyCase::Any, exercise_iso},
    {'D', KeyCase::Any, assign_defaults},
    {'E', KeyCase::Any, copy_edit_sys_data_structure},
    {'F', KeyCase::Any, fram_check},
    {'I', KeyCase::Any, init_sampling_state},
    {'M', KeyCase::Any, metadata_print},
    {'Q', KeyCase::Any, qa_new_board},
    {'R', KeyCase::Any, qa_report},
    {'S', KeyCase::Any, print_sys_data_sizes},
    {'T', KeyCase::Any, print_sys_samp_data_structure},
    {'V', KeyCase::Exact, debug_on},
    {'v', KeyCase::Exact, debug_off},
    {'Z', KeyCase::Any, config_adc24_sampling_parms},
};
constexpr Menu kAdvancedMenu = make_menu(draw_advanced, kMenuIdleConfigS, kAdvancedRows);

// ---- Configuration Menu ----

void draw_configuration() {
  static constexpr const char* kLines[] = {
      "Configuration Menu:\r\n",
      "1 -- Set Clock\r\n",
      "2 -- Change File Name\r\n",
      "3 -- Set Deployment Parameters\r\n",
      "4 -- Enter pH Sensor Calibration Coefficients\r\n",
      "5 -- Calculate pH Sensor Calibration Coefficients\r\n",
      "6 -- Change Baud Rate\r\n",
      "7 -- Config Data Fields\r\n",
      "8 -- Metadata Settings\r\n",
      nullptr,
      "D -- Data Header, Sample Data, Sample Timing\r\n",
      "E -- Export Calibration data\r\n",
      "M -- Metadata\r\n",
      "Y -- Advanced Setup Menu\r\n",
      nullptr,
      "9 -- Exit to Main Menu\r\n",
      "\r\nEnter Selection [9]: ",
  };
  prn_nls(3);
  for (const char* line : kLines) {
    if (line == nullptr) {
      prn_nl();
    } else {
      uprintf("%s", line);
    }
  }
}

// D and d are Exact because they start different handlers: the sample loop and the sample timing.
constexpr MenuRow kConfigurationRows[] = {
    {'1', KeyCase::Exact, set_clock},
    {'2', KeyCase::Exact, change_file_name},
    {'3', KeyCase::Exact, set_deployment_parameters},
    {'4', KeyCase::Exact, enter_pH_sensor_cal_coeff},
    {'5', KeyCase::Exact, ph_calib},
    {'6', KeyCase::Exact, change_baud_rate},
    {'7', KeyCase::Exact, config_data_fields},
    {'8', KeyCase::Exact, metadata_settings},
    {'D', KeyCase::Exact, test_get_sample_loop},
    {'d', KeyCase::Exact, test_get_sample_timing},
    {'E', KeyCase::Any, export_pH_sensor_cal_coeff},
    {'M', KeyCase::Any, metadata_print},
    {'Y', KeyCase::Any, advanced_setup_menu},
};
constexpr Menu kConfigurationMenu = make_menu(draw_configuration, kMenuIdleConfigS, kConfigurationRows);

// ---- App Config Fields ----

// A yes/no question on a one-byte switch, its default the switch's current state.
void ask_switch(uint8_t& sw, const char* no_default, const char* yes_default) {
  prn_nls(2);
  // Only the value 1 counts as on, and the answer is written back as 0 or 1. A stored 255 is
  // therefore offered with default N and becomes 0 when that default is taken.
  const bool on = sw == 1;
  sw = yesOrNoMenuChoice(on ? yes_default : no_default, on ? 1 : 0) == 1 ? 1 : 0;
}

void store_reporting_failure() {
  if (storeSysDataVariables() != 0) {
    prn_nls(2);
    uprintf("%s", kStoreErrorText);
  }
}

void print_float_mode() {
  uprintf(sys_data.app_cfg[APPCFG_FLOAT_MODE] == 1 ? "Argo Profiling Float Mode Enabled"
                                                    : "Argo Profiling Float Mode Disabled");
  prn_nls(2);
}

void ask_float_mode() {
  ask_switch(sys_data.app_cfg[APPCFG_FLOAT_MODE], "Enable Argo Profiling Float Mode? (Y/N) [N]? ",
             "Enable Argo Profiling Float Mode? (Y/N) [Y]? ");
  apf_trelvaan_config();
}

}  // namespace

// Shared by both naming dialogues. On false the old name is untouched and the reason has been
// printed, so callers confirm only on true and do not ask again themselves.
bool take_file_name(const char* typed) {
  if (!filename_is_plain_83(typed)) {
    uprintf("\r\nNot a plain 8.3 file name (such as DATA01.TXT), kept %.*s\r\n", TEXT_ARG(sys_data.fileName));
    return false;
  }
  set_text(sys_data.fileName, typed);
  return true;
}

// Dialogues such as set_deployment_parameters leave their changes in RAM; the store after run_menu
// returns is what saves them. Leaving the nested advanced menu stores too, and so saves earlier
// changes made in this one.
void configuration_menu(void) {
  run_menu(kConfigurationMenu);
  store_settings(kStoredToMain);
}

void advanced_setup_menu(void) {
  run_menu(kAdvancedMenu);
  store_settings("System data stored.  \r\n");
}

// A new rate takes effect at once but is not stored here, which lets the operator switch the
// terminal, come back and press V to see whether text is readable. V only prints the rate; any key
// other than V, v or 1 to 6 stores the settings.
void change_baud_rate(void) {
  // The order follows the menu digits: key 3 gives index 2, 38400. A changed list also needs the
  // printed lines and the upper key limit adjusted.
  static constexpr uint32_t kRates[] = {115200, 57600, 38400, 19200, 9600, 4800};
  static constexpr const char* kLines[] = {
      "Change Baud Rate - select baud menu item, change terminal baud rate, then hit 'V' to verify, "
      "then main menu, sleep and wakeup",
      nullptr,
      "1 -- 115200", "2 -- 57600", "3 -- 38400", "4 -- 19200", "5 -- 9600", "6 -- 4800",
      "9 -- Exit to Main Menu",
  };
  prn_nls(3);
  for (const char* line : kLines) {
    if (line != nullptr) uprintf("%s", line);
    prn_nl();
  }
  uprintf("Enter Selection [9]: ");
  const unsigned char key = menu_wait_key(kMenuIdleConfigS);
  if (key >= '1' && key <= '6') {
    sys_data.baud_rate = kRates[key - '1'];
    // Still sent at the old rate, since the port is reopened only below.
    uprintf("baud rate = %u\r\n", static_cast<unsigned>(sys_data.baud_rate));
    // Reopening the port drops what the transmitter still holds: the line must be out first.
    wait_consoleTxIdle();
    UARTStdioConfig(0, sys_data.baud_rate, kConsoleClockHz);
    return;
  }
  if (key == 'V' || key == 'v') {
    uprintf("\r\nBaud rate verify %u\r\n", static_cast<unsigned>(sys_data.baud_rate));
    return;
  }
  store_settings(kStoredToMain, "Error storing system data.");
}

// Makes newline mode follow float mode, 1 for 1 and otherwise 0. Any separate newline choice made
// before the call is lost.
void apf_trelvaan_config(void) {
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = sys_data.app_cfg[APPCFG_FLOAT_MODE] == 1 ? 1 : 0;
}

// Stores after each stage: MicroSD, echo, execution mode together with float mode, then newline
// mode. Breaking off halfway thus keeps the finished stages. A failed store is reported, and the
// dialogue goes on with the values in RAM.
void edit_appcfg_fields(void) {
  // Logging.
  const uint8_t was = sys_data.app_cfg[APPCFG_MICROSD_ENABLE];
  ask_switch(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], "Enable MicroSD logging? (Y/N) [N]? ",
             "Enable MicroSD logging? (Y/N) [Y]? ");
  store_reporting_failure();
  uprintf(sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1 ? "MicroSD logging is Enabled"
                                                        : "MicroSD card DISabled, no Logging");
  prn_nls(2);
  // Only a change from 0 to 1 looks for a card, so answering yes again does not initialise it a
  // second time. With no card, microSD_flg becomes 0 while the stored switch stays 1.
  if (was == 0 && sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1) {
    prn_nl();
    if (uSD_present() == 0) {
      uprintf("Error: MicroSD card is not detected");
      prn_nl();
      microSD_flg = 0;
    } else {
      uprintf("MicroSD card is Initialized....");
      prn_nl();
      init_uSDCard();
      microSD_flg = 1;
    }
  }
  // Echo.
  ask_switch(sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO],
             "Enable character echo for deployment commands? (Y/N) [N]? ",
             "Enable character echo for deployment commands? (Y/N) [Y]? ");
  store_reporting_failure();
  uprintf(sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] == 1
              ? "Deployment command character echo is Enabled (typical case)"
              : "Deployment command character echo Disabled for m2m");
  prn_nls(2);
  // Execution mode.
  for (;;) {
    uprintf("EXEC_DEPLOY is 0");
    prn_nl();
    uprintf("EXEC_EDDY_COVARIANCE is 1");
    prn_nl();
    uprintf("EXEC_FASTSAMP is 2");
    prn_nls(2);
    uint8_t& mode = sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI];
    uprintf("app_cfg[APPCFG_EXEC_SWITCHERONI] [%u]: ", static_cast<unsigned>(mode));
    edit_uint(&mode);
    prn_nl();
    if (mode > EXEC_FASTSAMP) {
      uprintf("\r\nEntry out of bounds, %u   Try again\r\n", static_cast<unsigned>(mode));
      // Puts a valid mode back before asking again, so that keeping the shown value at the next
      // prompt is acceptable. Entering 7 prints the message and then offers 0.
      mode = EXEC_DEPLOY;
      continue;
    }
    // Fast sampling replaces whatever period was configured with 2 seconds; choosing another mode
    // later does not bring the old period back.
    if (mode == EXEC_FASTSAMP) sys_data.sampling_period = 2;
    uprintf("\r\n\r\n");
    break;
  }
  // Float mode.
  ask_float_mode();
  store_reporting_failure();
  print_float_mode();
  // Newline mode: CR is offered while float mode is on; otherwise the float-mode question is
  // asked once more, with default no.
  if (sys_data.app_cfg[APPCFG_NEWLINE_MODE] == 1) {
    prn_nls(2);
    // Reached only with float mode on, because ask_float_mode has just tied the two together.
    // Answering no gives CR-LF while float mode stays enabled.
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] =
        yesOrNoMenuChoice("Enable cr (not cr-lf) newline mode? (Y/N) [Y]? ", 1) == 1 ? 1 : 0;
  } else {
    prn_nls(2);
    sys_data.app_cfg[APPCFG_FLOAT_MODE] =
        yesOrNoMenuChoice("Enable Argo Profiling Float Mode? (Y/N) [N]? ", 0) == 1 ? 1 : 0;
    // A yes to the repeated question has to switch newline mode on as well, or the store below
    // would save float mode with the old newline setting.
    apf_trelvaan_config();
  }
  store_reporting_failure();
  print_float_mode();
}

void config_adc24_sampling_parms(void) {
  uprintf("\r\nThird batch of 20 sys_data fields:");
  prn_nls(2);
  edit_sys_data_fields(kEditorAdcFirst, kEditorAdcCount);
}

// An empty entry keeps the field and moves on to the next. The table loop writes through byte
// offsets into sys_data, so each row must name a char array. Nothing is stored here; saving is
// left to the caller.
void enter_metadata(void) {
  ask_file_name("\r\nEnter data file name (no spaces, 8.3 format) [%s]: ");
  for (const MetaField& m : kMetadata) {
    char* field = reinterpret_cast<char*>(&sys_data) + m.offset;
    show(m.prompt, field, m.field_size);
    char line[kEditTextBuf];
    if (getUserInput(line, m.line_size) > 0) {
      memcpy(field, line, strlen(line) + 1);
      show(m.confirm, field, m.field_size);
    }
  }
  // The 8-byte serial numbers end at their last byte whatever was typed.
  sys_data.sensor_SN[sizeof sys_data.sensor_SN - 1] = 0;
  sys_data.isfet_SN[sizeof sys_data.isfet_SN - 1] = 0;
  sys_data.ise_SN[sizeof sys_data.ise_SN - 1] = 0;
}

void user_select_timestamp(void) {
  uprintf("Select Timestamp type[%u]:  1 -- MM/DD/YYYY HH:MM:SS, 2 -- Epoch millisec ",
          static_cast<unsigned>(sys_data.data_cfg[CFG_TIMESTAMP]));
  for (;;) {
    const unsigned char key = get_key();
    // 0x18 is Ctrl-X. It leaves with type 1 set, whatever was selected before; keys other than 1,
    // 2 and Ctrl-X repeat the question.
    if (key == '1' || key == 0x18) {
      sys_data.data_cfg[CFG_TIMESTAMP] = 1;
      return;
    }
    if (key == '2') {
      sys_data.data_cfg[CFG_TIMESTAMP] = 2;
      return;
    }
    uprintf("Enter 1 or 2:  1 for MM/DD/YYYY HH:MM:SS, 2 for Epoch milli-seconds 13digit, Ctrl-X <enter> "
            "to exit  ");
  }
}

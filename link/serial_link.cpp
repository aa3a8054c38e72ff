// Link receiver and dispatcher: collects one command line a byte at a time while command mode
// runs and dispatches it by prefix through a fixed, ordered command table.
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "console/menus.h"
#include "link/apf.h"
#include "link/link_table.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"
#include "sampling/spectrometer.h"

// Turns received bytes, or a pause between them, into command runs. Each call of handle_m2m_comm
// takes at most one byte and passes it to the function for rx0.state; a carriage return in a line
// leads through parse_rx0_buf and link_match to run_action and the handler. rx0 is the state all
// these steps share: line buffer, write index, command code, term time and tick marks, and
// handlers such as cmd_ymodem_send read their arguments from it. A result of -1 leaves the
// finished line in rx0, so m2m_statemachine_init has to run before another line is collected.
rxStateMach rx0;

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kBS = 8;
constexpr uint8_t kDEL = 0x7F;   // Backspace of screen, minicom and picocom
constexpr uint8_t kPrefixByte = 0xAA;

// Positive result for bytes handled in the line and prefixed states; its low byte is not 1,
// which get_key_m2m relies on.
constexpr int kLineByte = 2;

bool is_lower_letter(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_letter(uint8_t c) { return is_lower_letter(c) || (c >= 'A' && c <= 'Z'); }
uint8_t to_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// First letters a command line may start with: B-I, L-T, V, W, Y, Z in either case.
bool is_first_letter(uint8_t c) {
  if (!is_letter(c)) return false;
  // The letters left out are a, j, k, u and x. An idle receiver answers a byte outside the set
  // with NAK, unless it is a carriage return or a prefix byte.
  const uint8_t l = to_lower(c);
  return (l >= 'b' && l <= 'i') || (l >= 'l' && l <= 't') || l == 'v' || l == 'w' || l == 'y' ||
         l == 'z';
}

// Appends in lower case, the form link_match expects, and keeps the buffer NUL-terminated after
// each character. At kRxLineMax the index stops: a further character is written there and at once
// overwritten by the NUL, so the excess is dropped. The buffer therefore needs at least kRxLineMax
// + 1 bytes.
void store_line_char(uint8_t c) {
  rx0.buf[rx0.indx] = to_lower(c);
  if (rx0.indx < kRxLineMax) rx0.indx += 1;
  rx0.buf[rx0.indx] = 0;
}

// ---- Dispatcher -----------------------------------------------------------------------------
// The table (link_table.cpp) names the row, its code and its action; here each action runs its
// handler. The dispatcher stores the code in rx0.cmd before the handler and returns rx0.cmd as
// it is after the handler.

struct FlagHandlers {
  // Receives LinkMatch::arg, which is the value character from the line and not a converted
  // number.
  void (*set)(uint8_t);
  void (*get)(void);
  void (*test)(void);
};

// Gives cmd_test_timestamp, which takes the configured setting as an argument, the argument-free
// shape of FlagHandlers::test.
void test_timestamp_now() { cmd_test_timestamp(sys_data.data_cfg[CFG_TIMESTAMP]); }

// Builds the three handler names by token pasting: FLAG_HANDLERS(vk) gives cmd_set_vk, cmd_get_vk
// and cmd_test_vk. A new word needs all three functions under these names.
#define FLAG_HANDLERS(word) {cmd_set_##word, cmd_get_##word, cmd_test_##word}

// By LinkFlag.
constexpr FlagHandlers kFlagHandlers[] = {
    {nullptr, nullptr, nullptr},  // None
    FLAG_HANDLERS(biasneg),
    FLAG_HANDLERS(biaspos),
    FLAG_HANDLERS(ik),
    FLAG_HANDLERS(ib),
    FLAG_HANDLERS(tempc),
    {cmd_set_timestamp, cmd_get_timestamp, test_timestamp_now},
    FLAG_HANDLERS(vbat),
    FLAG_HANDLERS(vk_std),
    FLAG_HANDLERS(vk),
    FLAG_HANDLERS(vrsi_std),
    FLAG_HANDLERS(vrse_std),
    FLAG_HANDLERS(vrsi),
    FLAG_HANDLERS(vrse),
    FLAG_HANDLERS(vtherm_std),
    FLAG_HANDLERS(vtherm),
};
// Catches a missing or surplus row, but not a swapped one: rows are picked by the numeric value of
// LinkFlag, so their order must follow the enum.
static_assert(sizeof kFlagHandlers / sizeof kFlagHandlers[0] ==
              static_cast<size_t>(LinkFlag::Count));

#undef FLAG_HANDLERS

// Moves the term time up to the next whole second and stops at 4 s. From 1000 ms, the first test
// fails and the second holds, giving 2 s; 2500 ms gives 3 s; 3000 ms and above give 4 s.
void step_term_time() {
  const uint32_t was = apf_get_h2m_timeout();
  uprintf("was term time = %u msec", static_cast<unsigned>(was));
  prn_nl();
  uint32_t secs = 4;
  if (was < 1000) {
    secs = 1;
  } else if (was < 2000) {
    secs = 2;
  } else if (was < 3000) {
    secs = 3;
  }
  apf_set_h2m_timeout(secs);
  uprintf("now term time = %u msec", static_cast<unsigned>(apf_get_h2m_timeout()));
  prn_nl();
}

// Answer for a sample mode that is none of the three known ones; it prints the mode number, and no
// sample is taken or sent.
void nak_mode() {
  uprintf("NAK,MODE=%u", static_cast<unsigned>(apf.sys_sensor_mode));
  prn_nl();
}

void send_last_by_mode() {
  switch (apf.sys_sensor_mode) {
    case kApfModeDatalogger:
      uprintf("serial sl apf_send_last_sample");
      prn_nl();
      send_last_sample();
      break;
    case kApfModeOrvo:
      apf_send_last_nitrate();
      break;
    case kApfModeDura:
      uprintf("serial sl apf_send_last_ph");
      prn_nl();
      apf_send_last_pH();
      break;
    default:
      nak_mode();
      break;
  }
}

// "ss" (no transmission) and "ts" (with transmission) by the sample mode.
void sample_by_mode(int txFlg) {
  switch (apf.sys_sensor_mode) {
    case kApfModeDatalogger:
      pump_and_sample(txFlg, 1);
      // Comes after pump_and_sample so that the sample just taken is the one stored. The other two
      // modes make a single call and have no such step here.
      fram_last_samp_store();
      break;
    case kApfModeOrvo:
      apf_take_sample_nitrate(txFlg);
      break;
    case kApfModeDura:
      apf_take_sample_pH(txFlg);
      break;
    default:
      nak_mode();
      break;
  }
}

// "t0", "t1", "t2", "s1", "s2": the sample mode is set first.
void sample_in_mode(uint32_t mode, int txFlg) {
  // The new mode stays in force after the sample, so later "ss", "ts" and "sl" commands follow it.
  // line_byte also reads it once the handler is back.
  apf.sys_sensor_mode = mode;
  if (mode == kApfModeDatalogger) {
    // Transmits whatever txFlg says; the only datalogger caller, SampleDataloggerTx, passes 1 as
    // well.
    pump_and_sample(1, 1);
    fram_last_samp_store();
  } else if (mode == kApfModeOrvo) {
    apf_take_sample_nitrate(txFlg);
  } else {
    apf_take_sample_pH(txFlg);
  }
}

void run_action(const LinkMatch& m) {
  // Looked up for every action, which is harmless for rows without a flag word: they get the
  // all-null None entry, and only the three Flag actions call through it. A table row with one of
  // those actions must therefore name a real flag.
  const FlagHandlers& flag = kFlagHandlers[static_cast<size_t>(m.flag)];
  switch (m.action) {
    case LinkAction::None:
    case LinkAction::Count:
      break;
    case LinkAction::BakeLamp: apf_bake_uv_lamp(); break;
    case LinkAction::FlagSet: flag.set(m.arg); break;
    case LinkAction::FlagGet: flag.get(); break;
    case LinkAction::FlagTest: flag.test(); break;
    case LinkAction::GetCfg: apf_get_cfg(); break;
    case LinkAction::PrintOrvoHeader: print_orvo_header(); break;
    case LinkAction::PrintDuraHeader: print_dura_header(); break;
    case LinkAction::GetCal: apf_get_cal(); break;
    case LinkAction::HelpConfig: cmd_help_config(); break;
    case LinkAction::SetConfig: cmd_set_config(); break;
    case LinkAction::PrintConfig: print_config(); break;
    case LinkAction::GetCtd: apf_get_ctd(); break;
    case LinkAction::SetCtd: apf_set_ctd(); break;
    case LinkAction::DevStatus: apf_print_devStatus(); break;
    case LinkAction::Debug: apf_dbg(); break;
    case LinkAction::GetErr: apf_get_err(); break;
    case LinkAction::ExportCalCoeff: export_pH_sensor_cal_coeff(); break;
    case LinkAction::SetFilename: cmd_set_filename(); break;
    case LinkAction::GetFilename: cmd_get_filename(); break;
    case LinkAction::GetFit: apf_get_fit(); break;
    case LinkAction::SetFit: apf_set_fit(); break;
    case LinkAction::GetCalCoeff: get_pH_sensor_cal_coeff(); break;
    case LinkAction::GetPeriod: cmd_get_period(); break;
    case LinkAction::SetPeriod: cmd_set_period(); break;
    case LinkAction::ApfOrvoHeader: apf_print_orvo_header(); break;
    case LinkAction::ApfDuraHeader: apf_print_dura_header(); break;
    case LinkAction::GetHeader: get_header(); break;
    case LinkAction::MetadataHeader: print_metadata_header(HibernateRTCGet()); break;
    case LinkAction::BigHelp:
      // The multiplier counts seconds: 12 sets 12000 ms. It is applied before the help is printed.
      if (m.arg != 0) apf_set_h2m_timeout(m.arg);
      print_cmd_big_help();
      break;
    case LinkAction::Help:
      apf_set_h2m_timeout(1);
      print_cmd_help();
      break;
    case LinkAction::StepTermTime: step_term_time(); break;
    case LinkAction::ApfHelp:
      apf_set_h2m_timeout(1);
      apf_print_help();
      break;
    case LinkAction::InitPersistent: apf_init_persistent_vars(); break;
    case LinkAction::ListFiles: Cmd_ls(0, nullptr); break;
    case LinkAction::GetStore: cmd_get_store(); break;
    case LinkAction::SetStore: cmd_set_store(); break;
    case LinkAction::GetMode: apf_get_mode(); break;
    case LinkAction::SetMode: apf_set_mode(); break;
    case LinkAction::MachineTermTime:
      apf_set_m2m_timeout();
      // The getter returns the one term time in use, whichever setter wrote it, so this prints the
      // machine value just set.
      uprintf("term time = %u msec", static_cast<unsigned>(apf_get_h2m_timeout()));
      break;
    case LinkAction::MainMenu: exec_main_menu(); break;
    case LinkAction::Off: apf_off(); break;
    case LinkAction::GetPc: apf_get_pc(); break;
    case LinkAction::GetSensorType: apf_get_sensor_type(); break;
    case LinkAction::GetRtc: apf_get_rtc(); break;
    case LinkAction::SetRtc: apf_set_rtc(); break;
    case LinkAction::TestSample: cmd_test_sample(m.arg); break;
    case LinkAction::SetCfgSampnum: cmd_set_cfg_sampnum(m.arg); break;
    case LinkAction::GetCfgSampnum: cmd_get_cfg_sampnum(); break;
    case LinkAction::ResetSampnum: cmd_set_sampnum(0); break;
    case LinkAction::TestSampnum: cmd_test_sampnum(); break;
    case LinkAction::GetSc: apf_get_sc(); break;
    case LinkAction::SetTime: cmd_set_time(); break;
    case LinkAction::GetTime: cmd_get_time(); break;
    case LinkAction::GetSe: apf_get_se(); break;
    case LinkAction::XferSe: apf_xfer_se(); break;
    case LinkAction::EndCommandMode: databarFlg = 0; break;
    case LinkAction::Slp:
      apf_slp_sleep();
      // Must follow the handler: it replaces the row's own code, so parse_rx0_buf returns kCmdEnd
      // and line_byte answers -1.
      rx0.cmd = kCmdEnd;
      break;
    case LinkAction::SendLast: send_last_by_mode(); break;
    case LinkAction::GetSpectra: apf_get_spectra(); break;
    case LinkAction::SetSpectra: apf_set_spectra(); break;
    case LinkAction::SampleNoTx: sample_by_mode(0); break;
    case LinkAction::SampleTx: sample_by_mode(1); break;
    case LinkAction::SampleOrvo: sample_in_mode(kApfModeOrvo, 0); break;
    case LinkAction::SampleDura: sample_in_mode(kApfModeDura, 0); break;
    case LinkAction::SystemInfo: DisplaySystemInfo(); break;
    case LinkAction::GetAcqTime: apf_get_acq_time(); break;
    case LinkAction::GetIntTime: apf_get_int_time(); break;
    case LinkAction::SetIntTime: apf_set_int_time(); break;
    case LinkAction::SetSensorType: apf_set_sensor_type(); break;
    case LinkAction::SampleDataloggerTx: sample_in_mode(kApfModeDatalogger, 1); break;
    case LinkAction::SampleOrvoTx: sample_in_mode(kApfModeOrvo, 1); break;
    case LinkAction::SampleDuraTx: sample_in_mode(kApfModeDura, 1); break;
    case LinkAction::Version: print_cmd_version(); break;
    case LinkAction::Ping: apf_print_ping_response(); break;
    case LinkAction::WatchdogStatus: apf_wdog_status(); break;
    case LinkAction::YmodemSend: cmd_ymodem_send(0); break;
    case LinkAction::YmodemReceive: cmd_ymodem_receive(); break;
  }
}

}  // namespace

// ---- Receiver -------------------------------------------------------------------------------

void print_prompt(void) { uprintf("\r\n>"); }

void print_NAK(void) { uprintf("NAK\r\n"); }

uint32_t save(void) { return storeSysDataVariables(); }

void apf_set_m2m_timeout(void) { rx0.tick_ms_delim = kM2mTermMs; }

// Takes seconds and stores milliseconds. With 0 the comparison in handle_m2m_comm holds at once,
// and a line would end right after its first character.
void apf_set_h2m_timeout(uint32_t mult) { rx0.tick_ms_delim = mult * 1000u; }

uint32_t apf_get_h2m_timeout(void) { return rx0.tick_ms_delim; }

// Returns the receiver to idle with an empty, zeroed buffer, echo off and a fresh prompt. The term
// time tick_ms_delim is left alone, so a value set by one command still holds for the next lines.
void m2m_statemachine_init(void) {
  UARTEchoSet(0);
  rx0.state = kRxIdle;
  rx0.cmd = kCmdNone;
  rx0.cnt = 0;
  rx0.cr_cnt = 0;
  rx0.indx = 0;
  rx0.tick_ms_start = Timer_1ms(0);
  rx0.tick_ms_now = rx0.tick_ms_start;
  rx0.tick_ms_delta = 0;
  memset(rx0.buf, 0, sizeof rx0.buf);
  print_prompt();
}

// Returns 0 when no row matches, otherwise the command code that line_byte uses to decide whether
// to go on.
int parse_rx0_buf(void) {
  const LinkMatch m = link_match(rx0.buf, sizeof rx0.buf);
  if (m.action == LinkAction::None) return 0;
  // The main menu stores no code of its own.
  if (m.action == LinkAction::MainMenu) {
    run_action(m);
    return static_cast<int>(kCmdMenu);
  }
  // Stored before the handler runs, because the handler may replace it and the value found
  // afterwards is what gets returned.
  rx0.cmd = m.code;
  run_action(m);
  return static_cast<int>(rx0.cmd);
}

namespace {

int idle_byte(uint8_t b) {
  if (b == kCR) {
    print_prompt();
    rx0.cr_cnt += 1;
    // The fourth carriage return in a row gets here; a prefix byte, a first letter or a rejected
    // byte sets the count back to 0. The menu does not open yet: the next byte, whatever it is,
    // goes to human_byte.
    if (rx0.cr_cnt > 3) {  // a person at a terminal
      rx0.cr_cnt = 0;
      rx0.state = kRxHuman;
      UARTEchoSet(1);
    }
  } else if (b == '<' || b == kPrefixByte) {
    rx0.state = kRxPrefixed;
    rx0.cmd = 0;
    rx0.indx = 0;
    rx0.cr_cnt = 0;
    rx0.tick_ms_start = Timer_1ms(0);
  } else if (is_first_letter(b)) {
    // Echoed by hand because m2m_statemachine_init has switched the UART's own echo off.
    UARTputc(b);
    rx0.cr_cnt = 0;
    rx0.cmd = 0;
    rx0.indx = 0;
    rx0.state = kRxLine;
    rx0.tick_ms_start = Timer_1ms(0);
    // Needs rx0.indx already at 0, so that this letter becomes the first character of the line.
    store_line_char(b);
  } else {
    print_NAK();
    m2m_statemachine_init();
  }
  return 1;
}

// The byte that leads here only triggers the menu and is not used as a menu choice. Spectrometer
// and lamp are powered down first if their flags still show them on, and the reset afterwards
// turns the echo off again.
int human_byte() {
  if (apf.orvo_spec_pwr == 1) {
    qem_specPwrOff();
    uprintf("\n  Spectrometer Power was left ON! Powering DOWN...\n");
  }
  if (apf.orvo_lamp_pwr == 1) {
    qem_lampPwrOff();
    uprintf("\n  Fiberlight Power was left ON! Powering DOWN...\n");
  }
  exec_main_menu();
  m2m_statemachine_init();
  return 1;
}

int line_byte(uint8_t b) {
  if (b == kCR) {
    prn_nl();
    const int r = parse_rx0_buf();
    // Also true if a handler leaves 0 in rx0.cmd, so such a command would be answered with NAK
    // after it ran.
    if (r == 0) {
      print_NAK();
      m2m_statemachine_init();
    } else if (r == static_cast<int>(kCmdEnd) || r == static_cast<int>(kCmdOff)) {
      // Returns without a reset: the state, index and text of this line stay in rx0.
      return -1;
    } else if ((r == static_cast<int>(kCmdTs) || r == static_cast<int>(kCmdSl)) &&
               apf.sys_sensor_mode == kApfModeDatalogger) {
      return -1;
    } else if (r == static_cast<int>(kCmdMenu)) {
      // Each reset prints a prompt, so leaving the menu shows two.
      m2m_statemachine_init();
      m2m_statemachine_init();
    } else {
      m2m_statemachine_init();
    }
    return kLineByte;
  }
  if (b == kBS || b == kDEL) {
    // Back, blank, back wipes the character on the terminal. It is sent even when the line is
    // already empty; only the index is guarded against going below 0.
    UARTputc(kBS);
    UARTputc(' ');
    UARTputc(kBS);
    if (rx0.indx > 0) {
      rx0.indx -= 1;
      rx0.buf[rx0.indx] = 0;
    }
    // Restarting the tick on each character makes the term time measure silence, not the length of
    // the whole line. Once everything is deleted, the index is 0 and the term time no longer runs.
    rx0.tick_ms_start = Timer_1ms(0);
    return kLineByte;
  }
  UARTputc(b);
  store_line_char(b);
  rx0.tick_ms_start = Timer_1ms(0);
  return kLineByte;
}

int prefixed_byte(uint8_t b) {
  if (b == '<' || b == kPrefixByte) {
    rx0.tick_ms_start = Timer_1ms(0);
  } else if (is_letter(b)) {
    store_line_char(b);
  } else {
    m2m_statemachine_init();
  }
  return kLineByte;
}

}  // namespace

// Polls once without waiting. Returns 0 when there was nothing to do, 1 from the idle and human
// states, kLineByte from the line and prefixed states, and -1 after a command on which line_byte
// stops.
int handle_m2m_comm(void) {
  bool have = false;
  uint8_t b = 0;
  if (rx0.indx != 0) {
    rx0.tick_ms_delta = Timer_1ms(0) - rx0.tick_ms_start;
    // With a term time of 1000 ms and the last character at tick 5000, the first poll at tick 6000
    // or later ends the line. A byte already waiting in the UART is not lost: it is read by a
    // later call.
    if (rx0.tick_ms_delim <= rx0.tick_ms_delta) {
      // Silence for the term time ends the line as a carriage return would.
      b = kCR;
      rx0.cr_cnt = 0;
      have = true;
    }
  }
  if (!have) {
    if (!UARTrdy()) return 0;
    b = static_cast<uint8_t>(UARTgetc());
  }
  rx0.byte = b;
  switch (rx0.state) {
    case kRxIdle:
      return idle_byte(b);
    case kRxHuman:
      return human_byte();
    case kRxLine:
      return line_byte(b);
    case kRxPrefixed:
      return prefixed_byte(b);
    default:
      m2m_statemachine_init();
      return kLineByte;
  }
}

uint8_t get_key_m2m(void) {
  for (;;) {
    // Reads only once a carriage return is waiting, then returns just the first character of the
    // input.
    if (UARTPeek(kCR) >= 0) {
      unsigned char key[5];
      UARTgets(key, sizeof key);
      return key[0];
    }
    if (UARTPeek('U') >= 0) {
      UARTEchoSet(0);
      // Start from an idle receiver: the line that opened the menu must not be dispatched again.
      m2m_statemachine_init();
      for (;;) {
        const int r = handle_m2m_comm();
        // Only a result of 1 leaves the loop, and idle_byte gives it for any byte it takes. The
        // mask turns -1 into 255, so that, 0 and kLineByte all keep polling.
        if ((r & 0xFF) == 1) break;
        CPUPoll();
      }
      UARTEchoSet(1);
      return 1;
    }
    CPUPoll();
  }
}

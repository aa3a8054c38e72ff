// Link receiver and dispatcher: collects one command line a byte at a time while command mode
// runs and dispatches it by prefix through a fixed, ordered command table.
#include <cstring>

#include "apf.h"
#include "board_util.h"
#include "data_header.h"
#include "driverlib.h"
#include "file_viewer.h"
#include "fram.h"
#include "menus.h"
#include "sample.h"
#include "sampling.h"
#include "spectrometer.h"
#include "system.h"
#include "uartstdio.h"
#include "user_io.h"

rxStateMach rx0;

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kBS = 8;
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
  const uint8_t l = to_lower(c);
  return (l >= 'b' && l <= 'i') || (l >= 'l' && l <= 't') || l == 'v' || l == 'w' || l == 'y' ||
         l == 'z';
}

const char* line() { return reinterpret_cast<const char*>(rx0.buf); }
size_t line_len() {
  size_t n = 0;
  while (n < sizeof rx0.buf && rx0.buf[n] != 0) ++n;
  return n;
}
uint8_t at(size_t i) { return i < sizeof rx0.buf ? rx0.buf[i] : 0; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

void store_line_char(uint8_t c) {
  rx0.buf[rx0.indx] = to_lower(c);
  if (rx0.indx < RX_LINE_MAX) rx0.indx += 1;
  rx0.buf[rx0.indx] = 0;
}

// ---- Dispatcher rows ------------------------------------------------------------------------
// A row's action stores its code in rx0.cmd, runs the handler and returns the code as it is
// after the handler.

using RowAction = uint32_t (*)(void);

struct CmdRow {
  const char* word;  // prefix, or the whole line when exact
  bool exact;
  RowAction run;
};

template <uint32_t code, void (*handler)(void)>
uint32_t simple() {
  rx0.cmd = code;
  handler();
  return rx0.cmd;
}

// Flag rows: with L the length of the command word, character L + 1 selects set ("s", value at
// L + 5), get ("g") or the test measurement (anything else).
template <size_t wordLen, uint32_t setCode, uint32_t getCode, uint32_t testCode,
          void (*setter)(uint8_t), void (*getter)(void), void (*tester)(void)>
uint32_t flag_row() {
  const uint8_t sel = at(wordLen + 1);
  if (sel == 's') {
    rx0.cmd = setCode;
    setter(at(wordLen + 5));
  } else if (sel == 'g') {
    rx0.cmd = getCode;
    getter();
  } else {
    rx0.cmd = testCode;
    tester();
  }
  return rx0.cmd;
}

#define FLAG_ROW(word, setc, getc, testc)                                             \
  flag_row<sizeof(#word) - 1, setc, getc, testc, cmd_set_##word, cmd_get_##word, \
           cmd_test_##word>

void test_timestamp_now() { cmd_test_timestamp(sys_data.data_cfg[CFG_TIMESTAMP]); }

uint32_t row_config() {
  const size_t n = line_len();
  if (n > 6 && at(7) == 'h') {
    rx0.cmd = 77;
    cmd_help_config();
  } else if (n > 6) {
    rx0.cmd = 82;
    cmd_set_config();
  } else {
    rx0.cmd = 81;
    print_config();
  }
  return rx0.cmd;
}

uint32_t row_filename() {
  if (line_len() > 10) {
    rx0.cmd = 19;
    cmd_set_filename();
  } else {
    rx0.cmd = 18;
    cmd_get_filename();
  }
  return rx0.cmd;
}

void gm_now() { print_metadata_header(HibernateRTCGet()); }

uint32_t row_hh() {
  rx0.cmd = 149;
  const uint8_t c3 = at(3), c4 = at(4);
  if (c3 == 0) {
    apf_set_h2m_timeout(2);
  } else if (c3 == 'h' && c4 == 0) {
    apf_set_h2m_timeout(3);
  } else if (c3 == 'h' && c4 == 'h') {
    apf_set_h2m_timeout(4);
  }
  print_cmd_big_help();
  return rx0.cmd;
}

uint32_t row_help() {
  rx0.cmd = 13;
  apf_set_h2m_timeout(1);
  print_cmd_help();
  return rx0.cmd;
}

uint32_t row_h2m() {
  rx0.cmd = 132;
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
  return rx0.cmd;
}

uint32_t row_h() {
  rx0.cmd = 132;
  apf_set_h2m_timeout(1);
  apf_print_help();
  return rx0.cmd;
}

void ls_here() { Cmd_ls(0, nullptr); }

uint32_t row_store_word(size_t wordLen) {
  if (line_len() == wordLen) {
    rx0.cmd = 84;
    cmd_get_store();
  } else {
    rx0.cmd = 85;
    cmd_set_store();
  }
  return rx0.cmd;
}
uint32_t row_microsd() { return row_store_word(7); }
uint32_t row_store() { return row_store_word(5); }

uint32_t row_m2m() {
  rx0.cmd = 133;
  apf_set_m2m_timeout();
  uprintf("term time = %u msec", static_cast<unsigned>(apf_get_h2m_timeout()));
  return rx0.cmd;
}

uint32_t row_menu() {
  exec_main_menu();
  return CMD_MENU;
}

uint32_t row_period() {
  // A blank and a digit two places on ("per 20"), or a longer word ("period 5"), set it.
  if ((at(3) == ' ' && is_digit(at(5))) || line_len() > 7) {
    rx0.cmd = 15;
    cmd_set_period();
  } else {
    rx0.cmd = 14;
    cmd_get_period();
  }
  return rx0.cmd;
}

uint32_t row_sample() {
  rx0.cmd = 93;
  const uint32_t interval = is_digit(at(8)) ? (at(7) & 0x0Fu) : 5u;
  cmd_test_sample(interval);
  return rx0.cmd;
}

uint32_t row_sampnum() {
  const uint8_t sel = at(8);
  if (sel == 's') {
    rx0.cmd = 23;
    cmd_set_cfg_sampnum(at(12));
  } else if (sel == 'g') {
    rx0.cmd = 22;
    cmd_get_cfg_sampnum();
  } else if (line_len() > 7) {
    rx0.cmd = 90;
    cmd_set_sampnum(0);
  } else {
    rx0.cmd = 90;
    cmd_test_sampnum();
  }
  return rx0.cmd;
}

uint32_t row_end_words() {
  rx0.cmd = CMD_END;
  databarFlg = 0;
  return rx0.cmd;
}

uint32_t row_slp() {
  rx0.cmd = 121;
  apf_slp_sleep();
  rx0.cmd = CMD_END;
  return rx0.cmd;
}

void nak_mode() {
  uprintf("NAK,MODE=%u", static_cast<unsigned>(apf.sys_sensor_mode));
  prn_nl();
}

uint32_t row_sl() {
  rx0.cmd = CMD_SL;
  switch (apf.sys_sensor_mode) {
    case APF_MODE_DATALOGGER:
      uprintf("serial sl apf_send_last_sample");
      prn_nl();
      send_last_sample();
      break;
    case APF_MODE_ORVO:
      apf_send_last_nitrate();
      break;
    case APF_MODE_DURA:
      uprintf("serial sl apf_send_last_ph");
      prn_nl();
      apf_send_last_pH();
      break;
    default:
      nak_mode();
      break;
  }
  return rx0.cmd;
}

// "ss" (no transmission) and "ts" (with transmission) by the sample mode.
uint32_t sample_by_mode(uint32_t code, int txFlg) {
  rx0.cmd = code;
  switch (apf.sys_sensor_mode) {
    case APF_MODE_DATALOGGER:
      pump_and_sample(txFlg, 1);
      fram_last_samp_store();
      break;
    case APF_MODE_ORVO:
      apf_take_sample_nitrate(txFlg);
      break;
    case APF_MODE_DURA:
      apf_take_sample_pH(txFlg);
      break;
    default:
      nak_mode();
      break;
  }
  return rx0.cmd;
}
uint32_t row_ss() { return sample_by_mode(CMD_SS, 0); }
uint32_t row_ts() { return sample_by_mode(CMD_TS, 1); }

template <uint32_t code, uint32_t mode, int txFlg>
uint32_t mode_sample() {
  rx0.cmd = code;
  apf.sys_sensor_mode = mode;
  if (mode == APF_MODE_DATALOGGER) {
    pump_and_sample(1, 1);
    fram_last_samp_store();
  } else if (mode == APF_MODE_ORVO) {
    apf_take_sample_nitrate(txFlg);
  } else {
    apf_take_sample_pH(txFlg);
  }
  return rx0.cmd;
}

uint32_t row_time() {
  if (line_len() > 6) {
    rx0.cmd = 12;
    cmd_set_time();
  } else {
    rx0.cmd = 11;
    cmd_get_time();
  }
  return rx0.cmd;
}

void get_time_now() { cmd_get_time(); }
void ymodem_send_now() { cmd_ymodem_send(0); }

// The order matters: longer words come before the shorter words they begin with.
constexpr CmdRow kCommands[] = {
    {"bake", false, simple<100, apf_bake_uv_lamp>},
    {"biasneg", false, FLAG_ROW(biasneg, 27, 26, 28)},
    {"biaspos", false, FLAG_ROW(biaspos, 30, 29, 31)},
    {"c", true, simple<101, apf_get_cfg>},
    {"c1", false, simple<103, print_orvo_header>},
    {"c2", false, simple<102, print_dura_header>},
    {"cal", false, simple<104, apf_get_cal>},
    {"config", false, row_config},
    {"ctd,?", false, simple<106, apf_get_ctd>},
    {"ctd", false, simple<105, apf_set_ctd>},
    {"dev", false, simple<148, apf_print_devStatus>},
    {"dbg", false, simple<151, apf_dbg>},
    {"e", true, simple<107, apf_get_err>},
    {"ec", false, simple<7, export_pH_sensor_cal_coeff>},
    {"file", false, row_filename},
    {"getfil", false, simple<18, cmd_get_filename>},
    {"fit,?", false, simple<109, apf_get_fit>},
    {"fit", false, simple<108, apf_set_fit>},
    {"gc", false, simple<6, get_pH_sensor_cal_coeff>},
    {"getper", false, simple<14, cmd_get_period>},
    {"gh1", false, simple<154, apf_print_orvo_header>},
    {"gh2", false, simple<155, apf_print_dura_header>},
    {"gh", false, simple<8, get_header>},
    {"gm", false, simple<9, gm_now>},
    {"hh", false, row_hh},
    {"help", false, row_help},
    {"h2", false, row_h2m},
    {"h", true, row_h},
    {"ik", false, FLAG_ROW(ik, 36, 35, 37)},
    {"ib", false, FLAG_ROW(ib, 33, 32, 34)},
    {"init", false, simple<110, apf_init_persistent_vars>},
    {"ls", false, simple<136, ls_here>},
    {"microsd", false, row_microsd},
    {"mode,?", false, simple<112, apf_get_mode>},
    {"mode", false, simple<111, apf_set_mode>},
    {"m2", false, row_m2m},
    {"m", true, row_menu},
    {"off", false, simple<CMD_OFF, apf_off>},
    {"p", true, simple<114, apf_get_pc>},
    {"per", false, row_period},
    {"q", true, simple<115, apf_get_sensor_type>},
    {"rtc,?", false, simple<117, apf_get_rtc>},
    {"rtc", false, simple<116, apf_set_rtc>},
    {"sample", false, row_sample},
    {"sampnum", false, row_sampnum},
    {"s", true, simple<118, apf_get_sc>},
    {"setfil", false, simple<19, cmd_set_filename>},
    {"setper", false, simple<15, cmd_set_period>},
    {"setti", false, simple<12, cmd_set_time>},
    {"se,?", false, simple<120, apf_get_se>},
    {"se", true, simple<119, apf_xfer_se>},
    {"sleep", false, row_end_words},
    {"nap", false, row_end_words},
    {"zz", false, row_end_words},
    {"quit", false, row_end_words},
    {"stop", false, row_end_words},
    {"exit", false, row_end_words},
    {"slp", false, row_slp},
    {"sl", false, row_sl},
    {"spectra,?", false, simple<123, apf_get_spectra>},
    {"spectra", false, simple<122, apf_set_spectra>},
    {"stat", false, simple<148, apf_print_devStatus>},
    {"ss", false, row_ss},
    {"s1", false, mode_sample<152, APF_MODE_ORVO, 0>},
    {"s2", false, mode_sample<153, APF_MODE_DURA, 0>},
    {"store", false, row_store},
    {"sys", false, simple<134, DisplaySystemInfo>},
    {"t", true, simple<124, apf_get_acq_time>},
    {"tempc", false, FLAG_ROW(tempc, 51, 50, 52)},
    {"timestamp", false,
     flag_row<9, 25, 24, 89, cmd_set_timestamp, cmd_get_timestamp, test_timestamp_now>},
    {"time", false, row_time},
    {"getti", false, simple<11, get_time_now>},
    {"tint,?", false, simple<126, apf_get_int_time>},
    {"tint", false, simple<125, apf_set_int_time>},
    {"ts", false, row_ts},
    {"type", false, simple<150, apf_set_sensor_type>},
    {"t0", false, mode_sample<145, APF_MODE_DATALOGGER, 1>},
    {"t1", false, mode_sample<128, APF_MODE_ORVO, 1>},
    {"t2", false, mode_sample<129, APF_MODE_DURA, 1>},
    {"vbat", false, FLAG_ROW(vbat, 70, 69, 71)},
    {"ver", false, simple<80, print_cmd_version>},
    {"vk_std", false, FLAG_ROW(vk_std, 44, 43, 91)},
    {"vk", false, FLAG_ROW(vk, 41, 40, 42)},
    {"vrsi_s", false, FLAG_ROW(vrsi_std, 57, 56, 87)},
    {"vrse_s", false, FLAG_ROW(vrse_std, 65, 64, 88)},
    {"vrsi", false, FLAG_ROW(vrsi, 54, 53, 55)},
    {"vrse", false, FLAG_ROW(vrse, 62, 61, 63)},
    {"vtherm_st", false, FLAG_ROW(vtherm_std, 49, 48, 92)},
    {"vtherm", false, FLAG_ROW(vtherm, 46, 45, 47)},
    {"w", true, simple<127, apf_print_ping_response>},
    {"wdog", false, simple<146, apf_wdog_status>},
    {"ys", false, simple<143, ymodem_send_now>},
    {"yr", false, simple<144, cmd_ymodem_receive>},
};

#undef FLAG_ROW

bool row_matches(const CmdRow& row) {
  if (row.exact) return strcmp(line(), row.word) == 0;
  return strncmp(line(), row.word, strlen(row.word)) == 0;
}

}  // namespace

// ---- Receiver -------------------------------------------------------------------------------

void print_prompt(void) { uprintf("\r\n>"); }

void print_NAK(void) { uprintf("NAK\r\n"); }

void save(void) { storeSysDataVariables(); }

void apf_set_m2m_timeout(void) { rx0.tick_ms_delim = M2M_TERM_MS; }

void apf_set_h2m_timeout(uint32_t mult) { rx0.tick_ms_delim = mult * 1000u; }

uint32_t apf_get_h2m_timeout(void) { return rx0.tick_ms_delim; }

void m2m_statemachine_init(void) {
  UARTEchoSet(0);
  rx0.state = RX_IDLE;
  rx0.cmd = CMD_NONE;
  rx0.cnt = 0;
  rx0.cr_cnt = 0;
  rx0.indx = 0;
  rx0.tick_ms_start = Timer_1ms(0);
  rx0.tick_ms_now = rx0.tick_ms_start;
  rx0.tick_ms_delta = 0;
  memset(rx0.buf, 0, sizeof rx0.buf);
  print_prompt();
}

int parse_rx0_buf(void) {
  for (const CmdRow& row : kCommands) {
    if (row_matches(row)) return static_cast<int>(row.run());
  }
  return 0;
}

namespace {

int idle_byte(uint8_t b) {
  if (b == kCR) {
    print_prompt();
    rx0.cr_cnt += 1;
    if (rx0.cr_cnt > 3) {  // a person at a terminal
      rx0.cr_cnt = 0;
      rx0.state = RX_HUMAN;
      UARTEchoSet(1);
    }
  } else if (b == '<' || b == kPrefixByte) {
    rx0.state = RX_PREFIXED;
    rx0.cmd = 0;
    rx0.indx = 0;
    rx0.cr_cnt = 0;
    rx0.tick_ms_start = Timer_1ms(0);
  } else if (is_first_letter(b)) {
    UARTputc(b);
    rx0.cr_cnt = 0;
    rx0.cmd = 0;
    rx0.indx = 0;
    rx0.state = RX_LINE;
    rx0.tick_ms_start = Timer_1ms(0);
    store_line_char(b);
  } else {
    print_NAK();
    m2m_statemachine_init();
  }
  return 1;
}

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
    if (r == 0) {
      print_NAK();
      m2m_statemachine_init();
    } else if (r == static_cast<int>(CMD_END) || r == static_cast<int>(CMD_OFF)) {
      return -1;
    } else if ((r == static_cast<int>(CMD_TS) || r == static_cast<int>(CMD_SL)) &&
               apf.sys_sensor_mode == APF_MODE_DATALOGGER) {
      return -1;
    } else if (r == static_cast<int>(CMD_MENU)) {
      m2m_statemachine_init();
      m2m_statemachine_init();
    } else {
      m2m_statemachine_init();
    }
    return kLineByte;
  }
  if (b == kBS) {
    UARTputc(kBS);
    UARTputc(' ');
    UARTputc(kBS);
    if (rx0.indx > 0) {
      rx0.indx -= 1;
      rx0.buf[rx0.indx] = 0;
    }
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

int handle_m2m_comm(void) {
  bool have = false;
  uint8_t b = 0;
  if (rx0.indx != 0) {
    rx0.tick_ms_delta = Timer_1ms(0) - rx0.tick_ms_start;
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
    case RX_IDLE:
      return idle_byte(b);
    case RX_HUMAN:
      return human_byte();
    case RX_LINE:
      return line_byte(b);
    case RX_PREFIXED:
      return prefixed_byte(b);
    default:
      m2m_statemachine_init();
      return kLineByte;
  }
}

uint8_t get_key_m2m(void) {
  for (;;) {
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
        if ((r & 0xFF) == 1) break;
        CPUPoll();
      }
      UARTEchoSet(1);
      return 1;
    }
    CPUPoll();
  }
}

// Datalogger commands of the command link: the clock, the sampling period and the data-file
// name. Getters print the bare value; setters store the settings record at once (except the
// clock, which is set directly).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_names.h"
#include "link/apf.h"
#include "sampling/data_header.h"
#include "sampling/sampling.h"

namespace {

constexpr uint32_t kMaxPeriodS = 3600;
constexpr size_t kMaxNameText = 12;   // 8.3
constexpr size_t kExtLen = 3;

size_t line_len() { return strnlen(reinterpret_cast<const char*>(rx0.buf), sizeof rx0.buf); }
// A character of the line; 0 past its end, whatever the buffer holds there.
uint8_t at(size_t i) { return i < line_len() ? rx0.buf[i] : 0; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Position of the first blank at or after `from`, or the end of the line.
size_t after_blank(size_t from) {
  size_t i = from;
  while (i < line_len() && at(i) != ' ') ++i;
  return i;
}

// A setter's store that did not reach the EEPROM is answered, not taken as done.
void save_or_nak() {
  if (save() != 0) print_NAK();
}

}  // namespace

uint32_t cmd_get_time(void) {
  const uint32_t now = HibernateRTCGet();
  print_time_t_Time(now);
  return now;
}

void cmd_set_time(void) {
  const size_t n = line_len();
  size_t d = after_blank(4);
  while (d < n && !is_digit(at(d))) ++d;
  // MM/DD/YY HH:MM:SS
  if (at(d + 2) != '/' || at(d + 5) != '/' || at(d + 11) != ':' || at(d + 14) != ':') {
    print_NAK();
    return;
  }
  int mon = -1, day = -1, year = -1, hour = -1, min = -1, sec = -1;
  sscanf(reinterpret_cast<const char*>(rx0.buf) + d, "%02d/%02d/%02d %d:%d:%d", &mon, &day, &year,
         &hour, &min, &sec);
  if (year < 0 || hour < 0 || min < 0 || sec < 0 || mon <= 0 || day <= 0) {
    print_NAK();
    return;
  }
  if (sec >= 62 || min >= 60 || hour >= 24 || day >= 32 || mon >= 13) return;
  bt_tm tm{};
  tm.tm_sec = sec;
  tm.tm_min = min;
  tm.tm_hour = hour;
  tm.tm_mday = day;
  tm.tm_mon = mon - 1;
  tm.tm_year = 100 + year;
  tm.tm_isdst = 0;
  const int64_t t = bt_mktime64(&tm);
  // Years the board clock cannot hold (2036-02-07 on) are refused, not wrapped.
  if (t < 0 || t > static_cast<int64_t>(kBtClockMax)) {
    print_NAK();
    return;
  }
  HibernateRTCSet(static_cast<uint32_t>(t));
}

void cmd_get_period(void) { uprintf("%u", static_cast<unsigned>(sys_data.sampling_period)); }

void cmd_set_period(void) {
  const size_t n = line_len();
  size_t i = after_blank(3);
  while (i < n && !(at(i) >= '1' && at(i) <= '9')) ++i;
  if (i >= n) {
    uprintf("\r\nEnter seconds greater than or equal to 0 and less than 3600\r\n");
    return;
  }
  errno = 0;
  const unsigned long v = strtoul(reinterpret_cast<const char*>(rx0.buf) + i, nullptr, 10);
  const bool huge = errno == ERANGE || v > kMaxPeriodS;
  if (sys_data.sample_aligned != 0 && (huge || kMaxPeriodS % v != 0)) {
    uprintf("\r\nAligned=Y, sample period must evenly divide hour (e.g. 5, 10, 15, 20, 30 "
            "minutes)");
    return;
  }
  if (huge) {
    uprintf("\r\nEnter time less than or equal to %u sec", static_cast<unsigned>(kMaxPeriodS));
    return;
  }
  sys_data.sampling_period = static_cast<uint32_t>(v);
  save_or_nak();
}

void cmd_get_filename(void) { uprintf("%.*s", TEXT_ARG(sys_data.fileName)); }

void cmd_set_filename(void) {
  size_t n = line_len();
  size_t i = after_blank(0);
  while (i < n && !(at(i) >= 'a' && at(i) <= 'z')) ++i;
  if (i >= n) return;
  while (n > i && at(n - 1) == ' ') --n;   // trailing blanks are not part of the name
  if (n - i > kMaxNameText) {
    uprintf("filename is too long, needs to be 8.3 format\r\n");
    return;
  }
  char name[kMaxNameText + 1];
  size_t len = 0;
  size_t cut = n - i;
  for (size_t k = 0; k < cut; ++k) {
    const char c = static_cast<char>(at(i + k));
    name[len++] = c;
    // The extension keeps at most three characters.
    if (c == '.' && k + 1 + kExtLen < cut) cut = k + 1 + kExtLen;
  }
  name[len] = '\0';
  // Only a plain name in the card's root: no path, drive or character a short name lacks.
  if (!filename_is_plain_83(name)) {
    const char* dot = strchr(name, '.');
    const size_t base = dot == nullptr ? len : static_cast<size_t>(dot - name);
    if (base > 8) {
      uprintf("filename is too long, needs to be 8.3 format\r\n");
    } else {
      print_NAK();
    }
    return;
  }
  set_text(sys_data.fileName, name);
  save_or_nak();
}

void cmd_get_store(void) {
  uprintf("%u", static_cast<unsigned>(sys_data.app_cfg[APPCFG_MICROSD_ENABLE]));
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
}

void cmd_set_store(void) {
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = (at(6) == '1' || at(8) == '1') ? 1 : 0;
  save_or_nak();
}

void cmd_test_sampnum(void) {
  uprintf("#%07u\r\n", static_cast<unsigned>(sys_samp.current_sample));
}

void cmd_set_sampnum(uint32_t num) {
  sys_samp.current_sample = num;
  uprintf("#%07u\r\n", static_cast<unsigned>(sys_samp.current_sample));
  save_or_nak();
}

void cmd_test_sample(uint32_t loopTime) {
  barfSampleTime = loopTime;
  databarFlg = 1;
}

// ---- Sample-number column flag and time-stamp form -------------------------------------------

void cmd_set_cfg_sampnum(uint8_t value) {
  sys_data.data_cfg[CFG_SAMPLE_NUM] = (value == '1' || value == 1) ? 1 : 0;
  save_or_nak();
}

void cmd_get_cfg_sampnum(void) {
  uprintf("%u", static_cast<unsigned>(sys_data.data_cfg[CFG_SAMPLE_NUM]));
}

void cmd_set_timestamp(uint8_t value) {
  uint8_t form = 0;
  if (value == '1' || value == 1) form = 1;
  if (value == '2' || value == 2) form = 2;
  sys_data.data_cfg[CFG_TIMESTAMP] = form;
  save_or_nak();
}

void cmd_get_timestamp(void) {
  uprintf("%u", static_cast<unsigned>(sys_data.data_cfg[CFG_TIMESTAMP]));
}

void cmd_test_timestamp(uint32_t num) {
  const uint32_t now = HibernateRTCGet();
  if (num == 2) {
    uprintf("%13llu", static_cast<unsigned long long>(bt_epoch_msec(now)));
  } else if (num == 1) {
    char text[24];
    bt_tm tm{};
    bt_localtime_r(now, &tm);
    bt_strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &tm);
    uprintf("%s", text);
  }
}

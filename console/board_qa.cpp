// Board QA procedure after manufacture, and its report.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "driverlib.h"
#include "eeprom.h"
#include "ff.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "console/menus.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

// Leads a tester through the acceptance of a board and gathers the results in sys_data.qa.
// board_qa_and_init optionally resets and checks the stored record, then sets the clock, writes to
// the card, asks for metadata, checks the sensors and the analog front end, and stores the record
// before printing the report from the same memory. The clock step must come before the card test,
// which takes its file name from qa.time. In the report a nonzero mark means passed, while adc24
// is an error count.
constexpr uint32_t kSysCtlDelayPerMs = 16667;
// SysCtlDelay takes three cycles a loop, so 16667 loops are 50001 cycles: 1 ms at a 50 MHz system
// clock, longer or shorter in proportion at another. The 32-bit product wraps beyond about 257
// seconds.
void wait_ms(uint32_t ms) { SysCtlDelay(ms * kSysCtlDelayPerMs); }

// The card test's line: fixed, so the test always writes something.
constexpr char kQaLine[] = "QA microSD write test\r\n";

// The record fits the EEPROM where it is placed: its first part from kSysDataEepromAddr, its
// tail from kSysDataEepromTailAddr, neither past the device's end nor over the other.
bool record_fits(uint32_t eeprom_size) {
  // The sums are 64-bit so that they cannot wrap before the comparison. The tail has to end at or
  // below kSysDataEepromAddr, so it lies under the head in the device.
  const uint64_t head_end = uint64_t{kSysDataEepromAddr} + kSysDataEepromHead;
  const uint64_t tail_end = uint64_t{kSysDataEepromTailAddr} + kSysDataEepromTail;
  return head_end <= eeprom_size && tail_end <= eeprom_size && tail_end <= kSysDataEepromAddr;
}

void qa_time_text(char* out, size_t size) { clock_text(sys_data.qa.time, out, size); }

// Appends one line to a file named after the test date, so repeated tests on one day share a file.
// The pass mark starts at 0 and is set once the whole line is written.
void card_test() {
  uprintf("\r\nQA: ----- microSD test -----\r\n");
  sys_data.qa.microSD = 0;
  char stamp[kClockTextSize];
  qa_time_text(stamp, sizeof stamp);
  // "qaMMDDYY.txt" from "MM/DD/YY HH:MM:SS".
  char name[] = "qaMMDDYY.txt";
  // A stamp of 03/15/24 gives qa031524.txt: positions 2 and 5 hold the slashes and are skipped.
  name[2] = stamp[0];
  name[3] = stamp[1];
  name[4] = stamp[3];
  name[5] = stamp[4];
  name[6] = stamp[6];
  name[7] = stamp[7];
  FIL file;
  const FRESULT open = f_open(&file, name, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
  if (open != FR_OK) {
    uprintf("QA file failed to open, check microSD card slot for 8GB uSD\r\n");
  } else {
    // FA_OPEN_ALWAYS leaves the position at the start, so without this seek a second run would
    // overwrite earlier lines.
    const FRESULT seek = f_lseek(&file, f_size(&file));
    if (seek != FR_OK) {
      uprintf("f_lseek error: %s\r\n", StringFromFresult(seek));
      error_store("f_lseek error");
    } else {
      UINT bw = 0;
      // f_write can return FR_OK with fewer bytes written when the volume is full, hence the look
      // at bw. The size leaves out the string's terminator.
      FRESULT wr = f_write(&file, kQaLine, sizeof kQaLine - 1, &bw);
      if (wr == FR_OK && bw != sizeof kQaLine - 1) wr = FR_DENIED;   // a short write is a failure
      if (wr == FR_OK) {
        sys_data.qa.microSD = 1;
        uprintf("  Passed\r\n");
      } else {
        uprintf("  Fail: f_write error: %s\r\n", StringFromFresult(wr));
      }
    }
  }
  const FRESULT close = open == FR_OK ? f_close(&file) : open;
  if (close != FR_OK) {
    uprintf("   Fail: f_close error: %s\r\n", StringFromFresult(close));
    error_store("f_close error");
  }
}

// One metadata question. prompt and confirm go to show as formats and need exactly one %s.
// line_size has to suit both the line buffer in enter_qa_metadata and the field, because the entry
// is copied there together with its terminator.
struct QaPrompt {
  const char* prompt;
  char* (*field)();
  size_t field_size;
  int line_size;
  const char* confirm;
};

char* f_user() { return sys_data.user; }
char* f_board() { return sys_data.board_SN; }
char* f_brax() { return sys_data.brax_SN; }
char* f_fab() { return sys_data.qa.board_fab_note; }

constexpr QaPrompt kQaMeta[] = {
    {"\r\nEnter user initials [%s]: ", f_user, sizeof(systemData::user), 7, "\r\nUser initials now: %s\r\n"},
    {"\r\nEnter QAL (baseboard? module?) Serial # [%s]: ", f_board, sizeof(systemData::board_SN), 23,
     "\r\nBoard Serial #: %s\r\n"},
    {"\r\nEnter Brax Serial # [%s]: ", f_brax, sizeof(systemData::brax_SN), 23, "\r\nBrax Serial #: %s\r\n"},
    {"\r\nEnter board Fabrication notes [%s]: ", f_fab, sizeof(qaData::board_fab_note), 79,
     "\r\nBoard Fab notes: %s\r\n"},
};

// Copies the field into a terminated buffer first, since a full field may have no terminator for
// %s to stop at. Text beyond 127 characters is cut.
void show(const char* format, const char* field, size_t size) {
  char shown[128];
  const size_t n = strnlen(field, size < sizeof shown ? size : sizeof shown - 1);
  memcpy(shown, field, n);
  shown[n] = 0;
  uprintf(format, shown);
}

// The board-sensor line shows whatever the environment sensor last gave: say whether one answers,
// so a board without it does not pass with made-up readings.
void environment_sensor_check() {
  // The outcome is printed and not kept in the QA record, so the later report does not show it. A
  // BMP280 passes as well as a BME280.
  const uint8_t id = bme280_readChipID(0);
  if (id == BME280_CHIP_ID || id == BMP280_CHIP_ID || id == BMP280_CHIP_ID_SAMPLE) {
    uprintf("   Pass environment sensor (chip id 0x%02x)\r\n", static_cast<unsigned>(id));
  } else {
    uprintf("   Fail environment sensor: no answer on I2C0\r\n");
  }
}

void front_end_check() {
  prn_nl();
  uprintf("Analog to Digital test: iso power on, adg1609 mux init'd, reading ads1284 adc and testing analog frontend "
          "against expected variation ");
  prn_nls(2);
  openADS1248_iso();
  wait_ms(100);
  ADS1248_gpio_init();
  wait_ms(10);
  Timer_10ms(1);
  prn_nl();
  uprintf("The 24bit ADC QA test assumes an analog sim, aka Tolvenian v2, is connected to the Brax.   To end Brax "
          "test, Hit a key, then wait for sample row to finish");
  prn_nl();
  sys_data.qa.adc24 = 10;
  prn_nls(2);
  uprintf(sys_data.app_cfg[APPCFG_MENU_LEVEL] == 1
              ? "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,        Vb,       VTherm"
              : "    Date Time,         Vrsi,     Vrsi_B,     Vrse,      Vrse_B,       Ik,        Vk,         Ib,       VTherm");
  prn_nl();
  uint32_t next = 0;
  bool first = true;
  // first forces one row even if a key is already waiting, so adc24 holds a measured result.
  while (first || UARTRxBytesAvail() == 0) {
    if (!first && Timer_10ms(0) < next) {
      CPUPoll();
      continue;
    }
    first = false;
    // Rows start at least 500 timer counts apart, measured from the start of the previous row.
    next = Timer_10ms(0) + 500;
    // Each row overwrites the count, so the record keeps that of the last row, not a total.
    sys_data.qa.adc24 = static_cast<uint32_t>(test_sampling_brax(1));
  }
  if (sys_data.qa.adc24 != 0) uprintf("sys_data.qa.adc24 error count = %u\r\n", static_cast<unsigned>(sys_data.qa.adc24));
  // Takes the key that ended the loop, which the next prompt would otherwise read.
  get_key();
  closeADS1248_iso();
  uprintf("\r\niso power off\r\n");
}

}  // namespace

void enter_qa_metadata(void) {
  show("\r\nEnter data file name (no spaces, 8.3 format) [%s]: ", sys_data.fileName, sizeof sys_data.fileName);
  char line[128];
  if (getUserInput(line, 13) > 0 && take_file_name(line)) {
    show("\r\nFile name now: %s\r\n", sys_data.fileName, sizeof sys_data.fileName);
  }
  for (const QaPrompt& q : kQaMeta) {
    char* field = q.field();
    show(q.prompt, field, q.field_size);
    // An empty entry keeps the present value, so a redo needs just the wrong fields typed again.
    if (getUserInput(line, q.line_size) > 0) {
      memcpy(field, line, strlen(line) + 1);
      show(q.confirm, field, q.field_size);
    }
  }
}

// initFlg 1 also resets the record to defaults and tests EEPROM and FRAM; with another value that
// part is skipped and its earlier results stay. The rest of the procedure runs either way, and the
// return value is 1 whatever the tests found.
int board_qa_and_init(int initFlg) {
  qaData& qa = sys_data.qa;
  uprintf("\r\nQA: ----- EEPROM / sys_data init -----\r\n");
  if (initFlg == 1) {
    qa.sys_data_init = 0;
    if (microSD_flg == 0) {
      init_uSDCard();
      microSD_flg = 1;
    }
    init_sys_data_default();
    config_qa_data_init();
    // The defaults are loaded first and the results written after, so that loading them cannot
    // wipe a result.
    qa.eeprom = 0;
    const uint32_t size = EEPROMSizeGet();
    if (size > kSysDataSize - 1 && record_fits(size)) {
      qa.eeprom = kSysDataSize;
      qa.sys_data_init = 1;
      uprintf("   Pass EEPROM (sys_data size %u)\r\n", static_cast<unsigned>(kSysDataSize));
      uprintf("   Pass sys_data init\r\n");
    } else {
      uprintf("   Fail EEPROM:  %u is less than sys_data size of %u\r\n", static_cast<unsigned>(size),
              static_cast<unsigned>(kSysDataSize));
      uprintf("   Fail sys_data init\r\n");
    }
    memcpy(qa.firmware_version, kFirmwareVersion, kFirmwareVersionSize);
    qa.fram = 0;
    if (fram_probe() == kFramProbeOk) {
      qa.fram = 1;
      uprintf("   Pass FRAM\r\n");
    } else {
      uprintf("   Fail FRAM.   This board cannot be used for science\r\n");
    }
    init_sys_samp_default();
    storeSysDataVariables();
  }
  show("\r\nEnter Tester Name (your name will be added to the lottery drawing) [%s]: ", qa.tester, sizeof qa.tester);
  char line[46];
  if (getUserInput(line, sizeof line) > 0) {
    set_text(qa.tester, line);
    show("\r\nTester name recorded as: %s.  Welcome to Quality Assurance!\r\n", qa.tester, sizeof qa.tester);
  }
  uprintf("\r\nQA: ----- RTC test -----\r\n");
  sys_data.GMT = 0;
  const uint32_t t = getDateAndTime();
  // 0 stands for no time entered and leaves the clock as it is.
  if (t != 0) {
    HibernateRTCSet(t);
    uprintf("\r\nTime now: ");
    printCurrentTime();
    uprintf(" Local\r\n");
  }
  prn_nl();
  // Taken once here: it names the card file, goes into the metadata header and is the start from
  // which test_time is counted.
  qa.time = HibernateRTCGet();
  char stamp[kClockTextSize];
  qa_time_text(stamp, sizeof stamp);
  uprintf("   Test timestamp:  %s", stamp);
  card_test();
  uprintf("\r\nQA: --------- Enter Meta Data  --------------\r\n");
  for (;;) {
    enter_qa_metadata();
    prn_nls(2);
    if (yesOrNoMenuChoice("Redo metadata entry (Y/N) [N]:  ", 0) != 1) break;
    prn_nl();
    uprintf("well ok, re-enter the metadata");
    prn_nls(2);
  }
  // A failed header write withdraws the card's pass even if card_test succeeded.
  if (print_write_metadata_header(qa.time, 1, 1) != 0) {
    qa.microSD = 0;
    uprintf("FAIL: Not able to write metadata, File system error, check SD Card\r\n");
  }
  prn_nl();
  uprintf("QA: about to turn iso power on - note current now on 12v supply");
  prn_nls(2);
  uprintf("QA: hit any key, additional current of 2mA to 3mA is expected, more or less is a Fail.");
  prn_nl();
  while (UARTRxBytesAvail() == 0) CPUPoll();
  get_key();
  uprintf("checking bias battery and onboard environmental sensors: bias batteries should be above 3.55v");
  prn_nls(2);
  display_battery_boardSensors();
  qa.Vbias_pos = fBiasPos;
  qa.Vbias_neg = fBiasNeg;
  environment_sensor_check();
  front_end_check();
  qa.aux_pwr1 = qa.aux_pwr2 = qa.aux_pwr3 = qa.ctd = qa.optode = qa.comm_pwr = 0;
  prn_nl();
  // The test time goes into the record before its store, so a later report shows it.
  qa.test_time = HibernateRTCGet() - qa.time;
  // After a failed store the marks are cleared in memory, so the report printed below shows the
  // failure.
  if (storeSysDataVariables() != 0) {
    qa.sys_data_init = 0;
    qa.eeprom = 0;
    prn_nls(2);
    uprintf("Error storing system data in EEPROM");
    prn_nl();
  } else {
    uprintf("QA data written to EEPROM, use Test menu to see QA report\r\n");
  }
  uprintf("Elapsed time %u sec\r\n", static_cast<unsigned>(qa.test_time));
  prn_nls(2);
  uprintf("----- QA Procedure complete, QA Report:  -----");
  prn_nls(2);
  print_qa_report();
  prn_nls(2);
  show("Thankyou %s", qa.tester, sizeof qa.tester);
  uprintf(", your QA time was %u sec.  Have a nice day.", static_cast<unsigned>(qa.test_time));
  prn_nls(2);
  return 1;
}

// Reads sys_data in memory, not the EEPROM. The values must be printed in the order of the column
// titles, and the menu level decides the columns: at level 1 the three Vb values stand between Ib
// and the bias voltages.
void print_qa_report(void) {
  const qaData& qa = sys_data.qa;
  show("Tester: %s\r\n", qa.tester, sizeof qa.tester);
  show("Board fabrication note: %s\r\n", qa.board_fab_note, sizeof qa.board_fab_note);
  show("Board Serial #: %s\r\n", sys_data.board_SN, sizeof sys_data.board_SN);
  show("Brax SN: %s\r\n", sys_data.brax_SN, sizeof sys_data.brax_SN);
  show("Firmware QA version: %s\r\n", qa.firmware_version, sizeof qa.firmware_version);
  uprintf("Test time = %u sec\r\n", static_cast<unsigned>(qa.test_time));
  char stamp[kClockTextSize];
  qa_time_text(stamp, sizeof stamp);
  uprintf("Test timestamp:  %s\r\n", stamp);
  uprintf(qa.microSD != 0 ? "microSD passed\r\n" : "microSD failed\r\n");
  uprintf(qa.eeprom != 0 ? "EEPROM passed\r\n" : "EEPROM failed\r\n");
  uprintf(qa.sys_data_init != 0 ? "sys_data initialized, passed\r\n" : "sys_data NOT initialized, failed\r\n");
  uprintf(qa.fram != 0 ? "FRAM passed\r\n" : "FRAM failed\r\n");
  uprintf("ADC24 report:\r\n");
  const uint8_t level = sys_data.app_cfg[APPCFG_MENU_LEVEL];
  uprintf("\tADCerr  \t Vrsi   \tVrsiStd \tVrsiErr \t  Vrse  \tVrseStd \tVrseErr \tVtherm  \tVthrmStd\tVthrmErr");
  if (level == 0) {
    uprintf("\t  Ik    \t Ik_std \t Ik_err \t  Vk    \t Vk_std \t Vk_err \t   Ib   \t  Ib_std\t Ib_err \t Vbias+ \t  Vbias-\r\n");
  } else if (level == 1) {
    uprintf("\t  Ik    \t Ik_std \t Ik_err \t  Vk    \t Vk_std \t Vk_err \t   Ib   \t  Ib_std\t Ib_err \t   Vb   \t  Vb_std \t Vb_err \t Vbias+ \t Vbias-\r\n");
  }
  uprintf("\t  %3u   \t", static_cast<unsigned>(qa.adc24));
  const float values[] = {qa.Vrsi,   qa.Vrsi_std,   qa.Vrsi_err, qa.Vrse, qa.Vrse_std, qa.Vrse_err,
                          qa.Vtherm, qa.Vtherm_std, qa.Vtherm_err, qa.Ik,  qa.Ik_std,   qa.Ik_err,
                          qa.Vk,     qa.Vk_std,     qa.Vk_err,   qa.Ib,   qa.Ib_std,   qa.Ib_err};
  for (float v : values) uprintf("%8.6f\t", static_cast<double>(v));
  if (level == 1) {
    for (float v : {qa.Vb, qa.Vb_std, qa.Vb_err}) uprintf("%8.6f\t", static_cast<double>(v));
  }
  uprintf("%8.3f\t", static_cast<double>(qa.Vbias_pos));
  uprintf("%8.3f\t", static_cast<double>(qa.Vbias_neg));
  prn_nl();
}

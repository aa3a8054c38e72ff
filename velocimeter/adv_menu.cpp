// The velocimeter menu and the configuration dump it prints and the run writes to its file.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "driverlib.h"
#include "boardtime.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/storage/file_viewer.h"
#include "sampling/sample.h"
#include "velocimeter/adv.h"
#include "velocimeter/adv_text.h"

namespace {

// The menu and its questions give up after this long without input (back to the main menu).
constexpr int kIdleSeconds = 300;
constexpr int kDurationLine = 20;   // at most 19 characters
constexpr int kNameLine = 16;       // at most 15 characters


// Tests value against a one-bit mask: off is printed when the bit is clear and on when it is set.
// The callers put the line end inside these texts, so nothing is added after them. Returns the
// running text length for the next call.
size_t add_bit(size_t n, const char* label, uint32_t value, uint32_t mask, const char* off, const char* on) {
  return adv_add(n, "%s%s", label, (value & mask) ? on : off);
}

// One row of a value-to-text table for add_named; the text carries its own line end.
struct Named {
  uint32_t value;
  const char* text;
};
// Searches the table from the front and prints the first match. A value without a row, such as 3
// for the coordinate system, still gets its labelled line, so the dump keeps its shape.
size_t add_named(size_t n, const char* label, uint32_t value, const Named* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (names[i].value == value) return adv_add(n, "%s%s", label, names[i].text);
  return adv_add(n, "%sError in reading\n", label);
}

constexpr Named kCoord[] = {{0, "ENU\n"}, {1, "XYZ\n"}, {2, "BEAM\n"}};
constexpr Named kWrap[] = {{0, "no wrap\n"}, {1, "wrap when full\n"}};

// Writes prnBuf's first n bytes to the console (drained) and/or the file; false after a failed
// file write.
bool emit(size_t n, FIL* file, int printFlg) {
  if (printFlg) {
    UARTwrite(prnBuf, static_cast<uint32_t>(n));
    // The zero argument asks for the buffered output to be sent, not thrown away.
    UARTFlushTx(0);
  }
  // Without a file the test stops at the null check and counts as success, so console-only
  // printing cannot fail here.
  return file == nullptr || adv_write_buf(file, n) == 0;
}

// The board's clock as the "[%s]" stamp of the menu's messages.
const char* stamp() {
  // The buffer is static so that the returned pointer stays valid after the call. Each call
  // overwrites it, so use one stamp per message. The format gives 19 characters plus the
  // terminator, which fits in 24.
  static char text[24];
  bt_strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", bt_localtime(HibernateRTCGet()));
  return text;
}

// The longest English result, such as "Wednesday, September 30 2026, 12:59 PM", has 38 characters,
// so the callers' 48-byte buffers hold it with its terminator.
void long_time(uint32_t t, char* out, size_t size) {
  bt_strftime(out, size, "%A, %B %d %Y, %I:%M %p", bt_localtime(t));
}

// Waits for a console byte, at most kIdleSeconds; false on the time-out.
bool wait_key() {
  const uint32_t start = HibernateRTCGet();
  while (UARTRxBytesAvail() == 0) {
    // The unsigned difference stays right even if the seconds counter wraps between the two
    // readings. The waiting byte is not consumed here; the caller fetches it afterwards.
    if (HibernateRTCGet() - start > static_cast<uint32_t>(kIdleSeconds)) return false;
    CPUPoll();
  }
  return true;
}

// A typed line, asked again while empty; false on the idle time-out.
bool ask_line(const char* prompt, char* line, int size) {
  for (;;) {
    uprintf("%s", prompt);
    // The result has three cases: negative is the time-out, zero is an empty line and leads to
    // another prompt, positive is the length typed. Each new prompt starts a fresh idle period.
    const int n = getUserInputTimeLimit(line, size, kIdleSeconds);
    if (n < 0) return false;
    if (n > 0) return true;
  }
}

// The measurement duration in minutes: one finite number above 0 and at most a week.
bool ask_duration(double* minutes) {
  char line[kDurationLine];
  for (;;) {
    if (!ask_line("\nEnter measurement duration (min): ", line, sizeof line)) return false;
    char* end = nullptr;
    const double v = std::strtod(line, &end);
    // An unchanged end pointer means that no number was found. The finite test rejects "inf",
    // "nan" and overflowing input such as 1e999. It must come before the range tests, because a
    // NaN compares false with both limits and would pass them.
    if (end == line || !std::isfinite(v)) {
      uprintf("\nPlease enter a single number.\n");
      continue;
    }
    if (v <= 0) {
      uprintf("\nMeasurement duration must be greater than 0.\n");
      continue;
    }
    if (v > kAdvMaxMinutes) {
      uprintf("\nMeasurement duration must be at most %.0f min.\n", kAdvMaxMinutes);
      continue;
    }
    *minutes = v;
    return true;
  }
}

// The file suffix: cut to five characters; letters, digits, '_' and '-' only.
bool ask_suffix(char* suffix) {
  char line[kNameLine];
  for (;;) {
    if (!ask_line("\nEnter data file name (5 chars, no extension): ", line, sizeof line)) return false;
    // The cut comes before the check, so characters beyond the limit are dropped without
    // complaint: "run01-b" becomes "run01". A shorter line is unaffected because its own
    // terminator comes first.
    line[kAdvSuffixMax] = 0;
    if (adv_suffix_ok(line)) {
      // The cut above bounds this copy; the caller's buffer needs kAdvSuffixMax + 1 bytes.
      std::strcpy(suffix, line);
      return true;
    }
    uprintf("\nUse letters, digits, '_' and '-' only.\n");
  }
}

void print_mode() {
  char text[kAdvModeTextSize];
  int mode = 0;
  // The result can be ignored because adv_getMode fills the text on failure too, and that text
  // then says what went wrong.
  adv_getMode(text, &mode);
  uprintf("Current mode is %s.\n", text);
}

void item_battery() {
  int mv = 0;
  if (adv_getBatt(&mv) == 0) uprintf("[%s] ADV battery voltage is %d mV.\n", stamp(), mv);
  else uprintf("[%s] Error getting ADV battery voltage.\n", stamp());
}

void item_config() {
  // A configuration that was read earlier is printed from memory without asking the instrument
  // again. With the flag at 0 the read is tried once more, and success sets the flag so that later
  // selections skip it.
  if (adv_validUserConfig == 0) {
    uprintf("[%s] Did not successfully read in ADV user config at initial connection; trying again\n", stamp());
    if (adv_getUserConfig() == 0) {
      uprintf("Successfully read in ADV's user config info.\n");
      adv_validUserConfig = 1;
    } else {
      uprintf("[%s] Did not succeed in reading ADV's user config info.\n", stamp());
      adv_validUserConfig = 0;
      return;
    }
  }
  // No line end here: the first line of the dump continues this one.
  uprintf("[%s] ADV ", stamp());
  adv_printUserConfig(nullptr, 1);
}

void item_clock() {
  adv_clock clock{};
  if (adv_getCurrClock(&clock) != 0) {
    uprintf("[%s] Problem getting ADV clock info.\n", stamp());
    return;
  }
  uint32_t adv_time = 0;
  // The instrument sends its clock as BCD fields; converting it to seconds lets both clocks go
  // through the same formatter and be compared by eye.
  adv_convertClock(&clock, &adv_time);
  char board_text[48], adv_text[48];
  long_time(HibernateRTCGet(), board_text, sizeof board_text);
  long_time(adv_time, adv_text, sizeof adv_text);
  uprintf("quiba time: %s\n", board_text);
  uprintf("ADV time: %s\n", adv_text);
}

void item_power_down() {
  if (adv_powerDown() == 0) uprintf("[%s] ADV powered down to sleep mode.\n", stamp());
  else uprintf("[%s] Error powering down ADV.\n", stamp());
}

void item_wake() {
  adv_sendBreak();
  uprintf("[%s] Attempting to wake up ADV:\n", stamp());
  // Gives the instrument a second to answer the break; adv_flushPort then shows whatever has
  // arrived.
  delay_msec(1000);
  adv_flushPort();
}

void item_measure() {
  double minutes = 0;
  char suffix[kAdvSuffixMax + 1];
  // The suffix is not asked for if the duration timed out. Either time-out returns before the
  // measurement starts.
  if (!ask_duration(&minutes) || !ask_suffix(suffix)) return;
  uprintf("\nFile append sequence: %s\n", suffix);
  uprintf("[%s] ", stamp());
  // The value 1 is the one treated as failure; other results are reported as finished.
  if (adv_measure(minutes, suffix) == 1) uprintf("\n[%s] Exited with errors.\n", stamp());
  else uprintf("\n[%s] Finished measuring and recording data.\n", stamp());
}

void item_exit_measurement() {
  uprintf("[%s] Trying to exit ADV's measurement mode...\n", stamp());
  if (adv_exitMeasMode() == 0) uprintf("Exited measurement mode. ");
  else uprintf("Error trying to exit measurement mode. ");
  print_mode();
}

// Ties a menu key to the function that carries it out.
struct Item {
  char key;
  void (*run)();
};
// Key 9 has no row on purpose of the lookup: a key that is not found here leaves the menu. A new
// entry needs a row here and a matching line in kMenu, as nothing links the two.
constexpr Item kItems[] = {
    {'1', item_battery}, {'2', item_config},  {'3', item_clock}, {'4', item_power_down},
    {'5', item_wake},    {'6', item_measure}, {'7', item_exit_measurement},
};

constexpr const char* kMenu[] = {
    "\n\n\nADV Menu:\n",
    "1 -- Get and print ADV battery\n",
    "2 -- Print user config to screen\n",
    "3 -- Get and print ADV clock\n",
    "4 -- Power down ADV\n",
    "5 -- Wake up ADV\n",
    "6 -- Take measurements\n",
    "7 -- Exit measurement mode - in case things went wrong somewhere\n",
    "9 -- Exit to Test Menu\n",
    "\nEnter Selection [9]: ",
};

}  // namespace

void adv_comm_test(void) {
  uprintf("\nWelcome to the ADV menu!  meow!\n");
  // The result is not needed to go on: the menu stays usable when the instrument did not answer,
  // and its wake-up and exit entries can then be tried.
  adv_open();
  print_mode();
  for (;;) {
    for (const char* line : kMenu) uprintf("%s", line);
    // Drops input typed before the prompt, such as a line end left from the previous question, so
    // that it is not taken as the selection.
    UARTFlushRx();
    const bool got = wait_key();
    // A time-out becomes key 0, which matches no item and so takes the same way out as 9 or Enter.
    const unsigned char key = got ? get_key() : 0;
    const Item* item = nullptr;
    for (const Item& i : kItems)
      if (i.key == key) item = &i;
    if (item == nullptr) {
      uprintf("\nPress enter to bring up main menu\n");
      return;
    }
    item->run();
  }
}

int adv_printUserConfig(FIL* file, int printFlg) {
  // With no file, printFlg must be exactly 1, or there would be nowhere to send the text.
  if (file == nullptr && printFlg != 1) return 1;
  // Works on the shared configuration as it stands and does not look at adv_validUserConfig; the
  // caller has to make sure that a read succeeded first.
  const adv_userConfig& c = _adv_config;
  uint32_t deployed = 0;
  if (adv_convertClock(&c.clockDeploy, &deployed) != 0) {
    uprintf("ADV convert clock failed\n");
    return 1;
  }
  char when[48];
  long_time(deployed, when, sizeof when);

  // Starting at 0 begins a new text in the shared buffer; n then carries the length from call to
  // call, so each result must be passed to the next.
  size_t n = adv_add(0, "Deployment configuration information:\n");
  n = adv_add(n, "\tTransmit pulse length (counts) [T1]:\t%u\n", c.T1);
  n = adv_add(n, "\tBlanking distance (counts) [T2]:\t%u\n", c.T2);
  n = adv_add(n, "\tReceive length (counts) [T3]:\t%u\n", c.T3);
  n = adv_add(n, "\tTime between pings (counts) [T4]:\t%u\n", c.T4);
  n = adv_add(n, "\tTime between burst sequences (counts) [T5]:\t%u\n", c.T5);
  n = adv_add(n, "\tNumber of beam sequences per burst [NPings]:\t%u\n", c.NPings);
  // The register holds a divisor, not a rate: a printed 8 means 512 / 8 = 64 samples per second.
  n = adv_add(n, "\t512 / Sampling Rate [AvgInterval]:\t%u\n", c.AvgInterval);
  n = adv_add(n, "\tNumber of Beams [NBeams]:\t%u\n", c.NBeams);
  n = adv_add(n, "\tTiming controller information [TimCtrlReg]:\n");
  // Example: a register of 0xA2 has bits 1, 5 and 7 set, which prints a continuous profile, burst
  // mode, power level 1 and synchout at the end of the sample.
  n = add_bit(n, "\t\tProfile:\t", c.TimCtrlReg, 1u << 1, "single\n", "continuous\n");
  n = add_bit(n, "\t\tMode:\t", c.TimCtrlReg, 1u << 2, "burst\n", "continuous\n");
  // The power level is the two-bit field in bits 5 and 6, so it ranges from 0 to 3; 0x60 gives 3.
  n = adv_add(n, "\t\tPower level:\t%u\n", (c.TimCtrlReg >> 5) & 3u);
  n = add_bit(n, "\t\tSynchout position:\t", c.TimCtrlReg, 1u << 7, "middle of sample\n", "end of sample\n");
  n = add_bit(n, "\t\tSample on synch:\t", c.TimCtrlReg, 1u << 8, "disabled\n", "enabled, rising edge\n");
  n = add_bit(n, "\t\tStart on synch:\t", c.TimCtrlReg, 1u << 9, "disabled\n", "enabled, rising edge\n");
  n = adv_add(n, "\tCompass update rate [CompassUpdRate]:\t%u\n", c.CompassUpdRate);
  n = add_named(n, "\tCoordinate system [CoordSystem]:\t", c.CoordSystem, kCoord, std::size(kCoord));
  n = adv_add(n, "\tNumber of cells [NBins]:\t%u\n", c.NBins);
  n = adv_add(n, "\tCell size [BinLength]:\t%u\n", c.BinLength);
  n = adv_add(n, "\tMeasurement interval [MeasInterval]:\t%u\n", c.MeasInterval);
  // The name has no terminator of its own: at most its six characters.
  n = adv_add(n, "\tRecorder deployment name [DeployName]:\t%.6s\n", c.DeployName);
  n = add_named(n, "\tRecorder wrap mode [WrapMode]:\t", c.WrapMode, kWrap, std::size(kWrap));
  n = adv_add(n, "\tDeployment start time [clockDeploy]:\t%s\n", when);
  // The cast makes the argument match %lu whichever type uint32_t is on the platform.
  n = adv_add(n, "\tNumber of secs btwn diagnostics measurements [DiagInterval]:\t%lu\n",
          static_cast<unsigned long>(c.DiagInterval));
  // The first half must go out before the next adv_add, which starts again at 0 and overwrites it.
  emit(n, file, printFlg);

  n = adv_add(0, "\tMode [Mode]: \n");
  // Example: a Mode of 0x11 has bits 0 and 4 set, which prints "yes" for the user's sound speed
  // and 0.1 mm scaling.
  n = add_bit(n, "\t\tUse user spec'd sound speed:\t", c.Mode, 1u << 0, "no\n", "yes\n");
  n = add_bit(n, "\t\tDiagnostics/wave mode:\t", c.Mode, 1u << 1, "disabled\n", "enabled\n");
  n = add_bit(n, "\t\tAnalog output mode:\t", c.Mode, 1u << 2, "disabled\n", "enabled\n");
  n = add_bit(n, "\t\tOutput format:\t", c.Mode, 1u << 3, "Vector\n", "ADV\n");
  n = add_bit(n, "\t\tScaling:\t", c.Mode, 1u << 4, "1 mm\n", "0.1 mm\n");
  n = add_bit(n, "\t\tSerial output:\t", c.Mode, 1u << 5, "disabled\n", "enabled\n");
  n = add_bit(n, "\t\tStage:\t", c.Mode, 1u << 5, "disabled\n", "enabled\n");
  n = add_bit(n, "\t\tOutput power for analog input:\t", c.Mode, 1u << 9, "disabled\n", "enabled\n");
  n = adv_add(n, "\tUser input sound speed adjustment factor [AdjSoundSpeed]:\t%u\n", c.AdjSoundSpeed);
  n = adv_add(n, "\t# samples in diagnostics mode [NSampDiag]:\t%u\n", c.NSampDiag);
  n = adv_add(n, "\t# beams/cell number to measure in diagnostics mode [NBeamsCellDiag]:\t%u\n", c.NBeamsCellDiag);
  n = adv_add(n, "\t\t# pings in diagnostics/wave mode [NPingsDiag]:\t%u\n", c.NPingsDiag);
  n = adv_add(n, "\tMode test [ModeTest]: \n");
  n = add_bit(n, "\t\tCorrect using DSP filter:\t", c.ModeTest, 1u << 0, "no filter\n", "filter\n");
  n = add_bit(n, "\t\tFilter data output:\t", c.ModeTest, 1u << 1, "total corrected velocity\n", "only correction part\n");
  n = adv_add(n, "\tAnalog input address [AnaInAddr]:\t%u\n", c.AnaInAddr);
  n = adv_add(n, "\tSoftware version [SWVersion]:\t%u\n", c.SWVersion);
  n = adv_add(n, "\tNumber of samples per burst [B1]:\t%u\n", c.B1);
  n = adv_add(n, "\tAnalog output scale factor [AnaOutScale]:\t%u\n", c.AnaOutScale);
  n = adv_add(n, "\tCorrelation threshold for resolving ambiguities [CorrThresh]:\t%u\n", c.CorrThresh);
  n = adv_add(n, "\tTransmit pulse length (counts) second lag [TiLag2]:\t%u\n", c.TiLag2);
  n = adv_add(n, "\nChecksum flag (1=fail):\t%d", c.checksumFlag);
  return emit(n, file, printFlg) ? 0 : 1;
}

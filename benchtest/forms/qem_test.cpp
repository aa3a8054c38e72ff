// The spectrometer bench-test menus of the bench-test build: lamp power and lamp selection
// (orvoTest_menu_B) and a table of several spectra (orvoTest_menu_E, key 7 of the spectrometer
// test menu). They take the place of the main build's notices.
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/i2c0.h"
#include "console/float_prompts.h"
#include "console/lamp_test.h"
#include "link/apf.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"

namespace {

constexpr uint32_t kLampSwitchMs = 100;
constexpr unsigned long kMaxReadings = 25;
// The scan table lives in RAM for the whole build (no heap): as many scans as the board's RAM
// leaves room for beside its 4 KiB reserve. A larger count is refused as the table not fitting.
constexpr unsigned long kTableScans = 8;
uint16_t g_scanTable[kTableScans * kSpecPixels];

// The expander's lamp outputs (Lamp D and Lamp W of port 0), switched through the port-0 shadow
// so the second switch keeps what the first one set.
void lamp_output(uint8_t bit, bool on) {
  qem_port0_bits(bit, on);
  delay_msec(kLampSwitchMs);
}

// The yes/no question on the console; no answer within the input limit counts as yes.
bool ask_lamp_off() {
  uprintf("\n  Power Lamp OFF? (Yes/No) [Y] ? ");
  unsigned char line[4];
  if (InputLine(line, sizeof line) == 0) return true;
  return !(line[0] == 'N' || line[0] == 'n');
}

// One table row on the console, once the console ring has room for all of it.
void print_row(const char* row) {
  const int len = static_cast<int>(std::strlen(row));
  while (UARTTxBytesFree() <= 2 * len) {
    wdog_pet();
    CPUPoll();
  }
  uprintf("%s", row);
}

}  // namespace

void orvoTest_menu_B(void) {
  if (apf.orvo_lamp_pwr == 1) {
    if (qem_lampPwrOff() == 1) uprintf("\n  Lamp was powered OFF.\n");
    if (RefPwrOff() == 1) uprintf("\n  RefCh was powered OFF.\n");
  } else if (qem_lampPwrOnUsingSpec(SpecData, 1) == 1) {
    uprintf("\n  Lamp was powered ON.\n");
  } else {
    uprintf("\n  Could not power Lamp.\n");
    if (ask_lamp_off()) qem_lampPwrOff();
  }

  unsigned long value = 0;
  QueryNum("\n  Select Lamp:\n  [1] Dueterium\n  [2] Tungsten\n  [3] Both\n  Enter>", "%lu", "%lu", &value);
  switch (value) {
    case 0:
      break;
    case 1:
      lamp_output(kPcalLampD, true);
      uprintf("\n  Dueterium Enabled\n");
      break;
    case 2:
      lamp_output(kPcalLampD, false);
      uprintf("\n  Dueterium Disabled\n");
      lamp_output(kPcalLampW, true);
      uprintf("\n  Tungsten Enabled\n");
      break;
    case 3:
      lamp_output(kPcalLampD, true);
      lamp_output(kPcalLampW, true);
      uprintf("\n  Both Dueterium & Tungsten Enabled\n");
      break;
    default:
      RangeError(1, 3);
      qem_lampPwrOff();
      break;
  }
}

void orvoTest_menu_E(void) {
  unsigned long n = 3;
  QueryNum("  Enter # of readings", "%lu", "%lu", &n);
  if (n == 0 || n > kMaxReadings) return;
  uprintf("\n");
  if (apf.orvo_spec_pwr != 1) {
    uprintf("\n  Spectrometer is not powered, exiting!\n");
    return;
  }
  if (n > kTableScans) {
    uprintf("CAN'T allocate memory\n");
    return;
  }
  std::memset(g_scanTable, 0, sizeof g_scanTable);
  // One scan per column: the driver takes one scan per call.
  for (unsigned long j = 0; j < n; ++j) {
    const int ret = qem_scanSpectra(kScanToNowhere, 1, g_scanTable + j * kSpecPixels, kScanLamp);
    if (ret != 1) {
      uprintf("Scan ERROR, ret = %d\n", ret);
      return;
    }
  }
  char row[16 + 8 * kTableScans];
  for (int i = 0; i < kSpecPixels; ++i) {
    size_t len = static_cast<size_t>(std::snprintf(row, sizeof row, "%.5lf,", LambdaData[i + 1]));
    for (unsigned long j = 0; j < n; ++j) {
      len += static_cast<size_t>(std::snprintf(row + len, sizeof row - len, j + 1 < n ? "%hu," : "%hu\n",
                                               g_scanTable[j * kSpecPixels + i]));
    }
    print_row(row);
  }
}

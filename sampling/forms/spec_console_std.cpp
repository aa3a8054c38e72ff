// The spectrometer forms of most builds: the RS-232 transceiver is switched with the
// spectrometer, and the nitrate record goes to the console when asked or when debugging.
#include "board/drivers/i2c0.h"
#include "sampling/spectrometer.h"

int qem_enable_rs232_xcvr(unsigned state) {
  qem_port0_bits(kPcalSpecRs232En, state != 0);
  return static_cast<int>(state);
}

bool orvo_record_on_console(int txFlg) { return qemDbgFlg == 1 || txFlg == 1; }

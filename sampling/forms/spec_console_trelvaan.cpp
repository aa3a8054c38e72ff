// The Trelvaan build's spectrometer forms: its transceiver is never switched, and the nitrate
// sample takes no console flag (the record goes to the console only when debugging).
#include "sampling/spectrometer.h"

int qem_enable_rs232_xcvr(unsigned state) { return static_cast<int>(state); }

bool orvo_record_on_console(int txFlg) { return qemDbgFlg == 1; }

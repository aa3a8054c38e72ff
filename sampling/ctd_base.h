// CTD-port readers (9600 baud): the SBE37 MicroCAT (data_cfg[CFG_UART4_INST] 6) and the
// Aanderaa 5860 conductivity sensor (7). A good reading leaves the reply in uart4_prn_buf and
// the temperature and salinity in `ctd` and sys_samp.sensor_sal.
#pragma once
#include <cstdint>

struct ctdDriver {
  int state;                   // state of the last step; -1 after a failed reading
  unsigned int old_tick10ms;
  unsigned int new_tick10ms;
  unsigned int type;           // 6 SBE37, 7 Aanderaa 5860, 0 none / overflow
  float condo;                 // mS/cm
  float salt;                  // PSU
  float tempC;                 // degrees C
  float pressure;              // set by no reader
  float depth;                 // set by no reader
  unsigned int bufIndx;        // next free position in uart4_prn_buf
};
extern ctdDriver ctd;

constexpr uint32_t kCtdBaud = 9600;

void ctd_init(void);
void ctd_open(void);
void ctd_close(void);
unsigned char ctd_getc(void);
void ctd_flushTx(void);
unsigned int ctd_waitRx(unsigned int ticks);
int ctd_rx_buf_size(void);
int ctd_tx_buf_size(void);
void ctd_tx_str(void);
int ctd_sbe37_stateMachine(int state);
int ctd_aand5860_stateMachine(int state);
// Parse the reply in uart4_prn_buf. A reply that does not parse gives zeros in `ctd` and leaves
// sys_samp.sensor_sal as it was.
void ctd_sbe37_parseData(void);
void ctd_aand5860_parseData(void);

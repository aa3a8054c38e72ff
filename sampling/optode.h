// Aanderaa optode on the auxiliary sensor port (9600 baud): wakes with "%", answers the CR LF
// with "!", takes "do sample" and replies with one line ended by CR LF and "#".
#pragma once
#include <cstdint>

struct optodeDriver {
  int state;                   // state of the last step; -1 after a failed reading
  unsigned int old_tick10ms;   // 10 ms counter at the start of the current wait
  unsigned int new_tick10ms;   // the counter at the last look
  unsigned int bufIndx;        // next free position in uart3_prn_buf
};
extern optodeDriver optode;

constexpr uint32_t kOptodeBaud = 9600;

void optode_init(void);
void optode_open(void);
void optode_close(void);
unsigned char optode_getc(void);
// Waits until a byte is waiting or `ticks` (10 ms) have passed; returns the ticks waited.
unsigned int optode_waitRx(unsigned int ticks);
int optode_buf_write(int c);
int optode_tx_buf_size(void);
void optode_tx_str(void);
// One step of the reader: start with 1, call again with each result until 0 comes back.
int optode_stateMachine(int state);

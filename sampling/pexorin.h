// Pexorin ISFET sensor on the auxiliary sensor port (115200 baud): woken with blank CR LF, it
// answers "ts" with one line ended by CR.
#pragma once
#include <cstdint>

struct pexorinDriver {
  int state;                   // state of the last step; -1 after a failed reading
  unsigned int old_tick10ms;
  unsigned int new_tick10ms;
  unsigned int bufIndx;
};
extern pexorinDriver pexorin;

constexpr uint32_t kPexorinBaud = 115200;

void pexorin_init(void);
void pexorin_open(void);
void pexorin_close(void);
unsigned char pexorin_getc(void);
unsigned int pexorin_waitRx(unsigned int ticks);
int pexorin_buf_write(int c);
void pexorin_buf_flush(void);
int pexorin_tx_buf_size(void);
void pexorin_buf_print(void);
int pexorin_stateMachine(int state);

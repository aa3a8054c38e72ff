// Pico pH meter on the auxiliary sensor port (19200 baud): "MEA 1 47" CR measures; the reply
// starts with "M" and ends with CR.
#pragma once
#include <cstdint>

struct picophDriver {
  int state;                   // state of the last step (time-outs and overflow end with 0)
  unsigned int old_tick10ms;
  unsigned int new_tick10ms;
  unsigned int bufIndx;
};
extern picophDriver picoph;

constexpr uint32_t kPicophBaud = 19200;

void picoph_init(void);
void picoph_open(void);
void picoph_close(void);
int picoph_buf_write(int c);
int picoph_tx_buf_size(void);
void picoph_tx_str(void);
int picoph_stateMachine(int state);

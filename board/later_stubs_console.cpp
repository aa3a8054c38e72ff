// Placeholders for handlers whose drivers are not in this build yet: the card's 10 ms timer
// service and the interrupt handlers of the instrument and velocimeter ports. Each goes away
// when its driver defines it.

void disk_timerproc(void) {}

void uart2_isr(void) {}
void uart3_isr(void) {}
void uart4_isr(void) {}
void uart5_isr(void) {}
void uart6_isr(void) {}
void uart7_isr(void) {}

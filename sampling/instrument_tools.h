// Console tools for setting up and diagnosing the serial instruments by hand: serial
// analyzers that show every received byte with its arrival gap and answer the instrument's
// prompts as the reader would, one-shot tests that run a whole reading, and single polls.
#pragma once

void optode_serial_analyzer(void);
void ctd_aand5860_serial_analyzer(void);
void ctd_sbe37_serial_analyzer(void);
void pexorin_serial_analyzer(void);

// A whole reading from the first state; 1 when the instrument answered with a reading,
// 0 when it failed or never answered (an error or placeholder text in the line buffer).
int optode_qa_test(void);
int ocr_qa_test(void);
int picoph_qa_test(void);
int ctd_sbe37_qa_test(void);
int ctd_aand5860_qa_test(void);
int pexorin_qa_test(void);
int picoph_oneMeas(void);

void optode_poll(void);
void ctd_aand5860_poll(void);
void ctd_sbe37_poll(void);
void pexorin_poll(void);

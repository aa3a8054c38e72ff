// Console questions of the float support: an edited console line and yes/no, character, number,
// float and date questions. Prompts marked "standard output" go to the debugger host's standard
// output, answers always come from the console. Each waits at most 30 s for a key.
#pragma once
#include <cstdint>

#include "boardtime.h"

constexpr uint32_t kInputLineLimitMs = 30000;

// 1 when ended by CR or LF, 0 on NUL, Ctrl-C or the time limit (the line is then empty or as
// typed so far). Holds at most linelen - 1 characters.
int InputLine(unsigned char* linebuf, int linelen);
short QueryChar(const char* prompt, int defChar, const char* scanSet, unsigned char* reply);
short QueryYesNo(const char* prompt, int defYes);
int QueryNum(const char* prompt, const char* defFmt, const char* scanFmt, unsigned long* value);
int QueryFloat(const char* prompt, const char* defFmt, const char* scanFmt, float* value);
short QueryDateTime(const char* prompt, int defTime, bt_tm* tm);
void RangeError(long val1, long val2);
// Placeholder of the host file display.
void DisplayFile(void);

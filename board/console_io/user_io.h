// Console user I/O: formatted output with the newline mode applied, newlines, single-key and
// line input with and without a time limit, a yes/no question, date-and-time entry, clock text
// and the debug print. Foreground only (the format buffers are static).
#pragma once
#include <cstddef>
#include <cstdint>

#include "board/console_io/uartstdio.h"

// Newline modes (app_cfg[APPCFG_NEWLINE_MODE]).
constexpr int kNewlineModeCrlf = 0;
constexpr int kNewlineModeCr = 1;

// Longest text one uprintf or dbg_printf call sends.
constexpr uint32_t kUprintfMaxLen = 255;

// Debug output switch (defined with the main loop).
extern int dbg_flag;

// ---- Output -------------------------------------------------------------------------------------
// Formats (at most 255 characters), applies the newline rules of the current mode, queues the
// text on the console and returns its length after the rules.
int uprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int uprintf(const unsigned char* format, ...);
// The newline rules of uprintf on a formatted text of n characters in a buffer of at least
// 256 bytes; returns the new length.
uint32_t uprintf_newline_rules(unsigned char* buf, uint32_t n, int mode);

// A newline in the current mode: CR LF in mode 0, LF in mode 1.
void prn_nl(void);
// n newlines in the current mode.
void prn_nls(int n);
void print_newline(int mode);
// Writes the newline of the current mode (no NUL) into buffer at index; returns the number of
// bytes written.
uint32_t sprn_nl(unsigned char* buffer, uint32_t index);
uint32_t sprintf_newline(unsigned char* buffer, uint32_t index, int mode);
inline uint32_t sprn_nl(char* buffer, uint32_t index) {
  return sprn_nl(reinterpret_cast<unsigned char*>(buffer), index);
}
inline uint32_t sprintf_newline(char* buffer, uint32_t index, int mode) {
  return sprintf_newline(reinterpret_cast<unsigned char*>(buffer), index, mode);
}

// While dbg_flag is non-zero: formats and queues the text unchanged; returns the formatter's
// count. Returns 0 and prints nothing while dbg_flag is 0.
int dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dbg_printf(const unsigned char* format, ...);

// Console time form "%m/%d/%y %H:%M:%S" (17 characters) of a clock value.
constexpr size_t kClockTextSize = 50;
size_t clock_text(uint32_t clock, char* buf, size_t size);
// Prints a clock value (seconds since 1900) in the console time form.
void print_time_t_Time(uint32_t time);
void printCurrentTime(void);
void printCurrentEpochTime(void);
void newline_test(void);

// ---- Input --------------------------------------------------------------------------------------
// Waits for a line (a CR among the waiting bytes), reads it and returns its first character,
// 0 for an empty line.
unsigned char get_key(void);
unsigned char rx_console_byte(void);
// The main menu's key reader get_key_m2m lives with the link receiver (apf.h).
// "Y"/"y" gives 1, "N"/"n" 0, anything else default_response.
int yesOrNoMenuChoice(const char* prompt, int default_response);
int yesOrNoMenuChoice(unsigned char* prompt, int default_response);
// Waits for a line and reads at most userInputBufferSize - 1 characters of it (NUL-terminated);
// returns their number.
int getUserInput(unsigned char* userInputBuffer, int userInputBufferSize);
inline int getUserInput(char* userInputBuffer, int userInputBufferSize) {
  return getUserInput(reinterpret_cast<unsigned char*>(userInputBuffer), userInputBufferSize);
}
// As getUserInput, but -1 once the clock has advanced more than timeLimit seconds without a line.
int getUserInputTimeLimit(unsigned char* userInputBuffer, int userInputBufferSize, int timeLimit);
inline int getUserInputTimeLimit(char* userInputBuffer, int userInputBufferSize, int timeLimit) {
  return getUserInputTimeLimit(reinterpret_cast<unsigned char*>(userInputBuffer), userInputBufferSize, timeLimit);
}
// Restarts the shared 10 ms counter; the next byte, or -1 after timeout seconds.
int getchar_timed(int timeout);
int getChar(void);
// 1 (and the waiting input discarded) when console input is waiting, else 0.
unsigned char kbhit(void);
// Date-and-time entry "MM/DD/YY HH:MM:SS"; the entered clock value, or 0 for an empty entry.
uint32_t getDateAndTime(void);

// Command-line processor: splits a line into words and runs the handler of the matching row
// of a command table.
#pragma once

// One command: its name, the handler (word count and words, the name being word 0) and a
// help text. A row with a null name ends a table.
typedef int (*pfnCmdLine)(int argc, char* argv[]);
struct tCmdLineEntry {
  const char* pcCmd;
  pfnCmdLine pfnCmd;
  const char* pcHelp;
};

// Most words one line may hold.
constexpr int CMDLINE_MAX_ARGS = 8;
constexpr int CMDLINE_BAD_CMD = -1;
constexpr int CMDLINE_TOO_MANY_ARGS = -2;

// Splits pcCmdLine in place at blanks (runs of blanks count as one) into at most
// CMDLINE_MAX_ARGS words and runs the handler of the first row of psTable whose name equals the
// first word (exact, case-sensitive). Returns CMDLINE_BAD_CMD for an empty line or an unknown
// command, CMDLINE_TOO_MANY_ARGS for more words than allowed, else the handler's result.
int CmdLineProcess(char* pcCmdLine, const tCmdLineEntry* psTable);

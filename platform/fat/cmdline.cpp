// Command-line processor (see cmdline.h). Kept with the file system because the file viewer is
// its user; it has no other dependency.
#include "cmdline.h"

#include <cstring>

int CmdLineProcess(char* pcCmdLine, const tCmdLineEntry* psTable) {
  char* argv[CMDLINE_MAX_ARGS + 1];
  int argc = 0;
  bool in_word = false;
  for (char* p = pcCmdLine; *p != '\0'; ++p) {
    if (*p == ' ') {
      *p = '\0';
      in_word = false;
    } else if (!in_word) {
      if (argc == CMDLINE_MAX_ARGS) return CMDLINE_TOO_MANY_ARGS;
      argv[argc++] = p;
      in_word = true;
    }
  }
  if (argc == 0) return CMDLINE_BAD_CMD;
  argv[argc] = nullptr;
  for (const tCmdLineEntry* e = psTable; e->pcCmd != nullptr; ++e) {
    if (std::strcmp(argv[0], e->pcCmd) == 0) return e->pfnCmd(argc, argv);
  }
  return CMDLINE_BAD_CMD;
}

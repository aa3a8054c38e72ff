// microSD file layer: card start-up, file-system result names, formatted file writes, the
// error log "Error.txt" and the file viewer, a small Unix-like command line on the console.
#pragma once
#include <cstdint>

#include "cmdline.h"
#include "ff.h"

// Viewer path buffers (current directory, path being built) and the command line.
constexpr uint32_t kViewerPathBufSize = 80;
constexpr uint32_t kViewerCmdBufSize = 64;
// Viewer command result that leaves the viewer.
constexpr int kViewerExit = -5;
// Seconds the viewer waits for a command line, as long as the configuration menus wait for a
// key; then it ends the way they do (a deployed board resumes its deployment, any other sleeps).
constexpr uint32_t kViewerIdleS = 300;
// The error log in the card's root.
constexpr char kErrorLogName[] = "Error.txt";

extern FATFS g_sFatFs;                              // the one volume (drive 0)
extern char g_cCwdBuf[kViewerPathBufSize];        // viewer's current directory, "/" at start
extern char g_cTmpBuf[kViewerPathBufSize];        // path being built; cat's read buffer
extern char g_cCmdBuf[kViewerCmdBufSize];
extern DIR g_sDirObject;
extern FILINFO g_sFileInfo;
extern FIL g_sFileObject;
extern const tCmdLineEntry g_psCmdTable[];

// Constant text of a file-system result name, or "UNKNOWN ERROR CODE".
const char* StringFromFresult(FRESULT fresult);
// Sets up SSI0 for the card and registers the volume for a mount on first access.
void init_uSDCard(void);
// Formats (at most 255 characters) into the open file; returns the bytes written. A failed or
// short write prints "f_write error: ...".
int sd_fprintf(FIL* fil, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one time-stamped line to "Error.txt" (only with microSD logging enabled).
void error_store(const char* error_buff);
// Appends text to the data file named in the settings record.
void appendBufferToSDCard(const char* buffer);
// The file viewer; returns on its "exit" command.
void viewFiles(void);

// Viewer commands (argc words in argv, the command word first).
int Cmd_help(int argc, char* argv[]);
int Cmd_ls(int argc, char* argv[]);
int Cmd_mkdir(int argc, char* argv[]);
int Cmd_cd(int argc, char* argv[]);
int Cmd_pwd(int argc, char* argv[]);
int Cmd_cat(int argc, char* argv[]);
int Cmd_rm(int argc, char* argv[]);
int Cmd_mv(int argc, char* argv[]);
int Cmd_exit(int argc, char* argv[]);
// "ys" and "yr": the transfers, which say themselves how they ended (0 for the command line).
int Cmd_ys(int argc, char* argv[]);
int Cmd_yr(int argc, char* argv[]);

// microSD file layer: mounting, result names, formatted writes, the error log and the viewer.
#include "board/storage/file_viewer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "boardtime.h"
#include "cpu_poll.h"
#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/ymodem.h"
#include "board/upcalls.h"

FATFS g_sFatFs;
char g_cCwdBuf[kViewerPathBufSize] = "/";
char g_cTmpBuf[kViewerPathBufSize];
char g_cCmdBuf[kViewerCmdBufSize];
DIR g_sDirObject;
FILINFO g_sFileInfo;
FIL g_sFileObject;

namespace {

struct tFresultString {
  FRESULT fresult;
  const char* pcResultStr;
};

constexpr tFresultString g_sFresultStrings[] = {
    {FR_OK, "FR_OK"},
    {FR_NOT_READY, "FR_NOT_READY"},
    {FR_NO_FILE, "FR_NO_FILE"},
    {FR_NO_PATH, "FR_NO_PATH"},
    {FR_INVALID_NAME, "FR_INVALID_NAME"},
    {FR_INVALID_DRIVE, "FR_INVALID_DRIVE"},
    {FR_DENIED, "FR_DENIED"},
    {FR_EXIST, "FR_EXIST"},
    {FR_WRITE_PROTECTED, "FR_WRITE_PROTECTED"},
    {FR_NOT_ENABLED, "FR_NOT_ENABLED"},
    {FR_NO_FILESYSTEM, "FR_NO_FILESYSTEM"},
    {FR_INVALID_OBJECT, "FR_INVALID_OBJECT"},
    {FR_MKFS_ABORTED, "FR_MKFS_ABORTED"},
    // The file system reports a card that failed or a damaged structure by these two: named too,
    // so that every file error says which it was.
    {FR_DISK_ERR, "FR_DISK_ERR"},
    {FR_INT_ERR, "FR_INT_ERR"},
};
static_assert(sizeof(g_sFresultStrings) / sizeof(g_sFresultStrings[0]) == 15);

constexpr uint32_t kSdFprintfBufSize = 256;
constexpr uint32_t kCatChunk = kViewerPathBufSize - 1;
// Console room needed before a chunk of cat output (the newline rules add at most two bytes).
constexpr int kCatTxRoom = kCatChunk + 2;
constexpr uint32_t kErrorStampSize = 50;

// The volume ran out of room before the whole text was stored: report it as the directory and
// allocation refusal it is, never as success.
FRESULT write_all(FIL* fil, const void* data, UINT len, UINT* written) {
  UINT bw = 0;
  FRESULT fr = f_write(fil, data, len, &bw);
  if (written) *written = bw;
  if (fr == FR_OK && bw < len) fr = FR_DENIED;
  return fr;
}

// Current directory + "/" (unless it is the root) + name, into out. False, with the message
// printed, when the result would not fit the path buffers.
bool build_path(const char* name, char* out) {
  const size_t cwd_len = std::strlen(g_cCwdBuf);
  if (cwd_len + std::strlen(name) + 2 > kViewerPathBufSize) {
    uprintf("Resulting path name is too long\r\n");
    return false;
  }
  std::strcpy(out, g_cCwdBuf);
  if (std::strcmp(g_cCwdBuf, "/") != 0) std::strcat(out, "/");
  std::strcat(out, name);
  return true;
}

char attr_letter(uint8_t attrib, uint8_t bit, char letter) { return (attrib & bit) ? letter : '-'; }

}  // namespace

const tCmdLineEntry g_psCmdTable[] = {
    {"help", Cmd_help, "  : Display list of commands"},
    {"h", Cmd_help, "  : Alias for help"},
    {"?", Cmd_help, "  : Alias for help"},
    {"ls", Cmd_ls, "  : Display list of files"},
    {"mkdir", Cmd_mkdir, "  : Make new directory"},
    {"chdir", Cmd_cd, "  : Change directory"},
    {"cd", Cmd_cd, "  : Alias for chdir"},
    {"pwd", Cmd_pwd, "  : Display current working directory"},
    {"cat", Cmd_cat, "  : Display contents of a text file"},
    {"rm", Cmd_rm, "  : Remove a file or directory"},
    {"mv", Cmd_mv, "  : Rename or move a file or directory"},
    {"ys", Cmd_ys, "  : Send file via YMODEM"},
    {"yr", Cmd_yr, "  : Receive file via YMODEM"},
    {"exit", Cmd_exit, "  : Exit the file viewer"},
    {nullptr, nullptr, nullptr},
};

const char* StringFromFresult(FRESULT fresult) {
  for (const tFresultString& row : g_sFresultStrings) {
    if (row.fresult == fresult) return row.pcResultStr;
  }
  return "UNKNOWN ERROR CODE";
}

void init_uSDCard(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI0);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  GPIOPinConfigure(GPIO_PA2_SSI0CLK);
  GPIOPinConfigure(GPIO_PA3_SSI0FSS);
  GPIOPinConfigure(GPIO_PA4_SSI0RX);
  GPIOPinConfigure(GPIO_PA5_SSI0TX);
  GPIOPinTypeSSI(GPIO_PORTA_BASE, GPIO_PIN_2 | GPIO_PIN_3 | GPIO_PIN_4 | GPIO_PIN_5);
  SSIConfigSetExpClk(SSI0_BASE, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, 1000000, 8);
  SSIEnable(SSI0_BASE);
  uint32_t junk;
  while (SSIDataGetNonBlocking(SSI0_BASE, &junk) != 0) {
  }
  // Delayed mount: the file system brings the card up on the first file access.
  const FRESULT fr = f_mount(&g_sFatFs, "", 0);
  if (fr != FR_OK) uprintf("f_mount error: %s\r\n", StringFromFresult(fr));
}

int sd_fprintf(FIL* fil, const char* format, ...) {
  char buf[kSdFprintfBufSize];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  UINT bw = 0;
  const FRESULT fr = write_all(fil, buf, static_cast<UINT>(n), &bw);
  if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
  return static_cast<int>(bw);
}

void error_store(const char* error_buff) {
  if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 0) {
    uprintf("error_stor() not supported with microSD_flg=0 disabled\r\n");
    return;
  }
  // Its own file object: the log may be written while the data file is open.
  static FIL log;
  FRESULT fr = f_open(&log, kErrorLogName, FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) uprintf("Error.txt f_open error: %s\r\n", StringFromFresult(fr));
  fr = f_lseek(&log, f_size(&log));
  if (fr != FR_OK) uprintf("Error.txt f_lseek error: %s\r\n", StringFromFresult(fr));

  char stamp[kErrorStampSize];
  bt_tm now;
  bt_localtime_r(HibernateRTCGet(), &now);
  const size_t stamp_len = bt_strftime(stamp, sizeof stamp, "\r\n%Y/%m/%d %H:%M:%S ", &now);
  fr = write_all(&log, stamp, static_cast<UINT>(stamp_len), nullptr);
  if (fr != FR_OK) uprintf("Error.txt f_write error: %s\r\n", StringFromFresult(fr));
  fr = write_all(&log, error_buff, static_cast<UINT>(std::strlen(error_buff)), nullptr);
  if (fr != FR_OK) uprintf("Error.txt f_write error: %s\r\n", StringFromFresult(fr));
  fr = f_close(&log);
  if (fr != FR_OK) uprintf("Error.txt f_close error: %s\r\n", StringFromFresult(fr));
  // A failed open leaves nothing to close; forget the object either way.
  log.fs = nullptr;
}

void appendBufferToSDCard(const char* buffer) {
  static FIL data;
  FRESULT fr = f_open(&data, sys_data.fileName, FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) uprintf("f_open error: %s\r\n", StringFromFresult(fr));
  delay_msec(500);
  fr = f_lseek(&data, f_size(&data));
  if (fr != FR_OK) uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
  fr = write_all(&data, buffer, static_cast<UINT>(std::strlen(buffer)), nullptr);
  if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
  fr = f_close(&data);
  if (fr != FR_OK) uprintf("f_close error: %s\r\n", StringFromFresult(fr));
  data.fs = nullptr;
}

// ---- File viewer --------------------------------------------------------------------------------

namespace {

// Waits for a command line while feeding the watchdog; the idle time counts again from each
// byte typed. When it passes with no line, the board goes on as an idle menu does.
void wait_command_line() {
  uint32_t deadline = HibernateRTCGet() + kViewerIdleS;
  int typed = 0;
  while (UARTPeek('\r') < 0 && !UARTRxRingFull()) {
    const int n = UARTRxBytesAvail();
    if (n != typed) {
      typed = n;
      deadline = HibernateRTCGet() + kViewerIdleS;
    }
    if (HibernateRTCGet() >= deadline) {
      UARTFlushRx();
      menu_idle_expired();
    }
    CPUPoll();
  }
  getUserInput(g_cCmdBuf, sizeof g_cCmdBuf);
}

}  // namespace

void viewFiles(void) {
  uprintf("\r\n\r\nUnix-like command line. Type 'help' for list of commands\r\n");
  for (;;) {
    uprintf("\r\n%s> ", g_cCwdBuf);
    wait_command_line();
    const int r = CmdLineProcess(g_cCmdBuf, g_psCmdTable);
    if (r == CMDLINE_BAD_CMD) {
      uprintf("Bad command!\r\n");
    } else if (r == CMDLINE_TOO_MANY_ARGS) {
      uprintf("Too many arguments for command processor!\r\n");
    } else if (r == kViewerExit) {
      return;
    } else if (r != 0) {
      uprintf("Command returned error code %s\r\n", StringFromFresult(static_cast<FRESULT>(r & 0xFF)));
    }
  }
}

int Cmd_help(int argc, char* argv[]) {
  uprintf("\r\nAvailable commands\r\n");
  uprintf("------------------\r\n");
  for (const tCmdLineEntry* e = g_psCmdTable; e->pcCmd != nullptr; ++e) {
    uprintf("%s%s\r\n", e->pcCmd, e->pcHelp);
  }
  return 0;
}

int Cmd_pwd(int argc, char* argv[]) {
  uprintf("%s\r\n", g_cCwdBuf);
  return 0;
}

int Cmd_cd(int argc, char* argv[]) {
  // No directory named: back to the root, as a Unix shell does.
  const char* p = (argc >= 2) ? argv[1] : "/";
  if (p[0] == '/') {
    if (std::strlen(p) + 1 > kViewerPathBufSize) {
      uprintf("Resulting path name is too long\r\n");
      return 0;
    }
    std::strcpy(g_cTmpBuf, p);
  } else if (std::strcmp(p, "..") == 0) {
    std::strcpy(g_cTmpBuf, g_cCwdBuf);
    char* cut = std::strrchr(g_cTmpBuf, '/');
    // The root has no parent: one level up from a first-level directory, or from the root
    // itself, is the root.
    if (cut == nullptr || cut == g_cTmpBuf) {
      std::strcpy(g_cTmpBuf, "/");
    } else {
      *cut = '\0';
    }
  } else if (!build_path(p, g_cTmpBuf)) {
    return 0;
  }
  const FRESULT fr = f_opendir(&g_sDirObject, g_cTmpBuf);
  if (fr != FR_OK) {
    uprintf("cd: %s\r\n", g_cTmpBuf);
    return fr;
  }
  (void)f_closedir(&g_sDirObject);   // a listing writes nothing
  std::strcpy(g_cCwdBuf, g_cTmpBuf);
  return 0;
}

int Cmd_mkdir(int argc, char* argv[]) {
  if (argc < 2) return FR_INVALID_NAME;
  if (!build_path(argv[1], g_cTmpBuf)) return 0;
  const FRESULT fr = f_mkdir(g_cTmpBuf);
  if (fr != FR_OK) {
    prn_nl();
    return fr;
  }
  return 0;
}

int Cmd_rm(int argc, char* argv[]) {
  if (argc < 2) return FR_INVALID_NAME;
  if (!build_path(argv[1], g_cTmpBuf)) return 0;
  const FRESULT fr = f_unlink(g_cTmpBuf);
  if (fr != FR_OK) {
    prn_nl();
    return fr;
  }
  return 0;
}

int Cmd_mv(int argc, char* argv[]) {
  if (argc < 3) return FR_INVALID_NAME;
  char new_path[kViewerPathBufSize];
  if (!build_path(argv[1], g_cTmpBuf) || !build_path(argv[2], new_path)) return 0;
  const FRESULT fr = f_rename(g_cTmpBuf, new_path);
  if (fr != FR_OK) {
    prn_nl();
    return fr;
  }
  return 0;
}

int Cmd_cat(int argc, char* argv[]) {
  if (argc < 2) return FR_INVALID_NAME;
  if (!build_path(argv[1], g_cTmpBuf)) return 0;
  FRESULT fr = f_open(&g_sFileObject, g_cTmpBuf, FA_READ);
  if (fr != FR_OK) return fr;
  UINT n = 0;
  do {
    fr = f_read(&g_sFileObject, g_cTmpBuf, kCatChunk, &n);
    if (fr != FR_OK) {
      prn_nl();
      (void)f_close(&g_sFileObject);   // read only
      return fr;
    }
    g_cTmpBuf[n] = '\0';
    // The console ring drops what does not fit: wait for room for the whole chunk.
    while (UARTTxBytesFree() < kCatTxRoom) CPUPoll();
    uprintf("%s", g_cTmpBuf);
  } while (n == kCatChunk && kbhit() == 0);
  (void)f_close(&g_sFileObject);   // read only
  return 0;
}

int Cmd_ls(int argc, char* argv[]) {
  FRESULT fr = f_opendir(&g_sDirObject, g_cCwdBuf);
  if (fr != FR_OK) {
    // No card, no file system on it, a partition past its end: said with the file layer's name.
    uprintf("\r\nf_opendir error: %s\r\n", StringFromFresult(fr));
    return fr;
  }
  uint32_t files = 0, dirs = 0;
  prn_nl();
  for (;;) {
    fr = f_readdir(&g_sDirObject, &g_sFileInfo);
    if (fr != FR_OK) {
      (void)f_closedir(&g_sDirObject);
      return fr;
    }
    if (g_sFileInfo.fname[0] == '\0') break;
    // A subdirectory's "." and "..": not files of it.
    if (std::strcmp(g_sFileInfo.fname, ".") == 0 || std::strcmp(g_sFileInfo.fname, "..") == 0) continue;
    const uint8_t a = g_sFileInfo.fattrib;
    if (a & AM_DIR) {
      ++dirs;
    } else {
      ++files;
    }
    const unsigned date = g_sFileInfo.fdate, time = g_sFileInfo.ftime;
    uprintf("%c%c%c%c%c %u/%02u/%02u %02u:%02u %9u  %s\r\n", attr_letter(a, AM_DIR, 'D'),
            attr_letter(a, AM_RDO, 'R'), attr_letter(a, AM_HID, 'H'), attr_letter(a, AM_SYS, 'S'),
            attr_letter(a, AM_ARC, 'A'), (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11,
            (time >> 5) & 63, static_cast<unsigned>(g_sFileInfo.fsize), g_sFileInfo.fname);
  }
  (void)f_closedir(&g_sDirObject);   // a listing writes nothing
  uprintf("\r\n%4u File(s)\r\n%4u Dir(s)", static_cast<unsigned>(files), static_cast<unsigned>(dirs));
  DWORD free_clusters = 0;
  FATFS* fs = nullptr;
  fr = f_getfree("/", &free_clusters, &fs);
  if (fr != FR_OK) {
    uprintf("\r\n\r\nf_getfree error! ");
    return fr;
  }
  const uint64_t kib = static_cast<uint64_t>(free_clusters) * fs->csize / 2;
  uprintf("\r\n%10uK bytes free\r\n", static_cast<unsigned>(kib));
  return 0;
}

int Cmd_exit(int argc, char* argv[]) { return kViewerExit; }

int Cmd_ys(int argc, char* argv[]) {
  (void)ymodem_send(argc, argv);
  return 0;
}

int Cmd_yr(int argc, char* argv[]) {
  (void)ymodem_receive(argc, argv);
  return 0;
}

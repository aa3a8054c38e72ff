// The deployment wake prompt, its data-file dump and the fast-sampling loop.
#include <cstring>

#include "driverlib.h"
#include "ff.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"
#include "sampling/upcalls.h"

namespace {

constexpr int kPromptLineMax = 80;
constexpr UINT kDumpChunk = 80;

// Matches by prefix, so "stop now" counts as "stop"; a line shorter than the word does not match.
bool starts_with(const unsigned char* line, const char* word) {
  return strncmp(reinterpret_cast<const char*>(line), word, strlen(word)) == 0;
}

bool verbose() { return sys_data.output == VERBOSE; }


// Reads the rest of the current line from the file and prints it.
void finish_line(FIL* file) {
  unsigned char chunk[kDumpChunk + 1];
  for (;;) {
    UINT got = 0;
    const FRESULT fr = f_read(file, chunk, kDumpChunk, &got);
    if (fr != FR_OK) {
      uprintf("Error.txt f_read error: %s", StringFromFresult(fr));
      prn_nl();
      return;
    }
    for (UINT i = 0; i < got; ++i) {
      UARTputc(chunk[i]);
      if (chunk[i] == '\n') return;
    }
    // A short read means end of file, so a last line without a newline also ends here.
    if (got < kDumpChunk) return;
  }
}

// "ss": file a sample without printing it, then send it when "sl" follows.
// Returns 1 to end the prompt, 0 to prompt again.
uint32_t silent_sample_then_send() {
  UARTFlushRx();
  pump_and_sample(0, 1);
  unsigned char line[kPromptLineMax + 1];
  if (getUserInputTimeLimit(line, sizeof line, kWakePromptSlS) < 0) {
    if (verbose()) {
      prn_nls(2);
      uprintf("No command, resuming deployment...");
    }
    return 1;
  }
  if (starts_with(line, "sl")) {
    print_sampBuf();
    wait_consoleTx();
    return 1;
  }
  prn_nl();
  uprintf("expected sl, received %s", line);
  prn_nl();
  // The sample has already been taken; 0 only makes exec_command prompt again.
  return 0;
}

}  // namespace

int print_sampBuf(void) {
  // Bounded by the buffer: a record line that filled it has no terminator.
  size_t n = 0;
  while (n < sizeof prnBuf && prnBuf[n] != 0) ++n;
  return UARTwrite(prnBuf, static_cast<uint32_t>(n));
}

void state_dump(void) {
  dbg_flag = 1;
  dbg_printf("\r\n\r\n");
  dbg_printf(sys_samp.state == DEPLOYED ? "DEPLOYED\r\n" : "IDLE\r\n");
  dbg_printf("now %lu, next wake %lu, sampling period %lu\r\n",
             static_cast<unsigned long>(HibernateRTCGet()),
             static_cast<unsigned long>(sys_samp.nextWakeUp),
             static_cast<unsigned long>(sys_data.sampling_period));
}

// Reads one line per pass, each with the full timeout. Only stop, exit or quit return 0; a
// time-out, go, resume and the sampling, calibration or header commands return 1. After gdata,
// dump, an unknown word, or an ss answered by something other than sl, it prompts again.
uint32_t exec_command(uint32_t timeout) {
  if (!sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO]) UARTEchoSet(0);
  for (;;) {
    if (verbose() || sys_data.test_mode != 0) {
      prn_nl();
      uprintf("Enter command (ts, ss, gh, gm, gc, gdata, pumpon, pumpoff, stop): ");
    }
    // The byte that ended databarf_loop's wait is still queued; without the flush it would become
    // the start of the command. Anything typed ahead is dropped too.
    UARTFlushRx();
    unsigned char line[kPromptLineMax + 1];
    if (getUserInputTimeLimit(line, sizeof line, static_cast<int>(timeout)) < 0) {
      if (verbose()) {
        prn_nls(2);
        uprintf("No command, resuming...");
      }
      return 1;
    }

    // With the microSD card disabled, gdata matches no later branch either and is answered with
    // NAK.
    if (starts_with(line, "gdata") && sys_data.app_cfg[APPCFG_MICROSD_ENABLE] == 1) {
      get_data();
    } else if (starts_with(line, "ts")) {
      pump_and_sample(1, 1);
      return 1;
    } else if (starts_with(line, "ss")) {
      if (silent_sample_then_send() == 1) return 1;
    } else if (starts_with(line, "gc")) {
      get_pH_sensor_cal_coeff();
      return 1;
    } else if (starts_with(line, "ec")) {
      export_pH_sensor_cal_coeff();
      return 1;
    } else if (starts_with(line, "gh")) {
      get_header();
      return 1;
    } else if (starts_with(line, "gm")) {
      print_metadata_header(HibernateRTCGet());
      return 1;
    } else if (starts_with(line, "stop") || starts_with(line, "exit") ||
               starts_with(line, "quit")) {
      // Set before the FRAM store below, so that what is stored reflects the stop.
      sys_samp.state = IDLE;
      UARTEchoSet(1);
      storeSysSampFRAMVariables();
      return 0;
    } else if (starts_with(line, "dump")) {
      state_dump();
    } else if (starts_with(line, "go") || starts_with(line, "resume")) {
      return 1;
    } else {
      if (verbose()) {
        prn_nl();
        uprintf("Invalid command");
      }
      // Sent in every output mode; only the readable text above depends on verbose.
      uprintf("NAK");
      prn_nl();
    }
    dbg_printf("\r\nbottom of command loop\r\n");
  }
}

// Samples back to back until a received byte is waiting, then prompts. Input is looked at only
// between samples, so a key pressed during one waits for get_sample to return. Any result but 0
// resumes sampling.
void databarf_loop(void) {
  for (;;) {
    while (UARTRxBytesAvail() == 0) get_sample(1, 1);
    if (exec_command(kWakePromptS) == 0) {
      sys_samp.state = IDLE;
      return;
    }
  }
}

void get_data(void) {
  UARTEchoSet(0);
  // The stored name need not be terminated; never read past its field.
  char name[sizeof sys_data.fileName + 1];
  memcpy(name, sys_data.fileName, sizeof sys_data.fileName);
  name[sizeof sys_data.fileName] = 0;
  FIL file;
  // FA_OPEN_ALWAYS creates a missing file, so a dump before any data exists prints nothing instead
  // of failing.
  const FRESULT fr = f_open(&file, name, FA_READ | FA_OPEN_ALWAYS);
  if (fr != FR_OK) {
    uprintf("Error.txt f_open error: %s", StringFromFresult(fr));
    prn_nl();
    UARTEchoSet(1);
    return;
  }
  // FatFs clips an offset beyond the end of a file opened for reading, so a file shorter than the
  // saved offset gives an empty dump.
  FRESULT sr = f_lseek(&file, sys_samp.next_gdata_fptr);
  if (sr != FR_OK) {
    uprintf("Error.txt f_lseek error: %s", StringFromFresult(sr));
    prn_nl();
  }
  unsigned char chunk[kDumpChunk + 1];
  for (;;) {
    UINT got = 0;
    const FRESULT rr = f_read(&file, chunk, kDumpChunk, &got);
    if (rr != FR_OK) {
      uprintf("Error.txt f_read error: %s", StringFromFresult(rr));
      prn_nl();
    }
    // Terminates the chunk for %s, using the buffer's spare byte. The wait below needs 81 free
    // bytes, enough for a full chunk.
    chunk[got] = 0;
    while (UARTTxBytesFree() < static_cast<int>(kDumpChunk + 1)) CPUPoll();
    uprintf("%s", chunk);
    if (UARTRxBytesAvail() > 0) {
      // A key stops the dump at the end of the current line.
      UARTgetc();
      finish_line(&file);
      break;
    }
    // From offset 0, a 200-byte file reads as 80, 80 and 40 and stops on the short read; a
    // 160-byte file needs a third read returning 0.
    if (rr != FR_OK || got < kDumpChunk) break;
  }
  sys_samp.next_gdata_fptr = f_tell(&file);
  (void)f_close(&file);   // read only: the dump is on the console already
  UARTEchoSet(1);
}

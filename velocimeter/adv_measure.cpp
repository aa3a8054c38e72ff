// Timed velocimeter measurement: what the instrument sends goes to five files on the card as it
// arrives; the velocity records' counter is checked for gaps; Ctrl-X or the duration ends it.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/sample.h"
#include "velocimeter/adv.h"
#include "velocimeter/adv_text.h"

namespace {

constexpr int kCtrlX = 0x18;
// Must divide kProbeRows, because the inner loop of adv_printProbeChkDat runs a full block each
// time: 75 gives blocks at 0, 75, 150 and 225, while 80 would run to index 319, past the 300
// samples of a beam.
constexpr int kProbeRowsPerWrite = 75;
constexpr int kProbeRows = 300;


// Opens (creating) a file of this run at its end; failures are printed and the run goes on.
void open_append(FIL* file, const char* prefix, const char* suffix) {
  // A two-letter prefix and a suffix of kAdvSuffixMax characters give 12 characters, as in
  // uc_abcde.txt, so 16 leaves room for the NUL.
  char name[16];
  std::snprintf(name, sizeof name, "%s_%s.txt", prefix, suffix);
  // adv_measure uses one file object for uc, dh and pc in turn, so what the last file left in it
  // is cleared.
  std::memset(file, 0, sizeof *file);
  FRESULT fr = f_open(file, name, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) {
    uprintf("File %s f_open error: %s\n", name, StringFromFresult(fr));
    return;
  }
  // FA_OPEN_ALWAYS keeps an existing file and starts at offset 0; without this seek a second run
  // with the same suffix would overwrite the first.
  fr = f_lseek(file, f_size(file));
  if (fr != FR_OK) uprintf("File %s f_lseek error: %s\n", name, StringFromFresult(fr));
}

void close_named(FIL* file, const char* prefix, const char* suffix) {
  const FRESULT fr = f_close(file);
  if (fr != FR_OK) {
    char name[16];
    std::snprintf(name, sizeof name, "%s_%s.txt", prefix, suffix);
    uprintf("File %s f_close error: %s\n", name, StringFromFresult(fr));
  }
}

// Writes the byte as eight binary digits, highest bit first, and a tab: 0x05 becomes 00000101.
size_t add_bits(size_t n, uint8_t v) {
  char bits[10];
  for (int i = 0; i < 8; ++i) bits[i] = (v & (0x80 >> i)) ? '1' : '0';
  bits[8] = '\t';
  bits[9] = 0;
  return adv_add(n, "%s", bits);
}

double elapsed_s() { return Timer_1ms(0) / 1000.0; }

// The two data files of a run, closed (once) on every way out.
struct RunFiles {
  FIL sys{};
  FIL vel{};
  bool open = false;
  void close() {
    if (!open) return;
    // Cleared before the closes, so a second call returns at once; an error on the first file
    // still lets the second be closed.
    open = false;
    FRESULT fr = f_close(&sys);
    if (fr != FR_OK) uprintf("System data f_close error: %s\n", StringFromFresult(fr));
    fr = f_close(&vel);
    if (fr != FR_OK) uprintf("Velocity data f_close error: %s\n", StringFromFresult(fr));
  }
};

// An early end after the instrument started measuring: the files are closed and the instrument
// is taken back to command mode, so neither the card nor the instrument is left mid-run.
int end_early(RunFiles& files) {
  files.close();
  // The result is not looked at, since the run has already failed and returns 1 either way.
  adv_exitMeasModeNoNarration();
  return 1;
}

}  // namespace

// The length is tested first, so run-1 passes while an empty suffix and the six characters of
// run_01 are refused.
bool adv_suffix_ok(const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (n == 0 || n > kAdvSuffixMax) return false;
  for (size_t i = 0; i < n; ++i) {
    // isalnum takes values in the range of unsigned char, and a plain char above 0x7F may be
    // negative.
    const unsigned char c = static_cast<unsigned char>(suffix[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// ---- Printers -----------------------------------------------------------------------------------

int adv_printSysDataHdr(FIL* file) {
  // The clock columns in the order the rows write them.
  size_t n = adv_add(0, "Elapsed time when rcvd (s)\t");
  n = adv_add(n, "Yr\tMon\tDay\tHr\tMin\tSec\tErr Code\tStatus code\tBatt V (V)\t");
  n = adv_add(n, "Soundspeed (m/s)\tHeading (degrees)\tPitch (degrees)\tRoll (degrees)\t");
  n = adv_add(n, "Temp (degrees)\tChecksum");
  // The line is left without its newline, which adv_measure writes after the titles and after each
  // row.
  return adv_write_buf(file, n);
}

int adv_printClock(const adv_clock* clock, FIL* file) {
  const int yy = _adv_BCDToChar(clock->cYear);
  // Two-digit years below 90 belong to 2000 and the rest to 1900: 26 prints 2026 and 95 prints
  // 1995.
  const size_t n = adv_add(0, "%d\t%d\t%d\t%d\t%d\t%d\t", yy < 90 ? 2000 + yy : 1900 + yy,
                       _adv_BCDToChar(clock->cMonth), _adv_BCDToChar(clock->cDay),
                       _adv_BCDToChar(clock->cHour), _adv_BCDToChar(clock->cMinute),
                       _adv_BCDToChar(clock->cSecond));
  return adv_write_buf(file, n);
}

int adv_printSysData(const adv_sysData* sys, FIL* file) {
  // The clock columns go out through their own adv_write_buf call, so the text of the remaining
  // columns starts again at 0.
  if (adv_printClock(&sys->timestamp, file) != 0) return 1;
  size_t n = add_bits(0, sys->Error);
  n = add_bits(n, sys->Status);
  // The fields are integers in tenths, or hundredths for the temperature: a battery value of 123
  // prints 12.3 and a temperature of 2150 prints 21.50.
  n = adv_add(n, "%.1f\t%.1f\t", sys->Battery * 0.1, sys->SoundSpeed * 0.1);
  n = adv_add(n, "%.1f\t%.1f\t", sys->Heading * 0.1, sys->Pitch * 0.1);
  n = adv_add(n, "%.1f\t%.2f\t", sys->Roll * 0.1, sys->Temperature * 0.01);
  n = adv_add(n, "%d", sys->checksumFlag);
  return adv_write_buf(file, n);
}

namespace {

// The titles must stay in step with the columns of vel_row, including the optional SNR group
// between amplitudes and correlations. Percent signs are doubled because adv_add takes a format.
size_t vel_titles(size_t n, bool snr) {
  n = adv_add(n, "#\tVel (B1/X/E) (m/s)\tVel (B2/Y/N) (m/s)\tVel (B3/Z/U) (m/s)\t");
  n = adv_add(n, "Ampl (B1) (counts)\tAmpl (B2) (counts)\tAmpl (B3) (counts)\t");
  if (snr) n = adv_add(n, "SNR (B1) (dB)\tSNR (B2) (dB)\tSNR (B3) (dB)\t");
  n = adv_add(n, "Corr (B1) (%%)\tCorr (B2) (%%)\tCorr (B3) (%%)\t");
  return adv_add(n, "Analog 1 (counts)\tAnalog 2 (counts)\tPressure (dBar)\tChecksum");
}

// The snr pointer is also the switch: null leaves the three SNR columns out. The elapsed time is
// not part of the row; adv_measure writes it in front.
size_t vel_row(size_t n, const adv_velocityData* vel, int record, const adv_dataHeader* snr) {
  // Bit 4 of the configuration's mode: velocities in 0.1 mm/s.
  const double scale = (_adv_config.Mode & 0x10) ? 0.0001 : 0.001;
  n = adv_add(n, "%d\t", record);
  // Four decimals show the finer unit in full: a raw 1234 prints 0.1234 with the mode bit set and
  // 1.2340 without it.
  for (int i = 0; i < 3; ++i) n = adv_add(n, "%.4f\t", vel->Vel[i] * scale);
  for (int i = 0; i < 3; ++i) n = adv_add(n, "%u\t", vel->Amp[i]);
  if (snr) {
    // Counts above the beam's noise times 0.55 give dB: 150 over a noise of 50 prints 55.0. The
    // bytes are subtracted as int, so an amplitude below the noise prints a negative value.
    for (int i = 0; i < 3; ++i) n = adv_add(n, "%.1f\t", (vel->Amp[i] - snr->Noise[i]) * 0.55);
  }
  for (int i = 0; i < 3; ++i) n = adv_add(n, "%u\t", vel->Corr[i]);
  // The second analog input arrives as two separate bytes: low 0x34 and high 0x12 give 4660.
  n = adv_add(n, "%u\t%u\t", vel->AnaIn1, vel->AnaIn2LSB + 256u * vel->AnaIn2MSB);
  // Pressure is a 24-bit count in thousandths of the printed unit: high byte 1 with low word 0 is
  // 65536 and prints 65.536.
  n = adv_add(n, "%.3f\t", (vel->PressureLSW + 65536.0 * vel->PressureMSB) * 0.001);
  return adv_add(n, "%d", vel->checksumFlag);
}

}  // namespace

int adv_printVelDataHdr(FIL* file) {
  return adv_write_buf(file, vel_titles(adv_add(0, "Elapsed time when rcvd (s)\t"), false));
}

int adv_printVelData(const adv_velocityData* vel, FIL* file, int record) {
  return adv_write_buf(file, vel_row(0, vel, record, nullptr));
}

int adv_printVelDataHdr_wSNR(FIL* file) {
  return adv_write_buf(file, vel_titles(adv_add(0, "Elapsed time when rcvd (s)\t"), true));
}

int adv_printVelData_wSNR(const adv_velocityData* vel, const adv_dataHeader* header, FIL* file, int record) {
  // A null header has to be refused here, because vel_row would take it as a row without SNR and
  // the columns would no longer match the titles.
  if (vel == nullptr || header == nullptr) return 1;
  return adv_write_buf(file, vel_row(0, vel, record, header));
}

int adv_printDatHeader(const adv_dataHeader* header, FIL* file) {
  uint32_t t = 0;
  adv_convertClock(&header->timestamp, &t);
  char when[48];
  bt_strftime(when, sizeof when, "%A, %B %d %Y, %I:%M %p", bt_localtime(t));
  size_t n = adv_add(0, "Vector velocity data header:\n\tTimestamp:\t%s\n", when);
  n = adv_add(n, "\tNumber of velocity samples:\t%d\n", header->NRecords);
  n = adv_add(n, "\tNoise amplitudes:\n");
  // Noise and Correlation hold four bytes each; the first three are printed, as beams 1 to 3.
  for (int i = 0; i < 3; ++i) n = adv_add(n, "\t\tBeam %d:\t%d\n", i + 1, header->Noise[i]);
  n = adv_add(n, "\tNoise correlations:\n");
  for (int i = 0; i < 3; ++i) n = adv_add(n, "\t\tBeam %d:\t%d\n", i + 1, header->Correlation[i]);
  n = adv_add(n, "\nChecksum flag (1=fail):\t%d", header->checksumFlag);
  return adv_write_buf(file, n);
}

int adv_printProbeChkDat(const adv_probeChkData* probe, FIL* file) {
  size_t n = adv_add(0, "Probe check data:\nSamples:\t%d\nFirst sample:\t%d\n", probe->Samples, probe->FirstSample);
  n = adv_add(n, "Checksum flag (1=error):\t%d\n", probe->checksumFlag);
  n = adv_add(n, "Sample\tAmp B1 (counts)\tAmp B2 (counts)\tAmp B3 (counts)");
  if (adv_write_buf(file, n) != 0) return 1;
  // Rows go out in blocks to bound the text built at one time. Each row begins with its newline,
  // since the titles end without one. The 300 rows are written whatever Samples says.
  for (int first = 0; first < kProbeRows; first += kProbeRowsPerWrite) {
    n = 0;
    for (int i = first; i < first + kProbeRowsPerWrite; ++i)
      n = adv_add(n, "\n%d\t%d\t%d\t%d", i + 1, probe->Amp[0][i], probe->Amp[1][i], probe->Amp[2][i]);
    if (adv_write_buf(file, n) != 0) return 1;
  }
  return 0;
}

// ---- The run --------------------------------------------------------------------------------------

int adv_measure(double minutes, const char* suffix) {
  // Whole milliseconds, the unit Timer_1ms(0) is compared in: 1.5 minutes gives 90000.
  const uint64_t duration = static_cast<uint64_t>(minutes * 60.0 * 1000.0);
  // Tested before a command is sent, so a refused run leaves the instrument as it was.
  if (sys_data.app_cfg[APPCFG_MICROSD_ENABLE] != 1) {
    uprintf("Some lil flag is not set properly and the microsd is not enabled. This fxn relies on "
            "writing to files. Goodbye, better luck next time.\n");
    return 1;
  }
  // Used for the message alone. An interval of 32 gives 16 Hz, and a zero interval is shown as 0
  // Hz instead of being divided by.
  const int hz = _adv_config.AvgInterval ? 512 / _adv_config.AvgInterval : 0;
  uprintf("Initiating ADV measurements for %.2f minutes; ADV is set to measure at %d Hz\n", minutes, hz);
  uprintf("Files will be named [uc / dh / pc / sd / vd]_%s.txt for user config, data header, probe "
          "check, system data, and velocity data, respectively.\n", suffix);

  // No file is open yet, so a plain return is enough here; once the start is acknowledged,
  // failures leave through end_early.
  if (_adv_sendTwoCharCmd("ST") != 0 || _adv_receiveAck() != 0) return 1;

  static FIL one;
  open_append(&one, "uc", suffix);
  adv_printUserConfig(&one, 0);
  close_named(&one, "uc", suffix);

  // Static storage keeps the file objects off the stack. It also keeps their state between runs,
  // so open has to be set again below.
  static RunFiles files;
  open_append(&files.sys, "sd", suffix);
  open_append(&files.vel, "vd", suffix);
  files.open = true;
  adv_printSysDataHdr(&files.sys);
  adv_printVelDataHdr(&files.vel);
  sd_fprintf(&files.sys, "\n");
  sd_fprintf(&files.vel, "\n");

  static adv_dataHeader header;
  static adv_probeChkData probe;
  // The header and the probe check are read one after the other, and their files are written after
  // both, so no card write falls between the two reads.
  if (adv_getDatHeader(&header) != 0) return end_early(files);
  if (adv_getProbeChkDat(&probe) != 0) return end_early(files);
  open_append(&one, "dh", suffix);
  adv_printDatHeader(&header, &one);
  close_named(&one, "dh", suffix);
  open_append(&one, "pc", suffix);
  adv_printProbeChkDat(&probe, &one);
  close_named(&one, "pc", suffix);

  adv_sysData sys{};
  int16_t sum = 0;
  // The sum set here belongs to the structure just found and is handed to its getter, so each
  // getter call needs its own sort call before it.
  const int first = _adv_sortIncomingDataStruct(&sum);
  uprintf("Tried to receive and sort first system data packet\n");
  if (first < 0) return end_early(files);
  if (first != kAdvIdSystem) {
    uprintf("Did not receive correct structure ID. Got %#x\n", static_cast<unsigned>(first));
    return end_early(files);
  }
  if (adv_getSysData(&sys, sum) != 0) return end_early(files);

  // Time zero is the first system record, whose row gets a literal 0; the set-up before it does
  // not count towards the duration.
  Timer_1ms(1);
  sd_fprintf(&files.sys, "0\t");
  adv_printSysData(&sys, &files.sys);
  sd_fprintf(&files.sys, "\n");
  uprintf("\nStarting to measure.\n");

  // The system record written above was number 0, so the next one is number 1.
  int sys_count = 1;
  int counter = 0;
  int missed = 0;
  adv_velocityData vel{};
  while (Timer_1ms(0) < duration) {
    // A negative result matches no branch below, yet the pass still reaches the Ctrl-X test and
    // then the duration test, so a silent instrument cannot hold the run open.
    const int id = _adv_sortIncomingDataStruct(&sum);
    if (id == kAdvIdSystem) {
      if (adv_getSysData(&sys, sum) == 0) {
        sd_fprintf(&files.sys, "%.4f\t", elapsed_s());
        adv_printSysData(&sys, &files.sys);
        sd_fprintf(&files.sys, "\n");
      } else {
        uprintf("Failed to get system data %d; continuing to check for more data\n", sys_count);
      }
      ++sys_count;
    } else if (id == kAdvIdVelocity) {
      if (adv_getVelData(&vel, sum) != 0) {
        uprintf("Failed to get velocity data %d; continuing to check for more data\n", counter);
        // The unread record keeps its number, so the next one still matches: after record 7 fails,
        // counter is 8 and a Count of 8 shows no gap.
        ++counter;
      } else {
        // A record whose checksum failed may carry a wrong counter: no gap is read from it.
        while (vel.checksumFlag == 0 && counter % 256 != vel.Count) {
          // Count is one byte and wraps, hence the modulo: with counter at 255 and a received
          // Count of 1, numbers 255 and 256 are reported missing and the record becomes 257. The
          // loop ends after at most 255 steps.
          uprintf("Velocity data point #%d not read in, read in point #%d.\n", counter, vel.Count);
          ++missed;
          ++counter;
        }
        sd_fprintf(&files.vel, "%.4f\t", elapsed_s());
        adv_printVelData(&vel, &files.vel, counter);
        sd_fprintf(&files.vel, "\n");
        ++counter;
      }
    } else if (id >= 0) {
      uprintf("Got synch byte, but ID byte received (%#x) does not correspond to system or velocity "
              "data. Ignoring these bytes, continuing to check for more data.\n", static_cast<unsigned>(id));
    }
    // The console is asked first so that UARTgetc is not called with nothing waiting. One key is
    // taken per pass, and a key other than Ctrl-X is dropped.
    if (UARTRxBytesAvail() != 0 && UARTgetc() == kCtrlX) {
      uprintf("Ctrl-x received, aborting measurement.\n");
      break;
    }
  }

  // counter also moved on for each missing number, so these are taken off: 100 with 3 missed
  // prints 97.
  uprintf("Total %d system data and %d velocity data received, plus %d velocity readin errors, over a "
          "period of %.2f min\n", sys_count, counter - missed, missed, Timer_1ms(0) / 60000.0);
  files.close();
  // Time-out and Ctrl-X both end here, and the run's result is whether the instrument left
  // measurement mode.
  return adv_exitMeasModeNoNarration();
}

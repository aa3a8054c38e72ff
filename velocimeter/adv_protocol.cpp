// Velocimeter protocol: soft break, two-letter commands and their acknowledgements, the binary
// structures with their checksum, the queries and the ways out of measurement mode.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "driverlib.h"
#include "boardtime.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/serial.h"
#include "velocimeter/adv.h"

// Shared by the reader and the dump. adv_getUserConfig fills it in place, so a read that breaks
// off leaves new fields mixed with old ones.
adv_userConfig _adv_config;
// Set by the callers of adv_getUserConfig, not by the function itself; a new caller has to keep it
// in step with the result.
int adv_validUserConfig = 0;

namespace {

constexpr uint32_t kBreakGapTicks = 10;      // 100 ms between the two halves of the break
constexpr uint32_t kAckTicks = 150;          // 1.5 s
constexpr uint32_t kReplyTicks = 500;        // 5 s for a structure or a query's reply to start
// Inside a structure bytes follow each other every 87 us; a gap this long means the instrument
// stopped in the middle.
constexpr uint32_t kByteGapMs = 250;
constexpr uint32_t kSettleMs = 1000;
// At ten bits per byte this is 11520 bytes per second, which gives the 87 us between bytes.
constexpr uint32_t kAdvBaud = 115200;
constexpr uint32_t kAdvSrcClockHz = 16000000;

// Passed to uprintf as the format itself, so it must not contain a percent sign.
const char kNoBytes[] = "Bytes not available on port.\n";

// Waits until `count` bytes are waiting or `ticks` of the 10 ms counter have passed since
// `start`; feeds the watchdog.
bool wait_for(uint32_t count, uint32_t start, uint32_t ticks) {
  // The count must fit in the receive buffer, or the wait can end only by time-out.
  while (static_cast<uint32_t>(adv_rxBytesAvail()) < count) {
    wdog_pet();
    // The start is subtracted unsigned, so a counter that wraps is harmless. Callers that have
    // just restarted the counter pass 0.
    if (Timer_10ms(0) - start > ticks) return false;
    CPUPoll();
  }
  return true;
}

// One byte of a reply already under way, waiting at most kByteGapMs for it.
bool next_byte(uint8_t& b) {
  // The limit starts anew for each byte, so a long structure may take far longer in total than
  // kByteGapMs as long as no single gap exceeds it.
  const uint32_t start = uptime_ms();
  while (adv_rxBytesAvail() == 0) {
    wdog_pet();
    if (uptime_ms() - start > kByteGapMs) return false;
    CPUPoll();
  }
  b = _adv_getc();
  return true;
}

// The 1 s pauses of the protocol; they feed the watchdog.
void settle() { delay_msec(kSettleMs); }

// ---- Structure layouts ----------------------------------------------------------------------
enum class Op : uint8_t {
  // The operations tell Frame::read how to take the next words off the wire and where to put them.
  kWord,    // uint16 field
  kDword,   // uint32 field from a low and a high word
  kBytes,   // `count` byte field (even), read as words
  kClock,   // six BCD bytes in wire order minute, second, day, hour, year, month
  kSkip,    // `count` words not kept
};
// One step of a layout table. The rows stand in wire order, because nothing on the wire marks
// where a field begins. The count is in bytes for kBytes and in words for the other operations.
struct Field {
  Op op;
  uint16_t offset;   // within the record
  uint16_t count;
};

// Shorthands for the tables, undefined again after them. The byte count given to B must be even,
// since the reader stores two bytes at a time.
#define W(rec, f) {Op::kWord, offsetof(rec, f), 1}
#define B(rec, f, n) {Op::kBytes, offsetof(rec, f), n}
#define C(rec, f) {Op::kClock, offsetof(rec, f), 3}
#define SKIP(n) {Op::kSkip, 0, n}

using UC = adv_userConfig;
// Words that are not kept still need their SKIP row: leaving one out would shift the later fields
// and break the checksum, which covers them too.
constexpr Field kUserConfig[] = {
    W(UC, T1), W(UC, T2), W(UC, T3), W(UC, T4), W(UC, T5), W(UC, NPings), W(UC, AvgInterval),
    W(UC, NBeams), W(UC, TimCtrlReg), SKIP(4), W(UC, CompassUpdRate), W(UC, CoordSystem),
    W(UC, NBins), W(UC, BinLength), W(UC, MeasInterval), B(UC, DeployName, 6), W(UC, WrapMode),
    C(UC, clockDeploy), {Op::kDword, offsetof(UC, DiagInterval), 2}, W(UC, Mode),
    W(UC, AdjSoundSpeed), W(UC, NSampDiag), W(UC, NBeamsCellDiag), W(UC, NPingsDiag),
    W(UC, ModeTest), W(UC, AnaInAddr), W(UC, SWVersion), SKIP(1), B(UC, VelAdjTable, 180),
    B(UC, Comments, 180), SKIP(8), W(UC, B1), SKIP(1), W(UC, AnaOutScale), W(UC, CorrThresh),
    SKIP(1), W(UC, TiLag2), SKIP(23),
};
using DH = adv_dataHeader;
constexpr Field kDataHeader[] = {
    C(DH, timestamp), W(DH, NRecords), B(DH, Noise, 4), B(DH, Correlation, 4), SKIP(10),
};
using PC = adv_probeChkData;
constexpr Field kProbeCheck[] = {
    W(PC, Samples), W(PC, FirstSample), B(PC, Amp, 900),
};
using SD = adv_sysData;
constexpr Field kSysData[] = {
    C(SD, timestamp), W(SD, Battery), W(SD, SoundSpeed), W(SD, Heading), W(SD, Pitch),
    W(SD, Roll), W(SD, Temperature), B(SD, Error, 2), W(SD, AnaIn),
};
using VD = adv_velocityData;
constexpr Field kVelData[] = {
    B(VD, AnaIn2LSB, 2), B(VD, PressureMSB, 2), W(VD, PressureLSW), W(VD, AnaIn1),
    {Op::kBytes, offsetof(VD, Vel), 6}, B(VD, Amp, 6),
};
#undef W
#undef B
#undef C
#undef SKIP

// Sum check of the structure wire size (in bytes, after the 4 header bytes) against the tables.
constexpr uint32_t layout_bytes(const Field* f, uint32_t n) {
  uint32_t total = 0;
  // Example: a kDword row with count 2 and a kClock row with count 3 give 4 and 6 bytes, while a
  // kBytes count is taken as it is.
  for (uint32_t i = 0; i < n; ++i) total += f[i].op == Op::kBytes ? f[i].count : 2u * f[i].count;
  return total;
}
// The size word counts the whole structure, so 6 bytes are taken off: sync and identifier, the
// size word itself and the checksum. The table here adds up to 506 bytes, which makes 512 bytes or
// 256 words in all.
static_assert(layout_bytes(kUserConfig, std::size(kUserConfig)) == 2 * kAdvWordsUserConfig - 6);
static_assert(layout_bytes(kDataHeader, std::size(kDataHeader)) == 2 * kAdvWordsDataHeader - 6);
static_assert(layout_bytes(kProbeCheck, std::size(kProbeCheck)) == 2 * kAdvWordsProbeCheck - 6);
static_assert(layout_bytes(kSysData, std::size(kSysData)) == 2 * kAdvWordsSystem - 6);
// Velocity data carries no size word, so just the sync, identifier and checksum bytes come off: 24
// - 4 = 20.
static_assert(layout_bytes(kVelData, std::size(kVelData)) == kAdvBytesVelocity - 4);
// The table reads two bytes starting at Error, and the second must land in Status.
static_assert(offsetof(adv_sysData, Status) == offsetof(adv_sysData, Error) + 1);
// Likewise the six bytes read at Amp fill three of Amp and three of Corr, so the two must be
// adjacent.
static_assert(offsetof(adv_velocityData, Corr) == offsetof(adv_velocityData, Amp) + 3);

// The rest of one structure: little-endian words summed into the checksum as they come.
class Frame {
 public:
  // Takes over the sum of the words already consumed, so that the final comparison covers the
  // structure from its sync byte on.
  explicit Frame(int16_t sum) : sum_(static_cast<uint16_t>(sum)) {}

  bool word(uint16_t& w) {
    uint8_t lo = 0, hi = 0;
    // The failure is remembered: after one missing byte all later calls return false at once
    // instead of waiting again.
    if (!ok_ || !next_byte(lo) || !next_byte(hi)) return ok_ = false;
    w = static_cast<uint16_t>(lo | hi << 8);
    // The sum is kept modulo 65536, for example 0xFFF0 + 0x0020 gives 0x0010.
    sum_ = static_cast<uint16_t>(sum_ + w);
    return true;
  }

  // Walks the table row by row and writes each field at its offset. It stops at the first missing
  // word, leaving the fields before it already changed in the record.
  bool read(const Field* fields, uint32_t n, void* record) {
    uint8_t* rec = static_cast<uint8_t*>(record);
    for (uint32_t i = 0; i < n; ++i) {
      const Field& f = fields[i];
      uint16_t w = 0, w2 = 0;
      switch (f.op) {
        case Op::kWord:
          if (!word(w)) return false;
          std::memcpy(rec + f.offset, &w, 2);
          break;
        case Op::kDword: {
          if (!word(w) || !word(w2)) return false;
          // The low word comes first: 0x0E10 followed by 0x0001 gives 3600 + 65536 = 69136.
          const uint32_t v = w + 65536u * w2;
          std::memcpy(rec + f.offset, &v, 4);
          break;
        }
        case Op::kBytes:
          for (uint16_t k = 0; k < f.count; k += 2) {
            if (!word(w)) return false;
            rec[f.offset + k] = static_cast<uint8_t>(w & 0xFF);
            rec[f.offset + k + 1] = static_cast<uint8_t>(w >> 8);
          }
          break;
        case Op::kClock: {
          uint8_t wire[6];
          for (int k = 0; k < 6; k += 2) {
            if (!word(w)) return false;
            wire[k] = static_cast<uint8_t>(w & 0xFF);
            wire[k + 1] = static_cast<uint8_t>(w >> 8);
          }
          // The bytes are stored still in BCD; adv_convertClock decodes them when a time is
          // needed.
          _adv_clockBytesToStruct(wire, reinterpret_cast<adv_clock*>(rec + f.offset));
          break;
        }
        case Op::kSkip:
          // Skipped words are read through word() so that they enter the checksum.
          for (uint16_t k = 0; k < f.count; ++k)
            if (!word(w)) return false;
          break;
      }
    }
    return true;
  }

  // Reads the checksum word: 0 when it matches the sum, 1 when not; -1 when it did not come.
  int finish() {
    // The sum is saved first because word() adds the received checksum to it as well.
    const uint16_t sum = sum_;
    uint16_t got = 0;
    if (!word(got)) return -1;
    return got == sum ? 0 : 1;
  }

  bool ok() const { return ok_; }

 private:
  uint16_t sum_;
  bool ok_ = true;
};

// Reads the rest of a structure into `record`; its checksum flag lands in `flag`.
int read_structure(const Field* fields, uint32_t n, void* record, int16_t sum, int8_t* flag) {
  Frame f(sum);
  // The result is not checked here because the frame keeps it for ok() below.
  f.read(fields, n, record);
  const int check = f.ok() ? f.finish() : -1;
  if (check < 0) {
    uprintf(kNoBytes);
    return 1;
  }
  *flag = static_cast<int8_t>(check);
  // A wrong checksum still returns 0: the record is complete and the mismatch is told by the flag
  // alone, so callers that care must look at it. When bytes are missing, 1 is returned and the
  // flag keeps its old value.
  return 0;
}

// Structure start and identifier check; the checksum so far in `sum`. 0 when the start is the
// wanted structure.
int take_start(uint8_t id, int16_t* sum) {
  const int got = _adv_sortIncomingDataStruct(sum);
  if (got < 0) return 1;
  if (got != id) {
    uprintf("Did not receive correct structure ID. Got %#x\n", static_cast<unsigned>(got));
    return 1;
  }
  return 0;
}

// The size word of a structure whose start was taken; 0 when it is `words`.
int take_size(uint16_t words, int16_t* sum) {
  // This frame serves just to fetch one word; its own sum is dropped, and the caller's sum is
  // updated separately below.
  Frame f(*sum);
  uint16_t size = 0;
  if (!f.word(size)) {
    uprintf(kNoBytes);
    return 1;
  }
  *sum = static_cast<int16_t>(*sum + size);
  // A different size means that the layout table would not fit what follows, so reading stops
  // before the record is touched.
  if (size != words) {
    uprintf("Problem with size bytes.  Got %d words.\n", size);
    return 1;
  }
  return 0;
}

// Waits up to kReplyTicks for `count` bytes of a query's reply; the 10 ms counter restarts.
bool reply_waiting(uint32_t count) {
  Timer_10ms(1);
  if (wait_for(count, 0, kReplyTicks)) return true;
  uprintf(kNoBytes);
  return false;
}

struct ModeName {
  int mode;
  const char* text;
};
// A number without a row, such as 3, is reported as an error by adv_getMode.
constexpr ModeName kModes[] = {
    {0, "Firmware upgrade mode"}, {1, "Measurement mode"}, {2, "Command mode"},
    {4, "Data retrieval mode"},   {5, "Confirmation mode"},
};

// Cuts the text to the buffer size and always terminates it; dst must have room for
// kAdvModeTextSize bytes.
void copy_text(char* dst, const char* src) {
  const size_t n = std::strlen(src);
  const size_t len = n < kAdvModeTextSize - 1 ? n : kAdvModeTextSize - 1;
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

}  // namespace

// ---- Port, break, commands ----------------------------------------------------------------------

void adv_init(void) {
  uart2_init();
  uart2_setup(kAdvBaud, kAdvSrcClockHz);
  uart2_echo_set(0);
}

// The break is two six-character halves with a pause between them. It restarts the shared 10 ms
// counter, so a caller cannot time something of its own with that counter across this call.
void adv_sendBreak(void) {
  _adv_write(reinterpret_cast<const unsigned char*>("@@@@@@"), 6);
  Timer_10ms(1);
  while (Timer_10ms(0) < kBreakGapTicks) {
    wdog_pet();
    CPUPoll();
  }
  _adv_write(reinterpret_cast<const unsigned char*>("K1W%!Q"), 6);
}

int _adv_sendTwoCharCmd(const char* cmd) {
  // The tests run left to right and stop at the first hit, so a string shorter than two characters
  // is not read past its end.
  if (cmd == nullptr || cmd[0] == 0 || cmd[1] == 0 || cmd[2] != 0) return 1;
  _adv_write(reinterpret_cast<const unsigned char*>(cmd), 2);
  return 0;
}

// Returns 0 for a doubled ACK (0x06), 1 for a doubled NAK (0x15) and 2 for silence, a lone byte or
// any other pair.
int _adv_receiveAck(void) {
  Timer_10ms(1);
  if (!wait_for(1, 0, kAckTicks)) {
    uprintf("Timed out waiting for ADV ack.\n");
    return 2;
  }
  uint8_t a = _adv_getc();
  uint8_t b = 0;
  if (!next_byte(b)) return 2;
  if (a == 0x06 && b == 0x06) return 0;
  if (a == 0x15 && b == 0x15) return 1;
  return 2;
}

// Empties the port by echoing it to the console. The result 1 means that nothing was waiting,
// which callers may use as a sign of silence.
int adv_flushPort(void) {
  if (adv_rxBytesAvail() == 0) return 1;
  uprintf("Received from ADV:\n");
  while (adv_rxBytesAvail() != 0) uprintf("%c", _adv_getc());
  return 0;
}

// ---- Conversions --------------------------------------------------------------------------------

int16_t _adv_twoBytes_to_int(uint8_t low, uint8_t high) {
  // Example: low 0x10 and high 0x27 give 0x2710, that is 10000; two bytes of 0xFF give -1.
  return static_cast<int16_t>(static_cast<uint16_t>(low + 256u * high));
}

int16_t _adv_getTwoBytes(void) {
  uint8_t lo = 0, hi = 0;
  // A missing byte yields 0, which looks the same as a real zero, so callers should know
  // beforehand that both bytes have arrived.
  if (!next_byte(lo) || !next_byte(hi)) return 0;
  return _adv_twoBytes_to_int(lo, hi);
}

int _adv_clockBytesToStruct(const uint8_t* wire, adv_clock* clock) {
  if (clock == nullptr) return 1;
  clock->cMinute = wire[0];
  clock->cSecond = wire[1];
  clock->cDay = wire[2];
  clock->cHour = wire[3];
  clock->cYear = wire[4];
  clock->cMonth = wire[5];
  return 0;
}

unsigned char _adv_BCDToChar(uint8_t bcd) {
  // Caps the result at 99, so that the value fits two decimal digits: 0x45 gives 4 * 10 + 5 = 45,
  // and 0xFF gives 99.
  if (bcd >= 0x9A) bcd = 0x99;
  return static_cast<unsigned char>((bcd >> 4) * 10 + (bcd & 0x0F));
}

int adv_convertClock(const adv_clock* clock, uint32_t* time) {
  if (clock == nullptr || time == nullptr) return 1;
  bt_tm tm;
  // Starting from the current board time gives defined values to the members that are not set
  // below.
  bt_localtime_r(HibernateRTCGet(), &tm);
  tm.tm_sec = _adv_BCDToChar(clock->cSecond);
  tm.tm_min = _adv_BCDToChar(clock->cMinute);
  tm.tm_hour = _adv_BCDToChar(clock->cHour);
  tm.tm_mday = _adv_BCDToChar(clock->cDay);
  // The structure counts months from 0, so BCD 0x12 for December becomes 11.
  tm.tm_mon = _adv_BCDToChar(clock->cMonth) - 1;
  const int year = _adv_BCDToChar(clock->cYear);
  // The instrument sends two year digits, and the structure counts from 1900: 24 becomes 124 for
  // 2024, while 95 stays 95 for 1995.
  tm.tm_year = year < 90 ? year + 100 : year;
  tm.tm_isdst = -1;
  *time = bt_mktime(&tm);
  return 0;
}

// ---- Structures ---------------------------------------------------------------------------------

int _adv_sortIncomingDataStruct(int16_t* checksum) {
  *checksum = static_cast<int16_t>(kAdvChecksumSeed);
  // Measures from the counter's present value instead of restarting it.
  if (!wait_for(2, Timer_10ms(0), kReplyTicks)) {
    uprintf(kNoBytes);
    return -1;
  }
  const uint8_t sync = _adv_getc();
  if (sync != kAdvSync) {
    uprintf("Did not receive correct sync byte. Got %#x\n", static_cast<unsigned>(sync));
    return -1;
  }
  // The identifier is returned unjudged, so a caller that expects several kinds of structure can
  // choose the reader by it. Sync and identifier enter the sum as one word with sync in the low
  // byte.
  const uint8_t id = _adv_getc();
  *checksum = static_cast<int16_t>(*checksum + kAdvSync + 256 * id);
  return id;
}

int adv_getUserConfig(void) {
  if (_adv_sendTwoCharCmd("GC") != 0) return 1;
  int16_t sum = 0;
  if (take_start(kAdvIdUserConfig, &sum) != 0) return 1;
  if (take_size(kAdvWordsUserConfig, &sum) != 0) return 1;
  if (read_structure(kUserConfig, std::size(kUserConfig), &_adv_config, sum, &_adv_config.checksumFlag) != 0)
    return 1;
  // The acknowledgement follows the structure and must be taken off the port. If it is missing or
  // negative the result is nonzero, although _adv_config has been overwritten by then.
  return _adv_receiveAck();
}

// Takes the structure from its sync byte on, so it must be called while the port stands at the
// start of a structure.
int adv_getDatHeader(adv_dataHeader* header) {
  if (header == nullptr) return 1;
  int16_t sum = 0;
  if (take_start(kAdvIdDataHeader, &sum) != 0 || take_size(kAdvWordsDataHeader, &sum) != 0) return 1;
  return read_structure(kDataHeader, std::size(kDataHeader), header, sum, &header->checksumFlag);
}

int adv_getProbeChkDat(adv_probeChkData* probe) {
  if (probe == nullptr) return 1;
  int16_t sum = 0;
  if (take_start(kAdvIdProbeCheck, &sum) != 0 || take_size(kAdvWordsProbeCheck, &sum) != 0) return 1;
  return read_structure(kProbeCheck, std::size(kProbeCheck), probe, sum, &probe->checksumFlag);
}

// The caller has already taken the start with _adv_sortIncomingDataStruct and passes on the sum it
// produced; reading continues at the size word.
int adv_getSysData(adv_sysData* sys, int16_t checksum) {
  if (sys == nullptr) return 1;
  if (take_size(kAdvWordsSystem, &checksum) != 0) return 1;
  return read_structure(kSysData, std::size(kSysData), sys, checksum, &sys->checksumFlag);
}

// Like adv_getSysData this continues after the start, but it goes straight to the fields because
// this structure has no size word.
int adv_getVelData(adv_velocityData* vel, int16_t checksum) {
  if (vel == nullptr) return 1;
  return read_structure(kVelData, std::size(kVelData), vel, checksum, &vel->checksumFlag);
}

// ---- Queries ------------------------------------------------------------------------------------

int adv_getMode(char* text, int* mode) {
  if (text == nullptr) return 1;
  // A defined text whatever happens: callers print it.
  copy_text(text, "[No reply]");
  if (_adv_sendTwoCharCmd("II") != 0) return 1;
  // The reply comes before the acknowledgement, so the two value bytes are awaited first and the
  // ACK pair is read after them.
  if (!reply_waiting(2)) return 1;
  const uint8_t value = _adv_getc();
  (void)_adv_getc();
  // Stored before the number is looked up and acknowledged, so the caller may get a mode even when
  // the function returns 1.
  if (mode != nullptr) *mode = value;
  for (const ModeName& m : kModes) {
    if (m.mode != value) continue;
    copy_text(text, m.text);
    if (_adv_receiveAck() != 0) {
      copy_text(text, "[Error in getting mode - no Ack received]");
      return 1;
    }
    return 0;
  }
  copy_text(text, "[Error in getting mode]");
  return 1;
}

int adv_getCurrClock(adv_clock* clock) {
  if (clock == nullptr) return 1;
  if (_adv_sendTwoCharCmd("RC") != 0) return 1;
  if (!reply_waiting(6)) return 1;
  uint8_t wire[6];
  for (uint8_t& b : wire) b = _adv_getc();
  // The clock is filled after the acknowledgement, so a failed query leaves the caller's structure
  // unchanged.
  if (_adv_receiveAck() != 0) return 1;
  return _adv_clockBytesToStruct(wire, clock);
}

int adv_getBatt(int* millivolts) {
  if (millivolts == nullptr) return 1;
  if (_adv_sendTwoCharCmd("BV") != 0) return 1;
  // With both bytes known to be waiting, the 0 that _adv_getTwoBytes gives for a missing byte
  // cannot be mistaken for a voltage.
  if (!reply_waiting(2)) return 1;
  *millivolts = _adv_getTwoBytes();
  return _adv_receiveAck() != 0 ? 1 : 0;
}

int adv_powerDown(void) {
  if (_adv_sendTwoCharCmd("PD") != 0) return 1;
  return _adv_receiveAck() == 0 ? 0 : 1;
}

// ---- Open and leaving measurement mode ----------------------------------------------------------

int adv_open(void) {
  // Old input is dropped before the break, so that the text shown after the pause is the answer to
  // it, and the configuration read then starts on an empty port.
  _adv_flushRx();
  adv_sendBreak();
  settle();
  adv_flushPort();
  if (adv_getUserConfig() == 0) {
    uprintf("\nSuccessfully read in ADV's user config info.\n");
    adv_validUserConfig = 1;
    return 0;
  }
  uprintf("\nDid not succeed in reading ADV's user config info.\n");
  adv_validUserConfig = 0;
  return 1;
}

int adv_exitMeasMode(void) {
  adv_sendBreak();
  // Throws away measurement data still arriving around the break; what comes during the pause is
  // then shown by adv_flushPort.
  _adv_flushRx();
  settle();
  adv_flushPort();
  uprintf("\n\nSending MC.\n");
  _adv_sendTwoCharCmd("MC");
  if (_adv_receiveAck() != 0) return 1;
  settle();
  adv_flushPort();
  return 0;
}

// Takes the same steps as adv_exitMeasMode but is stricter: there must be some answer after the
// break and again after the MC command, and the mode is queried at the end.
int adv_exitMeasModeNoNarration(void) {
  adv_sendBreak();
  _adv_flushRx();
  settle();
  if (adv_rxBytesAvail() == 0) return 1;
  _adv_flushRx();
  _adv_sendTwoCharCmd("MC");
  if (_adv_receiveAck() != 0) return 1;
  settle();
  if (adv_rxBytesAvail() == 0) return 1;
  _adv_flushRx();
  char text[kAdvModeTextSize];
  // Starts at a value that is no mode, so that a query without a reply cannot pass the test for
  // command mode (2) below.
  int mode = -1;
  adv_getMode(text, &mode);
  return mode == 2 ? 0 : 1;
}

// YMODEM transfers over the console port (see ymodem.h).
#include "board/storage/ymodem.h"

#include <cstring>

#include "driverlib.h"
#include "hostio.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_names.h"
#include "board/storage/file_viewer.h"
#include "board/upcalls.h"

uint8_t packet_data[kYmPacketSize];
FIL FileObject;

namespace {

// Time limits in seconds and retry bounds.
constexpr int kByteTimeoutS = 10;
constexpr int kPollTimeoutS = 1;
constexpr int kSendStartTries = 30;     // "C" offers before the receiver must have answered
constexpr int kSendHeaderTries = 11;
constexpr int kSendBlockTries = 12;
constexpr int kSendEotTries = 10;
constexpr int kSendEndTries = 10;
constexpr int kRecvStartTries = 300;    // one "C" a second: the menus' idle time for a person to start the terminal's send
constexpr int kRecvMaxErrors = 10;      // refused blocks in a row
constexpr int kRecvMaxNoise = 4096;     // unexpected bytes in a row
constexpr int kPurgeQuietMs = 50;        // silence that ends a garbled block
constexpr int kPurgeMaxBytes = 2048;
// A sender sends a block without pausing: a line quiet this long inside one lost part of it.
constexpr uint32_t kBlockQuietMs = 1000;
// After a cancel: the quiet that shows the peer has stopped, within a bound.
constexpr uint32_t kSilenceQuietMs = 1500;
constexpr uint32_t kSilenceMaxMs = 60000;
constexpr int kCancelBytes = 8;
// A receiver that refuses a block first lets what it took for garbage pass until its line has
// been quiet for about a second, or (lrzsz) until it has counted 1000 bytes, less than a 1K
// block: it may refuse while the block is still arriving. A copy sent at once would land in
// that purge and every later copy with it, so the next copy waits for a longer quiet line.
constexpr uint32_t kResendQuietMs = 2000;
constexpr uint32_t kResendWaitMaxMs = 10000;
constexpr uint32_t kSendNameMax = 29;
constexpr uint32_t kBlock0NameMax = 110;
constexpr uint32_t kRecvNameMax = 64;
constexpr uint32_t kRecvSizeFieldMax = 16;

// Protocol bytes go past the transmit ring: what the ring still holds goes out first, so no
// protocol byte lands inside a message.
void put_byte(uint8_t b) {
  wait_consoleTx();
  UARTCharPut(UART0_BASE, b);
}

// The next console byte, or -1 after `seconds`.
int get_byte(int seconds) { return getchar_timed(seconds); }

// What the receiver is told when it gives up.
enum AbortReason : int {
  ABORT_OPEN = 0,
  ABORT_WRITE = 1,
  ABORT_SIZE = 2,
  ABORT_TIMEOUT = 3,
  ABORT_CANCELLED = 4,   // the sender cancelled: no reason text
  ABORT_NAME = 5,        // not a plain 8.3 name for the card's root
  ABORT_DATA_FILE = 6,   // the deployment's data file
  ABORT_ERROR_LOG = 7,   // the error log
};

// The same 8.3 name, whatever the case of its letters.
bool same_name(const char* a, const char* b, size_t b_len) {
  size_t i = 0;
  for (; i < b_len && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return a[i] == '\0';
}

// A name the sender may give: a plain 8.3 name for the card's root (nothing that reaches
// another directory or drive), and not a file the board keeps writing: its records and its log
// are what a transfer is meant to fetch.
int refused_name(const char* name) {
  if (!filename_is_plain_83(name)) return ABORT_NAME;
  if (same_name(name, sys_data.fileName, sizeof sys_data.fileName)) return ABORT_DATA_FILE;
  if (same_name(name, kErrorLogName, sizeof kErrorLogName)) return ABORT_ERROR_LOG;
  return -1;
}

// In calibration mode only "*.cal" files (by the last ".") up to 500 bytes are taken.
bool cal_name_and_size_ok(const char* name, uint32_t size) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && std::strncmp(dot, ".cal", 4) == 0 && size <= kYmCalMaxSize;
}

void put_cancel() {
  for (int i = 0; i < kCancelBytes; ++i) put_byte(YM_CAN);
}

// Ends a failed transfer. A peer stops at two CANs in a row; on a noisy line more are sent, so
// two of them arrive. A peer that still did not hear it goes on sending: its bytes are not for
// the console (a file's text would run as commands), so they are let pass, each burst
// answered with the cancel again, until the line has been quiet.
void cancel_and_silence() {
  put_cancel();
  delay_msec(1000);
  const uint32_t start = uptime_ms();
  while (uptime_ms() - start < kSilenceMaxMs && UARTgetc_timed(kSilenceQuietMs) >= 0) {
    while (uptime_ms() - start < kSilenceMaxMs && UARTgetc_timed(kPurgeQuietMs) >= 0) {
    }
    put_cancel();
  }
  UARTFlushRx();
}

// After a refused copy: waits (bounded) until the receiver has been quiet for kResendQuietMs.
// False when it cancels meanwhile.
bool wait_for_quiet_receiver() {
  const uint32_t start = uptime_ms();
  while (uptime_ms() - start < kResendWaitMaxMs) {
    const int c = UARTgetc_timed(kResendQuietMs);
    if (c < 0) return true;
    if (c == YM_CAN) return false;
  }
  return true;
}

// Receiver state of one batch.
struct Receive {
  bool cal = false;
  char name[kRecvNameMax + 1] = {};
  uint32_t size = 0;
  bool sized = false;       // the header carried a size
  uint32_t blocks = 0;      // blocks of this file taken so far, block 0 included
  uint32_t stored = 0;      // data bytes of this file kept
  bool file_open = false;
  int errors = 0;
  int cancel_pairs = 0;
};

// The calibration upload collects its text here before it goes to the parser.
uint8_t cal_text[kYmCalTextSize];

bool close_received_file(Receive& r) {
  if (!r.file_open) return true;
  r.file_open = false;
  const FRESULT fr = f_close(&FileObject);
  if (fr != FR_OK) {
    host_printf("f_close error: %s\n", StringFromFresult(fr));
    return false;
  }
  return true;
}

// Block 0 of a file. Returns -1 to go on, or an abort reason.
int take_header(Receive& r, uint32_t len) {
  const char* field = reinterpret_cast<const char*>(packet_data + kYmHeaderLen);
  // Name: up to its NUL, within the block.
  uint32_t i = 0;
  while (i < len && field[i] != '\0') ++i;
  const uint32_t name_len = i < kRecvNameMax ? i : kRecvNameMax;
  std::memcpy(r.name, field, name_len);
  r.name[name_len] = '\0';
  // Size: the decimal field after the NUL, up to the next blank.
  char size_text[kRecvSizeFieldMax + 1] = {};
  uint32_t j = 0;
  for (uint32_t k = i + 1; k < len && j < kRecvSizeFieldMax; ++k) {
    const char ch = field[k];
    if (ch == '\0' || (ch == ' ' && j > 0)) break;
    size_text[j++] = ch;
  }
  const char* digits = size_text;
  while (*digits == ' ') ++digits;
  r.sized = *digits >= '0' && *digits <= '9';
  r.size = str_to_u32(size_text);
  r.stored = 0;

  if (r.cal) {
    if (!cal_name_and_size_ok(r.name, r.size)) {
      calFileFlg = 0;
      return ABORT_OPEN;
    }
    std::memset(cal_text, 0, sizeof cal_text);
    return -1;
  }
  if (r.size > kYmMaxFileSize) return ABORT_SIZE;
  host_printf("\n\nOpening filename = %s\n", r.name);
  const int refused = refused_name(r.name);
  if (refused >= 0) return refused;
  const FRESULT fr = f_open(&FileObject, r.name, FA_WRITE | FA_CREATE_ALWAYS);
  if (fr != FR_OK) {
    host_printf("f_open error: %s\n", StringFromFresult(fr));
    return ABORT_OPEN;
  }
  r.file_open = true;
  return -1;
}

// A data block: only the bytes up to the announced size are kept. Returns -1 or an abort
// reason.
int take_data(Receive& r, uint32_t len) {
  uint32_t n = len;
  if (r.sized) n = (r.stored >= r.size) ? 0 : (r.size - r.stored < len ? r.size - r.stored : len);
  const uint8_t* data = packet_data + kYmHeaderLen;
  if (r.cal) {
    const uint32_t room = kYmCalMaxSize - (r.stored < kYmCalMaxSize ? r.stored : kYmCalMaxSize);
    const uint32_t keep = n < room ? n : room;
    std::memcpy(cal_text + r.stored, data, keep);
    r.stored += keep;
    return -1;
  }
  if (n == 0) return -1;
  UINT bw = 0;
  FRESULT fr = f_write(&FileObject, data, n, &bw);
  if (fr == FR_OK && bw < n) fr = FR_DENIED;   // the card is full
  if (fr != FR_OK) {
    host_printf("f_write error: %s\n", StringFromFresult(fr));
    return ABORT_WRITE;
  }
  r.stored += n;
  return -1;
}

// The end of one file (its EOT acknowledged). Returns -1 or an abort reason.
int end_of_file(Receive& r) {
  if (r.cal) {
    if (r.stored > 0) {
      parse_cal_packet(cal_text);
      set_cal_filename(r.name);
    }
    return -1;
  }
  return close_received_file(r) ? -1 : ABORT_WRITE;
}

enum class BlockResult { Next, EndOfBatch, Abort };

// Reads the rest of a block whose start byte has arrived and answers it.
BlockResult receive_block(Receive& r, uint8_t start, int& reason) {
  const uint32_t len = (start == YM_SOH) ? kYmBlock0Len : kYmBlockLen;
  packet_data[0] = start;
  // A block cut short by a lost byte is asked for again, as a damaged one is, rather than
  // ending the transfer.
  bool complete = true;
  for (uint32_t i = 1; i < kYmHeaderLen + len + 2 && complete; ++i) {
    const int c = UARTgetc_timed(kBlockQuietMs);
    complete = c >= 0;
    packet_data[i] = static_cast<uint8_t>(c);
  }
  const uint8_t num = packet_data[1];
  const bool intact = complete && crc16(packet_data + kYmHeaderLen, len + 2) == 0;
  // The number is outside the CRC: a block is only taken for a repeat when its complement
  // confirms the number, so a damaged number is asked for again rather than dropped.
  const bool num_confirmed = static_cast<uint8_t>(num ^ packet_data[2]) == 0xFF;
  if (intact && num_confirmed && r.blocks > 0 && num == static_cast<uint8_t>(r.blocks - 1)) {
    // The sender missed our answer and sent the same block again: acknowledge, keep nothing.
    // A repeated header is answered in full, with the request for the data.
    put_byte(YM_ACK);
    if (r.blocks == 1) put_byte(YM_CRC);
    return BlockResult::Next;
  }
  if (!intact || num != static_cast<uint8_t>(r.blocks)) {
    // Let the rest of a garbled transmission pass before asking for the block again.
    for (int n = 0; n < kPurgeMaxBytes && UARTgetc_timed(kPurgeQuietMs) >= 0; ++n) {
    }
    put_byte(YM_NAK);
    if (++r.errors > kRecvMaxErrors) {
      reason = ABORT_TIMEOUT;
      return BlockResult::Abort;
    }
    return BlockResult::Next;
  }
  r.errors = 0;
  if (r.blocks == 0) {
    const uint8_t* field = packet_data + kYmHeaderLen;
    if (field[0] == 0 && field[1] == 0 && field[2] == 0 && field[3] == 0) {
      put_byte(YM_ACK);
      return BlockResult::EndOfBatch;
    }
    const int why = take_header(r, len);
    if (why >= 0) {
      reason = why;
      return BlockResult::Abort;
    }
    r.blocks = 1;
    put_byte(YM_ACK);
    put_byte(YM_CRC);
    return BlockResult::Next;
  }
  const int why = take_data(r, len);
  if (why >= 0) {
    reason = why;
    return BlockResult::Abort;
  }
  ++r.blocks;
  put_byte(YM_ACK);
  return BlockResult::Next;
}

int finish_receive(Receive& r, int reason) {
  if (reason >= 0) {
    cancel_and_silence();
    // A refused calibration upload has already left calibration mode and says why.
    if (calFileFlg != 1) {
      uprintf("\r\nYmodem aborted: ");
      switch (reason) {
        case ABORT_OPEN: uprintf("File open error\r\n"); break;
        case ABORT_WRITE: uprintf("File write error\r\n"); break;
        case ABORT_SIZE: uprintf("File size larger than: %d kB\r\n", 1000000); break;
        case ABORT_TIMEOUT: uprintf("Packet timeout error\r\n"); break;
        case ABORT_NAME: uprintf("File name %s is not a plain 8.3 name\r\n", r.name); break;
        case ABORT_DATA_FILE: uprintf("%s is the data file in use and is not replaced\r\n", r.name); break;
        case ABORT_ERROR_LOG: uprintf("%s is the error log and is not replaced\r\n", r.name); break;
        default: break;
      }
    }
  }
  if (r.file_open) {
    // The file this transfer was writing is not whole: it does not stay to be taken for the
    // sender's file. (The abort is what the sender and the console hear of; these results are not.)
    r.file_open = false;
    (void)f_close(&FileObject);
    if (reason >= 0) (void)f_unlink(r.name);
  }
  UARTEchoSet(1);
  calFileFlg = 0;
  return reason >= 0 ? kYmFailed : kYmOk;
}

}  // namespace

const uint8_t* ymodem_cal_text(void) { return cal_text; }

// ---- Helpers ------------------------------------------------------------------------------------

uint16_t crc16(const uint8_t* buf, uint32_t count) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint16_t>(buf[i]) << 8;
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

const char* u32_to_str(uint32_t val) {
  static char buf[11];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + val % 10);
    val /= 10;
  } while (val != 0);
  return p;
}

uint32_t str_to_u32(const char* str) {
  while (*str == ' ') ++str;
  uint32_t v = 0;
  while (*str >= '0' && *str <= '9') v = v * 10 + static_cast<uint32_t>(*str++ - '0');
  return v;
}

// ---- Send ---------------------------------------------------------------------------------------

void send_packet(const uint8_t* data, int block_no) {
  const uint32_t len = (block_no == 0) ? kYmBlock0Len : kYmBlockLen;
  const uint8_t num = static_cast<uint8_t>(block_no);
  put_byte(block_no == 0 ? YM_SOH : YM_STX);
  put_byte(num);
  put_byte(static_cast<uint8_t>(~num));
  for (uint32_t i = 0; i < len; ++i) put_byte(data[i]);
  const uint16_t crc = crc16(data, len);
  put_byte(static_cast<uint8_t>(crc >> 8));
  put_byte(static_cast<uint8_t>(crc & 0xFF));
}

void send_packet0(const char* filename, uint32_t size) {
  uint8_t block[kYmBlock0Len] = {};
  if (filename != nullptr) {
    uint32_t n = 0;
    while (n < kBlock0NameMax && filename[n] != '\0') {
      block[n] = static_cast<uint8_t>(filename[n]);
      ++n;
    }
    ++n;   // the NUL after the name
    const char* digits = u32_to_str(size);
    for (uint32_t k = 0; digits[k] != '\0' && n < kYmBlock0Len; ++k) block[n++] = static_cast<uint8_t>(digits[k]);
  }
  send_packet(block, 0);
}

int send_data_packets(uint32_t file_size) {
  int block_no = 1;
  for (;;) {
    UINT n = 0;
    uint8_t* data = packet_data + kYmHeaderLen;
    const FRESULT fr = f_read(&FileObject, data, kYmBlockLen, &n);
    if (fr != FR_OK) {
      uprintf("f_read error: %s\r\n", StringFromFresult(fr));
      return -1;
    }
    // Nothing left (an empty file, or one of whole blocks): no block of padding alone, which
    // a receiver that takes a size of 0 as unknown would store as data.
    if (n == 0) return 0;
    std::memset(data + n, YM_PAD, kYmBlockLen - n);
    bool acked = false;
    for (int t = 0; t < kSendBlockTries && !acked; ++t) {
      host_printf("sending block %d\n", block_no);
      // Answers still waiting belong to earlier copies: only the answer to this one counts.
      UARTFlushRx();
      send_packet(data, block_no);
      const int c = get_byte(kByteTimeoutS);
      host_printf("response = %02X\n", c & 0xFF);
      if (c == YM_CAN) return -1;
      acked = (c == YM_ACK);
      if (!acked && c >= 0 && t + 1 < kSendBlockTries && !wait_for_quiet_receiver()) return -1;
    }
    if (!acked) return -1;
    host_printf("sent block %d\n", block_no);
    if (n < kYmBlockLen) return 0;
    ++block_no;
  }
}

int ymodem_send(int argc, char* argv[]) {
  UARTEchoSet(0);
  char name[kSendNameMax + 1] = {};
  if (argc >= 2 && argv[1] != nullptr) std::strncpy(name, argv[1], kSendNameMax);
  host_printf("\n\nfilename = %s\n", name);

  int result = kYmFailed;
  bool opened = false;
  bool done = false;
  FRESULT fr = name[0] ? f_open(&FileObject, name, FA_READ) : FR_INVALID_NAME;
  if (fr != FR_OK) {
    host_printf("f_open error: %s\n", StringFromFresult(fr));
    // Before the abort: what is wrong, in words.
    if (!name[0])
      uprintf("\r\nys needs the name of the file to send: ys NAME\r\n");
    else if (fr == FR_NO_FILE || fr == FR_NO_PATH)
      uprintf("\r\nNo file %s on the card\r\n", name);
    else
      uprintf("\r\n%s: f_open error: %s\r\n", name, StringFromFresult(fr));
  } else {
    opened = true;
    const uint32_t size = f_size(&FileObject);
    host_printf("File size = %lu\n", static_cast<unsigned long>(size));
    uprintf("Ymodem sending %s, %lu bytes...\r\n", name, static_cast<unsigned long>(size));
    wait_consoleTx();
    delay_msec(1000);
    UARTFlushRx();

    // The receiver announces itself with "C".
    bool ready = false;
    for (int t = 0; t < kSendStartTries && !ready; ++t) {
      put_byte(YM_CRC);
      ready = (get_byte(kPollTimeoutS) == YM_CRC);
    }
    bool header_taken = false;
    for (int t = 0; ready && t < kSendHeaderTries && !header_taken; ++t) {
      UARTFlushRx();
      send_packet0(name, size);
      if (get_byte(kByteTimeoutS) != YM_ACK) continue;
      header_taken = (get_byte(kByteTimeoutS) == YM_CRC);
    }
    if (header_taken && send_data_packets(size) == 0) {
      // Every data block is acknowledged: an end of file that draws no answer ends the transfer
      // as a success (the receiver has the whole file); only answers that refuse it fail it.
      bool eot_acked = false, unanswered = false;
      for (int t = 0; t < kSendEotTries && !eot_acked && !unanswered; ++t) {
        UARTFlushRx();
        put_byte(YM_EOT);
        const int c = get_byte(kByteTimeoutS);
        unanswered = c < 0;
        eot_acked = (c == YM_ACK);
      }
      done = unanswered;
      if (eot_acked) {
        // The file is complete at the receiver; close the batch if it asks for more.
        if (get_byte(kByteTimeoutS) == YM_CRC) {
          for (int t = 0; t < kSendEndTries; ++t) {
            UARTFlushRx();
            send_packet0(nullptr, 0);
            const int c = get_byte(kByteTimeoutS);
            if (c == YM_ACK || c < 0) break;
          }
        }
        done = true;
      }
    }
  }

  if (done) {
    uprintf("\r\nSent: %s\r\n", name);
    result = kYmOk;
  } else {
    cancel_and_silence();
    uprintf("\nYmodem aborted\n");
  }
  if (opened) (void)f_close(&FileObject);   // read only
  UARTEchoSet(1);
  return result;
}

// ---- Receive ------------------------------------------------------------------------------------

int ymodem_receive(int argc, char* argv[]) {
  uprintf("Ymodem rcv:\r\n");
  UARTEchoSet(0);
  wait_consoleTx();
  Receive r;
  r.cal = (calFileFlg == 1);
  // Whatever was typed before the terminal started sending (the rest of the command line).
  UARTFlushRx();

  // Offer CRC mode once a second until the sender starts.
  int c = -1;
  for (int t = 0; t < kRecvStartTries && c < 0; ++t) {
    put_byte(YM_CRC);
    c = get_byte(kPollTimeoutS);
    if (c != YM_SOH && c != YM_STX && c != YM_EOT && c != YM_CAN && c != 0x03 && c != 'Q' &&
        c != 'S' && c != 'q' && c != 's')
      c = -1;
  }
  if (c < 0) return finish_receive(r, ABORT_TIMEOUT);
  // The terminal's cancel before anything was sent: the person gave up; so does the board.
  if (c == YM_CAN) return finish_receive(r, ABORT_CANCELLED);

  int noise = 0;
  for (;;) {
    int reason = -1;
    switch (c) {
      case YM_SOH:
      case YM_STX: {
        noise = 0;
        const BlockResult br = receive_block(r, static_cast<uint8_t>(c), reason);
        if (br == BlockResult::EndOfBatch) return finish_receive(r, close_received_file(r) ? -1 : ABORT_WRITE);
        if (br == BlockResult::Abort) return finish_receive(r, reason);
        break;
      }
      case YM_EOT: {
        noise = 0;
        put_byte(YM_NAK);
        const int c2 = get_byte(kByteTimeoutS);
        if (c2 < 0) return finish_receive(r, ABORT_TIMEOUT);
        if (c2 == YM_EOT) {
          put_byte(YM_ACK);
          if (r.blocks > 0 && (reason = end_of_file(r)) >= 0) return finish_receive(r, reason);
          r.blocks = 0;
          put_byte(YM_CRC);
        } else {
          put_byte(YM_NAK);
        }
        break;
      }
      case YM_CAN: {
        const int c2 = get_byte(kByteTimeoutS);
        if (c2 < 0) return finish_receive(r, ABORT_TIMEOUT);
        if (c2 == YM_CAN && ++r.cancel_pairs >= 2) return finish_receive(r, ABORT_CANCELLED);
        put_byte(YM_NAK);
        break;
      }
      case 0x03:
      case 'Q':
      case 'S':
      case 'q':
      case 's':
        return finish_receive(r, ABORT_TIMEOUT);
      default:
        if (++noise > kRecvMaxNoise) return finish_receive(r, ABORT_TIMEOUT);
        break;
    }
    c = get_byte(kByteTimeoutS);
    if (c < 0) return finish_receive(r, ABORT_TIMEOUT);
  }
}

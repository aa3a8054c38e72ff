// libFuzzer targets: one boot of the whole firmware on a simulated board per input, with a
// formatted card in the slot (restored after each input, so every input meets the same card).
//
//   FUZZ_LINK      the input is console bytes from the start of command mode: the float link's
//                  receiver and dispatcher
//   FUZZ_MENU      "m\r" opens the main menu, then the input: the menus' key handling
//   FUZZ_YMODEM    the link's "yr" starts a YMODEM receive; the input is the sender, starting
//                  at the receiver's first "C" as a terminal program's send does
//   FUZZ_SETTINGS  the input is the EEPROM image (2048 bytes) and the FRAM image after it:
//                  the settings and sampling-state loaders and what start-up does with them
//
// A boot ends at hibernation, a reset or 10 virtual seconds after its input; a crash, a
// sanitizer report, a handler that runs too long or a wait without end is a finding.
//
// With FUZZ_SEEDS_OUT=DIR in the environment a target writes its seed inputs into DIR and
// exits (tools/fuzz.sh starts each run from them): settings images the firmware itself stored
// (factory, deployed) and torn or foreign ones; every float-link command line of the link
// table; menu key paths; YMODEM batches whole, with damaged blocks, cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_devices.h"
#include "sd_card_model.h"
#include "sim.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/record_check.h"
#include "board/records/system.h"
#include "board/storage/ymodem.h"
#if defined(FUZZ_LINK)
#include "tests/target/link_table_cases.h"
#endif

int firmware_main(void);

namespace {

constexpr size_t kEepromBytes = 2048;
// The FRAM an input may set: everything up to the end of the settings copy.
constexpr size_t kFramInputBytes = 0x1200;
static_assert(kFramSettingsCopyAddr + kFramSettingsCopyHead + kSysDataSize <= kFramInputBytes);

// How the bytes of a console chunk follow each other.
enum class Pace : uint8_t {
  Line,     // one a character time at 115200 baud, as a program sends
  Typist,   // each once the board has answered the one before and gone quiet (the menus empty
            // the input before each key), or after a while when it answers nothing
  Sender,   // a YMODEM sender: a packet's bytes at line speed, and each packet, EOT or CAN once
            // the receiver has answered the one before
};

// The console line: chunks of bytes, each from its own time (or, for a chunk marked so, from
// the board's first "C", as a terminal program starts its send), paced as the chunk says.
class FuzzConsole : public sim::ConsoleLine {
 public:
  static constexpr double kAtFirstC = -1.0;
  void clear() {
    chunks_.clear();
    chunk_ = pos_ = 0;
    packet_left_ = 0;
    seen_c_ = -1.0;
    prev_end_ = last_rx_ = last_tx_ = 0.0;
  }
  void add(double at, std::string bytes, Pace pace) {
    if (!bytes.empty()) chunks_.push_back({at, std::move(bytes), pace});
  }
  int poll_rx(double now) override {
    if (chunk_ >= chunks_.size() || now < next_time()) return -1;
    const Chunk& c = chunks_[chunk_];
    const uint8_t b = static_cast<uint8_t>(c.bytes[pos_]);
    if (c.pace == Pace::Sender) {
      if (packet_left_ > 0) --packet_left_;
      else if (b == YM_SOH) packet_left_ = kYmHeaderLen - 1 + kYmBlock0Len + 2;
      else if (b == YM_STX) packet_left_ = kYmHeaderLen - 1 + kYmBlockLen + 2;
    }
    last_rx_ = now;
    if (++pos_ == c.bytes.size()) {
      prev_end_ = now + kByte;
      ++chunk_;
      pos_ = 0;
    }
    return b;
  }
  double next_rx_time(double now) override {
    if (chunk_ >= chunks_.size()) return 1e30;
    const double t = next_time();
    return t > now ? t : now;
  }
  void tx(uint8_t b, double now) override {
    if (seen_c_ < 0 && b == 'C') seen_c_ = now + 0.005;
    last_tx_ = now;
    if (echo_) std::fputc(b, stderr);
  }
  bool echo_ = false;   // the board's output on stderr (FUZZ_ECHO=1)

 private:
  static constexpr double kByte = 10.0 / 115200.0;
  static constexpr double kQuiet = 0.02;      // a typist reads the prompt
  static constexpr double kNoAnswer = 0.3;    // and types on when nothing comes
  static constexpr double kTurn = 0.005;      // a sender's turn-around after the answer
  static constexpr double kNoAck = 1.5;       // and its wait when none comes
  struct Chunk {
    double at;   // virtual seconds into the boot, or kAtFirstC
    std::string bytes;
    Pace pace;
  };
  // A chunk starts at its time, but not before the one ahead of it has gone.
  double start() const {
    const double at = chunks_[chunk_].at;
    const double t = at != kAtFirstC ? at : seen_c_ < 0 ? 1e29 : seen_c_;
    return t > prev_end_ ? t : prev_end_;
  }
  // After the board's answer to what came before: `quiet` after its last byte, or `none`
  // after the last byte sent when it has said nothing since.
  double after_answer(double quiet, double none) const {
    return last_tx_ > last_rx_ ? last_tx_ + quiet : last_rx_ + none;
  }
  double next_time() const {
    const Chunk& c = chunks_[chunk_];
    double t = pos_ == 0 ? start() : last_rx_ + kByte;
    if (c.pace == Pace::Typist) t = std::max(t, after_answer(kQuiet, kNoAnswer));
    if (c.pace == Pace::Sender && packet_left_ == 0 && pos_ > 0) {
      const uint8_t b = static_cast<uint8_t>(c.bytes[pos_]);
      if (b == YM_SOH || b == YM_STX || b == YM_EOT || b == YM_CAN) t = std::max(t, after_answer(kTurn, kNoAck));
    }
    return t;
  }
  std::vector<Chunk> chunks_;
  size_t chunk_ = 0, pos_ = 0;
  uint32_t packet_left_ = 0;   // Sender: bytes of the packet under way still to come
  double seen_c_ = -1.0, prev_end_ = 0.0, last_rx_ = 0.0, last_tx_ = 0.0;
};

FuzzConsole g_console;

// ---- The card ----------------------------------------------------------------------------------

// A new card's image (64 MiB, one FAT32 partition), made once; after each input the part an
// input can reach is written back from the copy taken when it was new.
constexpr uint64_t kCardBytes = 64ull << 20;
constexpr size_t kRestoreBytes = 16u << 20;   // partition table, FATs and the first clusters
std::string g_card_path;
std::vector<char> g_card_new;
int g_card_fd = -1;

void make_card() {
  const char* tmp = std::getenv("TMPDIR");
  g_card_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/sensorctl-fuzz-card-" + std::to_string(getpid()) + ".img";
  std::string err;
  if (!sim::make_card_image(g_card_path, kCardBytes, err)) {
    std::fprintf(stderr, "fuzz: cannot make the card image: %s\n", err.c_str());
    std::abort();
  }
  g_card_fd = open(g_card_path.c_str(), O_RDWR);
  g_card_new.assign(kRestoreBytes, 0);
  if (g_card_fd < 0 || pread(g_card_fd, g_card_new.data(), kRestoreBytes, 0) != ssize_t(kRestoreBytes)) std::abort();
  // The file stays open; its name goes, so nothing is left behind.
  unlink(g_card_path.c_str());
  g_card_path = "/proc/self/fd/" + std::to_string(g_card_fd);
  sim::set_card_image(g_card_path);
}

void restore_card() {
  if (pwrite(g_card_fd, g_card_new.data(), kRestoreBytes, 0) != ssize_t(kRestoreBytes)) std::abort();
  // Sectors past the restored part that the input wrote go back to the new card's zeros.
  static const std::vector<char> zeros(64 * 512, 0);
  for (uint32_t lba : sim::card_slot().write_addresses())
    if (uint64_t(lba) * 512 >= kRestoreBytes && uint64_t(lba) * 512 < kCardBytes)
      (void)pwrite(g_card_fd, zeros.data(), zeros.size(), off_t(uint64_t(lba) * 512));
}

// ---- One boot ----------------------------------------------------------------------------------

struct Images {
  std::string eeprom, fram;
};

// What the console brings, from virtual second `at`.
struct Chunk {
  double at;
  std::string bytes;
  Pace pace = Pace::Line;
};

// Boots the firmware once: the console chunks, and the EEPROM and FRAM images when given (else
// an erased EEPROM and an FRAM of zeros). Returns the images the boot left.
Images boot(const std::vector<Chunk>& console, const Images* start = nullptr) {
  sim::BoardConfig cfg;   // in memory: nothing on disk but the card
  double seconds = 0.0;
  double last = 1.0;
  g_console.clear();
  for (const Chunk& c : console) {
    g_console.add(c.at, c.bytes, c.pace);
    // A typed key or a packet waits for the board's answer; a sent byte takes a character time.
    seconds += double(c.bytes.size()) * 10.0 / 115200.0;
    if (c.pace == Pace::Typist) seconds += double(c.bytes.size()) * 0.35;
    if (c.pace == Pace::Sender) seconds += double(c.bytes.size() / 128 + 4) * 1.6;
    if (c.at > last) last = c.at;
  }
  // The input at the console's pace, and 10 s more to act on it (a receive first waits for
  // its start).
  cfg.time_limit = last + seconds + 12.0;
  sim::board_open(cfg, &g_console);
  if (start) {
    std::memcpy(sim::eeprom_bytes(), start->eeprom.data(), std::min(start->eeprom.size(), kEepromBytes));
    std::memcpy(sim::fram_bytes(), start->fram.data(), std::min(start->fram.size(), size_t(8192)));
  }
  sim::card_slot_open(cfg);
  try {
    i2c0_initFlg = 0;   // the bus is new on every board
    firmware_main();
  } catch (const sim::BootEnded&) {
  }
  Images left{std::string(reinterpret_cast<const char*>(sim::eeprom_bytes()), kEepromBytes),
              std::string(reinterpret_cast<const char*>(sim::fram_bytes()), kFramInputBytes)};
  restore_card();
  sim::card_slot_close();
  sim::board_close();
  return left;
}

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---- Settings images ---------------------------------------------------------------------------

// The settings image as EEPROM holds it (head at 1024, tail at 0), and back.
std::string image_of(const std::string& eeprom) { return eeprom.substr(1024, 1024) + eeprom.substr(0, 328); }
void put_image(std::string& eeprom, const std::string& image) {
  eeprom.replace(1024, 1024, image.substr(0, 1024));
  eeprom.replace(0, 328, image.substr(1024, 328));
}

// The factory-default settings in an erased EEPROM, as a board has them before its first save.
Images factory() {
  sim::BoardConfig cfg;
  g_console.clear();
  sim::board_open(cfg, &g_console);
  sys_data.baud_rate = kDefaultBaudRate;
  init_sys_data_default();
  Images f{std::string(kEepromBytes, '\xFF'), std::string(kFramInputBytes, '\0')};
  put_image(f.eeprom, std::string(reinterpret_cast<const char*>(&sys_data), kSysDataSize));
  sim::board_close();
  return f;
}

Images g_factory;   // what the console targets start from

// ---- Seeds -------------------------------------------------------------------------------------

void write_seed(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

#if defined(FUZZ_SETTINGS)
void seeds(const std::string& dir) {
  const Images erased{std::string(kEepromBytes, '\xFF'), std::string(kFramInputBytes, '\0')};
  write_seed(dir, "erased", erased.eeprom + erased.fram);
  const Images& defaults = g_factory;
  write_seed(dir, "factory", defaults.eeprom + defaults.fram);
  // Stored by the firmware itself: a period and a file name over the float link, then a
  // deployment from the main menu.
  const Images stored = boot({{1.0, "per 60\r"}, {2.0, "filename seed.txt\r"}}, &defaults);
  write_seed(dir, "stored", stored.eeprom + stored.fram);
  const Images deployed = boot({{1.0, "m\r"}, {2.0, "4\r"}, {3.0, "seed\r"}}, &stored);
  write_seed(dir, "deployed", deployed.eeprom + deployed.fram);

  // A save torn in the file name, with the whole record's copy in FRAM, and without it.
  Images torn = stored;
  std::string image = image_of(torn.eeprom);
  const uint32_t crc = record_crc32(0, image.data(), kSysDataSize);
  std::string copy(8, '\0');
  const uint32_t head[2] = {kSettingsCopyMagic, crc};
  std::memcpy(copy.data(), head, 8);
  torn.fram.replace(kFramSettingsCopyAddr, 8 + kSysDataSize, copy + image);
  image.replace(offsetof(systemData, fileName) + 4, 4, "xt\0\0", 4);
  put_image(torn.eeprom, image);
  write_seed(dir, "torn-with-copy", torn.eeprom + torn.fram);
  torn.fram.replace(kFramSettingsCopyAddr, 4, std::string(4, '\0'));
  write_seed(dir, "torn-no-copy", torn.eeprom + torn.fram);

  // The sampling state's store cut between its shadow and the primary: a whole shadow.
  Images journal = deployed;
  std::string shadow = journal.fram.substr(kFramSysSampAddr, kSysSampSize);
  shadow[12] = static_cast<char>(shadow[12] + 1);   // the next record number moved on
  const uint32_t scrc = record_crc32(0, shadow.data(), kSysSampSize);
  journal.fram.replace(kFramSysSampShadowAddr, kSysSampSize, shadow);
  journal.fram.replace(kFramSysSampShadowAddr + kSysSampSize, 4, reinterpret_cast<const char*>(&scrc), 4);
  write_seed(dir, "journal", journal.eeprom + journal.fram);

  // Foreign: the record one word off its place, and a period and name that fail their checks.
  Images shifted = stored;
  shifted.eeprom = shifted.eeprom.substr(4) + std::string(4, '\xFF');
  write_seed(dir, "shifted", shifted.eeprom + shifted.fram);
  Images bad = stored;
  image = image_of(bad.eeprom);
  const uint32_t period = 999999;
  image.replace(offsetof(systemData, sampling_period), 4, reinterpret_cast<const char*>(&period), 4);
  image.replace(offsetof(systemData, fileName), 16, "a/b*c.txt\0\0\0\0\0\0\0", 16);
  put_image(bad.eeprom, image);
  write_seed(dir, "bad-fields", bad.eeprom + bad.fram);
}
#elif defined(FUZZ_YMODEM)
uint16_t crc16(const std::string& s) {
  uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string packet(uint8_t num, std::string data, bool big = false) {
  data.resize(big ? 1024 : 128, big ? '\x1a' : '\0');
  const uint16_t crc = crc16(data);
  std::string p;
  p += static_cast<char>(big ? YM_STX : YM_SOH);
  p += static_cast<char>(num);
  p += static_cast<char>(0xFF - num);
  p += data;
  p += static_cast<char>(crc >> 8);
  p += static_cast<char>(crc & 0xFF);
  return p;
}

std::string header(const std::string& name, size_t size) {
  return packet(0, name + std::string(1, '\0') + std::to_string(size) + " 0 0");
}

std::string file_blocks(const std::string& text, bool big) {
  std::string out;
  const size_t step = big ? 1024 : 128;
  uint8_t num = 1;
  for (size_t at = 0; at < text.size(); at += step, ++num) out += packet(num, text.substr(at, step), big);
  return out;
}

const std::string kEot = "\x04\x04";
const std::string kEndBatch = packet(0, "");

void seeds(const std::string& dir) {
  const std::string text = "pH calibration notes\r\nbath 8.00 at 15.0 C\r\n";
  const std::string longer(700, 'k');
  write_seed(dir, "one-file", header("notes.txt", text.size()) + file_blocks(text, false) + kEot + kEndBatch);
  write_seed(dir, "one-file-1k", header("long.txt", longer.size()) + file_blocks(longer, true) + kEot + kEndBatch);
  write_seed(dir, "two-files", header("a.txt", 3) + file_blocks("abc", false) + kEot + header("b.txt", 200) +
                                  file_blocks(std::string(200, 'b'), false) + kEot + kEndBatch);
  std::string damaged = header("dmg.txt", text.size()) + file_blocks(text, false);
  damaged[damaged.size() - 5] ^= 0x20;   // a data byte: the CRC fails, the block is asked again
  write_seed(dir, "damaged-block", damaged + file_blocks(text, false) + kEot + kEndBatch);
  write_seed(dir, "repeated-block", header("rep.txt", text.size()) + file_blocks(text, false) +
                                       file_blocks(text, false) + kEot + kEndBatch);
  write_seed(dir, "cancelled", header("can.txt", 700) + file_blocks(longer, false).substr(0, 2 * 133) + "\x18\x18\x18\x18");
  write_seed(dir, "bad-name", header("../up.txt", 3) + file_blocks("abc", false) + kEot + kEndBatch);
  write_seed(dir, "empty-batch", kEndBatch);
}
#elif defined(FUZZ_LINK)
void seeds(const std::string& dir) {
  int n = 0;
  for (const link_cases::Case& c : link_cases::kCases) write_seed(dir, "line-" + std::to_string(n++), std::string(c.line) + "\r");
  // A few sessions of several commands.
  write_seed(dir, "session-1", "time\rper 600\rfilename data01.txt\rgh\rgm\r");
  write_seed(dir, "session-2", "config\rconfig glider\rvrsi get\rvrsi set 1\rvrsi\rgc\rec\rls\r");
  write_seed(dir, "session-3", "h2m\rhh\rys noname.txt\rm\r");
}
#elif defined(FUZZ_MENU)
void seeds(const std::string& dir) {
  // Every main-menu key, and each key of the menu it opens, then Enter back out; the
  // configuration menu's advanced page one level further.
  const std::string main_keys = "1234567H", sub_keys = "123456789DEMY";
  for (const char k : main_keys) {
    const std::string first = std::string(1, k) + "\r";
    write_seed(dir, std::string("key-") + k, first + "\r");
    for (const char k2 : sub_keys) write_seed(dir, std::string("key-") + k + k2, first + k2 + "\r\r\r");
  }
  for (const char k3 : sub_keys) write_seed(dir, std::string("key-1Y") + k3, std::string("1\rY\r") + k3 + "\r\r\r\r");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_card();
  g_console.echo_ = std::getenv("FUZZ_ECHO") != nullptr;
  g_factory = factory();
  if (const char* out = std::getenv("FUZZ_SEEDS_OUT")) {
    mkdir(out, 0755);
    seeds(out);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_SETTINGS)
  Images start{std::string(kEepromBytes, '\xFF'), std::string(kFramInputBytes, '\0')};
  const size_t ee = size < kEepromBytes ? size : kEepromBytes;
  start.eeprom.replace(0, ee, reinterpret_cast<const char*>(data), ee);
  if (size > kEepromBytes) {
    const size_t fr = std::min(size - kEepromBytes, kFramInputBytes);
    start.fram.replace(0, fr, reinterpret_cast<const char*>(data) + kEepromBytes, fr);
  }
  boot({}, &start);
#else
  if (size > 4096) return 0;   // longer inputs only make slower boots
#if defined(FUZZ_MENU)
  if (size > 512) return 0;    // each key waits for the menu's prompt
  boot({{1.0, "m\r"}, {1.0, bytes_of(data, size), Pace::Typist}}, &g_factory);
#elif defined(FUZZ_YMODEM)
  boot({{1.0, "yr\r"}, {FuzzConsole::kAtFirstC, bytes_of(data, size), Pace::Sender}}, &g_factory);
#else
  boot({{1.0, bytes_of(data, size)}}, &g_factory);
#endif
#endif
  return 0;
}

// The simulated microSD card (SPI mode) and the board's card slot.
#include "sd_card_model.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "gpio.h"
#include "hw_memmap.h"
#include "model_life.h"
#include "power_cut.h"

// POSIX leaves this declaration to the program; run_mkfs hands it to posix_spawnp so the tool runs
// with this process's environment.
extern char** environ;

namespace sim {

// Bitwise CRC-7 with polynomial 0x09. Bit 7 after the shift is the old top bit of the 7-bit
// remainder, so it is compared with the next data bit. The result is moved up one place and the
// end bit set, ready to send: 40 00 00 00 00 (CMD0) gives 0x95.
uint8_t sd_crc7(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t d = p[i];
    for (int b = 0; b < 8; ++b) {
      crc = uint8_t(crc << 1);
      if ((d ^ crc) & 0x80) crc ^= 0x09;
      d = uint8_t(d << 1);
    }
  }
  return uint8_t(((crc & 0x7F) << 1) | 1);
}

namespace {
// CRC-16/XMODEM a byte at a time.
constexpr auto kCrc16Table = [] {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    t[i] = crc;
  }
  return t;
}();
}  // namespace

// Starts from 0, as SD data blocks require; 512 bytes of 0xFF give 0x7FA1. The table index joins
// the remainder's high byte with the next data byte.
uint16_t sd_crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = uint16_t((crc << 8) ^ kCrc16Table[uint8_t((crc >> 8) ^ p[i])]);
  return crc;
}

SdCardModel::~SdCardModel() { close(); }

// Puts every setting back to its default as well as dropping the medium. Both open calls come
// through here, so faults, timings and the inserted flag have to be set after opening, not before.
void SdCardModel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mem_.clear();
  image_sectors_ = capacity_ = 0;
  faults = CardFaults{};
  init_seconds = 0.02;
  write_busy_seconds = 0.0005;
  read_access_seconds = 0.0001;
  bulk = true;
  inserted_ = true;
  selected_ = false;
  cut_ = false;
  mode_ = Mode::Native;
  app_ = false;
  init_started_ = false;
  block_len_ = 512;
  out_.clear();
  cmd_len_ = 0;
  data_ = Data::None;
  rx_.clear();
  busy_until_ = 0;
  bytes_stored_ = blocks_written_ = blocks_read_ = 0;
  accepted_ = 0;
  clear_log();
}

// An empty path gives a zeroed memory card, of 131072 sectors (64 MiB) when no capacity is asked
// for. A capacity given for a file may exceed the image: the card then claims sectors that the
// file doesn't hold.
bool SdCardModel::open(const std::string& path, CardKind kind, uint64_t capacity_sectors) {
  close();
  kind_ = kind;
  if (path.empty()) {
    open_memory(capacity_sectors ? capacity_sectors : 131072, kind);
    return true;
  }
  fd_ = ::open(path.c_str(), O_RDWR);
  if (fd_ < 0) return false;
  struct stat st{};
  fstat(fd_, &st);
  // A partial sector at the end of the file is not counted.
  image_sectors_ = uint64_t(st.st_size) / 512;
  capacity_ = capacity_sectors ? capacity_sectors : image_sectors_;
  return true;
}

void SdCardModel::open_memory(uint64_t sectors, CardKind kind) {
  close();
  kind_ = kind;
  mem_.assign(size_t(sectors) * 512, 0);
  image_sectors_ = capacity_ = sectors;
}

void SdCardModel::clear_log() {
  read_args_.clear();
  write_args_.clear();
  cmds_.clear();
}

// The buffer is cleared first, so a short read, or a sector past the image but within the
// capacity, comes back as zeros. False means the sector is past the capacity or the read failed.
bool SdCardModel::read_sector(uint64_t lba, uint8_t* out) {
  std::memset(out, 0, 512);
  if (lba >= image_sectors_) return lba < capacity_;
  if (fd_ < 0) {
    std::memcpy(out, mem_.data() + lba * 512, 512);
    return true;
  }
  ssize_t n = pread(fd_, out, 512, off_t(lba * 512));
  return n >= 0;
}

// Goes straight to the medium, past the power-cut check, the faults and the counters that store()
// applies. Sectors past the image are refused here.
bool SdCardModel::write_sector(uint64_t lba, const uint8_t* in) {
  if (lba >= image_sectors_) return false;
  if (fd_ < 0) {
    std::memcpy(mem_.data() + lba * 512, in, 512);
    return true;
  }
  return pwrite(fd_, in, 512, off_t(lba * 512)) == 512;
}

// A data block on its way to the medium. The card programs a block it has taken whole, so a
// power cut inside a block's bytes loses that block entirely.
bool SdCardModel::store(uint64_t lba, const uint8_t* p) {
  // Must come before anything is stored: when this block is the planned one, the boot ends here
  // and the medium keeps its old content.
  power_cut_check(CutKind::Card);
  size_t n = 512;
  // The limit counts whole blocks: with power_cut_after_bytes at 1000 the first block is stored
  // (512), and the second would reach 1024, so it is lost and the card goes dead until close().
  if (faults.power_cut_after_bytes >= 0 && bytes_stored_ + 512 > uint64_t(faults.power_cut_after_bytes)) {
    n = 0;
    cut_ = true;
  }
  // A block past the image but within the capacity is taken as stored yet not kept; it reads back
  // as zeros.
  if (lba < image_sectors_ && n) {
    if (fd_ < 0) std::memcpy(mem_.data() + lba * 512, p, n);
    else if (pwrite(fd_, p, n, off_t(lba * 512)) != ssize_t(n)) return false;
  }
  bytes_stored_ += n;
  if (cut_) {
    out_.clear();
    data_ = Data::None;
  }
  return !cut_;
}

uint64_t SdCardModel::now() const { return now_cycles(); }
// Busy is a point in virtual time, so it ends by itself as the clock moves on; stuck_busy
// overrides it.
bool SdCardModel::busy() const { return faults.stuck_busy || now() < busy_until_; }

uint32_t SdCardModel::ocr() const {
  uint32_t v = 0x00FF8000u;   // 2.7 to 3.6 V
  if (mode_ == Mode::Ready) v |= 0x80000000u;   // power-up done
  if (kind_ == CardKind::SDHC) v |= 0x40000000u;
  return v;
}

void SdCardModel::csd(uint8_t c[16]) const {
  std::memset(c, 0, 16);
  c[1] = 0x0E;   // TAAC
  c[3] = 0x32;   // 25 MHz
  c[4] = 0x5B;   // command classes
  if (kind_ == CardKind::SDHC) {
    // Capacity is coded in units of 1024 sectors, less one, in a 22-bit field: 131072 sectors are
    // 128 units, so the field holds 127.
    const uint32_t units = uint32_t(std::min<uint64_t>(capacity_ / 1024, 1u << 22));
    const uint32_t cs = units ? units - 1 : 0;
    c[0] = 0x40;
    c[5] = 0x59;
    c[7] = uint8_t((cs >> 16) & 0x3F);
    c[8] = uint8_t(cs >> 8);
    c[9] = uint8_t(cs);
    c[10] = 0x7F;
    c[11] = 0x80;
    c[12] = 0x0A;
    c[13] = 0x40;
  } else {
    // Capacity = (C_SIZE + 1) << (C_SIZE_MULT + 2 + READ_BL_LEN) bytes.
    int bl = 9, mult = 0;
    // Finds the smallest shift that brings the sector count to 4096 or less, the most the 12-bit
    // C_SIZE can code. For 131072 sectors s is 5: bl 9, mult 3, C_SIZE 4095, and 4096 << 14 is 64
    // MiB again. Past a shift of 9, READ_BL_LEN grows because mult is already at its limit of 7.
    for (int s = 2; s <= 11; ++s) {
      if ((capacity_ >> s) <= 4096 || s == 11) {
        bl = s <= 9 ? 9 : s;    // READ_BL_LEN 9..11
        mult = s + 7 - bl;      // s = C_SIZE_MULT + 2 + READ_BL_LEN - 9
        break;
      }
    }
    const int s = mult + 2 + bl - 9;
    uint64_t size = capacity_ >> s;
    if (size > 4096) size = 4096;
    const uint32_t cs = size ? uint32_t(size - 1) : 0;
    c[0] = kind_ == CardKind::MMC ? 0x80 : 0x00;
    c[5] = uint8_t(0x50 | bl);
    // C_SIZE straddles three bytes: its top 2 bits here, the next 8 in c[7] and the last 2 at the
    // top of c[8]. 4095 gives 03, FF, ED.
    c[6] = uint8_t((cs >> 10) & 3);
    c[7] = uint8_t(cs >> 2);
    c[8] = uint8_t(((cs & 3) << 6) | 0x2D);
    c[9] = uint8_t(0xB4 | ((mult >> 1) & 3));
    c[10] = uint8_t(((mult & 1) << 7) | 0x7F);
    c[11] = 0x80;
    c[12] = 0x0A;
    c[13] = 0x40;
  }
  c[15] = sd_crc7(c, 15);
}

void SdCardModel::cid(uint8_t c[16]) const {
  static const uint8_t base[15] = {0x1D, 'S', 'M', 'S', 'I', 'M', 'S', 'D', 0x10, 0x12, 0x34, 0x56, 0x78, 0x01, 0x8C};
  std::memcpy(c, base, 15);
  c[15] = sd_crc7(c, 15);
}

void SdCardModel::r1(uint8_t v) {
  out_.push_back(0xFF);   // one byte of response latency
  out_.push_back(v);
}

// A data block as the host sees it: a gap byte, the start token 0xFE, the data, then the CRC high
// byte first. A 512-byte sector queues 516 bytes.
void SdCardModel::queue_block(const uint8_t* p, size_t n) {
  out_.push_back(0xFF);
  out_.push_back(0xFE);
  out_.b.insert(out_.b.end(), p, p + n);
  const uint16_t crc = sd_crc16(p, n);
  out_.push_back(uint8_t(crc >> 8));
  out_.push_back(uint8_t(crc));
}

// SDHC cards are addressed by sector, the others by byte. For the latter, 1024 is sector 2 and
// 1000 is refused.
bool SdCardModel::address_ok(uint32_t arg, uint64_t& lba) const {
  if (kind_ == CardKind::SDHC) {
    lba = arg;
  } else {
    if (arg % 512) return false;
    lba = arg / 512;
  }
  return lba < capacity_;
}

// Runs one complete six-byte frame and queues its answer. A case that breaks out of the switch
// ends in the illegal-command answer at the bottom; a read before initialisation is done gives
// 0x05, illegal plus idle.
void SdCardModel::command(const uint8_t c[6]) {
  const uint8_t idx = c[0] & 0x3F;
  const uint32_t arg = uint32_t(c[1]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 8 | c[4];
  cmds_.push_back(idx);
  // Any command drops unread output and the transfer in progress. This is what ends a multiple
  // read when CMD12 arrives.
  out_.clear();
  data_ = Data::None;
  const bool crc_ok = sd_crc7(c, 5) == c[5];
  if (mode_ == Mode::Native) {
    // Only a reset with a good CRC enters SPI mode; the card says nothing otherwise.
    if (idx == 0 && crc_ok) {
      mode_ = Mode::Idle;
      r1(0x01);
    }
    return;
  }
  // The CMD55 prefix holds for the one command after it, so the flag is taken and cleared before
  // the switch.
  const bool app = app_;
  app_ = false;
  const uint8_t idle = mode_ == Mode::Idle ? 0x01 : 0x00;
  const bool sd = kind_ != CardKind::MMC;
  const bool v2 = kind_ == CardKind::SDHC || kind_ == CardKind::SDSCv2;
  const bool ready = mode_ == Mode::Ready;
  constexpr uint8_t kIllegal = 0x04, kCrc = 0x08, kAddress = 0x20, kParam = 0x40;
  // Once in SPI mode, only CMD0 and CMD8 have their CRC checked.
  if ((idx == 0 || idx == 8) && !crc_ok) {
    r1(uint8_t(kCrc | idle));
    return;
  }
  // The first call starts the initialisation time and later polls only compare the clock with it,
  // so the host has to keep asking. The mode can change inside this call, which is why the callers
  // look at mode_ again instead of using `idle`.
  auto start_init = [&] {
    if (!init_started_) {
      init_started_ = true;
      ready_at_ = now() + uint64_t(init_seconds * double(kCpuHz));
    }
    if (!faults.init_never_ends && now() >= ready_at_) mode_ = Mode::Ready;
  };
  uint64_t lba = 0;
  switch (idx) {
    case 0:
      mode_ = Mode::Idle;
      // A later initialisation has to run its full time again.
      init_started_ = false;
      block_len_ = 512;
      r1(0x01);
      return;
    case 1:
      if (sd) break;
      start_init();
      r1(mode_ == Mode::Ready ? 0x00 : 0x01);
      return;
    case 8:
      // Version 1 and MMC cards don't know CMD8 and answer illegal command, which is how a host
      // tells them apart. Others echo the argument: 0x1AA returns 01 00 00 01 AA, with the last
      // byte 55 under bad_cmd8_echo.
      if (!v2) break;
      r1(idle);
      out_.push_back(0x00);
      out_.push_back(0x00);
      out_.push_back(uint8_t(arg >> 8) & 0x0F);
      out_.push_back(faults.bad_cmd8_echo ? uint8_t(~arg) : uint8_t(arg));
      return;
    case 9:
    case 10: {
      if (!ready) break;
      r1(0x00);
      // The command is accepted but no block follows, so the host has to run into its own token
      // timeout.
      if (faults.no_read_token) return;
      uint8_t reg[16];
      if (idx == 9) csd(reg);
      else cid(reg);
      queue_block(reg, 16);
      return;
    }
    case 12:
      r1(0x00);
      out_.push_front(0xFF);   // stuff byte
      // Ten microseconds of busy. The zeros show only after the queued answer has been read, as
      // transfer() empties the queue first.
      busy_until_ = now() + kCpuHz / 100000;
      return;
    case 16:
      if (!ready) break;
      if (kind_ != CardKind::SDHC) {
        if (arg != 512) {
          r1(kParam);
          return;
        }
        block_len_ = arg;
      }
      r1(0x00);
      return;
    case 17:
    case 18:
    case 24:
    case 25:
      if (!ready) break;
      if (!address_ok(arg, lba)) {
        // A misaligned byte address is an address error; an aligned one past the capacity is a
        // parameter error.
        r1(arg % 512 && kind_ != CardKind::SDHC ? kAddress : kParam);
        return;
      }
      r1(0x00);
      lba_ = lba;
      if (idx == 17 || idx == 18) {
        read_args_.push_back(arg);
        data_ = idx == 17 ? Data::ReadSingle : Data::ReadMulti;
        // R1 goes out at once, but the data token waits for the access time.
        next_block_at_ = now() + uint64_t(read_access_seconds * double(kCpuHz));
      } else {
        write_args_.push_back(arg);
        data_ = idx == 24 ? Data::WriteSingle : Data::WriteMulti;
      }
      return;
    case 23:
      // Accepted with or without CMD55; the count in the argument is not used.
      if (!ready) break;
      r1(0x00);
      return;
    case 41:
      if (!app || !sd) break;
      // A high-capacity card never finishes without the host's capacity-support bit.
      if (kind_ == CardKind::SDHC && !(arg & 0x40000000u)) {
        r1(idle);
        return;
      }
      start_init();
      r1(mode_ == Mode::Ready ? 0x00 : 0x01);
      return;
    case 55:
      if (!sd) break;
      app_ = true;
      r1(idle);
      return;
    case 58: {
      r1(idle);
      // Sent high byte first: a ready SDHC card gives C0 FF 80 00.
      const uint32_t v = ocr();
      for (int s = 24; s >= 0; s -= 8) out_.push_back(uint8_t(v >> s));
      return;
    }
    default:
      break;
  }
  r1(uint8_t(kIllegal | idle));
}

// Called on the last of 514 bytes: 512 of data and two CRC bytes, which are counted but not
// compared. Sets the state before storing, since store() clears it on a power cut. After a
// rejected block a multiple write stays open at the same sector.
void SdCardModel::finish_write_block() {
  // A negative limit turns the fault off; 0 rejects the first block already.
  const bool reject = faults.reject_writes_after >= 0 && accepted_ >= faults.reject_writes_after;
  data_ = write_multi_ ? Data::WriteMulti : Data::None;
  if (reject) {
    out_.push_back(0x0D);   // write error
    return;
  }
  if (!store(lba_, rx_.data())) return;   // power gone: no answer
  ++accepted_;
  ++blocks_written_;
  ++lba_;
  out_.push_back(0x05);   // data accepted
  busy_until_ = now() + uint64_t(write_busy_seconds * double(kCpuHz));
  if (write_multi_ && lba_ >= capacity_) data_ = Data::None;
}

// Deselecting drops a half-sent command, unread output and the transfer. Busy time and the CMD55
// flag survive, so CMD55 and CMD41 may come in separate selections.
void SdCardModel::select(bool asserted) {
  selected_ = asserted;
  if (!asserted) {
    cmd_len_ = 0;
    out_.clear();
    if (data_ != Data::None) data_ = Data::None;
  }
}

// One full-duplex byte. The byte returned is settled before the host's byte is looked at, so an
// answer can appear on the next transfer at the earliest. Queued output goes first, then a read
// block that is due, then busy zeros, else 0xFF.
uint32_t SdCardModel::transfer(uint32_t out, int bits) {
  if (bits != 8 || !inserted_ || cut_) return 0xFF;
  if (faults.stuck_busy) return 0x00;
  uint8_t in = 0xFF;
  if (!out_.empty()) {
    in = out_.pop_front();
  } else if ((data_ == Data::ReadSingle || data_ == Data::ReadMulti) && !faults.no_read_token &&
             now() >= next_block_at_) {
    if (lba_ >= capacity_) {
      out_.push_back(0x08);   // error token: out of range
      data_ = Data::None;
    } else {
      uint8_t buf[512];
      read_sector(lba_, buf);
      queue_block(buf, 512);
      ++blocks_read_;
      ++lba_;
      // A multiple read stays in this state and queues sector after sector until a command, a
      // deselect or the end of the card.
      if (data_ == Data::ReadSingle) data_ = Data::None;
      next_block_at_ = now() + uint64_t(read_access_seconds * double(kCpuHz));
    }
    in = out_.pop_front();
  } else if (busy()) {
    in = 0x00;
  }
  const uint8_t b = uint8_t(out);
  // Comes before the token and command checks, so data bytes that look like either are taken as
  // data.
  if (data_ == Data::Receiving) {
    rx_.push_back(b);
    if (rx_.size() == 514) finish_write_block();
    return in;
  }
  // The cmd_len_ test keeps a command's argument bytes from being read as tokens. While the card
  // is busy in a write, tokens and command bytes alike are ignored.
  if ((data_ == Data::WriteSingle || data_ == Data::WriteMulti) && cmd_len_ == 0) {
    if (busy()) return in;
    if ((b == 0xFE && data_ == Data::WriteSingle) || (b == 0xFC && data_ == Data::WriteMulti)) {
      write_multi_ = data_ == Data::WriteMulti;
      data_ = Data::Receiving;
      rx_.clear();
      rx_.reserve(514);
      return in;
    }
    // The stop token ends a multiple write and makes the card busy once more.
    if (b == 0xFD && data_ == Data::WriteMulti) {
      data_ = Data::None;
      busy_until_ = now() + uint64_t(write_busy_seconds * double(kCpuHz));
      return in;
    }
  }
  if (cmd_len_ == 0) {
    // A command starts with the bits 01, so the 0xFF filler between frames is skipped.
    if ((b & 0xC0) == 0x40) cmd_[cmd_len_++] = b;
  } else {
    cmd_[cmd_len_++] = b;
    if (cmd_len_ == 6) {
      cmd_len_ = 0;
      command(cmd_);
    }
  }
  return in;
}

// A shortcut for runs of bytes whose result doesn't depend on the clock. Returns how many bytes it
// handled, possibly fewer than n; 0 means none, and the next byte has to go through transfer().
size_t SdCardModel::transfer_bulk(const uint8_t* out, uint8_t* in, size_t n) {
  if (!bulk || !inserted_ || cut_ || faults.stuck_busy || !selected_ || n == 0) return 0;
  constexpr size_t kBlockWithCrc = 514;
  if (data_ == Data::Receiving) {
    if (!out_.empty() || busy() || rx_.size() + 1 >= kBlockWithCrc) return 0;
    // Stops one byte short of the full block, as only transfer() calls finish_write_block(). An
    // empty buffer and n of 600 take 513 bytes.
    const size_t m = std::min(n, kBlockWithCrc - 1 - rx_.size());
    rx_.insert(rx_.end(), out, out + m);
    std::memset(in, 0xFF, m);
    return m;
  }
  // Queued bytes while the host only clocks: nothing but the queue moves.
  if (cmd_len_ != 0 || out_.empty()) return 0;
  size_t m = 0;
  // Stops at the first byte other than 0xFF, which could start a command and discard the rest of
  // the queue.
  for (const size_t most = std::min(n, out_.size()); m < most && out[m] == 0xFF;) ++m;
  std::memcpy(in, out_.b.data() + out_.head, m);
  out_.head += m;
  if (out_.empty()) out_.clear();
  return m;
}

// ---- A new card ------------------------------------------------------------------------------

namespace {

// Runs mkfs.fat without a shell; the usual places of the system tools are searched as well,
// since they are often not on an ordinary user's PATH.
bool run_mkfs(const std::vector<std::string>& args, std::string& err) {
  static const char* const kTools[] = {"mkfs.fat", "/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"};
  for (const char* tool : kTools) {
    std::vector<char*> argv;
    std::vector<std::string> a = args;
    // args[0] is only a place for the tool's name. The copy is needed because argv wants writable
    // strings, and it must live until the spawn.
    a[0] = tool;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, tool, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Only a failure to start moves on to the next place; a tool that ran and failed ends the
    // search.
    if (rc != 0) continue;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    err = "mkfs.fat failed";
    return false;
  }
  err = "mkfs.fat not found (package dosfstools)";
  return false;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// CHS of an LBA in the usual 255-head, 63-sector geometry; past cylinder 1023 the maximum.
void put_chs(uint8_t* p, uint32_t lba) {
  uint32_t c = lba / (255 * 63), h = (lba / 63) % 255, s = lba % 63 + 1;
  if (c > 1023) c = 1023, h = 254, s = 63;
  p[0] = uint8_t(h);
  p[1] = uint8_t(s | ((c >> 2) & 0xC0));
  p[2] = uint8_t(c);
}

}  // namespace

bool make_card_image(const std::string& path, uint64_t bytes, std::string& err) {
  // At least 64 MiB, rounded down to whole MiB: 100000000 bytes become 95 MiB.
  bytes = std::max<uint64_t>(bytes, 64ull << 20) & ~((1ull << 20) - 1);
  const uint64_t sectors = bytes / 512;
  // O_EXCL refuses an existing file, so the unlink calls below can only remove what this call
  // created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    err = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t mbr[512] = {};
  put32(mbr + 440, 0x5E45C0DEu);   // disk signature
  uint8_t* e = mbr + 446;
  e[0] = 0x00;
  put_chs(e + 1, kCardPartitionStart);
  e[4] = 0x0C;   // FAT32 with LBA
  put_chs(e + 5, uint32_t(sectors - 1));
  put32(e + 8, kCardPartitionStart);
  put32(e + 12, uint32_t(sectors - kCardPartitionStart));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const bool ok = ftruncate(fd, off_t(bytes)) == 0 && pwrite(fd, mbr, 512, 0) == 512;
  ::close(fd);
  if (!ok) {
    err = "cannot write " + path;
    unlink(path.c_str());
    return false;
  }
  const uint64_t part = sectors - kCardPartitionStart;
  // mkfs.fat counts in blocks of 1024 bytes, hence half the sectors.
  const std::string blocks = std::to_string(part / 2);
  // Clusters of 32 KiB as on a new SDHC card; a small image takes the largest size that still
  // leaves FAT32 its minimum of clusters.
  unsigned per_cluster = 64;
  while (per_cluster > 1 && part / per_cluster < 65600) per_cluster /= 2;
  // The empty first argument is filled in by run_mkfs. A 64 MiB image ends at one sector per
  // cluster, since 131072 / 2 is already below 65600.
  if (!run_mkfs({"", "-F", "32", "-s", std::to_string(per_cluster), "-i", "5E45C0DE", "--offset",
                 std::to_string(kCardPartitionStart), path, blocks},
                err)) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

// ---- The board's slot -------------------------------------------------------------------------

namespace {
SdCardModel g_card;
// The image path and kind outlast boots; a change takes effect at the next card_slot_open.
std::string g_image;
CardKind g_kind = CardKind::SDHC;
}  // namespace

SdCardModel& card_slot() { return g_card; }
void set_card_image(const std::string& path) { g_image = path; }
const std::string& card_image() { return g_image; }
void set_card_kind(CardKind kind) { g_kind = kind; }

SdCardModel& card_slot_open(const BoardConfig& cfg) {
  g_card.close();
  std::string path = g_image;
  if (path.empty() && !cfg.dir.empty()) path = cfg.dir + "/card.img";
  // Without a path, or when the image can't be opened, the slot gets a blank 64 MiB memory card
  // whose content goes when it is closed.
  if (path.empty() || !g_card.open(path, g_kind)) g_card.open_memory(131072, g_kind);
  // Has to follow the open, which sets the card as inserted.
  g_card.set_inserted(cfg.card_present);
  attach_spi_device(0, &g_card, GPIO_PORTA_BASE, GPIO_PIN_3);
  return g_card;
}

void card_slot_close() {
  // Detached before closing, so the bus no longer refers to a card without a medium.
  attach_spi_device(0, nullptr, GPIO_PORTA_BASE, GPIO_PIN_3);
  g_card.close();
}

// A new boot starts with an empty slot, the card's faults and state gone; card_slot_open puts
// a card in. The slot is emptied again when the board closes.
const ModelLife kCardSlotLife{"card slot", ModelStage::kSlots,
                              [](const BoardConfig&, ConsoleLine*) { g_card.close(); }, card_slot_close};

}  // namespace sim

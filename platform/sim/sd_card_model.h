// A microSD card in SPI mode for the simulated board: on SSI0 with chip select PA3, card detect
// PA6 (low = a card in the slot). Backed by a raw image file (or memory), 512-byte sectors.
//
// Kinds: SDHC (block addresses, CSD version 2), SDSC version 2 and version 1 (byte addresses,
// CSD version 1) and MMC (CMD1 start-up, no application commands). Responses R1, R3 (CMD58)
// and R7 (CMD8), read and write data tokens with CRC-16, data responses, busy after writes
// and stops, and an identification time during which ACMD41/CMD1 answer "idle".
//
// Faults for tests: an empty slot, a wrong CMD8 echo, a card that holds its data line low
// (busy) for ever, rejected writes, a read token that never comes, an identification that
// never ends, and a power cut after a given number of data bytes stored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"

namespace sim {

enum class CardKind { SDHC, SDSCv2, SDSCv1, MMC };

struct CardFaults {
  bool bad_cmd8_echo = false;      // CMD8 echoes a wrong check pattern
  bool stuck_busy = false;         // the data line stays low (busy) while selected
  bool init_never_ends = false;    // ACMD41 / CMD1 answer "idle" for ever
  bool no_read_token = false;      // reads and CSD/CID requests never send their data token
  int64_t reject_writes_after = -1;  // >= 0: data blocks after this many accepted are rejected
  // >= 0: the card loses power once this many data bytes have reached it: the block whose
  // bytes cross the count is not stored (a card programs whole blocks), nor anything after
  // it, and the card answers nothing more.
  int64_t power_cut_after_bytes = -1;
};

class SdCardModel : public SpiDevice {
 public:
  SdCardModel() = default;
  ~SdCardModel() override;
  // Backing image; empty path: memory of `sectors` zero sectors. False when the file cannot be
  // opened. Capacity is the image size (whole sectors) unless `capacity_sectors` is given;
  // sectors past the image read as zeros and are not stored.
  bool open(const std::string& path, CardKind kind = CardKind::SDHC, uint64_t capacity_sectors = 0);
  void open_memory(uint64_t sectors, CardKind kind = CardKind::SDHC);
  void close();

  CardKind kind() const { return kind_; }
  uint64_t sectors() const { return capacity_; }
  CardFaults faults;
  // Virtual time the card needs to finish identification, and its busy times.
  double init_seconds = 0.02;
  double write_busy_seconds = 0.0005;
  double read_access_seconds = 0.0001;
  // Data blocks move in one go (transfer_bulk); false sends every byte through transfer, for
  // checking one way against the other.
  bool bulk = true;

  // A card in the slot answers; an empty slot leaves the data line high.
  void set_inserted(bool in) { inserted_ = in; }
  bool inserted() const { return inserted_; }

  // Inspection.
  bool power_cut() const { return cut_; }
  uint64_t bytes_stored() const { return bytes_stored_; }
  uint64_t blocks_written() const { return blocks_written_; }
  uint64_t blocks_read() const { return blocks_read_; }
  const std::vector<uint32_t>& read_addresses() const { return read_args_; }    // CMD17/18 args
  const std::vector<uint32_t>& write_addresses() const { return write_args_; }  // CMD24/25 args
  const std::vector<uint8_t>& commands() const { return cmds_; }                // indices, in order
  void clear_log();
  // Direct access to the medium (tests): whole sectors.
  bool read_sector(uint64_t lba, uint8_t* out);
  bool write_sector(uint64_t lba, const uint8_t* in);

  // CSD, CID and OCR as the card reports them.
  void csd(uint8_t out[16]) const;
  void cid(uint8_t out[16]) const;
  uint32_t ocr() const;

  void select(bool asserted) override;
  uint32_t transfer(uint32_t out, int bits) override;
  // The bytes of a data block going either way: what is queued to send while the host clocks
  // 0xFF, or the block being received (its last byte, which starts programming, goes through
  // transfer at its own time).
  size_t transfer_bulk(const uint8_t* out, uint8_t* in, size_t n) override;

 private:
  // Bytes the card has to send, oldest first: a buffer read from the front and emptied when
  // drained (a whole data block goes through it byte by byte).
  struct OutQueue {
    std::vector<uint8_t> b;
    size_t head = 0;
    bool empty() const { return head == b.size(); }
    size_t size() const { return b.size() - head; }
    void clear() { b.clear(), head = 0; }
    void push_back(uint8_t v) { b.push_back(v); }
    void push_front(uint8_t v) {
      if (head) b[--head] = v;
      else b.insert(b.begin(), v);
    }
    uint8_t pop_front() {
      const uint8_t v = b[head++];
      if (head == b.size()) clear();
      return v;
    }
  };
  enum class Mode { Native, Idle, Ready };
  enum class Data { None, ReadSingle, ReadMulti, WriteSingle, WriteMulti, Receiving };
  void command(const uint8_t c[6]);
  void r1(uint8_t v);
  void queue_block(const uint8_t* p, size_t n);
  bool address_ok(uint32_t arg, uint64_t& lba) const;
  void finish_write_block();
  bool store(uint64_t lba, const uint8_t* p);
  uint64_t now() const;
  bool busy() const;

  int fd_ = -1;
  std::vector<uint8_t> mem_;
  uint64_t image_sectors_ = 0;
  uint64_t capacity_ = 0;
  CardKind kind_ = CardKind::SDHC;
  bool inserted_ = true;
  bool selected_ = false;
  bool cut_ = false;
  Mode mode_ = Mode::Native;
  bool app_ = false;
  uint64_t ready_at_ = 0;
  bool init_started_ = false;
  uint32_t block_len_ = 512;
  OutQueue out_;
  uint8_t cmd_[6] = {};
  int cmd_len_ = 0;
  Data data_ = Data::None;
  uint64_t lba_ = 0;            // next block of a multiple-block transfer
  uint64_t next_block_at_ = 0;  // read data ready
  bool write_multi_ = false;
  std::vector<uint8_t> rx_;     // block being received (data + CRC)
  uint64_t busy_until_ = 0;
  uint64_t bytes_stored_ = 0, blocks_written_ = 0, blocks_read_ = 0;
  int64_t accepted_ = 0;
  std::vector<uint32_t> read_args_, write_args_;
  std::vector<uint8_t> cmds_;
};

// The board's card slot: the model the program and tests put behind SSI0/PA3. Call after
// board_open (which drops attached devices): opens the board directory's card.img (or the image
// given to set_card_image) and attaches it; with cfg.card_present false the slot stays empty.
// An in-memory board, or a board directory without card.img, gets a 64 MiB card of zeros held
// in memory (make_card_image makes a formatted one).
SdCardModel& card_slot_open(const BoardConfig& cfg);
void card_slot_close();
SdCardModel& card_slot();
// Use this image in place of the board directory's card.img ("" to go back).
void set_card_image(const std::string& path);
const std::string& card_image();
// Card kind used for the next card_slot_open (default SDHC).
void set_card_kind(CardKind kind);

// A card as it comes new: a sparse image of `bytes` (whole MiB, at least 64 MiB) with an MBR
// holding one FAT32 (LBA, type 0x0C) partition from sector 8192 to the end, formatted by
// mkfs.fat with 32 KiB clusters (smaller ones on an image too small for that). False with a
// message in `err` when it cannot be made (no file left behind). A new board directory gets a
// 4 GiB card, an SDHC card of the usual size.
constexpr uint64_t kNewCardBytes = 4ull << 30;
constexpr uint32_t kCardPartitionStart = 8192;
bool make_card_image(const std::string& path, uint64_t bytes, std::string& err);

// CRC-7 of a command frame's first five bytes, shifted with its end bit (as sent), and the
// CRC-16 of a data block.
uint8_t sd_crc7(const uint8_t* p, size_t n);
uint16_t sd_crc16(const uint8_t* p, size_t n);

}  // namespace sim

// YMODEM transfers on the simulated board against a protocol peer on the console line: batches
// received onto the card (1024- and 128-byte blocks), repeated and damaged blocks, refused
// names and sizes, cancels and time-outs, the calibration upload, and files sent from the card.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board_setup.h"
#include "card_fixture.h"
#include "driverlib.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "board/storage/ymodem.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, C = 'C';

using simtest::Cmd;
using simtest::sh;
using simtest::has;
using simtest::pattern;

uint16_t ref_crc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

std::string block(uint8_t start, uint8_t num, std::string data, bool bad_crc = false) {
  const size_t len = start == SOH ? 128 : 1024;
  data.resize(len, start == SOH && num == 0 ? '\0' : '\x1A');
  uint16_t crc = ref_crc(reinterpret_cast<const uint8_t*>(data.data()), len);
  if (bad_crc) crc ^= 1;
  std::string b;
  b += char(start);
  b += char(num);
  b += char(~num);
  b += data;
  b += char(crc >> 8);
  b += char(crc & 0xFF);
  return b;
}

// A console line that talks YMODEM: queued bytes in, the board's bytes out.
class ProtocolLine : public sim::ConsoleLine {
 public:
  int poll_rx(double now) override {
    if (q_.empty() || q_.front().first > now) return -1;
    const uint8_t b = q_.front().second;
    q_.pop_front();
    return b;
  }
  double next_rx_time(double now) override { return q_.empty() ? sim::kNoRx : q_.front().first; }
  void tx(uint8_t b, double now) override {
    out += char(b);
    on_byte(b, now);
  }
  void send(double now, const std::string& bytes) {
    const double t = q_.empty() ? now : std::max(now, q_.back().first);
    for (char ch : bytes) q_.push_back({t, uint8_t(ch)});
  }
  std::string out;

 protected:
  virtual void on_byte(uint8_t b, double now) = 0;

 private:
  std::deque<std::pair<double, uint8_t>> q_;
};

// The far end sends a batch, as a terminal program's YMODEM send does.
struct OutFile {
  std::string name;
  std::string data;
  bool with_size = true;
};

class Sender : public ProtocolLine {
 public:
  std::vector<OutFile> files;
  uint8_t data_start = STX;             // STX: 1024-byte blocks, SOH: 128-byte blocks
  int repeat_block = -1;                // after this block's ACK, send it once more
  int damage_block = -1;                // the first copy of this block has a bad CRC
  int bad_complement_block = -1;        // the first copy of this block has a wrong complement
  int misnumbered_block = -1;           // the first copy carries the previous number
  int short_block = -1;                 // the first copy of this block lost a byte
  int long_block = -1;                  // the first copy of this block has a byte twice
  bool repeat_header = false;           // the first header is sent twice (its answer "lost")
  std::string header_override;          // raw block-0 field of the first file, if set
  int naks = 0, acks = 0, cans = 0;
  bool done = false;

 protected:
  void on_byte(uint8_t b, double now) override {
    if (b == NAK) ++naks;
    if (b == ACK) ++acks;
    if (b == CAN) ++cans;
    switch (st_) {
      case St::WaitC:
        if (b == C) send_header(now);
        break;
      case St::HeaderAck:
        if (b == ACK) st_ = (file_ >= files.size()) ? St::Done : St::HeaderC;
        else if (b == NAK) send_header(now);
        if (st_ == St::Done) done = true;
        break;
      case St::HeaderC:
        if (b == C && repeat_header && !header_repeated_) {
          header_repeated_ = true;
          send_header(now);
        } else if (b == C) {
          blk_ = 1;
          next_data(now);
        }
        break;
      case St::DataAck:
        if (b == NAK) {
          send(now, data_block(blk_, false));
        } else if (b == ACK) {
          if (int(blk_) == repeat_block && !repeated_) {
            repeated_ = true;
            send(now, data_block(blk_, false));
          } else {
            ++blk_;
            next_data(now);
          }
        }
        break;
      case St::Eot:
        if (b == NAK) send(now, std::string(1, char(EOT)));
        else if (b == ACK) st_ = St::NextC;
        break;
      case St::NextC:
        if (b == C) {
          ++file_;
          send_header(now);
        }
        break;
      case St::Done:
        break;
    }
  }

 private:
  enum class St { WaitC, HeaderAck, HeaderC, DataAck, Eot, NextC, Done };
  size_t blk_len() const { return data_start == SOH ? 128 : 1024; }
  size_t blocks_of(const OutFile& f) const { return (f.data.size() + blk_len() - 1) / blk_len(); }
  std::string data_block(size_t n, bool first_copy) {
    const OutFile& f = files[file_];
    const std::string part = f.data.substr((n - 1) * blk_len(), blk_len());
    std::string b = block(data_start, uint8_t(n), part, first_copy && int(n) == damage_block);
    if (first_copy && int(n) == bad_complement_block) b[2] = char(b[2] ^ 0x40);
    if (first_copy && int(n) == misnumbered_block) b[1] = char(n - 1);
    if (first_copy && int(n) == short_block) b.erase(100, 1);
    if (first_copy && int(n) == long_block) b.insert(100, 1, b[100]);
    return b;
  }
  void send_header(double now) {
    std::string field;
    if (file_ < files.size()) {
      const OutFile& f = files[file_];
      field = f.name + '\0' + (f.with_size ? std::to_string(f.data.size()) + " 14567123456 100644" : "");
      if (file_ == 0 && !header_override.empty()) field = header_override;
    }
    send(now, block(SOH, 0, field));
    st_ = St::HeaderAck;
  }
  void next_data(double now) {
    const OutFile& f = files[file_];
    if (blk_ > blocks_of(f)) {
      send(now, std::string(1, char(EOT)));
      st_ = St::Eot;
      return;
    }
    send(now, data_block(blk_, true));
    st_ = St::DataAck;
  }
  St st_ = St::WaitC;
  size_t file_ = 0;
  size_t blk_ = 0;
  bool repeated_ = false;
  bool header_repeated_ = false;
};

// The far end receives, as a terminal program's YMODEM receive does.
class Receiver : public ProtocolLine {
 public:
  int silent_on_block = -1;   // never answers this data block
  int nak_block = -1;         // NAKs the first copy of this block
  int cancel_on_block = -1;   // answers this block with CAN CAN
  bool answer = true;         // false: a receiver that never starts
  bool answer_eot = true;     // false: the end of the file goes unanswered
  std::string name;
  uint32_t size = 0;
  std::string data;
  std::set<int> seen_blocks;
  int eots = 0;
  bool ended = false;

 protected:
  void on_byte(uint8_t b, double now) override {
    if (!answer) return;
    if (!started_) {
      if (has(out, "bytes...\r\n") && b == C) {
        started_ = true;
        send(now, "C");
      }
      return;
    }
    if (buf_.empty()) {
      if (b == EOT) {
        if (!answer_eot) return;
        ++eots;
        send(now, std::string(1, char(eots == 1 ? NAK : ACK)) + (eots == 1 ? "" : "C"));
        return;
      }
      if (b != SOH && b != STX) return;
    }
    buf_ += char(b);
    const size_t len = uint8_t(buf_[0]) == SOH ? 128 : 1024;
    if (buf_.size() < len + 5) return;
    const std::string blk = buf_;
    buf_.clear();
    const uint8_t num = uint8_t(blk[1]);
    const std::string payload = blk.substr(3, len);
    const uint16_t crc = uint16_t(uint8_t(blk[len + 3]) << 8 | uint8_t(blk[len + 4]));
    if (crc != ref_crc(reinterpret_cast<const uint8_t*>(payload.data()), len) || uint8_t(~num) != uint8_t(blk[2])) {
      send(now, std::string(1, char(NAK)));
      return;
    }
    if (!got_header_ || (eots >= 2 && num == 0)) {
      if (eots >= 2) {
        ended = payload[0] == '\0';
        send(now, std::string(1, char(ACK)));
        return;
      }
      got_header_ = true;
      name = payload.c_str();
      size = uint32_t(std::stoul(payload.substr(name.size() + 1)));
      send(now, std::string(1, char(ACK)) + "C");
      return;
    }
    if (int(num) == silent_on_block) return;
    if (int(num) == cancel_on_block) {
      send(now, std::string(2, char(CAN)));
      return;
    }
    if (int(num) == nak_block && !naked_) {
      naked_ = true;
      send(now, std::string(1, char(NAK)));
      return;
    }
    if (seen_blocks.insert(num).second) data += payload;
    send(now, std::string(1, char(ACK)));
  }

 private:
  bool started_ = false;
  bool got_header_ = false;
  bool naked_ = false;
  std::string buf_;
};

void open_console() {
  simtest::start_board({.rtc = true});
  sys_data.app_cfg[APPCFG_NEWLINE_MODE] = kNewlineModeCrlf;
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
}

char g_yr[] = "yr";
char g_ys[] = "ys";

class Ymodem : public simtest::CardFixture {
 protected:

  // Runs one receive against `peer`; returns its result.
  int receive(ProtocolLine& peer, int cal = 0) {
    static int result;
    static int flag;
    flag = cal;
    result = 99;
    sim::BootEnd how = run_boot([&peer] {
      open_console();
      init_uSDCard();
      sim::attach_serial_peer(0, &peer);
      calFileFlg = flag;
      char* argv[] = {g_yr, nullptr};
      result = ymodem_receive(1, argv);
      wait_consoleTxIdle();
      delay_msec(5);
    });
    sim::attach_serial_peer(0, &console);
    last_out += peer.out;
    EXPECT_EQ(how, sim::kBootReturned);
    EXPECT_EQ(calFileFlg, 0);
    return result;
  }

  template <class Peer>
  int send_file(Peer& peer, const char* name) {
    static int result;
    static std::string file;
    file = name ? name : "";
    result = 99;
    sim::BootEnd how = run_boot([&peer] {
      open_console();
      init_uSDCard();
      sim::attach_serial_peer(0, &peer);
      char* argv[] = {g_ys, file.data(), nullptr};
      result = ymodem_send(file.empty() ? 1 : 2, argv);
      wait_consoleTxIdle();
      delay_msec(5);
    });
    sim::attach_serial_peer(0, &console);
    last_out += peer.out;
    EXPECT_EQ(how, sim::kBootReturned);
    return result;
  }

  std::string last_out;   // what the board printed to the peers of this test
};

// ---- Receive ------------------------------------------------------------------------------------

class YmodemBatch : public Ymodem, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(YmodemBatch, EveryFileArrivesWithItsOwnSize) {
  Sender s;
  s.data_start = GetParam();
  const std::vector<size_t> sizes = {0, 1, 127, 128, 129, 1023, 1024, 1025, 70000};
  for (size_t i = 0; i < sizes.size(); ++i)
    s.files.push_back({"F" + std::to_string(sizes[i]) + ".BIN", pattern(sizes[i], uint32_t(i + 1))});
  EXPECT_EQ(receive(s), kYmOk) << s.out;
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.naks, int(sizes.size()));   // one per file: the first EOT
  EXPECT_EQ(s.cans, 0);
  EXPECT_TRUE(has(last_out, "Ymodem rcv:\r\n"));
  EXPECT_FALSE(has(last_out, "aborted")) << last_out;
  for (const OutFile& f : s.files) EXPECT_EQ(card.file(f.name), f.data) << f.name;
  const Cmd c = card.fsck();
  EXPECT_EQ(c.rc, 0) << c.out;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, YmodemBatch, ::testing::Values(STX, SOH),
                         [](const auto& info) { return info.param == STX ? "Blocks1K" : "Blocks128"; });

TEST_F(Ymodem, ARepeatedBlockIsAcknowledgedAndDropped) {
  Sender s;
  s.data_start = SOH;
  s.repeat_block = 2;
  s.files.push_back({"REP.BIN", pattern(600, 7)});
  EXPECT_EQ(receive(s), kYmOk) << s.out;
  EXPECT_EQ(s.naks, 1);   // only the first EOT
  EXPECT_EQ(card.file("REP.BIN"), s.files[0].data);
}

TEST_F(Ymodem, ADamagedBlockIsRefusedAndTakenAgain) {
  // A bad CRC; a byte lost on the line (the block ends short); a byte received twice.
  for (int how = 0; how < 3; ++how) {
    Sender s;
    (how == 0 ? s.damage_block : how == 1 ? s.short_block : s.long_block) = 3;
    s.files.push_back({"DMG.BIN", pattern(4000, 9)});
    EXPECT_EQ(receive(s), kYmOk) << how << s.out;
    EXPECT_EQ(s.naks, 2) << how;
    EXPECT_TRUE(card.file("DMG.BIN") == s.files[0].data) << how;
    EXPECT_FALSE(has(last_out, "aborted")) << how << last_out;
  }
}

TEST_F(Ymodem, BlockNumberChecks) {
  struct Case {
    const char* what;
    int bad_complement, misnumbered;
    bool repeat_header;
    int naks;
  };
  for (const Case& c : {Case{"a wrong complement alone is ignored", 2, -1, false, 1},
                        Case{"a damaged number is asked for again, not dropped", -1, 3, false, 2},
                        Case{"a repeated header is answered with ACK and C", -1, -1, true, 1}}) {
    Sender s;
    s.bad_complement_block = c.bad_complement;
    s.misnumbered_block = c.misnumbered;
    s.repeat_header = c.repeat_header;
    s.files.push_back({"NUM.BIN", pattern(4000, 4)});
    EXPECT_EQ(receive(s), kYmOk) << c.what;
    EXPECT_EQ(s.naks, c.naks) << c.what;
    EXPECT_FALSE(has(last_out, "aborted")) << c.what;
    EXPECT_EQ(card.file("NUM.BIN"), s.files[0].data) << c.what;
    last_out.clear();
  }
}

TEST_F(Ymodem, AFileWithoutASizeKeepsWholeBlocks) {
  Sender s;
  s.data_start = SOH;
  s.files.push_back({"NOSIZE.TXT", std::string(200, 'n'), false});
  EXPECT_EQ(receive(s), kYmOk) << s.out;
  EXPECT_EQ(card.file("NOSIZE.TXT"), std::string(200, 'n') + std::string(56, '\x1A'));
}

TEST_F(Ymodem, AnExistingFileIsReplaced) {
  card.put("OLD.TXT", std::string(5000, 'o'));
  Sender s;
  s.files.push_back({"OLD.TXT", "new"});
  EXPECT_EQ(receive(s), kYmOk) << s.out;
  EXPECT_EQ(card.file("OLD.TXT"), "new");
}

class YmodemRefusedName : public Ymodem, public ::testing::WithParamInterface<const char*> {};

TEST_P(YmodemRefusedName, OnlyPlainRootNamesAreTaken) {
  sh(card.mt() + "mmd -i " + card.target() + " ::SUB");
  Sender s;
  s.files.push_back({GetParam(), "payload"});
  EXPECT_EQ(receive(s), kYmFailed) << s.out;
  EXPECT_TRUE(has(last_out, std::string("\r\nYmodem aborted: File name ") + GetParam() + " is not a plain 8.3 name\r\n"))
      << last_out;
  EXPECT_TRUE(has(s.out, "\x18\x18"));
  EXPECT_EQ(sh(card.mt() + "mdir -b -i " + card.target() + " ::SUB").out.find("X.TXT"), std::string::npos);
  EXPECT_EQ(sh(card.mt() + "mdir -b -i " + card.target() + " ::").out.find("X.TXT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, YmodemRefusedName,
                         ::testing::Values("SUB/X.TXT", "/X.TXT", "..\\X.TXT", "../X.TXT", "0:X.TXT", "..",
                                           "SUB\\X.TXT", "LONGFILENAME.TXT", "X.TEXT", "X Y.TXT"));

// The data file in use and the error log are what a transfer is there to fetch: a receive never
// replaces them, and says so.
TEST_F(Ymodem, TheDataFileAndTheErrorLogAreNotReplaced) {
  std::memset(sys_data.fileName, 0, sizeof sys_data.fileName);
  std::strcpy(sys_data.fileName, "NONAME.TXT");
  card.put("NONAME.TXT", "#0000001\trecords\r\n");
  card.put("ERROR.TXT", "\r\n2024/05/17 13:45:30 a logged error");
  struct Case {
    const char* name;
    const char* said;
  };
  for (const Case& c : {Case{"noname.txt", "noname.txt is the data file in use and is not replaced"},
                        Case{"NONAME.TXT", "NONAME.TXT is the data file in use and is not replaced"},
                        Case{"Error.txt", "Error.txt is the error log and is not replaced"}}) {
    Sender s;
    s.files.push_back({c.name, "garbage"});
    EXPECT_EQ(receive(s), kYmFailed) << c.name;
    EXPECT_TRUE(has(last_out, std::string("\r\nYmodem aborted: ") + c.said + "\r\n")) << last_out;
    last_out.clear();
  }
  EXPECT_EQ(card.file("NONAME.TXT"), "#0000001\trecords\r\n");
  EXPECT_EQ(card.file("ERROR.TXT"), "\r\n2024/05/17 13:45:30 a logged error");
  // Another name is taken as before.
  Sender s;
  s.files.push_back({"NONAME2.TXT", "fine"});
  EXPECT_EQ(receive(s), kYmOk);
  EXPECT_EQ(card.file("NONAME2.TXT"), "fine");
}

TEST_F(Ymodem, AnEmptyNameEndsTheBatchAtOnce) {
  Sender s;   // no files: the first header is the end of the batch
  EXPECT_EQ(receive(s), kYmOk) << s.out;
  EXPECT_TRUE(s.done);
}

TEST_F(Ymodem, AnOversizedFileIsRefused) {
  Sender s;
  s.files.push_back({"BIG.BIN", "x"});
  s.header_override = std::string("BIG.BIN") + '\0' + "1024000001";
  EXPECT_EQ(receive(s), kYmFailed);
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: File size larger than: 1000000 kB\r\n")) << last_out;
  EXPECT_FALSE(card.has_file("BIG.BIN"));
}

// A sender that does not hear the cancel (the line lost it) goes on with its file, whose text
// must not reach the console as commands: the receive lets it pass, cancelling again, and ends
// only when the line is quiet.
TEST_F(Ymodem, ASenderDeafToTheCancelIsCancelledAgainAndNotTakenAsCommands) {
  struct Deaf : ProtocolLine {
    int cans = 0;
    void on_byte(uint8_t b, double now) override {
      if (b == C && cans == 0 && out.size() < 20) send(now, block(SOH, 0, std::string("BIG.BIN") + '\0' + "1024000001"));
      if (b != CAN) return;
      // Three more bursts, each a second after a cancel.
      if (++cans % 8 == 0 && cans <= 24) send(now + 1.0, "rm DATA.TXT\r" + std::string(600, 'x'));
    }
  } d;
  EXPECT_EQ(receive(d), kYmFailed);
  EXPECT_EQ(d.cans, 32) << d.out;                       // the first cancel and one for each burst
  EXPECT_EQ(d.next_rx_time(0), sim::kNoRx);             // the receive still listened to the last
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: File size larger than")) << last_out;
}

TEST_F(Ymodem, TwoCancelPairsEndTheTransfer) {
  // A sender that cancels once the receiver asks for the first data block.
  struct Canceller : ProtocolLine {
    int naks = 0, offers = 0;
    void on_byte(uint8_t b, double now) override {
      if (b == NAK) ++naks;
      if (b != C) return;
      if (++offers == 1) {
        send(now, block(SOH, 0, std::string("PAIR.BIN") + '\0' + "100"));
      } else if (offers == 2) {
        send(now, "\x18\x18");
        send(now + 0.5, "\x18\x18");
      }
    }
  } s;
  EXPECT_EQ(receive(s), kYmFailed);
  EXPECT_EQ(s.naks, 1);   // the first pair alone is answered with NAK
  EXPECT_FALSE(card.has_file("PAIR.BIN"));
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: ")) << last_out;
  EXPECT_FALSE(simtest::has_nocase(last_out, "error")) << last_out;
}

TEST_F(Ymodem, ASilentTerminalEndsTheWaitForAStart) {
  struct Silent : ProtocolLine {
    int offers = 0;
    void on_byte(uint8_t b, double) override { offers += b == C; }
  } s;
  EXPECT_EQ(receive(s), kYmFailed);
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: Packet timeout error\r\n")) << last_out;
  EXPECT_GE(s.offers, 295);
  EXPECT_LE(s.offers, 305);
  EXPECT_GE(seconds(), 295.0);
  EXPECT_LT(seconds(), 330.0);
}

// A person starting a terminal program's send takes a while: a send that starts after four
// minutes of offers still arrives.
TEST_F(Ymodem, ASendStartedMinutesLaterIsTaken) {
  struct Late : Sender {
    void on_byte(uint8_t b, double now) override {
      if (now < 240.0) return;
      Sender::on_byte(b, now);
    }
  } s;
  s.files.push_back({"LATE.TXT", "typed slowly"});
  EXPECT_EQ(receive(s), kYmOk) << last_out;
  EXPECT_EQ(card.file("LATE.TXT"), "typed slowly");
}

// The terminal's cancel (CAN) while the board offers CRC mode ends the receive at once.
TEST_F(Ymodem, ACancelWhileWaitingForTheSenderEndsAtOnce) {
  struct Cancel : ProtocolLine {
    int offers = 0;
    void on_byte(uint8_t b, double now) override {
      if (b == C && ++offers == 3) send(now, "\x18");
    }
  } s;
  EXPECT_EQ(receive(s), kYmFailed);
  EXPECT_EQ(s.offers, 3);
  EXPECT_LT(seconds(), 6.0);
  EXPECT_TRUE(has(s.out, "\x18\x18"));
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: ")) << last_out;
}

TEST_F(Ymodem, ASenderThatStopsMidFileTimesOut) {
  struct Stopper : ProtocolLine {
    bool sent = false;
    void on_byte(uint8_t b, double now) override {
      if (b == C && !sent) {
        sent = true;
        send(now, block(SOH, 0, std::string("HALF.BIN") + '\0' + "5000"));
      } else if (b == C) {
        send(now, block(STX, 1, std::string(1024, 'h')).substr(0, 500));
      }
    }
  } s;
  EXPECT_EQ(receive(s), kYmFailed);
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: Packet timeout error\r\n")) << last_out;
  EXPECT_LT(seconds(), 60.0);
  EXPECT_FALSE(card.has_file("HALF.BIN"));   // no half file left to be taken for the whole
}

TEST_F(Ymodem, AWriteErrorAbortsTheTransfer) {
  Sender s;
  s.files.push_back({"WERR.BIN", pattern(20000, 3)});
  // The card refuses every write from now on.
  sim::card_slot().faults.reject_writes_after = 0;
  EXPECT_EQ(receive(s), kYmFailed) << s.out;
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: File write error\r\n")) << last_out;
  EXPECT_TRUE(has(s.out, "\x18\x18"));
}

// ---- Calibration upload -------------------------------------------------------------------------

std::string cal_file_text() {
  std::string t =
      "Sensor_SN,SN12345\r\nISFET_SN,IS001\r\nISE_SN,ISE02\r\nPT_Cal_date,05/17/2024\r\n"
      "k2_C0,-1.081000e-03\r\nk2_C1,1.0e-05\r\nk2_C2,0.0\r\nk2_C3,0.0\r\nfP_0,1.0\r\nfP_1,2.0\r\n"
      "fP_2,3.0\r\nfP_3,4.0\r\nfP_4,5.0\r\nfP_5,6.0\r\nfP_6,7.0\r\nk0_Cal_date,05/18/2024\r\n"
      "k0_HCl,-1.2\r\nk0_SW,-1.3\r\nk0std_SW,0.01\r\nservice_date,05/19/2024\r\n";
  return t;
}

TEST_F(Ymodem, CalibrationUploadHandsTheWholeFileToTheParser) {
  for (uint8_t start : {SOH, STX}) {
    Sender s;
    s.data_start = start;
    s.files.push_back({"DF384.cal", cal_file_text()});
    ASSERT_LE(cal_file_text().size(), 500u);
    ASSERT_GT(cal_file_text().size(), 256u);
    EXPECT_EQ(receive(s, 1), kYmOk) << s.out;
    const uint8_t* text = ymodem_cal_text();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), cal_file_text().size()), cal_file_text());
    for (size_t i = cal_file_text().size(); i < kYmCalTextSize; ++i) ASSERT_EQ(text[i], 0) << i;
    EXPECT_FALSE(has(last_out, "aborted")) << last_out;
    EXPECT_FALSE(card.has_file("DF384.CAL"));
    last_out.clear();
  }
}

class YmodemCalRefused : public Ymodem, public ::testing::WithParamInterface<std::pair<const char*, size_t>> {};

TEST_P(YmodemCalRefused, OnlySmallCalFilesAreTaken) {
  Sender s;
  s.files.push_back({GetParam().first, std::string(GetParam().second, 'c')});
  EXPECT_EQ(receive(s, 1), kYmFailed);
  EXPECT_TRUE(has(last_out, "\r\nYmodem aborted: File open error\r\n")) << last_out;
}

INSTANTIATE_TEST_SUITE_P(Files, YmodemCalRefused,
                         ::testing::Values(std::make_pair("NODOT", size_t(100)),
                                           std::make_pair("SENSOR.txt", size_t(100)),
                                           std::make_pair("A.cal.bak", size_t(100)),
                                           std::make_pair("BIG.cal", size_t(501))));

// ---- Send ---------------------------------------------------------------------------------------

class YmodemSend : public Ymodem, public ::testing::WithParamInterface<size_t> {};

TEST_P(YmodemSend, TheReceiverGetsTheFileByteForByte) {
  const std::string data = pattern(GetParam(), uint32_t(GetParam() + 11));
  card.put("OUT.BIN", data);
  Receiver r;
  EXPECT_EQ(send_file(r, "OUT.BIN"), kYmOk) << last_out;
  EXPECT_EQ(r.name, "OUT.BIN");
  EXPECT_EQ(r.size, data.size());
  EXPECT_EQ(r.data.substr(0, r.size), data);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(has(last_out, "Ymodem sending OUT.BIN, " + std::to_string(data.size()) + " bytes...\r\n"));
  EXPECT_TRUE(has(last_out, "\r\nSent: OUT.BIN\r\n")) << last_out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, YmodemSend, ::testing::Values(0, 1, 1023, 1024, 1025, 5000));

// Every data block acknowledged, then the end of the file goes unanswered (a receiver that
// has closed the file and gone): the transfer ended well.
TEST_F(Ymodem, AnUnansweredEndOfFileAfterTheLastBlockIsASuccess) {
  card.put("DONE.BIN", pattern(2500, 8));
  Receiver r;
  r.answer_eot = false;
  EXPECT_EQ(send_file(r, "DONE.BIN"), kYmOk) << last_out;
  EXPECT_EQ(r.data.substr(0, 2500), pattern(2500, 8));
  EXPECT_TRUE(has(last_out, "\r\nSent: DONE.BIN\r\n")) << last_out;
  EXPECT_FALSE(has(last_out, "aborted")) << last_out;
}

TEST_F(Ymodem, SendRetriesARefusedBlock) {
  card.put("RETRY.BIN", pattern(3000, 5));
  Receiver r;
  r.nak_block = 2;
  EXPECT_EQ(send_file(r, "RETRY.BIN"), kYmOk);
  EXPECT_EQ(r.data.substr(0, 3000), pattern(3000, 5));
}

TEST_F(Ymodem, SendFailures) {
  card.put("F.BIN", pattern(3000, 5));
  {
    Receiver r;
    EXPECT_EQ(send_file(r, "MISSING.BIN"), kYmFailed);
    // What is wrong, whole, then the abort: no protocol byte inside the text.
    EXPECT_TRUE(has(last_out, "\r\nNo file MISSING.BIN on the card\r\n\x18\x18")) << last_out;
    EXPECT_TRUE(has(last_out, "\nYmodem aborted\n")) << last_out;
  }
  {
    last_out.clear();
    Receiver r;
    EXPECT_EQ(send_file(r, nullptr), kYmFailed);   // no name given
    EXPECT_TRUE(has(last_out, "\r\nys needs the name of the file to send: ys NAME\r\n\x18\x18")) << last_out;
    EXPECT_TRUE(has(last_out, "\nYmodem aborted\n")) << last_out;
  }
  {
    Receiver r;
    r.answer = false;   // nobody there
    EXPECT_EQ(send_file(r, "F.BIN"), kYmFailed);
    EXPECT_LT(seconds(), 60.0);
  }
  {
    Receiver r;
    r.cancel_on_block = 2;
    EXPECT_EQ(send_file(r, "F.BIN"), kYmFailed);
  }
  {
    Receiver r;
    r.silent_on_block = 1;   // every copy unanswered: a bounded number of tries
    EXPECT_EQ(send_file(r, "F.BIN"), kYmFailed);
    EXPECT_LT(seconds(), 200.0);
  }
}

// The far end receives as lrzsz's rb does, in the parts that decide whether a transfer survives a
// lost byte: it empties its input right after every answer it writes; a block that starts with
// anything but SOH or STX is garbage, which it skips until 1 s of silence or 1000 bytes, whichever
// comes first, before it NAKs (a "C" while no data block has arrived yet); an EOT counts after
// 1 s of silence; ten refusals in a row and it gives up (CAN). After its ACK of block
// `slow_after_block` the emptying comes late, as when it loses the processor right after the
// write: the first `lost_head` bytes of the board's next block, arrived meanwhile, go with it.
class RbReceiver : public sim::ConsoleLine {
 public:
  int slow_after_block = -1;
  int lost_head = 0;
  std::string out;     // everything the board sent
  std::string data;    // the file's data as kept
  std::string name;
  int refusals = 0;    // NAKs and "C"s for a block
  bool ended = false;  // the batch's end block was taken
  bool gave_up = false;

  int poll_rx(double now) override {
    if (now >= timer_) fire(timer_);
    if (q_.empty() || q_.front().first > now) return -1;
    const uint8_t b = q_.front().second;
    q_.pop_front();
    if (q_.empty()) flush_at_ = now + kFlushDelay;
    return b;
  }
  double next_rx_time(double now) override {
    if (!q_.empty()) return std::max(now, q_.front().first);
    return timer_ < sim::kNoRx ? std::max(now, timer_) : sim::kNoRx;
  }
  void tx(uint8_t b, double now) override {
    out += char(b);
    if (now < flush_at_ || st_ == St::Done) return;   // arrived before its flush: emptied
    if (late_flush_ > 0) {
      --late_flush_;
      return;
    }
    switch (st_) {
      case St::Idle:
        if (b == C && has(out, "bytes...\r\n")) answer(now, "C", St::Sector, 10.0);
        break;
      case St::Sector:
        if (b == SOH || b == STX) {
          blk_.assign(1, char(b));
          st_ = St::Block;
          timer_ = now + 1.0;
        } else if (b == EOT) {
          st_ = St::Eot;
          timer_ = now + 1.0;
        } else {
          purge(now);
        }
        break;
      case St::Block:
        blk_ += char(b);
        timer_ = now + 1.0;
        if (blk_.size() == (uint8_t(blk_[0]) == SOH ? 133u : 1029u)) take_block(now);
        break;
      case St::Eot:   // not alone: garbage
        purge(now);
        break;
      case St::Purge:
        timer_ = now + 1.0;
        if (++purged_ >= 1000) refuse(now);
        break;
      case St::Done:
        break;
    }
  }

 private:
  enum class St { Idle, Sector, Block, Eot, Purge, Done };
  static constexpr double kFlushDelay = 20e-6;
  static constexpr double kNever = sim::kNoRx;

  void answer(double now, const std::string& bytes, St next, double wait) {
    for (char ch : bytes) q_.push_back({now, uint8_t(ch)});
    st_ = next;
    timer_ = next == St::Done ? kNever : now + wait;
  }
  void purge(double now) {
    st_ = St::Purge;
    purged_ = 0;
    timer_ = now + 1.0;
  }
  void refuse(double now) {
    if (++errors_ >= 10) {
      gave_up = true;
      answer(now, std::string(10, char(CAN)) + std::string(10, '\b'), St::Done, 0);
      return;
    }
    ++refusals;
    answer(now, std::string(1, char(header_ || data_blocks_ == 0 ? C : NAK)), St::Sector, 4.0);
  }
  void fire(double t) {
    timer_ = kNever;
    switch (st_) {
      case St::Sector:
      case St::Block: purge(t); break;   // time-out: skipped like garbage
      case St::Purge: refuse(t); break;
      case St::Eot:
        errors_ = 0;
        header_ = true;
        answer(t, std::string(1, char(ACK)) + "C", St::Sector, 10.0);
        break;
      default: break;
    }
  }
  void take_block(double now) {
    const size_t len = blk_.size() - 5;
    const uint8_t num = uint8_t(blk_[1]);
    const std::string payload = blk_.substr(3, len);
    const uint16_t crc = uint16_t(uint8_t(blk_[len + 3]) << 8 | uint8_t(blk_[len + 4]));
    const uint8_t want = header_ ? 0 : uint8_t(data_blocks_ + 1);
    if (crc != ref_crc(reinterpret_cast<const uint8_t*>(payload.data()), len) ||
        uint8_t(~num) != uint8_t(blk_[2]) || (num != want && num != uint8_t(want - 1))) {
      purge(now);
      return;
    }
    errors_ = 0;
    if (header_) {
      if (payload[0] == '\0') {
        ended = true;
        answer(now, std::string(1, char(ACK)), St::Done, 0);
        return;
      }
      header_ = false;
      name = payload.c_str();
      size_ = uint32_t(std::stoul(payload.substr(name.size() + 1)));
      answer(now, std::string(1, char(ACK)) + "C", St::Sector, 13.0);
      return;
    }
    if (num == want) {
      ++data_blocks_;
      data += payload.substr(0, std::min<size_t>(len, size_ - std::min<size_t>(size_, data.size())));
    }
    if (int(num) == slow_after_block) late_flush_ = lost_head;
    answer(now, std::string(1, char(ACK)), St::Sector, 5.0);
  }

  std::deque<std::pair<double, uint8_t>> q_;
  St st_ = St::Idle;
  double timer_ = kNever;
  double flush_at_ = 0.0;
  int late_flush_ = 0;
  std::string blk_;
  int purged_ = 0;
  int errors_ = 0;
  bool header_ = true;
  int data_blocks_ = 0;
  uint32_t size_ = 0;
};

// The head of a block lost to the receiver's own flush: the copy it refuses is still arriving
// when it refuses it, and the next copy must wait for its purge to end.
class YmodemSendLostHead : public Ymodem, public ::testing::WithParamInterface<int> {};

TEST_P(YmodemSendLostHead, TheNextCopyWaitsForTheReceiversPurge) {
  const std::string file = pattern(5000, 17);
  card.put("HEAD.BIN", file);
  RbReceiver r;
  r.slow_after_block = 2;
  r.lost_head = GetParam();
  EXPECT_EQ(send_file(r, "HEAD.BIN"), kYmOk) << last_out;
  EXPECT_FALSE(r.gave_up);
  EXPECT_GE(r.refusals, 1);   // the lost head did cost a copy
  EXPECT_EQ(r.name, "HEAD.BIN");
  EXPECT_EQ(r.data.size(), file.size());
  EXPECT_TRUE(r.data == file);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(has(last_out, "\r\nSent: HEAD.BIN\r\n")) << last_out;
}

// The start byte alone; the whole block header and some data.
INSTANTIATE_TEST_SUITE_P(LostBytes, YmodemSendLostHead, ::testing::Values(1, 18));

// ---- Float link ---------------------------------------------------------------------------------

TEST_F(Ymodem, FloatLinkSendTakesTheNameAfterTheCommand) {
  card.put("LINK.TXT", "sent over the link\r\n");
  Receiver r;
  sim::BootEnd how = run_boot([&r] {
    open_console();
    init_uSDCard();
    sim::attach_serial_peer(0, &r);
    std::memset(rx0.buf, 0, sizeof rx0.buf);
    std::strcpy(reinterpret_cast<char*>(rx0.buf), "ys link.txt");
    cmd_ymodem_send(0);
    wait_consoleTxIdle();
  });
  sim::attach_serial_peer(0, &console);
  EXPECT_EQ(how, sim::kBootReturned);
  EXPECT_EQ(r.name, "link.txt");
  EXPECT_EQ(r.data.substr(0, r.size), "sent over the link\r\n");
}

TEST_F(Ymodem, FloatLinkReceiveIsNeverACalibrationUpload) {
  Sender s;
  s.files.push_back({"LINKED.CAL", "k0_SW,1.0\r\n"});
  sim::BootEnd how = run_boot([&s] {
    open_console();
    init_uSDCard();
    sim::attach_serial_peer(0, &s);
    calFileFlg = 1;
    cmd_ymodem_receive();
    wait_consoleTxIdle();
  });
  sim::attach_serial_peer(0, &console);
  EXPECT_EQ(how, sim::kBootReturned);
  EXPECT_EQ(card.file("LINKED.CAL"), "k0_SW,1.0\r\n");
  EXPECT_EQ(calFileFlg, 0);
}

// ---- Helpers ------------------------------------------------------------------------------------

TEST(YmodemHelpers, CrcAndNumbers) {
  const char* check = "123456789";
  EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  EXPECT_EQ(crc16(nullptr, 0), 0);
  EXPECT_STREQ(u32_to_str(0), "0");
  EXPECT_STREQ(u32_to_str(70000), "70000");
  EXPECT_STREQ(u32_to_str(4294967295u), "4294967295");
  EXPECT_EQ(str_to_u32("  1234 5678"), 1234u);
  EXPECT_EQ(str_to_u32("12ab"), 12u);
  EXPECT_EQ(str_to_u32("x12"), 0u);
  EXPECT_EQ(str_to_u32(""), 0u);
}

}  // namespace

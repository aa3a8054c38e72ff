// The simulated velocimeter (velocimeter_peer.h).
#include "velocimeter_peer.h"

#include <cctype>
#include <cmath>

#include "boardtime.h"
#include "bus.h"
#include "driverlib.h"

namespace sim {
namespace {

constexpr uint32_t kBaud = 115200;
// Ten bits a character, about 86.8 us.
constexpr double kByteTime = 10.0 / kBaud;
constexpr double kReplyDelay = 0.005;   // the instrument's turnaround
constexpr double kStreamStart = 0.05;   // from the ST acknowledgement to the data header
// These values also go out on the line, as the answer to II.
constexpr int kModeMeasure = 1, kModeCommand = 2, kModeAsleep = 3, kModeConfirm = 5;
constexpr int kCutAfter = 100;
constexpr int kChecksumEvery = 10;

void put16(std::vector<uint8_t>& s, uint16_t w) {
  s.push_back(uint8_t(w & 0xFF));
  s.push_back(uint8_t(w >> 8));
}

// Opens a record with the sync byte, its id and, when words is not 0, its size. The size counts
// 16-bit words of the whole record, checksum included: the 42-byte data header has 21. Velocity
// records pass 0 and carry no size field.
std::vector<uint8_t> start(uint8_t id, int words) {
  std::vector<uint8_t> s = {0xA5, id};
  if (words > 0) put16(s, uint16_t(words));
  return s;
}

// Packs two decimal digits into one byte: 45 becomes 0x45.
uint8_t bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace

VelocimeterPeer::VelocimeterPeer(VelocimeterFault fault) : fault_(fault) {}

// The UART keeps a plain pointer to this object, so it must stay alive while attached.
void VelocimeterPeer::attach(int uart) {
  uart_ = uart;
  attach_serial_peer(uart, this);
}

// Adds the record's little-endian words to 0xB58C modulo 65536 and appends the sum: a record of
// only A5 10 gives 0xB58C + 0x10A5 = 0xC631. The length must be even, as an odd last byte would be
// left out. A nonzero off_by makes the checksum wrong on purpose.
void VelocimeterPeer::seal(std::vector<uint8_t>& s, int off_by) {
  uint16_t sum = 0xB58C;
  for (size_t i = 0; i + 1 < s.size(); i += 2) sum = uint16_t(sum + (s[i] | s[i + 1] << 8));
  put16(s, uint16_t(sum + off_by));
}

std::vector<uint8_t> VelocimeterPeer::clock_bytes() const {
  bt_tm tm;
  bt_localtime_r(board_clock(), &tm);
  return {bcd(tm.tm_min), bcd(tm.tm_sec), bcd(tm.tm_mday), bcd(tm.tm_hour), bcd(tm.tm_year % 100),
          bcd(tm.tm_mon + 1)};
}

std::vector<uint8_t> VelocimeterPeer::user_config() const {
  // 510 bytes here plus the 2 of the checksum make 512, the 256 words given in the size field.
  std::vector<uint8_t> s(510, 0);
  auto w = [&](int off, uint16_t v) {
    s[off] = uint8_t(v & 0xFF);
    s[off + 1] = uint8_t(v >> 8);
  };
  s[0] = 0xA5;
  s[1] = 0x00;
  w(2, 256);
  const uint16_t t[] = {2, 44, 18, 908, 42};   // T1..T5
  for (int i = 0; i < 5; ++i) w(4 + 2 * i, t[i]);
  w(14, 1);                      // NPings
  w(16, config_.avg_interval);
  w(18, 3);                      // NBeams
  w(20, config_.tim_ctrl_reg);
  w(30, 2);                      // CompassUpdRate
  w(32, config_.coord_system);
  w(34, 1);                      // NBins
  w(36, 7);                      // BinLength
  w(38, 600);                    // MeasInterval
  for (int i = 0; i < 6; ++i) s[40 + i] = uint8_t(config_.deploy_name[i]);
  w(46, 1);                      // WrapMode
  // Deployment start 2024-03-15 13:45:30: minute, second, day, hour, year, month.
  const uint8_t deploy[6] = {0x45, 0x30, 0x15, 0x13, 0x24, 0x03};
  for (int i = 0; i < 6; ++i) s[48 + i] = deploy[i];
  // The 32-bit interval is stored as two words, the low one first.
  w(54, uint16_t(config_.diag_interval & 0xFFFF));
  w(56, uint16_t(config_.diag_interval >> 16));
  w(58, config_.mode);
  w(60, 16657);                  // AdjSoundSpeed
  w(62, 1);                      // NSampDiag
  w(64, 1);                      // NBeamsCellDiag
  w(66, 1);                      // NPingsDiag
  w(68, 0);                      // ModeTest
  w(70, 0);                      // AnaInAddr
  w(72, 13);                     // SWVersion
  // A ramp of 0 to 179 fills bytes 76 to 255, right up to the comment text at 256.
  for (int i = 0; i < 180; ++i) s[76 + i] = uint8_t(i);
  const char comments[] = "simulated vector";
  for (size_t i = 0; i < sizeof comments; ++i) s[256 + i] = uint8_t(comments[i]);
  w(452, 256);                   // B1
  w(456, 1);                     // AnaOutScale
  w(458, 50);                    // CorrThresh
  w(462, 6);                     // TiLag2
  // Sealing comes last: a byte changed afterwards would no longer match the checksum.
  seal(s);
  return s;
}

// The three velocities derive from v0: 100 gives 100, -50 and 7. The counter sits at byte 3, which
// the checksum fault in top_up relies on.
std::vector<uint8_t> VelocimeterPeer::velocity(uint8_t count, int16_t v0) {
  std::vector<uint8_t> s = start(0x10, 0);
  s.push_back(0x34);             // AnaIn2LSB
  s.push_back(count);
  s.push_back(0x01);             // PressureMSB
  s.push_back(0x02);             // AnaIn2MSB
  put16(s, 0x2345);              // PressureLSW
  put16(s, 1000);                // AnaIn1
  put16(s, uint16_t(v0));
  put16(s, uint16_t(int16_t(-v0 / 2)));
  put16(s, uint16_t(int16_t(7)));
  for (uint8_t b : {uint8_t(120), uint8_t(121), uint8_t(122), uint8_t(90), uint8_t(91), uint8_t(92)}) s.push_back(b);
  seal(s);
  return s;
}

void VelocimeterPeer::send(const std::vector<uint8_t>& bytes, double at) {
  if (fault_ == VelocimeterFault::Silent) return;
  // Output never overlaps: a message due while an earlier one is still going out starts when that
  // one ends. Each byte gets its own time, so the 514-byte answer to GC takes about 45 ms.
  double t = std::max(at, free_at_);
  for (uint8_t b : bytes) {
    out_.push_back({t, b});
    t += kByteTime;
  }
  free_at_ = t;
}

void VelocimeterPeer::send_text(std::string_view text, double at) {
  send(std::vector<uint8_t>(text.begin(), text.end()), at);
}

void VelocimeterPeer::line_config(uint32_t baud, uint32_t config) {
  // The line works within 2 percent of the nominal rate, 112896 to 117504 baud, and with 8 data
  // bits. Otherwise bytes are lost in both directions.
  line_ok_ = std::fabs(double(baud) - kBaud) / kBaud <= 0.02 && (config & 0x60) == UART_CONFIG_WLEN_8;
  // A new line set-up discards queued output and half-heard commands, but mode_ stays, so a
  // running measurement goes on.
  out_.clear();
  free_at_ = 0.0;
  heard_.clear();
}

// Tells whether the board's receive or transmit pin is switched to its alternate function. A port
// of 0 counts as not routed.
static bool routed(int uart, bool rx_side) {
  if (uart < 0 || uart > 7) return false;
  const auto& p = package_info(board_config().package).uart[uart];
  return p.port != 0 && pin_is_alternate(p.port, rx_side ? p.rx : p.tx);
}

void VelocimeterPeer::on_command(const std::string& cmd, double now) {
  commands_ += cmd;
  commands_ += ' ';
  const double at = now + kReplyDelay;
  const std::vector<uint8_t> ack = {0x06, 0x06};
  if (cmd == "GC") {
    std::vector<uint8_t> s = user_config();
    // The acknowledgement follows the data here, while PD, MC and ST send it alone.
    s.insert(s.end(), ack.begin(), ack.end());
    send(s, at);
  } else if (cmd == "II") {
    send({uint8_t(mode_), 0x00, 0x06, 0x06}, at);
  } else if (cmd == "RC") {
    std::vector<uint8_t> s = clock_bytes();
    s.insert(s.end(), ack.begin(), ack.end());
    send(s, at);
  } else if (cmd == "BV") {
    std::vector<uint8_t> s;
    put16(s, config_.battery_mv);
    s.insert(s.end(), ack.begin(), ack.end());
    send(s, at);
  } else if (cmd == "PD") {
    send(ack, at);
    // Asleep, the instrument ignores commands until a break confirmation arrives.
    mode_ = kModeAsleep;
  } else if (cmd == "MC") {
    send(ack, at);
    send_text("\nCommand mode\n", at + 0.01);
    mode_ = kModeCommand;
  } else if (cmd == "ST") {
    send(ack, at);
    mode_ = kModeMeasure;
    // Each ST restarts the counter, so the first velocity record has count 0 and a first velocity
    // of 100.
    count_ = 0;
    stream_dead_ = false;
    // free_at_ is now the end of the acknowledgement, so the pause runs from there.
    const double t0 = free_at_ + kStreamStart;
    std::vector<uint8_t> hdr = start(0x12, 21);
    // These faults go in before seal, so the checksum still matches and only the altered field is
    // wrong.
    if (fault_ == VelocimeterFault::Sync) hdr[0] = 0x5A;
    if (fault_ == VelocimeterFault::Id) hdr[1] = 0x13;
    if (fault_ == VelocimeterFault::Size) hdr[2] = 20;
    for (uint8_t b : clock_bytes()) hdr.push_back(b);
    put16(hdr, 2048);                            // NRecords
    for (uint8_t b : {20, 21, 22, 0}) hdr.push_back(b);   // Noise
    for (uint8_t b : {90, 91, 92, 0}) hdr.push_back(b);   // Correlation
    for (int i = 0; i < 10; ++i) put16(hdr, 0);
    seal(hdr);
    // 455 words are 910 bytes: 4 of opening, two words, 3 beams of 300 samples and the checksum.
    std::vector<uint8_t> probe = start(0x07, 455);
    put16(probe, 300);
    put16(probe, 1);
    for (int beam = 0; beam < 3; ++beam)
      for (int i = 0; i < 300; ++i) probe.push_back(uint8_t(beam * 50 + i));
    seal(probe);
    if (fault_ == VelocimeterFault::Lone) {
      send({0xA5}, t0);
      stream_dead_ = true;
    } else if (fault_ == VelocimeterFault::Cut) {
      send(hdr, t0);
      // The cut comes after sealing: 100 of the 910 bytes go out, then stream_dead_ keeps top_up
      // from adding records.
      probe.resize(kCutAfter);
      send(probe, free_at_);
      stream_dead_ = true;
    } else {
      send(hdr, t0);
      send(probe, free_at_);
    }
    // Both schedules start where the header data ends, with the system record 1 ms ahead of the
    // first velocity.
    next_system_ = free_at_;
    next_velocity_ = free_at_ + 0.001;
  } else {
    send({0x15, 0x15}, at);
  }
}

// Queues the records due up to the given time, in time order, with the system record first on a
// tie. Due times advance by fixed steps, so late polling does not shift the schedule.
void VelocimeterPeer::top_up(double until) {
  if (mode_ != kModeMeasure || stream_dead_) return;
  // avg_interval counts in 1/512 s: 64 gives 0.125 s, or 8 velocity records a second. Zero is
  // taken as 1, since a period of 0 would never end the loop below.
  const double period = double(std::max<uint16_t>(config_.avg_interval, 1)) / 512.0;
  while (next_system_ <= until || next_velocity_ <= until) {
    if (next_system_ <= next_velocity_) {
      std::vector<uint8_t> s = start(0x11, 14);
      for (uint8_t b : clock_bytes()) s.push_back(b);
      put16(s, 120);                         // 12.0 V
      put16(s, 15012);                       // 1501.2 m/s
      put16(s, 1234);                        // heading 123.4
      put16(s, uint16_t(int16_t(-56)));      // pitch -5.6
      put16(s, 78);                          // roll 7.8
      put16(s, 1523);                        // 15.23 degrees
      s.push_back(0x00);                     // Error
      s.push_back(0x2C);                     // Status
      put16(s, 0);                           // AnaIn
      seal(s);
      send(s, next_system_);
      ++system_sent_;
      next_system_ += 1.0;
    } else {
      // Hits counts 9, 19, 29 and so on.
      const bool bad = fault_ == VelocimeterFault::Checksum && count_ % kChecksumEvery == kChecksumEvery - 1;
      std::vector<uint8_t> s = velocity(count_, int16_t(100 + count_));
      if (bad) {
        s[3] = uint8_t(s[3] + 7);            // a corrupted counter the checksum gives away
        // Drops the old checksum from the 24-byte record; the new one is then off by one. Count 9
        // goes out as 16.
        s.resize(22);
        seal(s, 1);
      }
      send(s, next_velocity_);
      ++velocity_sent_;
      ++count_;
      next_velocity_ += period;
    }
  }
}

int VelocimeterPeer::poll_rx(double now) {
  top_up(now);
  while (!out_.empty() && out_.front().t <= now) {
    const uint8_t b = out_.front().b;
    out_.pop_front();
    // With a wrong line format or pin routing, due bytes are thrown away rather than held, as on a
    // real line nobody listens to.
    if (line_ok_ && routed(uart_, true)) return b;
  }
  return -1;
}

double VelocimeterPeer::next_rx_time(double now) {
  if (out_.empty()) {
    if (mode_ != kModeMeasure || stream_dead_ || fault_ == VelocimeterFault::Silent) return kNoRx;
    // Builds the next record ahead of time, so the UART gets an exact time instead of having to
    // poll. A silent instrument returned above, since send would queue nothing for it.
    top_up(std::min(next_system_, next_velocity_));
  }
  return out_.empty() ? kNoRx : out_.front().t;
}

void VelocimeterPeer::tx(uint8_t b, double now) {
  if (!line_ok_ || !routed(uart_, false)) return;
  heard_.push_back(char(b));
  // Only the tail matters: six characters for the break confirmation, two for a command.
  if (heard_.size() > 16) heard_.erase(0, heard_.size() - 16);
  // The break's confirmation ends a measurement and wakes a sleeping instrument.
  if (heard_.size() >= 6 && heard_.compare(heard_.size() - 6, 6, "K1W%!Q") == 0) {
    heard_.clear();
    // Whatever was still queued is dropped, so the stream stops at once, even inside a record.
    out_.clear();
    free_at_ = 0.0;
    mode_ = kModeConfirm;
    send({0x06, 0x06}, now + kReplyDelay);
    // Asks for the same time as the acknowledgement, but send places it right behind.
    send_text("\nConfirmation mode\n", now + kReplyDelay);
    return;
  }
  if (b == '@') return;
  // Characters still collect in heard_, so the break can be recognised in these modes.
  if (mode_ == kModeMeasure || mode_ == kModeAsleep) return;   // only a break is heard
  // Two capital letters make a command.
  if (heard_.size() >= 2 && std::isupper(static_cast<unsigned char>(heard_[heard_.size() - 1])) &&
      std::isupper(static_cast<unsigned char>(heard_[heard_.size() - 2]))) {
    on_command(heard_.substr(heard_.size() - 2), now);
    // Clearing keeps a third capital from pairing with the second: STI is ST followed by a lone I.
    heard_.clear();
  }
}

// The text after the name must match a table entry exactly; an empty rest means no fault. `error`
// is written only on failure.
std::unique_ptr<VelocimeterPeer> make_velocimeter(std::string_view spec, std::string& error) {
  struct Name {
    const char* name;
    VelocimeterFault fault;
  };
  static constexpr Name kFaults[] = {
      {"", VelocimeterFault::None},          {":silent", VelocimeterFault::Silent},
      {":lone", VelocimeterFault::Lone},     {":sync", VelocimeterFault::Sync},
      {":id", VelocimeterFault::Id},         {":size", VelocimeterFault::Size},
      {":checksum", VelocimeterFault::Checksum}, {":cut", VelocimeterFault::Cut},
  };
  constexpr std::string_view kName = "velocimeter";
  if (spec.substr(0, kName.size()) == kName) {
    const std::string_view rest = spec.substr(kName.size());
    for (const Name& n : kFaults)
      if (rest == n.name) return std::make_unique<VelocimeterPeer>(n.fault);
  }
  error = "unknown velocimeter '" + std::string(spec) +
          "' (velocimeter, optionally :silent, :lone, :sync, :id, :size, :checksum or :cut)";
  return nullptr;
}

}  // namespace sim

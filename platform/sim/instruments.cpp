// Serial instrument models and the program's instrument-port options.
#include "instruments.h"
#include "velocimeter_peer.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bus.h"
#include "driverlib.h"
#include "spectrometer_model.h"

namespace sim {
namespace {

// Simulates serial instruments that answer typed commands with timed bytes, and keeps the choice
// of what is connected to each UART. In InstrumentPeer, line_config() powers the model up, tx()
// collects bytes into lines, on_line() queues replies with a due time, and poll_rx() hands them
// out. On the program side, set_instrument_port() checks and stores a choice, and
// attach_instrument_ports() later builds the peers from the stored choices. A pseudo-terminal port
// skips the dialogue and passes raw bytes.
constexpr double kSlowGap = 0.080;        // between two bytes of a slow instrument's reply
constexpr size_t kOverlongLength = 300;   // reply line of an overlong instrument
// For a 9600 baud instrument this accepts 9312 to 9888.
constexpr double kBaudTolerance = 0.03;   // a UART further off than this hears only noise

struct KindInfo {
  InstrumentKind kind;
  const char* name;
  uint32_t baud;
  double boot_s;    // power-up to "%" (optode, 5860)
  double reply_s;   // command to the first byte of the reply
};

// The first row doubles as the fallback of info(), and the names are the ones make_instrument()
// accepts.
constexpr KindInfo kKinds[] = {
    {InstrumentKind::Optode, "optode", 9600, 0.40, 0.80},
    {InstrumentKind::Ocr504, "ocr504", 57600, 0.0, 0.05},
    {InstrumentKind::Pexorin, "pexorin", 115200, 0.0, 0.40},
    {InstrumentKind::PicoPh, "picoph", 19200, 0.0, 0.30},
    {InstrumentKind::Sbe37, "sbe37", 9600, 0.0, 1.80},
    {InstrumentKind::Aa5860, "5860", 9600, 0.60, 1.00},
};

const KindInfo& info(InstrumentKind k) {
  for (const KindInfo& i : kKinds)
    if (i.kind == k) return i;
  return kKinds[0];
}

struct FaultName {
  InstrumentFault fault;
  const char* name;
};
constexpr FaultName kFaults[] = {
    {InstrumentFault::Silent, "silent"},
    {InstrumentFault::Slow, "slow"},
    {InstrumentFault::Overlong, "overlong"},
    {InstrumentFault::Garbage, "garbage"},
};

std::string fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Board clock (seconds since 1900) as the SBE37 prints it: "01 Jan 2024, 00:00:05".
std::string sbe_clock_text() {
  // Subtracts the seconds between 1900 and 1970. The signed type lets a clock before 1970 go
  // negative instead of wrapping.
  const int64_t unix_s = int64_t(board_clock()) - 2208988800LL;
  const std::time_t t = std::time_t(unix_s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%d %b %Y, %H:%M:%S", &tm);
  return b;
}

// Printable noise without any byte the dialogues give a meaning to.
std::string noise(size_t n, uint32_t seed) {
  static constexpr char kSet[] = "?@^~*&$()[]{}|;:_=+qxzjkQXZJK0123456789abcdefgh";
  std::string s;
  // The same seed gives the same noise, so a run can be repeated.
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes the upper bits because the low bits of this kind of generator repeat quickly; the size
    // less one leaves out the terminating zero.
    s.push_back(kSet[(x >> 16) % (sizeof kSet - 1)]);
  }
  return s;
}

}  // namespace

InstrumentPeer::InstrumentPeer(InstrumentKind kind, InstrumentFault fault)
    : kind_(kind), fault_(fault), want_baud_(info(kind).baud) {
  // Kinds with a fixed line get it here. An empty reply_ is what tells build_reply() to compute
  // the line from the water.
  switch (kind_) {
    case InstrumentKind::Optode:
      reply_ = "4831\t1234\t252.352\t95.621\t15.002\t31.224\t31.224\t33.150\t2.073\t1092.7\t-5.8\t502.1";
      break;
    case InstrumentKind::Ocr504: reply_ = "SATFI40123\t01.2345\t00.9876\t00.5432\t00.1234"; break;
    case InstrumentKind::Pexorin:
      reply_ =
          "PXR\t0042\t2024-01-01T00:00:00\tpH\t8.0312\tVrs\t-0.912345\tVrse\t-0.854321\tVk\t-0.961234\tT\t"
          "15.021\tIk\t12.345\tIb\t45.678\tVbat\t11.98\tSt\t000000";
      break;
    case InstrumentKind::PicoPh:
      reply_ = "MEA 1 47 0 8023 15002 101325 0 0 0 0 0 0 0 15002 0 0 101325 0 0 0 -300000 0 0 0 0000";
      break;
    case InstrumentKind::Sbe37:
    case InstrumentKind::Aa5860: break;   // built from the water at each reading
  }
}

void InstrumentPeer::attach(int uart) {
  // Set before attaching, so a callback made during the attach already sees the port number.
  uart_ = uart;
  attach_serial_peer(uart, this);
}

void InstrumentPeer::set_water(double temp_c, double salinity) {
  temp_c_ = temp_c;
  salinity_ = salinity;
}

std::string InstrumentPeer::build_reply() const {
  if (!reply_.empty()) return reply_;   // a CTD given a fixed line
  // Salinity 35 at 15 degrees gives 4.2914, and at 25 degrees 4.2914 * 1.21 = 5.1926. The 5860
  // prints ten times this value.
  const double cond_s_m = 4.2914 * (salinity_ / 35.0) * (1.0 + 0.021 * (temp_c_ - 15.0));
  switch (kind_) {
    case InstrumentKind::Sbe37: {
      char b[96];
      std::snprintf(b, sizeof b, "%8.4f, %8.5f, %9.4f, %s", temp_c_, cond_s_m, salinity_,
                    sbe_clock_text().c_str());
      return b;
    }
    case InstrumentKind::Aa5860: {
      const double t = temp_c_;
      // Linear around salinity 35 and 15 degrees: 1025.973 there, and 1024.973 at 20 degrees.
      const double density = 1025.973 + 0.78 * (salinity_ - 35.0) - 0.2 * (t - 15.0);
      const double sound = 1449.2 + 4.6 * t - 0.055 * t * t + 0.00029 * t * t * t +
                           (1.34 - 0.01 * t) * (salinity_ - 35.0);
      return "5860\t123\t" + fixed(cond_s_m * 10.0, 3) + "\t" + fixed(t, 3) + "\t" + fixed(salinity_, 3) +
             "\t" + fixed(density, 3) + "\t" + fixed(sound, 3);
    }
    default: return reply_;
  }
}

// Bytes pass only while the pin for that direction is switched to its alternate function. The
// range test comes first because uart_ indexes the package table.
bool InstrumentPeer::pins_routed(bool rx_side) const {
  if (uart_ < 0 || uart_ > 7) return false;
  // The board's side of the line, as the processor package routes this UART.
  const auto& p = package_info(board_config().package).uart[uart_];
  return p.port != 0 && pin_is_alternate(p.port, rx_side ? p.rx : p.tx);
}

// Gives each byte a due time no earlier than the previous byte's plus the gap, so out_ stays in
// time order. Three bytes at 10.00 with a gap of 0.08 are due at 10.00, 10.08 and 10.16; a later
// send at 10.10 without a gap then starts at 10.16. A last_queued_ of 0 means nothing has been
// queued since the line was configured.
void InstrumentPeer::send(std::string_view bytes, double at, double gap) {
  if (fault_ == InstrumentFault::Silent) return;
  for (char c : bytes) {
    const double t = last_queued_ > 0.0 ? std::max(at, last_queued_ + gap) : at;
    out_.push_back({t, uint8_t(c)});
    last_queued_ = t;
    at = t + gap;
  }
}

void InstrumentPeer::send_reply(double at, std::string_view tail) {
  std::string line = build_reply();
  if (fault_ == InstrumentFault::Overlong) {
    const std::string base = line;
    while (line.size() < kOverlongLength) line += "\t" + base;
    // Cut to exactly 300 characters before the tail is added, so the line ending survives.
    line.resize(kOverlongLength);
  } else if (fault_ == InstrumentFault::Garbage) {
    // Noise of the same length, seeded by the reply count so that successive replies differ.
    line = noise(line.size(), uint32_t(replies_ + 1));
  }
  line += tail;
  send(line, at, fault_ == InstrumentFault::Slow ? kSlowGap : 0.0);
  ++replies_;
}

// Treats each configuration of the line as a power cycle: queued bytes, the partial command and
// the dialogue state are dropped. The instrument comes up only with 8 data bits and a baud rate
// within tolerance; otherwise it stays off and tx() ignores what it is sent.
void InstrumentPeer::line_config(uint32_t baud, uint32_t config) {
  const double off = std::fabs(double(baud) - double(want_baud_)) / double(want_baud_);
  out_.clear();
  // Cleared together with the queue, or new bytes would wait behind the due times of dropped ones.
  last_queued_ = 0.0;
  line_.clear();
  last_was_cr_ = false;
  powered_ = off <= kBaudTolerance && (config & 0x60) == UART_CONFIG_WLEN_8;
  dialog_ = Dialog::Off;
  if (!powered_) return;
  ++power_ups_;
  const double now = now_seconds();
  const KindInfo& ki = info(kind_);
  if (kind_ == InstrumentKind::Optode || kind_ == InstrumentKind::Aa5860) {
    // These two announce themselves with "%" and take commands only after a CR or LF has been
    // answered with "!".
    send("%", now + ki.boot_s);
    dialog_ = Dialog::AwaitCrLf;
  } else {
    dialog_ = Dialog::AwaitCommand;
  }
  if (uart_ >= 0) serial_peer_rearm(uart_);
}

int InstrumentPeer::poll_rx(double now) {
  while (!out_.empty() && out_.front().t <= now) {
    const uint8_t b = out_.front().b;
    out_.pop_front();
    // A byte that falls due while the pin is not routed is lost, not held, and the loop goes on to
    // the next due byte.
    if (powered_ && pins_routed(true)) return b;
  }
  return -1;
}

// The front is the earliest byte, since send() queues in time order.
double InstrumentPeer::next_rx_time(double) { return out_.empty() ? kNoRx : out_.front().t; }

void InstrumentPeer::tx(uint8_t b, double now) {
  // Bytes sent while the instrument is off or the pin is not routed are not recorded in heard_
  // either.
  if (!powered_ || !pins_routed(false)) return;
  heard_.push_back(char(b));
  const KindInfo& ki = info(kind_);
  const bool line_end = b == '\r' || b == '\n';

  if (dialog_ == Dialog::AwaitCrLf) {
    if (line_end) {
      send("!", now + 0.02);
      dialog_ = Dialog::AwaitCommand;
      // Remembered so that the LF of a CR LF is not taken as an empty command.
      last_was_cr_ = b == '\r';
    }
    return;
  }
  if (dialog_ != Dialog::AwaitCommand) return;

  // The SBE37 echoes what it hears, as its command line does.
  if (kind_ == InstrumentKind::Sbe37 && b != 0) {
    // CR is echoed as CR LF and LF is not echoed, so a CR LF from the board makes one line break.
    if (b == '\r') send("\r\n", now + 0.001);
    else if (b != '\n') send(std::string(1, char(b)), now + 0.001);
  }
  if (line_end) {
    // Must be read before last_was_cr_ is updated. It makes "ts" with CR LF run once, while two
    // LFs in a row end two lines.
    const bool lf_after_cr = b == '\n' && last_was_cr_;
    last_was_cr_ = b == '\r';
    // The OCR-504 is polled by a CR LF; a lone CR or LF polls it once too.
    if (kind_ == InstrumentKind::Ocr504) {
      if (!lf_after_cr) send_reply(now + ki.reply_s, "\r\n");
      line_.clear();
      return;
    }
    if (!lf_after_cr) on_line(line_, now);
    line_.clear();
    return;
  }
  last_was_cr_ = false;
  // Zero bytes are skipped, and what exceeds 256 characters is dropped until the line ends.
  if (b != 0 && line_.size() < 256) line_.push_back(char(b));
}

void InstrumentPeer::on_line(const std::string& raw, double now) {
  // Leading and trailing blanks do not matter to the instruments' command lines.
  size_t a = raw.find_first_not_of(' ');
  size_t z = raw.find_last_not_of(' ');
  // "  ts " becomes "ts", and a line of blanks becomes empty, which the Pexorin and SBE37 answer
  // with a prompt. Commands must match exactly; others get no reply.
  const std::string line = a == std::string::npos ? std::string() : raw.substr(a, z - a + 1);
  const double at = now + info(kind_).reply_s;
  switch (kind_) {
    case InstrumentKind::Optode:
    case InstrumentKind::Aa5860:
      if (line == "do sample") send_reply(at, "\r\n#");
      break;
    case InstrumentKind::Pexorin:
      if (line == "ts") send_reply(at, "\r\n");
      else if (line.empty()) send("\r\n>", now + 0.005);
      break;
    case InstrumentKind::PicoPh:
      if (line == "MEA 1 47") send_reply(at, "\r");
      break;
    case InstrumentKind::Sbe37:
      if (line == "ts") send_reply(at, "\r\n");
      else if (line.empty()) send("S>", now + 0.002);
      break;
    case InstrumentKind::Ocr504: break;
  }
}

// The spec is a kind with an optional fault, so "sbe37:slow" is an SBE37 with slow replies. A
// colon with nothing after it is refused, because no fault has an empty name. On failure the
// result is null and error holds the text.
std::unique_ptr<InstrumentPeer> make_instrument(std::string_view spec, std::string& error) {
  const size_t colon = spec.find(':');
  const std::string_view name = spec.substr(0, colon);
  const KindInfo* kind = nullptr;
  for (const KindInfo& k : kKinds)
    if (name == k.name) kind = &k;
  if (!kind) {
    error = "unknown instrument " + std::string(name) + " (optode, ocr504, pexorin, picoph, sbe37, 5860)";
    return nullptr;
  }
  InstrumentFault fault = InstrumentFault::None;
  if (colon != std::string_view::npos) {
    const std::string_view f = spec.substr(colon + 1);
    bool found = false;
    for (const FaultName& fn : kFaults)
      if (f == fn.name) {
        fault = fn.fault;
        found = true;
      }
    if (!found) {
      error = "unknown fault " + std::string(f) + " (silent, slow, overlong, garbage)";
      return nullptr;
    }
  }
  return std::make_unique<InstrumentPeer>(kind->kind, fault);
}

// ---- Program side ---------------------------------------------------------------------------------
namespace {

// A pseudo-terminal: bytes pass unchanged between the UART and an outside program.
class PtyPeer : public SerialPeer {
 public:
  // The descriptor is borrowed: PortChoice keeps it open, so a new peer can be built on the same
  // pseudo-terminal.
  explicit PtyPeer(int fd) : fd_(fd) {}
  int poll_rx(double) override {
    // Refills only when the buffer is used up. End of file and errors, including an empty
    // non-blocking read, count as no byte.
    if (head_ == len_) {
      const ssize_t n = read(fd_, buf_, sizeof buf_);
      if (n <= 0) return -1;
      head_ = 0;
      len_ = size_t(n);
    }
    return buf_[head_++];
  }
  void tx(uint8_t b, double) override {
    // Retries only an interrupted write. Other errors drop the byte, so a full terminal buffer
    // cannot stall the simulation.
    while (write(fd_, &b, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
  uint8_t buf_[256];
  size_t head_ = 0, len_ = 0;
};

// A pty_fd of 0 or more selects the pseudo-terminal; otherwise spec decides.
struct PortChoice {
  std::string spec;        // instrument spec; empty: none
  int pty_fd = -1;
  int pty_slave_fd = -1;   // held open so the master never reads a hang-up
  std::string pty_link;
};
// Indexed by UART number. The choices outlast the peers, which are rebuilt from them.
PortChoice g_choice[8];
std::unique_ptr<SerialPeer> g_attached[8];

void remove_pty_links() {
  for (PortChoice& c : g_choice)
    if (!c.pty_link.empty()) unlink(c.pty_link.c_str());
}

std::string open_pty(PortChoice& c, const std::string& path) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    if (m >= 0) close(m);
    return "cannot open a pseudo-terminal";
  }
  const char* slave = ptsname(m);
  if (!slave) {
    close(m);
    return "cannot name the pseudo-terminal";
  }
  // Keep one slave descriptor open so the master reads nothing (not an error) while no
  // outside program has it open, and make the line raw so bytes pass unchanged.
  const int s = open(slave, O_RDWR | O_NOCTTY);
  if (s >= 0) {
    termios t{};
    if (tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(s, TCSANOW, &t);
    }
  }
  // poll_rx() relies on this: a blocking read would stop the simulation until the outside program
  // wrote something.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  // symlink() fails on an existing path, so a link left from an earlier run has to go first.
  unlink(path.c_str());
  if (symlink(slave, path.c_str()) != 0) {
    close(m);
    if (s >= 0) close(s);
    return "cannot link " + path + " to " + slave;
  }
  static bool registered = false;
  // One exit handler is enough for all ports, since it walks the whole table.
  if (!registered) {
    std::atexit(remove_pty_links);
    registered = true;
  }
  // Stored only once everything has succeeded, so a failure leaves the port without a
  // pseudo-terminal.
  c.pty_fd = m;
  c.pty_slave_fd = s;
  c.pty_link = path;
  return {};
}

}  // namespace

// Returns an empty string on success and the error text otherwise. An earlier pseudo-terminal is
// closed before the argument is checked, so it is gone even if the argument is refused; an
// instrument spec that was set before survives the refusal of another spec.
std::string set_instrument_port(int uart, std::string_view arg) {
  if (uart < 1 || uart > 7) return "no such port";
  PortChoice& c = g_choice[uart];
  if (c.pty_fd >= 0) {   // a new choice replaces an earlier pseudo-terminal
    close(c.pty_fd);
    if (c.pty_slave_fd >= 0) close(c.pty_slave_fd);
    unlink(c.pty_link.c_str());
    c.pty_fd = -1;
    c.pty_slave_fd = -1;
    c.pty_link.clear();
  }
  if (arg == "none") {
    c.spec.clear();
    return {};
  }
  if (arg.substr(0, 4) == "pty:") {
    if (arg.size() == 4) return "expects pty:PATH";
    c.spec.clear();
    return open_pty(c, std::string(arg.substr(4)));
  }
  std::string err;
  if (uart == 2) {
    // The object built here is thrown away; it only proves that the spec can be built when the
    // ports are attached. Port 2 takes velocimeter specs, apart from none and pty.
    if (!make_velocimeter(arg, err)) return err;
  } else if (arg.substr(0, arg.find(':')) == "spectrometer") {
    if (uart != 3) return "the spectrometer is on the auxiliary port (--port3)";
    if (!make_spectrometer(arg, err)) return err;
  } else if (!make_instrument(arg, err)) {
    return err;
  }
  c.spec = std::string(arg);
  return {};
}

std::string instrument_port_choice(int uart) {
  if (uart < 1 || uart > 7) return {};
  const PortChoice& c = g_choice[uart];
  // Given back in the form set_instrument_port() accepts; a port without a choice gives an empty
  // string.
  if (c.pty_fd >= 0) return "pty:" + c.pty_link;
  return c.spec;
}

// Can be called repeatedly: it first detaches and destroys the old peer of a port, then builds a
// new one, so dialogue state does not carry over.
void attach_instrument_ports() {
  for (int u = 1; u < 8; ++u) {
    if (g_attached[u]) {
      attach_serial_peer(u, nullptr);   // the line must not keep a peer that goes away
      g_attached[u].reset();
    }
    PortChoice& c = g_choice[u];
    if (c.pty_fd >= 0) {
      g_attached[u] = std::make_unique<PtyPeer>(c.pty_fd);
      attach_serial_peer(u, g_attached[u].get());
    } else if (!c.spec.empty() && u == 2) {
      // The error text is not looked at, because the spec already passed the same call when it was
      // chosen.
      std::string err;
      auto peer = make_velocimeter(c.spec, err);
      peer->attach(u);
      g_attached[u] = std::move(peer);
    } else if (c.spec.substr(0, c.spec.find(':')) == "spectrometer") {
      std::string err;
      auto spec = make_spectrometer(c.spec, err);
      const BoardConfig::SensorWorld& w = board_config().world;
      // The water comes from the board configuration and is set before the peer goes on the line.
      spec->set_water(w.water_salinity, w.water_nitrate);
      spec->attach();
      g_attached[u] = std::move(spec);
    } else if (!c.spec.empty()) {
      std::string err;
      auto peer = make_instrument(c.spec, err);
      peer->attach(u);
      // Moving the pointer leaves the object where it is, so the address registered by attach()
      // stays valid.
      g_attached[u] = std::move(peer);
    }
  }
}

}  // namespace sim

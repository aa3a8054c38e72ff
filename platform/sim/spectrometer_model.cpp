// UV spectrometer of the nitrate instrument (see spectrometer_model.h).
#include "spectrometer_model.h"

#include <algorithm>
#include <cmath>

#include "board_devices.h"
#include "driverlib.h"

namespace sim {
namespace {

// Simulates an instrument on UART 3. Host bytes gather in line_ until a carriage return, then
// on_line acts on the first letter; text answers queue in out_ and leave one character time apart.
// A scan is captured when its integration ends, then clocked out one byte per falling RTS edge
// with CTS as the handshake. Timed steps share the single slot pending_, set by at() and consumed
// by fire(). The supply must be on before the port is configured, because line_config decides
// whether the instrument is powered.
constexpr uint32_t kBaud = 115200;
constexpr double kBaudTolerance = 0.03;
constexpr uint8_t kCtsPin = GPIO_PIN_6;
constexpr uint8_t kRtsPin = GPIO_PIN_7;
constexpr uint16_t kSupply = 0x01, kLamp = 0x04, kLampD = 0x08, kShutter = 0x20, kXcvr = 0x40;
// Start bit, eight data bits and stop bit: about 87 us a byte.
constexpr double kCharTime = 10.0 / kBaud;
constexpr int kNoEndWords = 100;

struct FaultName {
  SpectrometerFault fault;
  const char* name;
};
constexpr FaultName kFaults[] = {
    {SpectrometerFault::Silent, "silent"},
    {SpectrometerFault::DeadCts, "deadcts"},
    {SpectrometerFault::NoEnd, "noend"},
    {SpectrometerFault::Garbage, "garbage"},
};

}  // namespace

SpectrometerPeer::SpectrometerPeer(SpectrometerFault fault) : fault_(fault) {}

// Drops a step still scheduled, which would otherwise fire on a destroyed object.
SpectrometerPeer::~SpectrometerPeer() { cancel(this); }

void SpectrometerPeer::attach() {
  attach_serial_peer(3, this);
  watch_gpio(GPIO_PORTD_BASE, kRtsPin, this);
  set_cts(fault_ != SpectrometerFault::DeadCts);
}

// Pixels count from 1: pixel 1 gives about 190.5 nm, pixel 256 about 394.0 nm.
double SpectrometerPeer::wavelength(int p) {
  const double x = p;
  return 189.757 + 0.781499 * x + 0.000140802 * x * x - 3.00259e-07 * x * x * x;
}

// Pixel 7 reads 860 in the dark after 1000 ms. With the lamp, the source peaks at 40000 counts per
// second near 250 nm, so before absorption 2000 ms would add 80000 and the result stops at 65535.
double SpectrometerPeer::counts(int pixel, uint32_t integration_ms, bool lamp) const {
  const double t = integration_ms / 1000.0;
  double c = 800.0 + 60.0 * t + 3.0 * (pixel % 7);
  if (lamp) {
    const double l = wavelength(pixel);
    const double source = 4000.0 + 36000.0 * std::exp(-std::pow((l - 250.0) / 70.0, 2.0));
    // Absorbance of a 1 cm path: bromide (from salinity) and nitrate, both steep below 240 nm.
    const double d = std::max(0.0, l - 210.0);
    const double a = salinity_ * 0.0012 * std::exp(-d / 6.0) + nitrate_ * 0.0006 * std::exp(-d / 9.0);
    c += source * t * std::pow(10.0, -a);
  }
  return std::min(c, 65535.0);
}

bool SpectrometerPeer::alive() const {
  const uint16_t out = pcal6416_outputs();
  return powered_ && (out & kSupply) && (out & kXcvr);
}

bool SpectrometerPeer::lamp_lit() const {
  const uint16_t out = pcal6416_outputs();
  return (out & kLamp) && (out & kLampD) && (out & kShutter);
}

// The fault overrides the requested level here, so callers need not check for a stuck line.
void SpectrometerPeer::set_cts(bool high) {
  if (fault_ == SpectrometerFault::DeadCts) high = false;
  if (fault_ == SpectrometerFault::Silent) high = true;
  set_gpio_input(GPIO_PORTD_BASE, kCtsPin, high);
}

// A new step replaces one still waiting; a host that sends 'g' before the integration ends loses
// that capture.
void SpectrometerPeer::at(double s, Step step) {
  pending_ = step;
  schedule(this, cycles_at(now_seconds() + s));
}

void SpectrometerPeer::line_config(uint32_t baud, uint32_t config) {
  const double off = std::fabs(double(baud) - kBaud) / kBaud;
  out_.clear();
  line_.clear();
  next_byte_ = -1;
  cancel(this);
  pending_ = Step::Idle;
  // 3% allows 111744 to 118656 baud. Parity and stop bits are not checked.
  powered_ = off <= kBaudTolerance && (config & 0x60) == UART_CONFIG_WLEN_8 &&
             (pcal6416_outputs() & kSupply);
  set_cts(true);
  if (!powered_ || fault_ == SpectrometerFault::Silent) return;
  ++power_ups_;
  at(0.020, Step::PowerLow);
}

void SpectrometerPeer::fire() {
  const Step s = pending_;
  // Cleared before the switch because PowerLow stores its successor through at(); clearing
  // afterwards would lose PowerHigh.
  pending_ = Step::Idle;
  switch (s) {
    case Step::PowerLow:
      set_cts(false);
      at(0.100, Step::PowerHigh);
      break;
    case Step::PowerHigh:
    case Step::SendDone:
      set_cts(true);
      break;
    case Step::Integrating:
      capture();
      set_cts(true);
      break;
    case Step::SendReady:
      next_byte_ = 0;
      set_cts(false);
      break;
    default:
      break;
  }
}

void SpectrometerPeer::capture() {
  ++scans_;
  // The lamp and shutter are sampled once, at the end of the integration.
  const bool lamp = lamp_lit();
  for (int p = 1; p <= 256; ++p) {
    noise_ = noise_ * 1103515245u + 12345u;
    const double n = double((noise_ >> 16) % 9) - 4.0;
    double c = counts(p, integration_ms_, lamp) + n;
    if (fault_ == SpectrometerFault::Garbage) c = (noise_ >> 8) & 0xFFFF;
    // Noise of up to 4 counts can lift a saturated pixel past 65535, so the clamp must precede the
    // 16-bit cast.
    frame_[p - 1] = uint16_t(std::clamp(c, 0.0, 65535.0));
  }
}

void SpectrometerPeer::reply(std::string text) {
  if (fault_ == SpectrometerFault::Garbage) {
    for (char& c : text) {
      noise_ = noise_ * 1103515245u + 12345u;
      c = char('!' + (noise_ >> 16) % 90);
    }
  }
  if (fault_ != SpectrometerFault::NoEnd) text += '\r';
  const double now = now_seconds();
  // Only an empty queue gets the 2 ms delay; text added behind waiting bytes keeps their pacing.
  if (out_.empty()) out_time_ = now + 0.002;
  for (char c : text) out_.push_back(uint8_t(c));
  serial_peer_rearm(3);
}

void SpectrometerPeer::on_line(const std::string& line) {
  if (line.empty()) return;
  switch (line[0]) {
    case 'E':
    case 'R':
      reply("OK " + line);
      break;
    case 'V':
      reply("QEM-DIG V2.10");
      break;
    case 'I': {
      const long v = std::strtol(line.c_str() + 1, nullptr, 10);
      // Without digits strtol gives 0, which becomes 1 ms.
      integration_ms_ = uint32_t(std::clamp(v, 1L, 60000L));
      break;
    }
    case 'S':
      set_cts(false);
      at(integration_ms_ / 1000.0, Step::Integrating);
      break;
    case 'g':
      at(0.001, Step::SendReady);
      break;
    default:
      break;
  }
}

void SpectrometerPeer::tx(uint8_t b, double) {
  if (!alive() || !pin_is_alternate(GPIO_PORTC_BASE, GPIO_PIN_7)) return;
  // Recorded before the Silent check, so a mute instrument still shows what the host sent.
  heard_.push_back(char(b));
  if (fault_ == SpectrometerFault::Silent) return;
  if (b == '\r') {
    on_line(line_);
    line_.clear();
  } else if (line_.size() < 64) {
    line_.push_back(char(b));
  }
}

void SpectrometerPeer::pins_changed(uint32_t, uint8_t changed, uint8_t levels) {
  if (!(changed & kRtsPin)) return;
  const uint8_t rts = (levels & kRtsPin) ? 1 : 0;
  const bool falling = rts_ == 1 && rts == 0;
  // Updated before the early returns, so the edge tracking stays right while no frame is being
  // read.
  rts_ = rts;
  if (!falling || next_byte_ < 0 || !alive()) return;
  // With NoEnd the frame stops after 200 bytes and SendDone is never scheduled, so CTS stays low.
  const int words = fault_ == SpectrometerFault::NoEnd ? kNoEndWords : 256;
  if (next_byte_ >= 2 * words) return;
  // Pixel 256 first, high byte first.
  const uint16_t w = frame_[255 - next_byte_ / 2];
  // Bytes 0 and 1 are the high and low halves of frame_[255]; byte 511 is the low half of
  // frame_[0].
  const uint8_t b = (next_byte_ % 2 == 0) ? uint8_t(w >> 8) : uint8_t(w & 0xFF);
  ++next_byte_;
  const double now = now_seconds();
  if (out_.empty()) out_time_ = now + kCharTime;
  out_.push_back(b);
  serial_peer_rearm(3);
  if (next_byte_ >= 512) {
    next_byte_ = -1;
    at(0.001, Step::SendDone);
  }
}

int SpectrometerPeer::poll_rx(double now) {
  if (out_.empty() || now < out_time_) return -1;
  const uint8_t b = out_.front();
  // Removed before the power and pin checks: a byte due while either fails is lost, not delayed.
  out_.pop_front();
  out_time_ = now + kCharTime;
  if (!alive() || !pin_is_alternate(GPIO_PORTC_BASE, GPIO_PIN_6)) return -1;
  return b;
}

double SpectrometerPeer::next_rx_time(double) { return out_.empty() ? kNoRx : out_time_; }

std::unique_ptr<SpectrometerPeer> make_spectrometer(std::string_view spec, std::string& error) {
  const size_t colon = spec.find(':');
  // Without a colon, substr takes the whole text and the fault stays None; "spectrometer:" has an
  // empty fault name and is rejected.
  if (spec.substr(0, colon) != "spectrometer") {
    error = "not a spectrometer";
    return nullptr;
  }
  SpectrometerFault fault = SpectrometerFault::None;
  if (colon != std::string_view::npos) {
    const std::string_view f = spec.substr(colon + 1);
    bool found = false;
    for (const FaultName& fn : kFaults)
      if (f == fn.name) {
        fault = fn.fault;
        found = true;
      }
    if (!found) {
      error = "unknown fault " + std::string(f) + " (silent, deadcts, noend, garbage)";
      return nullptr;
    }
  }
  return std::make_unique<SpectrometerPeer>(fault);
}

}  // namespace sim

// The UV spectrometer of the nitrate instrument on the auxiliary port (UART3, 115200 8N1), with
// its handshake lines (RTS from the board on PD7, CTS to the board on PD6) and its supplies on the
// I/O expander's port 0 (spectrometer 0x01, lamp 0x04, lamp D 0x08, lamp shutter 0x20, RS-232
// transceiver 0x40).
//
// - Power-up: a set-up of UART3 at 115200 baud with the supply on; CTS then goes low after 20 ms
//   and high again after 120 ms. It hears and answers only while supply and transceiver are on.
// - Commands end in CR: "E5" answers "OK E5" CR, "R<n>" answers "OK R<n>" CR, "V" answers
//   "QEM-DIG V2.10" CR, "I<ms>" sets the integration time (no answer), "S" takes CTS low within
//   1 ms, integrates for the integration time (virtual time) and takes CTS high; "g" takes CTS low
//   and then sends one byte for each falling edge of RTS: 256 pixel words, high byte first, pixel
//   256 first; CTS goes high after the last byte.
// - Spectra: a dark current that grows with the integration time; with lamp supply, D and shutter
//   on, a deuterium-like lamp spectrum through the water, absorbed by its bromide (salinity) and
//   nitrate; counts saturate at 65535.
// - Faults: silent (never sends, CTS never moves), deadcts (CTS stuck low), noend (replies lack
//   their CR and the pixel stream stops after 100 words), garbage (noise in place of replies and
//   pixels).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bus.h"

namespace sim {

enum class SpectrometerFault { None, Silent, DeadCts, NoEnd, Garbage };

class SpectrometerPeer : public SerialPeer, public GpioWatcher, public Timer {
 public:
  explicit SpectrometerPeer(SpectrometerFault fault = SpectrometerFault::None);
  ~SpectrometerPeer() override;

  // Attaches to UART3 and the handshake lines (after board_open).
  void attach();
  void set_water(double salinity, double nitrate_umol) {
    salinity_ = salinity;
    nitrate_ = nitrate_umol;
  }

  // Wavelength of pixel 1..256 in nm.
  static double wavelength(int pixel);
  // Counts of pixel 1..256 for an integration time and lamp state (no noise).
  double counts(int pixel, uint32_t integration_ms, bool lamp) const;

  const std::string& heard() const { return heard_; }
  int scans() const { return scans_; }
  int power_ups() const { return power_ups_; }
  uint32_t integration_ms() const { return integration_ms_; }

  int poll_rx(double now) override;
  double next_rx_time(double now) override;
  void tx(uint8_t b, double now) override;
  void line_config(uint32_t baud, uint32_t config) override;
  void pins_changed(uint32_t port_base, uint8_t changed, uint8_t levels) override;
  void fire() override;

 private:
  enum class Step { Idle, PowerLow, PowerHigh, Integrating, SendReady, Sending, SendDone };
  bool alive() const;
  bool lamp_lit() const;
  void set_cts(bool high);
  void at(double seconds_from_now, Step step);
  void on_line(const std::string& line);
  void reply(std::string text);
  void capture();

  SpectrometerFault fault_;
  bool powered_ = false;
  std::string line_;
  std::string heard_;
  std::deque<uint8_t> out_;
  double out_time_ = 0.0;
  Step pending_ = Step::Idle;
  uint32_t integration_ms_ = 1000;
  uint16_t frame_[256] = {};
  int next_byte_ = -1;   // index into the 512-byte frame while sending
  uint8_t rts_ = 1;
  uint32_t noise_ = 12345;
  int scans_ = 0;
  int power_ups_ = 0;
  double salinity_ = 35.0;
  double nitrate_ = 0.0;
};

// "spectrometer" optionally with ":silent", ":deadcts", ":noend" or ":garbage"; nullptr with a
// message in `error` when the name is another or the fault unknown.
std::unique_ptr<SpectrometerPeer> make_spectrometer(std::string_view spec, std::string& error);

}  // namespace sim

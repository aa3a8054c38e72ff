// Serial instruments of the simulated board: the optode, OCR-504, Pexorin and Pico pH on the
// auxiliary port (UART3) and the SBE37 and Aanderaa 5860 on the CTD port (UART4), each speaking
// the dialogue its reader expects, with faults; or a pseudo-terminal for an outside program.
//
// - A port set-up of the board at the instrument's baud rate is the instrument's power-up (the
//   optode and the 5860 then send their "%" prompt); a set-up at another rate, or a port whose
//   pins are not routed to the UART, leaves the instrument deaf and mute.
// - Replies (whole lines as the instrument sends them, terminators included):
//     optode   "%" at power-up, "!" for the CR LF, then for "do sample" (0.8 s) a 76-character
//              line, CR LF and "#"
//     ocr504   for each CR LF poll (0.05 s) a frame "SATFI4<serial>" and four values, CR LF
//     pexorin  "\r\n>" for an empty line; for "ts" (0.4 s) a 130-character line, CR LF
//     picoph   for "MEA 1 47" CR (0.3 s) an 84-character line starting "MEA 1 47", CR
//     sbe37    echoes what it gets ("S>" for an empty line); for "ts" (1.8 s) temperature,
//              conductivity, salinity, date and time separated by commas, CR LF
//     5860     "%" at power-up, "!" for the CR LF, for "do sample" (1.0 s) product number,
//              serial number, conductivity, temperature, salinity, density and sound speed
//              separated by TABs, CR LF and "#"
// - Faults: silent (never sends), slow (each byte of its reply line comes 80 ms after the one before),
//   overlong (the reply line runs to 300 characters), garbage (the reply line is printable noise
//   of the same length, with the same terminators).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bus.h"

namespace sim {

enum class InstrumentKind { Optode, Ocr504, Pexorin, PicoPh, Sbe37, Aa5860 };
enum class InstrumentFault { None, Silent, Slow, Overlong, Garbage };

class InstrumentPeer : public SerialPeer {
 public:
  explicit InstrumentPeer(InstrumentKind kind, InstrumentFault fault = InstrumentFault::None);

  // Attaches the peer to UART n (after board_open, which drops peers).
  void attach(int uart);

  InstrumentKind kind() const { return kind_; }
  InstrumentFault fault() const { return fault_; }
  uint32_t baud() const { return want_baud_; }
  // The reply line of a good reading, without its terminators (empty for the CTDs, whose line
  // is built from the water at each reading unless set_reply gives them a fixed one).
  const std::string& reply() const { return reply_; }
  void set_reply(std::string line) { reply_ = std::move(line); }
  // Water the CTDs report (defaults: 15 C, salinity 35).
  void set_water(double temp_c, double salinity);
  // What the board has sent to the instrument while it could hear, and how many replies it sent.
  const std::string& heard() const { return heard_; }
  int replies() const { return replies_; }
  int power_ups() const { return power_ups_; }

  int poll_rx(double now) override;
  double next_rx_time(double now) override;
  void tx(uint8_t b, double now) override;
  void line_config(uint32_t baud, uint32_t config) override;

 private:
  enum class Dialog { Off, AwaitCrLf, AwaitCommand };
  void send(std::string_view bytes, double at, double gap = 0.0);
  void send_reply(double at, std::string_view tail);
  void on_line(const std::string& line, double now);
  bool pins_routed(bool rx_side) const;
  std::string build_reply() const;

  InstrumentKind kind_;
  InstrumentFault fault_;
  uint32_t want_baud_;
  int uart_ = -1;
  bool powered_ = false;
  Dialog dialog_ = Dialog::Off;
  std::string line_;
  bool last_was_cr_ = false;
  struct Timed {
    double t;
    uint8_t b;
  };
  std::deque<Timed> out_;
  double last_queued_ = 0.0;   // time of the last byte queued
  std::string reply_;
  std::string heard_;
  int replies_ = 0;
  int power_ups_ = 0;
  double temp_c_ = 15.0, salinity_ = 35.0;
};

// "optode", "ocr504", "pexorin", "picoph", "sbe37", "5860", each optionally with ":silent",
// ":slow", ":overlong" or ":garbage". nullptr with a message in `error` when not known.
std::unique_ptr<InstrumentPeer> make_instrument(std::string_view spec, std::string& error);

// ---- For the sensorctl-sim program ---------------------------------------------------------------
// The --port2 / --port3 / --port4 argument (--port2: a velocimeter spec, velocimeter_peer.h): NAME as for make_instrument, "none", or "pty:PATH" (a
// pseudo-terminal linked at PATH, opened at once so it outlives the boots; the link is removed
// when the program exits). Returns an error text, empty when accepted.
std::string set_instrument_port(int uart, std::string_view arg);
// Attaches the chosen instruments to their ports; call after each board_open.
void attach_instrument_ports();
// What --portN chose for UART n: the instrument spec ("sbe37:slow"), "pty:PATH", or "" for none.
std::string instrument_port_choice(int uart);
// The help line of the port options.
inline constexpr const char* kInstrumentPortHelp =
    "NAME: optode, ocr504, pexorin, picoph, spectrometer (auxiliary port), sbe37, 5860 (CTD "
    "port), each optionally with :silent (never answers), :slow (80 ms between the bytes of its reply), "
    ":overlong (a 300-character reply) or :garbage (noise in place of the reply); the "
    "spectrometer instead with :silent, :deadcts (CTS stuck low), :noend (replies without "
    "their CR, pixels stop after 100 words) or :garbage; none (the "
    "default): nothing on the line; pty:PATH: the port on a pseudo-terminal linked at PATH "
    "for an outside instrument or program. An instrument powers up whenever the board sets "
    "the port up at its rate";

// The help line of the velocimeter port option.
inline constexpr const char* kVelocimeterPortHelp =
    "the velocimeter port (UART2): velocimeter, a Vector-type velocimeter speaking its binary "
    "protocol, optionally with a fault in its measurement stream: :silent (never sends), :lone "
    "(one lone byte), :sync (wrong sync byte), :id (wrong identifier), :size (wrong size word), "
    ":checksum (every tenth velocity record's checksum and counter wrong) or :cut (stops in the "
    "middle of a structure); none (the default); pty:PATH: an outside instrument on a "
    "pseudo-terminal";

}  // namespace sim

// The velocimeter on the velocimeter port (UART2, 115200 baud): an acoustic Doppler velocimeter
// of the Vector type speaking its binary protocol.
//
// - A soft break ("@@@@@@", then "K1W%!Q") stops a measurement and puts it in confirmation mode;
//   it answers 06 06 and the text "\nConfirmation mode\n".
// - In command or confirmation mode, two-letter commands, each acknowledged 06 06 (unknown ones
//   15 15): "GC" the 512-byte user configuration, "II" the mode (2 command, 5 confirmation) and a
//   zero byte, "RC" the clock (six BCD bytes minute, second, day, hour, year, month of the board's
//   clock), "BV" the battery in mV (one little-endian word), "PD" power down (only a break wakes
//   it), "MC" command mode (then the text "\nCommand mode\n"), "ST" measure: the velocity data
//   header, the probe check, then a system-data structure every second and velocity structures at
//   512 / AvgInterval per second, their counter running 0..255.
// - Every structure starts with 0xA5 and its identifier, carries little-endian words and ends with
//   the checksum (0xB58C plus every word before it).
// - Faults, all in the measurement's stream after the "ST" acknowledgement unless said:
//   silent (never sends anything at all), lone (one lone byte, then nothing), sync (the data
//   header starts 0x5A), id (the data header's identifier is 0x13), size (its size word is 20),
//   checksum (every tenth velocity structure has a checksum off by one and a wrong counter),
//   cut (the probe check stops after 100 bytes, then nothing).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"

namespace sim {

enum class VelocimeterFault { None, Silent, Lone, Sync, Id, Size, Checksum, Cut };

class VelocimeterPeer : public SerialPeer {
 public:
  explicit VelocimeterPeer(VelocimeterFault fault = VelocimeterFault::None);
  void attach(int uart);

  // Fields of the configuration it reports (GC) and measures with.
  struct Config {
    uint16_t avg_interval = 16;   // 512 / 16 = 32 velocity records per second
    uint16_t mode = 0;            // bit 4: velocities in 0.1 mm/s
    uint16_t coord_system = 1;
    uint16_t tim_ctrl_reg = 0x0062;
    char deploy_name[6] = {'R', 'I', 'V', 'E', 'R', '1'};   // all six used: no terminator
    uint32_t diag_interval = 98304;
    uint16_t battery_mv = 12340;
  };
  Config& config() { return config_; }

  // Velocimeter modes as "II" reports them; 3 while powered down.
  int mode() const { return mode_; }
  int velocity_sent() const { return velocity_sent_; }
  int system_sent() const { return system_sent_; }
  const std::string& commands() const { return commands_; }   // two-letter commands heard

  int poll_rx(double now) override;
  double next_rx_time(double now) override;
  void tx(uint8_t b, double now) override;
  void line_config(uint32_t baud, uint32_t config) override;

  // The wire bytes of the structures (tests build expectations from them).
  std::vector<uint8_t> user_config() const;
  static std::vector<uint8_t> velocity(uint8_t count, int16_t v0);
  static void seal(std::vector<uint8_t>& s, int off_by = 0);   // appends the checksum

 private:
  void send(const std::vector<uint8_t>& bytes, double at);
  void send_text(std::string_view text, double at);
  void on_command(const std::string& cmd, double now);
  void top_up(double until);
  std::vector<uint8_t> clock_bytes() const;

  VelocimeterFault fault_;
  Config config_;
  int uart_ = -1;
  bool line_ok_ = false;
  int mode_ = 2;
  std::string heard_;           // recent bytes, for the break and the commands
  std::string commands_;
  struct Timed {
    double t;
    uint8_t b;
  };
  std::deque<Timed> out_;
  double free_at_ = 0.0;        // when the line is free for the next byte
  // Measurement stream.
  double next_velocity_ = 0.0, next_system_ = 0.0;
  uint8_t count_ = 0;
  int velocity_sent_ = 0, system_sent_ = 0;
  bool stream_dead_ = false;
};

// "velocimeter" with an optional ":silent", ":lone", ":sync", ":id", ":size", ":checksum" or
// ":cut". nullptr with a message in `error` when not known.
std::unique_ptr<VelocimeterPeer> make_velocimeter(std::string_view spec, std::string& error);

}  // namespace sim

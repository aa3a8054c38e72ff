// What a device model of the board sees of the board around it: virtual time and timers, the
// GPIO lines, and the attach points of the SSI, I2C and UART buses. Two boards supply these calls:
// the function-level simulated board (platform/sim) and the register-level chip model (chip/),
// so the same device models (card, front end, environment sensor, I2C devices, instruments)
// run behind either.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "gpio_package.h"

namespace sim {

constexpr uint64_t kCpuHz = 50'000'000;
// Clock of a new board: 2024-01-01 00:00:00 on the board's 1900-based scale.
constexpr uint32_t kNewBoardClock = 3913056000u;

// ---- What outlives a boot: the battery-backed hibernation domain ------------------------------
struct HibernationState {
  bool active = false;          // battery domain already powered (HibernateIsActive)
  bool rtc_enabled = false;
  uint32_t rtc_seconds = 0;     // clock seconds at the start of the boot / at hibernation
  uint32_t rtc_subseconds = 0;  // 1/32768 s
  uint32_t match0 = 0;
  uint32_t trim = 0x7FFF;
  uint32_t wake_flags = 0;      // HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC
  uint32_t raw_status = 0;      // HIBERNATE_INT_* bits the next boot reads
  uint32_t int_enable = 0;
  bool gpio_retention = false;  // HibernateGPIORetentionEnable in force
  uint32_t clock_config = 0;    // last HibernateClockConfig value
  bool hibernating = false;     // the last boot ended in hibernation and nothing woke it yet
  uint32_t data[16] = {};       // battery-backed memory (HibernateDataSet/Get)
};
// hib.bin is a small "key=value" text file. load: false when absent (out untouched).
bool load_hibernation(const std::string& board_dir, HibernationState& out);
bool save_hibernation(const std::string& board_dir, const HibernationState& st);

// ---- Serial lines ------------------------------------------------------------------------------
// The far end of a UART: the console (UART0) or an instrument. Times are virtual seconds since
// board_open. The UART takes at most one byte per character time from poll_rx.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // A byte that has arrived on the line by virtual time `now`, or -1.
  virtual int poll_rx(double now) = 0;
  // Earliest virtual time at which poll_rx could return a byte. Negative: unknown / external, the
  // UART polls every 1 ms (and back to back at the line rate while bytes keep coming).
  // kNoRx (infinity): nothing until the board transmits something (asked again after each tx).
  virtual double next_rx_time(double now) { return -1.0; }
  // The board transmitted `b`; `now` is the time its stop bit ended.
  virtual void tx(uint8_t b, double now) = 0;
  // The UART was (re)configured: effective baud rate and UART_CONFIG_* bits.
  virtual void line_config(uint32_t baud, uint32_t config) {}
};
constexpr double kNoRx = std::numeric_limits<double>::infinity();
// UART0's line: the console.
class ConsoleLine : public SerialPeer {};

// ---- Board configuration for one boot (or one in-process test) --------------------------------
struct BoardConfig {
  std::string dir;                // board state directory (eeprom.bin, fram.bin, hib.bin, host/)
  double pace = 0.0;              // virtual seconds per wall second while awake; 0 = unpaced
  bool hibernate_fails = false;   // a jumper holds the processor awake
  bool eeprom_fails = false;      // programming reports an error and stores nothing
  bool fram_present = true;
  bool pcal6416_present = true;
  bool ina260_present = true;
  bool card_present = true;       // card-detect line low
  Package package = Package::TM4C123GH6PM;   // the processor: its GPIO ports and pins
  uint32_t wake_status = 0;       // raw hibernation status bits added at this boot
  // Additions:
  uint32_t new_board_clock = kNewBoardClock;  // RTC value written to a newly created hib.bin
  uint32_t eeprom_fail_code = 0x10;           // EEPROMProgram result while eeprom_fails (NOPERM)
  double time_limit = 0.0;        // virtual seconds after which the boot ends (kBootTimeLimit); 0 = none
  // The battery domain as the program that runs the boots already holds it: hib.bin is then
  // not read again at the boot's start.
  const HibernationState* hibernation = nullptr;
  // What the board's own sensors measure (ads1248_model.h, bme280_model.h).
  struct SensorWorld {
    double water_temp_c = 15.0;     // the pH front end's water
    double water_salinity = 35.0;
    double water_ph = 8.0;
    double water_nitrate = 0.0;     // umol/kg, seen by the spectrometer
    uint32_t volts_set = 0;         // bit n: front-end quantity n reads volts[n] (FrontEndInput)
    double volts[16] = {};
    double noise_volts = 2e-6;      // rms noise of one conversion
    bool ads1248_present = true;
    uint8_t env_chip_id = 0x60;     // 0x60 BME280, 0x58 BMP280, 0 no sensor
    double env_temp_c = 16.0;       // the air in the housing
    double env_humidity = 35.0;     // percent
    double env_pressure_hpa = 1008.0;
  } world;
};

// How a boot ended (process exit codes of a boot child; also returned in-process).
enum BootEnd : int {
  kBootHibernated = 10,
  kBootReset = 11,
  kBootReturned = 12,   // main returned
  kBootFault = 13,      // fault handler reached, or a handler ran for more than 10 virtual s
  kBootScriptFailed = 14,
  kBootTimeLimit = 15,  // cfg.time_limit / set_time_limit reached
  kBootPowerCut = 16,   // the supply failed (power_cut.h)
};
// Ends the boot: the board saves what outlives it and the boot process ends with `how`.
[[noreturn]] void end_boot(BootEnd how);

// The configuration of the boot in progress.
const BoardConfig& board_config();

// The battery-backed clock now: seconds on the board's 1900-based scale.
uint32_t board_clock();
// The battery domain now (the clock as of this moment).
const HibernationState& hibernation();

// ---- Virtual time ------------------------------------------------------------------------------
uint64_t now_cycles();
double now_seconds();
// The first cycle at or after `seconds` of virtual time.
inline uint64_t cycles_at(double seconds) {
  if (seconds <= 0) return 0;
  const double c = seconds * double(kCpuHz);
  if (c >= 1.8e19) return UINT64_MAX - 1;
  return uint64_t(c) + 1;   // never poll before the time asked for
}

// ---- Timed events for device models --------------------------------------------------------------
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void fire() = 0;
};
// Call t->fire() once when virtual time reaches at_cycles (replaces an earlier schedule of t).
// Up to 8 timers at a time.
void schedule(Timer* t, uint64_t at_cycles);
void cancel(Timer* t);

// ---- GPIO ---------------------------------------------------------------------------------------
uint8_t gpio_level(uint32_t port_base, uint8_t pin_mask);   // effective pin levels (masked)
void set_gpio_input(uint32_t port_base, uint8_t pin_mask, bool high);
class GpioWatcher {
 public:
  virtual ~GpioWatcher() = default;
  virtual void pins_changed(uint32_t port_base, uint8_t changed, uint8_t levels) = 0;
};
void watch_gpio(uint32_t port_base, uint8_t pin_mask, GpioWatcher* w);
// The pin is routed to its peripheral (alternate function), not to the GPIO data register.
bool pin_is_alternate(uint32_t port_base, uint8_t pin);

// ---- Serial ports -------------------------------------------------------------------------------
// Attach a peer to UART n (0..7); UART0's peer is the console. nullptr: idle.
void attach_serial_peer(int uart, SerialPeer* peer);
// A peer whose next_rx_time moved earlier (new bytes queued from outside the line) says so here.
void serial_peer_rearm(int uart);

// ---- I2C0 ---------------------------------------------------------------------------------------
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Addressed after a (repeated) start; return false to NACK the address.
  virtual bool start(bool read) { return true; }
  virtual bool write(uint8_t b) = 0;     // false: NACK the byte
  virtual uint8_t read(bool ack) = 0;    // ack: the master acknowledges (wants more)
  virtual void stop() {}
};
// Attach (or with nullptr detach) a device at a 7-bit address; replaces the built-in model there.
void attach_i2c_device(uint8_t addr7, I2cDevice* dev);
// Make a built-in or attached device answer or not (absent devices NACK their address).
void set_i2c_present(uint8_t addr7, bool present);
constexpr uint8_t kFramAddr = 0x50, kPcal6416Addr = 0x20, kIna260Addr = 0x4F;

// ---- SSI0..3 -----------------------------------------------------------------------------------
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void select(bool asserted) {}                  // chip select changed
  virtual uint32_t transfer(uint32_t out, int bits) = 0; // one frame while selected
  // Up to n 8-bit frames at once while selected, for frames whose answer does not depend on when
  // they come (the bytes of a data block): returns how many were taken, in[i] answering out[i].
  // 0: the next frame goes through transfer at its own time. The default takes none.
  virtual size_t transfer_bulk(const uint8_t* out, uint8_t* in, size_t n) { return 0; }
};
// Attach a device to SSI n with its chip-select pin (GPIO level low = selected; a pin that is
// configured as the SSI's FSS function selects around each frame). Unselected frames read 0xFF.
void attach_spi_device(int ssi, SpiDevice* dev, uint32_t cs_port_base, uint8_t cs_pin);

}  // namespace sim

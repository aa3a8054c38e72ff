// The simulated board: virtual time, interrupt delivery and the device models behind the
// peripheral-library layer. Used by the sensorctl-sim program (one boot per process) and by the
// in-process host tests.
//
// Semantics worth knowing (refinements of the first draft; no names changed):
// - Virtual time is a 50 MHz cycle counter starting at 0 at board_open. Writes and configuration
//   calls cost a few cycles; status polls that find nothing ready jump to the next model event
//   (at most 1 ms when nothing is scheduled), so busy loops progress and long waits are cheap.
//   Interrupt handlers run synchronously inside platform calls, never nested; polls inside a
//   handler never jump.
// - HibernateIsActive() reports whether the battery domain was running when the boot started
//   (HibernationState::active as loaded); HibernateEnableExpClk marks it active for later boots.
// - Every write to a hibernation-module register sets HIBERNATE_INT_WR_COMPLETE in the raw status,
//   as the chip does; the state saved at the end of a boot carries it.
// - end_boot() always saves the hibernation state (RTC value at that moment) to cfg.dir before
//   calling the handler or throwing; EEPROM and FRAM are memory-mapped files, so they persist
//   even if the process then _exit()s.
// - The firmware's vector table g_pfnVectors is referenced weakly, so the models also link
//   without the firmware; a test of the models alone gives its own table with set_vector_table.
// - cfg.dir empty: an in-memory board (nothing read or written on disk; host text dropped).
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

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
  uint32_t wake_status = 0;       // raw hibernation status bits added at this boot
  // Additions:
  uint32_t new_board_clock = kNewBoardClock;  // RTC value written to a newly created hib.bin
  uint32_t eeprom_fail_code = 0x10;           // EEPROMProgram result while eeprom_fails (NOPERM)
  double time_limit = 0.0;        // virtual seconds after which the boot ends (kBootTimeLimit); 0 = none
  // What the board's own sensors measure (ads1248_model.h, bme280_model.h).
  struct SensorWorld {
    double water_temp_c = 15.0;     // the pH front end's water
    double water_salinity = 35.0;
    double water_ph = 8.0;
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
};

// Start a board: models loaded from cfg.dir (files created when missing), virtual time 0.
// Peers, devices and vector overrides attached before are dropped, except set_vector_table.
void board_open(const BoardConfig& cfg, ConsoleLine* console);
// Persist models and release them (in-process tests call this between boots). Idempotent.
void board_close();
bool board_is_open();
const BoardConfig& board_config();

// Hooks for the program: called from HibernateRequest / SysCtlReset / fault loops. The default
// (in-process tests) throws sim::BootEnded, which the fixture catches. The sensorctl-sim child
// installs a handler that _exit()s with the BootEnd code. A handler that returns falls back to
// the throw.
struct BootEnded {
  BootEnd how;
};
void set_boot_end_handler(std::function<void(BootEnd)> handler);
[[noreturn]] void end_boot(BootEnd how);

// ---- Virtual time ------------------------------------------------------------------------------
uint64_t now_cycles();
double now_seconds();
inline double secs_between(uint64_t from, uint64_t to) { return double(to - from) / double(kCpuHz); }
// Advance virtual time by `cycles`, running device events and delivering interrupts due.
void advance_cycles(uint64_t cycles);
// A poll point: advance to the next scheduled event (or a small quantum) and deliver interrupts.
void poll();
// Let the board run idle for `seconds` (tests): interrupts are delivered as they fall due.
void run_for(double seconds);
// End the boot with kBootTimeLimit once virtual time reaches `seconds` (absolute); 0 clears.
void set_time_limit(double seconds);
uint64_t events_processed();   // model events so far (for cost measurements)

// ---- Interrupts ----------------------------------------------------------------------------------
using Vector = void (*)(void);
// Table of 155 words used from the next board_open on (nullptr: the firmware's g_pfnVectors).
void set_vector_table(const Vector* table);
// Replace one handler for the current board (exception number, e.g. INT_UART0 = 21).
void set_handler(int exception, Vector fn);
bool interrupts_masked();
bool in_handler();
bool interrupt_enabled(int exception);   // NVIC enable bit (SysTick: TICKINT)
bool interrupt_pending(int exception);

// ---- Serial ports -------------------------------------------------------------------------------
// Attach a peer to UART n (0..7); UART0's peer is the console given to board_open. nullptr: idle.
void attach_serial_peer(int uart, SerialPeer* peer);
// A peer whose next_rx_time moved earlier (new bytes queued from outside the line) says so here.
void serial_peer_rearm(int uart);
std::string uart_output(int uart);     // everything UART n transmitted since board_open
uint32_t uart_overruns(int uart);      // bytes lost to a full receive FIFO
uint32_t uart_baud(int uart);          // effective baud rate (0 until configured)

// ---- I2C0 devices -------------------------------------------------------------------------------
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

// PCAL6416 I/O expander: register file access and pin levels.
uint8_t pcal6416_reg(uint8_t reg);
uint16_t pcal6416_outputs();            // levels of the pins configured as outputs (port1<<8|port0)
void set_pcal6416_inputs(uint16_t levels);
// INA260 readings.
void set_ina260_reading(double volts, double amps);

// ---- SSI0..3 -----------------------------------------------------------------------------------
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void select(bool asserted) {}                  // chip select changed
  virtual uint32_t transfer(uint32_t out, int bits) = 0; // one frame while selected
};
// Attach a device to SSI n with its chip-select pin (GPIO level low = selected; a pin that is
// configured as the SSI's FSS function selects around each frame). Unselected frames read 0xFF.
void attach_spi_device(int ssi, SpiDevice* dev, uint32_t cs_port_base, uint8_t cs_pin);

// ---- GPIO ---------------------------------------------------------------------------------------
uint8_t gpio_level(uint32_t port_base, uint8_t pin_mask);   // effective pin levels (masked)
void set_gpio_input(uint32_t port_base, uint8_t pin_mask, bool high);
uint32_t watchdog_pulses();            // rising edges on the watchdog pet line (PF1)
void set_card_present(bool present);   // PA6 low when present
class GpioWatcher {
 public:
  virtual ~GpioWatcher() = default;
  virtual void pins_changed(uint32_t port_base, uint8_t changed, uint8_t levels) = 0;
};
void watch_gpio(uint32_t port_base, uint8_t pin_mask, GpioWatcher* w);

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

// ---- Inspection and fault injection for tests ---------------------------------------------------
const HibernationState& hibernation();   // current state (RTC value as of now)
std::string console_output();          // everything UART0 transmitted since board_open
uint8_t* eeprom_bytes();               // 2048 bytes
uint8_t* fram_bytes();                 // 8192 bytes
void set_eeprom_fails(bool fails);
void set_hibernate_fails(bool fails);
void set_adc_channel(int channel, uint16_t code);   // ADC0 input 0..11, 12-bit code
void set_die_temperature(double celsius);           // internal temperature sensor (25 C)
uint32_t sysclk_hz();                  // 16 MHz until SysCtlClockSet picks the PLL

}  // namespace sim

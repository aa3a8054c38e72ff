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

#include "board_devices.h"
#include "bus.h"

namespace sim {


// Maps a board file (an EEPROM or FRAM image of `size` bytes, padded with `fill`) in this
// process for good: a model of this process or of a process forked from it that opens the
// same file at the same size takes this mapping instead of opening and mapping it again (a
// program that runs every boot in a fresh process saves those calls a boot). The file's
// stores reach the page cache as before. False (and nothing kept) when it cannot be mapped.
bool keep_board_file_mapped(const std::string& path, size_t size, uint8_t fill);

// Start a board: models loaded from cfg.dir (files created when missing), virtual time 0.
// Peers, devices and vector overrides attached before are dropped, except set_vector_table.
void board_open(const BoardConfig& cfg, ConsoleLine* console);
// Persist models and release them (in-process tests call this between boots). Idempotent.
void board_close();
bool board_is_open();

// Hooks for the program: called from HibernateRequest / SysCtlReset / fault loops. The default
// (in-process tests) throws sim::BootEnded, which the fixture catches. The sensorctl-sim child
// installs a handler that _exit()s with the BootEnd code. A handler that returns falls back to
// the throw.
struct BootEnded {
  BootEnd how;
};
void set_boot_end_handler(std::function<void(BootEnd)> handler);

// ---- Virtual time ------------------------------------------------------------------------------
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
std::string uart_output(int uart);     // everything UART n transmitted since board_open
uint32_t uart_overruns(int uart);      // bytes lost to a full receive FIFO
uint32_t uart_baud(int uart);          // effective baud rate (0 until configured)

// ---- GPIO ---------------------------------------------------------------------------------------
uint32_t watchdog_pulses();            // rising edges on the watchdog pet line (PF1)
void set_card_present(bool present);   // PA6 low when present
// ---- Inspection and fault injection for tests ---------------------------------------------------
std::string console_output();          // everything UART0 transmitted since board_open
uint8_t* eeprom_bytes();               // 2048 bytes
void set_eeprom_fails(bool fails);
void set_hibernate_fails(bool fails);
void set_adc_channel(int channel, uint16_t code);   // ADC0 input 0..11, 12-bit code
void set_die_temperature(double celsius);           // internal temperature sensor (25 C)
uint32_t sysclk_hz();                  // 16 MHz until SysCtlClockSet picks the PLL

}  // namespace sim

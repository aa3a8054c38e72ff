// Board utilities: time base and delays, board I/O, start-up, sleep and wake.
#pragma once
#include <cstdint>

#include "boardtime.h"
#include "board/records/system.h"

// ==== Records, board I/O, watchdog (board-records) ==============================================

// ---- Status LEDs (red: sampling, green: power) and the card slot ----
// Where the board's LEDs sit and whether it has a card slot: PF2/PF3 and a slot on the QAL3
// board; PC6/PC7 and no slot on the Pexorin debug board (the board's form supplies it).
struct BoardLines {
  uint32_t led_port;
  uint8_t led_red;
  uint8_t led_green;
  bool card_slot;
};
extern const BoardLines kBoardLines;

extern unsigned int ledRedState;
extern unsigned int ledGreenState;
extern int profileTarget;
extern int profile2Target;

void led_init(void);
void led_red_on(void);
void led_red_off(void);
void led_green_on(void);
void led_green_off(void);
void led_power_on(void);
void led_power_off(void);
void led_red(int state);
void led_green(int state);
void led_red_toggle(void);
void led_green_toggle(void);
// Scope timing markers: act only when target equals profileTarget (red) / profile2Target (green).
void profile_on(int target);
void profile_off(int target);
void profile_toggle(int target);
void profile2_on(int target);
void profile2_off(int target);
void profile2_toggle(int target);

// ---- External watchdog (PF0 enable, PF1 pet) and card detect (PA6) ----
// Pet statistics in milliseconds of uptime_ms(), which nothing zeroes.
struct watchDog {
  uint32_t tickStart;     // when the watchdog was enabled
  uint32_t tickDelta;     // last pet
  uint32_t tickTot;       // from tickStart to the last pet
  uint32_t tickLongest;   // longest interval between two pets
  uint32_t bitten;        // not written
};
extern watchDog wdog;

void wdog_init(void);
void wdog_pet(void);
void wdog_readMon(void);
void wdog_resetMon(void);
void read_wdog_flipflop(void);
// 1 when a card is in the slot (PA6 low).
int uSD_present(void);

// ---- Named power switches and actuators: one vocabulary for every board; on this board most
// are empty or print a notice, and callers never test a result ----
void pwr_iso_on(void);
void pwr_iso_off(void);
void pwr_flash_on(void);
void pwr_flash_off(void);
void pump_on(void);
void pump_off(void);
void console_on(void);
void console_off(void);
void pwr_uSD_on(void);
void pwr_uSD_off(void);
void pwr_env_mon_on(void);
void pwr_env_mon_off(void);
void pwr_vbat_mon_on(void);
void pwr_vbat_mon_off(void);
void pwr_soln_on(void);
void pwr_soln_off(void);
void pwr_ctd_on(void);
void pwr_ctd_off(void);
void pwr_aux_pwr1_on(void);
void pwr_aux_pwr1_off(void);
void pwr_aux_pwr2_on(void);
void pwr_aux_pwr2_off(void);
void pwr_aux_pwr3_on(void);
void pwr_aux_pwr3_off(void);
void spare_rs232_on(void);
void spare_rs232_off(void);
void solenoid_on(void);
void solenoid_off(void);
void solenoid_hit(void);
void solenoid_hold(uint32_t pwmVal);
void pressure_on(void);
void pressure_off(void);
void PORTXXX_on(void);
void PORTXXX_off(void);
// Forces a bus fault (fault-handler test).
void crash_trelvaan(void);

// ---- Software PWM of the pump and the solenoid ----
struct pwmDriver {
  uint32_t state;     // 0 idle, 1 off, 2 on, 3 off phase, 4 on phase
  uint32_t cnt;       // steps in the current phase
  uint32_t gpio;
  uint32_t period;
  uint32_t percent;   // on share out of 100
};
extern pwmDriver pwmPump;
extern pwmDriver pwmSoln;
extern unsigned int pwmSoln_initFlg;
extern volatile uint32_t ui32Load;
extern volatile uint32_t ui32PWMClock;

void pwm_init(void);
void pwm_test(void);
void pwmSoln_stop(void);
void pwmSoln_set(uint32_t pwmVal);
// pwmState >= 0 becomes the machine's state; one step; returns the (new) state.
int pwmSoln_stateMachine(int pwmState);
int pwmPump_stateMachine(int pwmState);

// ---- On-chip ADC ----
extern uint32_t adc_data[12];
// Internal temperature sensor, whole degrees Celsius (negative gives 0).
uint16_t read_adc_temperature(void);
uint32_t* read_all_adc(void);
uint16_t read_adc(uint32_t chan);
void adc_onchip_init(void);

// ---- Serial flash on SSI2 (PB5 chip 0, PE5 other chips) ----
void spi_flash_test(int testNum);
void spi_flash_open(void);
// Prints the first byte of the JEDEC identification; returns 0.
int spi_flash_probe(int chipNum);
// state non-zero deselects (line high).
void spi_flash_cs(int chipNum, int state);
void spi_flash_power(int state);
void spi_flash_close(void);
void spi_flash_readId(void);
void spi_flash_writePage(void);
void spi_flash_readPage(void);
void spi_flash_writeEn(void);
void spi_flash_readByte(void);
void spi_flash_chipId(void);
void spi_flash_bulkErase(void);
void spi_flash_blockErase(void);

// ==== Time base, delays, start-up, sleep and wake (board-console) ===============================

// SysCtlDelay counts (three processor cycles each at 50 MHz): the ceiling of one millisecond and
// of one microsecond.
constexpr uint32_t kSysctlDelay1ms = 16667;
constexpr uint32_t kSysctlDelay1us = 17;

// 1 ms SysTick interrupt: tick counters and, every 10 ms, the card's timer service.
void SysTickHandler(void);
// reset = 1 zeroes the counter and gives 0; any other value reads it. The counters are shared:
// a caller's interval is measured from its own reading or zeroing.
uint32_t Timer_1ms(int reset);
uint32_t Timer_10ms(int reset);
// Milliseconds since start-up; nothing zeroes it (wraps after about 49 days).
uint32_t uptime_ms(void);

// Busy delays; they keep the external watchdog fed.
void delay_usec(uint32_t usec);
void delay_msec(uint32_t msec);
// Waits secs + 1 seconds (1 s for 0).
void delay_sec(uint32_t secs);

// Broken-down calendar time of the clock now (a static record, overwritten by the next call).
bt_tm* get_RTC_time(void);

// The record's epoch-millisecond stamp of a clock value: bt_epoch_msec (boardtime.h).

// Start-up and faults (vector-table handlers).
extern "C" {
void ResetISR(void);
void NmiSR(void);
void FaultISR(void);
void IntDefaultHandler(void);
}
void faultISR_handler(void);

// Pin maps of the three packages (board/drivers/pin_map.h: the build links one and `init` calls
// it as init_pin_map); each opens the console at 115200 baud with echo on.
void init_TM4C123GH6PM_64pin(void);
void init_TM4C123GH6PZ_100pin(void);
void init_TM4C1290NCPDT_128pin(void);
void init_pin_map(void);

// Wake cause from the hibernation module (WAKE_NOTSET, kWakePin, kWakeRtc); starts the clock after
// a cold start.
uint32_t wake_handler(void);
// Stores the state records and hibernates until a key (or, deployed with a wake time, the clock).
// Returns only through a reset.
[[noreturn]] void sleep(deploy_state state, uint32_t wake_time);
void print_sleep(void);
void sleep_debug(void);

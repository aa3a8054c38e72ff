// Board I/O: status LEDs, external watchdog, card detect, named power switches, software PWM,
// on-chip temperature and the serial-flash probe.
#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"

// Drives the board's pins and on-chip peripherals directly: LEDs, watchdog, card detect, supply
// switches, a stepped software PWM, the internal temperature sensor and a serial flash on SSI2.
// Most pin changes go through one small helper, while the LED states and PWM counters live in
// globals that the functions update. Many named switches are empty or only print a notice, so
// shared callers still link and run. Two pins serve two purposes, which ties the flash functions
// to the watchdog enable and to the flash supply switch. The flash must be opened before it is
// probed and closed afterwards.
unsigned int ledRedState = 0;
unsigned int ledGreenState = 0;
int profileTarget = 0;
int profile2Target = 0;
watchDog wdog;
pwmDriver pwmPump;
pwmDriver pwmSoln;
unsigned int pwmSoln_initFlg = 0;
volatile uint32_t ui32Load = 0;
volatile uint32_t ui32PWMClock = 0;
uint32_t adc_data[12];

namespace {

constexpr uint32_t kWdogPort = GPIO_PORTF_BASE;
constexpr uint8_t kWdogEnable = GPIO_PIN_0;   // also the serial-flash supply switch
constexpr uint8_t kWdogPet = GPIO_PIN_1;
constexpr uint32_t kCardDetectPort = GPIO_PORTA_BASE;
constexpr uint8_t kCardDetect = GPIO_PIN_6;
constexpr uint32_t kIsoPort = GPIO_PORTE_BASE;
constexpr uint8_t kIsoSupply = GPIO_PIN_0;
constexpr uint32_t kFlashCs1Port = GPIO_PORTE_BASE;   // second chip select, also the flash supply
constexpr uint8_t kFlashCs1 = GPIO_PIN_5;
constexpr uint32_t kFlashCs0Port = GPIO_PORTB_BASE;
constexpr uint8_t kFlashCs0 = GPIO_PIN_5;
constexpr uint32_t kFlashSsi = SSI2_BASE;
constexpr uint32_t kFlashBitRate = 1000000;
constexpr uint32_t kAdcSeq = 3;
// Port G does not exist on this part: any access to it is a bus fault.
constexpr uint32_t kMissingGpioPort = 0x40026000u;

// GPIOPinWrite takes the new levels at the pins' own bit positions, so high repeats the mask
// rather than passing 1. Pins outside the mask keep their level.
void pin(uint32_t port, uint8_t mask, bool high) { GPIOPinWrite(port, mask, high ? mask : 0); }

// Soft PWM step shared by both machines; `five_up_off` is the solenoid's handling of states
// 5 and above (output off), the pump ignores them.
int pwm_step(pwmDriver& d, int pwmState, void (*on)(void), void (*off)(void), bool five_up_off) {
  // A negative argument keeps the current state, which is how a running PWM is stepped. Entering
  // state 3 or 4 by argument changes neither the count nor the output; going through 1 or 2 first
  // gives a defined start.
  if (pwmState >= 0) d.state = static_cast<uint32_t>(pwmState);
  switch (d.state) {
    case 0:
      break;
    case 1:
      off();
      d.cnt = 0;
      break;
    case 2:
      on();
      d.cnt = 0;
      break;
    case 3:
      d.cnt += 1;
      // The phase ends on the step after the limit: with percent 30 the output is off for 71 steps
      // and on for 31. Even 0 and 100 leave one step of the other phase, so a steady output needs
      // state 1 or 2. percent must not exceed 100, or the unsigned subtraction wraps and the off
      // phase practically never ends.
      if (d.cnt > 100 - d.percent) {
        d.state = 4;
        on();
        d.cnt = 0;
      }
      break;
    case 4:
      d.cnt += 1;
      if (d.cnt > d.percent) {
        d.state = 3;
        off();
        d.cnt = 0;
      }
      break;
    default:
      if (five_up_off) {
        off();
        d.cnt = 0;
      }
      break;
  }
  return static_cast<int>(d.state);
}

}  // namespace

// ---- LEDs -------------------------------------------------------------------------------------

void led_init(void) {
  ledRedState = 0;
  ledGreenState = 0;
  // Both LEDs sit on one port, so a single call sets up or clears the pair.
  const uint8_t both = kBoardLines.led_red | kBoardLines.led_green;
  GPIOPinTypeGPIOOutput(kBoardLines.led_port, both);
  pin(kBoardLines.led_port, both, false);
}

void led_red_on(void) {
  pin(kBoardLines.led_port, kBoardLines.led_red, true);
  // The toggles go by this variable and not by the pin, so the LED should be switched only through
  // these functions.
  ledRedState = 1;
}

void led_red_off(void) {
  pin(kBoardLines.led_port, kBoardLines.led_red, false);
  ledRedState = 0;
}

void led_green_on(void) {
  pin(kBoardLines.led_port, kBoardLines.led_green, true);
  ledGreenState = 1;
}

void led_green_off(void) {
  pin(kBoardLines.led_port, kBoardLines.led_green, false);
  ledGreenState = 0;
}

void led_power_on(void) { led_green_on(); }
void led_power_off(void) { led_green_off(); }

void led_red(int state) { state ? led_red_on() : led_red_off(); }
void led_green(int state) { state ? led_green_on() : led_green_off(); }
void led_red_toggle(void) { led_red(ledRedState == 0); }
void led_green_toggle(void) { led_green(ledGreenState == 0); }

// Uses the red LED itself as the marker output, so an active marker overrides its normal display.
// profileTarget starts at 0, which makes target 0 active until another is chosen.
void profile_on(int target) {
  if (target == profileTarget) led_red_on();
}
void profile_off(int target) {
  if (target == profileTarget) led_red_off();
}
void profile_toggle(int target) {
  if (target == profileTarget) led_red_toggle();
}
void profile2_on(int target) {
  if (target == profile2Target) led_green_on();
}
void profile2_off(int target) {
  if (target == profile2Target) led_green_off();
}
void profile2_toggle(int target) {
  if (target == profile2Target) led_green_toggle();
}

// ---- Watchdog and card detect -------------------------------------------------------------------

void wdog_init(void) {
  wdog.tickStart = uptime_ms();
  // The first pet's interval is therefore counted from here. tickLongest is not cleared, so a
  // second init keeps the earlier maximum.
  wdog.tickDelta = wdog.tickStart;
  pin(kWdogPort, kWdogEnable, false);
  // 10 x 17 counts of three cycles are 510 cycles, about 10.2 us at 50 MHz. The enable line is
  // held low that long, then raised.
  SysCtlDelay(10 * kSysctlDelay1us);
  pin(kWdogPort, kWdogEnable, true);
  pin(kWdogPort, kWdogPet, false);
}

void wdog_pet(void) {
  // The 1 ms tick counter is zeroed by its other users; these statistics use the free-running
  // uptime count so intervals stay true.
  const uint32_t now = uptime_ms();
  // Unsigned subtraction stays correct across the wrap of the count: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  const uint32_t since = now - wdog.tickDelta;
  if (since > wdog.tickLongest) wdog.tickLongest = since;
  wdog.tickDelta = now;
  wdog.tickTot = now - wdog.tickStart;
  pin(kWdogPort, kWdogPet, true);
  SysCtlDelay(10 * kSysctlDelay1us);
  // The line returns to low, the level wdog_init leaves, so that the next pet gives a rising edge
  // again.
  pin(kWdogPort, kWdogPet, false);
}

void wdog_readMon(void) {}

// Only turns PA7 into an input; the statistics in wdog are not touched.
void wdog_resetMon(void) { GPIOPinTypeGPIOInput(GPIO_PORTA_BASE, GPIO_PIN_7); }

void read_wdog_flipflop(void) { uprintf("Not implemented yet\r\n"); }

int uSD_present(void) {
  // Without a slot PA6 says nothing about a card, so it is not read.
  if (!kBoardLines.card_slot) return 0;
  return (GPIOPinRead(kCardDetectPort, kCardDetect) & kCardDetect) ? 0 : 1;
}

// ---- Power switches -----------------------------------------------------------------------------

void pwr_iso_on(void) {
  uprintf("\r\npwr_iso_on is not ported on QAL3, board_util, line 190\r\n");
  // The supply pin is driven in spite of the notice printed above.
  pin(kIsoPort, kIsoSupply, true);
}

void pwr_iso_off(void) {
  uprintf("\r\npwr_iso_off is not ported on QAL3, board_util, line 201\r\n");
  pin(kIsoPort, kIsoSupply, false);
}

void pwr_flash_on(void) {
  uprintf("pwr_flash_on needs imp board_util");
  prn_nl();
  // The same pin is the chip select of the second flash chip, so supply on also means deselected.
  // The 1 ms that follows gives the supply time to rise.
  pin(kFlashCs1Port, kFlashCs1, true);
  delay_msec(1);
}

void pwr_flash_off(void) {
  pin(kFlashCs1Port, kFlashCs1, false);
  uprintf("pwr_flash_off needs imp board_util");
  prn_nl();
}

// Prints a notice and drives no pin, and the pump's PWM reaches it at each switch to on.
void pump_on(void) { uprintf("pump_on is PCAL6416 on QAL3 baseboard, not supported yet board_util line 339\r\n"); }
void pump_off(void) { uprintf("pump_off is PCAL6416 on QAL3 baseboard, not supported yet board_util line 357\r\n"); }
void console_on(void) { uprintf("\r\nconsole enable is not ported on QAL3, board_util, line 118\r\n"); }
void console_off(void) {}

void pwr_uSD_off(void) {
  uprintf("pwr_uSD_off is not implemented on QAL3, board_util");
  prn_nl();
}

// Supplies this board does not switch.
void pwr_uSD_on(void) {}
// bme280_init calls this right before its first bus access and does not wait in between, so a
// board that does switch this supply needs its settling time in here.
void pwr_env_mon_on(void) {}
void pwr_env_mon_off(void) {}
void pwr_vbat_mon_on(void) {}
void pwr_vbat_mon_off(void) {}
void pwr_soln_on(void) {}
void pwr_soln_off(void) {}
void pwr_ctd_on(void) {}
void pwr_ctd_off(void) {}
void pwr_aux_pwr1_on(void) {}
void pwr_aux_pwr1_off(void) {}
void pwr_aux_pwr2_on(void) {}
void pwr_aux_pwr2_off(void) {}
void pwr_aux_pwr3_on(void) {}
void pwr_aux_pwr3_off(void) {}
void spare_rs232_on(void) {}
void spare_rs232_off(void) {}
void solenoid_on(void) {}
void solenoid_off(void) {}
void solenoid_hit(void) {}
void solenoid_hold(uint32_t pwmVal) {}
void pressure_on(void) {}
void pressure_off(void) {}
void PORTXXX_on(void) {}
void PORTXXX_off(void) {}

void crash_trelvaan(void) { (void)GPIOPinRead(kMissingGpioPort, 0xFF); }

// ---- Soft PWM -------------------------------------------------------------------------------------

void pwm_init(void) { pwmSoln_initFlg = 0; }
void pwm_test(void) {}
void pwmSoln_stop(void) {}
void pwmSoln_set(uint32_t pwmVal) {}

// The solenoid's switches are empty on this board, so only the state and count advance.
int pwmSoln_stateMachine(int pwmState) { return pwm_step(pwmSoln, pwmState, pwr_soln_on, pwr_soln_off, true); }
int pwmPump_stateMachine(int pwmState) { return pwm_step(pwmPump, pwmState, pump_on, pump_off, false); }

// ---- On-chip ADC ------------------------------------------------------------------------------------

uint16_t read_adc_temperature(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_ADC0);
  ADCSequenceConfigure(ADC0_BASE, kAdcSeq, ADC_TRIGGER_PROCESSOR, 0);
  // The sequence has this single step, which therefore carries both the interrupt flag and the end
  // mark.
  ADCSequenceStepConfigure(ADC0_BASE, kAdcSeq, 0, ADC_CTL_TS | ADC_CTL_IE | ADC_CTL_END);
  ADCHardwareOversampleConfigure(ADC0_BASE, 64);
  ADCSequenceEnable(ADC0_BASE, kAdcSeq);
  // Clears an earlier completion; otherwise the wait below could end before the new conversion is
  // done.
  ADCIntClear(ADC0_BASE, kAdcSeq);
  ADCProcessorTrigger(ADC0_BASE, kAdcSeq);
  while (ADCIntStatus(ADC0_BASE, kAdcSeq, false) == 0) {
  }
  ADCIntClear(ADC0_BASE, kAdcSeq);
  uint32_t code = 0;
  ADCSequenceDataGet(ADC0_BASE, kAdcSeq, &code);
  // The voltage falls as the chip warms, so a higher code means colder: 2027 gives 147.5 - 122.48,
  // about 25 C.
  const double celsius = 147.5 - static_cast<double>(code & 0xFFF) * 247.5 / 4096.0;
  // The return type is unsigned, and converting a negative floating-point value to it is
  // undefined. Codes from 2442 up end here.
  if (celsius <= 0.0) return 0;
  return static_cast<uint16_t>(celsius);
}

uint32_t* read_all_adc(void) { return adc_data; }
uint16_t read_adc(uint32_t chan) { return static_cast<uint16_t>(chan); }
void adc_onchip_init(void) {}

// ---- Serial flash ---------------------------------------------------------------------------------

void spi_flash_cs(int chipNum, int state) {
  if (chipNum == 0) {
    pin(kFlashCs0Port, kFlashCs0, state != 0);
  } else {
    pin(kFlashCs1Port, kFlashCs1, state != 0);
  }
}

// This is the pin wdog_init raises as the watchdog enable, so switching the flash off lowers that
// line too.
void spi_flash_power(int state) { pin(kWdogPort, kWdogEnable, state != 0); }

void spi_flash_open(void) {
  // Both chips are deselected before the supply comes up, so neither takes early clock edges for a
  // command.
  spi_flash_cs(0, 1);
  spi_flash_cs(1, 1);
  spi_flash_power(1);
  delay_msec(2);
  SysCtlPeripheralEnable(SYSCTL_PERIPH_SSI2);
  GPIOPinConfigure(GPIO_PB4_SSI2CLK);
  GPIOPinConfigure(GPIO_PB6_SSI2RX);
  GPIOPinConfigure(GPIO_PB7_SSI2TX);
  // PB5 is left out on purpose: chip select stays under software control, so it can be held low
  // across several bytes.
  GPIOPinTypeSSI(GPIO_PORTB_BASE, GPIO_PIN_4 | GPIO_PIN_6 | GPIO_PIN_7);
  SSIConfigSetExpClk(kFlashSsi, SysCtlClockGet(), SSI_FRF_MOTO_MODE_0, SSI_MODE_MASTER, kFlashBitRate, 8);
  SSIEnable(kFlashSsi);
  uint32_t junk = 0;
  // Empties the receive FIFO; a leftover byte would shift the replies and spi_flash_probe would
  // print the wrong one.
  while (SSIDataGetNonBlocking(kFlashSsi, &junk) > 0) {
  }
}

int spi_flash_probe(int chipNum) {
  spi_flash_cs(chipNum, 0);
  SSIDataPut(kFlashSsi, 0x9F);
  // A filler byte, whose only job is to clock out the chip's answer.
  SSIDataPut(kFlashSsi, 0xFF);
  while (SSIBusy(kFlashSsi)) {
  }
  uint32_t during_cmd = 0;
  uint32_t id = 0;
  // SSI receives one byte for each byte sent. The first arrived while the command was going out
  // and carries no answer, but must be read to reach the second.
  SSIDataGet(kFlashSsi, &during_cmd);
  SSIDataGet(kFlashSsi, &id);
  uprintf("chipId 0x%02x", static_cast<unsigned>(id & 0xFF));
  prn_nl();
  spi_flash_cs(chipNum, 1);
  return 0;
}

// Probes chip 0 whatever testNum is, and leaves the port open and powered until spi_flash_close is
// called.
void spi_flash_test(int testNum) {
  spi_flash_open();
  spi_flash_probe(0);
}

void spi_flash_close(void) {
  SSIDisable(kFlashSsi);
  SysCtlPeripheralDisable(SYSCTL_PERIPH_SSI2);
  // With the SSI module off, clock and data out become plain outputs held low, so they do not
  // float. The data input becomes an ordinary input, and the supply goes off last.
  GPIOPinTypeGPIOOutput(GPIO_PORTB_BASE, GPIO_PIN_4 | GPIO_PIN_7);
  pin(GPIO_PORTB_BASE, GPIO_PIN_4 | GPIO_PIN_7, false);
  GPIOPinTypeGPIOInput(GPIO_PORTB_BASE, GPIO_PIN_6);
  spi_flash_cs(0, 1);
  spi_flash_power(0);
}

void spi_flash_readId(void) {
  uprintf("statusReg 0x%02x, chipId 0x%02x", 0u, 0u);
  prn_nl();
}

void spi_flash_writePage(void) {}
void spi_flash_readPage(void) {}
void spi_flash_writeEn(void) {}
void spi_flash_readByte(void) {}
void spi_flash_chipId(void) {}
void spi_flash_bulkErase(void) {}
void spi_flash_blockErase(void) {}

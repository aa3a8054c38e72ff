// Start-up and the end of a boot: the vector table and its fault handlers, the wake cause read
// from the hibernation module, and sleep, which stores the state records and hibernates. Every wake-up is a reset that runs the whole start-up again.
#include <cstdint>

#include "driverlib.h"
#include "runtime.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"

// Port interrupt handlers of the instrument and velocimeter ports.
void uart2_isr(void);
void uart3_isr(void);
void uart4_isr(void);
void uart5_isr(void);
void uart6_isr(void);
void uart7_isr(void);

// ---- Stack and vector table ---------------------------------------------------------------------

extern "C" {

uint32_t g_pui32Stack[1024] __attribute__((section(".stack")));

// Word 0 is the initial stack pointer: the stack base + 512 bytes, enough for the run-time
// start-up, which loads the top of the 4096-byte stack before anything else. Words 1 to 154 are
// the handlers of exception numbers 1 to 154; reserved numbers hold 0.
__attribute__((section(".isr_vector"), used)) void (*const g_pfnVectors[155])(void) = {
    reinterpret_cast<void (*)(void)>(reinterpret_cast<uintptr_t>(g_pui32Stack) + 512),
    ResetISR,              // 1 reset
    NmiSR,                 // 2 NMI
    FaultISR,              // 3 hard fault
    IntDefaultHandler,     // 4 memory management fault
    IntDefaultHandler,     // 5 bus fault
    IntDefaultHandler,     // 6 usage fault
    nullptr,               // 7 reserved
    nullptr,               // 8 reserved
    nullptr,               // 9 reserved
    nullptr,               // 10 reserved
    IntDefaultHandler,     // 11 SVCall
    IntDefaultHandler,     // 12 debug monitor
    nullptr,               // 13 reserved
    IntDefaultHandler,     // 14 PendSV
    SysTickHandler,        // 15 SysTick
    IntDefaultHandler,     // 16 GPIO port A
    IntDefaultHandler,     // 17 GPIO port B
    IntDefaultHandler,     // 18 GPIO port C
    IntDefaultHandler,     // 19 GPIO port D
    IntDefaultHandler,     // 20 GPIO port E
    UARTStdioIntHandler,   // 21 UART0 (console)
    IntDefaultHandler,     // 22 UART1
    IntDefaultHandler,     // 23 SSI0
    IntDefaultHandler,     // 24 I2C0
    IntDefaultHandler,     // 25 PWM0 fault
    IntDefaultHandler,     // 26 PWM0 generator 0
    IntDefaultHandler,     // 27 PWM0 generator 1
    IntDefaultHandler,     // 28 PWM0 generator 2
    IntDefaultHandler,     // 29 QEI0
    IntDefaultHandler,     // 30 ADC0 sequence 0
    IntDefaultHandler,     // 31 ADC0 sequence 1
    IntDefaultHandler,     // 32 ADC0 sequence 2
    IntDefaultHandler,     // 33 ADC0 sequence 3
    IntDefaultHandler,     // 34 watchdog timer
    IntDefaultHandler,     // 35 timer 0A
    IntDefaultHandler,     // 36 timer 0B
    IntDefaultHandler,     // 37 timer 1A
    IntDefaultHandler,     // 38 timer 1B
    IntDefaultHandler,     // 39 timer 2A
    IntDefaultHandler,     // 40 timer 2B
    IntDefaultHandler,     // 41 analog comparator 0
    IntDefaultHandler,     // 42 analog comparator 1
    IntDefaultHandler,     // 43 analog comparator 2
    IntDefaultHandler,     // 44 system control
    IntDefaultHandler,     // 45 flash control
    IntDefaultHandler,     // 46 GPIO port F
    IntDefaultHandler,     // 47 GPIO port G
    IntDefaultHandler,     // 48 GPIO port H
    uart2_isr,             // 49 UART2
    IntDefaultHandler,     // 50 SSI1
    IntDefaultHandler,     // 51 timer 3A
    IntDefaultHandler,     // 52 timer 3B
    IntDefaultHandler,     // 53 I2C1
    IntDefaultHandler,     // 54 QEI1
    IntDefaultHandler,     // 55 CAN0
    IntDefaultHandler,     // 56 CAN1
    IntDefaultHandler,     // 57 CAN2
    nullptr,               // 58 reserved
    IntDefaultHandler,     // 59 hibernation module
    IntDefaultHandler,     // 60 USB0
    IntDefaultHandler,     // 61 PWM0 generator 3
    IntDefaultHandler,     // 62 uDMA software
    IntDefaultHandler,     // 63 uDMA error
    IntDefaultHandler,     // 64 ADC1 sequence 0
    IntDefaultHandler,     // 65 ADC1 sequence 1
    IntDefaultHandler,     // 66 ADC1 sequence 2
    IntDefaultHandler,     // 67 ADC1 sequence 3
    nullptr,               // 68 reserved
    nullptr,               // 69 reserved
    IntDefaultHandler,     // 70 GPIO port J
    IntDefaultHandler,     // 71 GPIO port K
    IntDefaultHandler,     // 72 GPIO port L
    IntDefaultHandler,     // 73 SSI2
    IntDefaultHandler,     // 74 SSI3
    uart3_isr,             // 75 UART3 (auxiliary sensor port)
    uart4_isr,             // 76 UART4 (CTD port)
    uart5_isr,             // 77 UART5
    uart6_isr,             // 78 UART6
    uart7_isr,             // 79 UART7
    nullptr,               // 80 reserved
    nullptr,               // 81 reserved
    nullptr,               // 82 reserved
    nullptr,               // 83 reserved
    IntDefaultHandler,     // 84 I2C2
    IntDefaultHandler,     // 85 I2C3
    IntDefaultHandler,     // 86 timer 4A
    IntDefaultHandler,     // 87 timer 4B
    nullptr,               // 88 reserved
    nullptr,               // 89 reserved
    nullptr,               // 90 reserved
    nullptr,               // 91 reserved
    nullptr,               // 92 reserved
    nullptr,               // 93 reserved
    nullptr,               // 94 reserved
    nullptr,               // 95 reserved
    nullptr,               // 96 reserved
    nullptr,               // 97 reserved
    nullptr,               // 98 reserved
    nullptr,               // 99 reserved
    nullptr,               // 100 reserved
    nullptr,               // 101 reserved
    nullptr,               // 102 reserved
    nullptr,               // 103 reserved
    nullptr,               // 104 reserved
    nullptr,               // 105 reserved
    nullptr,               // 106 reserved
    nullptr,               // 107 reserved
    IntDefaultHandler,     // 108 timer 5A
    IntDefaultHandler,     // 109 timer 5B
    IntDefaultHandler,     // 110 wide timer 0A
    IntDefaultHandler,     // 111 wide timer 0B
    IntDefaultHandler,     // 112 wide timer 1A
    IntDefaultHandler,     // 113 wide timer 1B
    IntDefaultHandler,     // 114 wide timer 2A
    IntDefaultHandler,     // 115 wide timer 2B
    IntDefaultHandler,     // 116 wide timer 3A
    IntDefaultHandler,     // 117 wide timer 3B
    IntDefaultHandler,     // 118 wide timer 4A
    IntDefaultHandler,     // 119 wide timer 4B
    IntDefaultHandler,     // 120 wide timer 5A
    IntDefaultHandler,     // 121 wide timer 5B
    IntDefaultHandler,     // 122 system exception
    nullptr,               // 123 reserved
    nullptr,               // 124 reserved
    IntDefaultHandler,     // 125 I2C4
    IntDefaultHandler,     // 126 I2C5
    IntDefaultHandler,     // 127 GPIO port M
    IntDefaultHandler,     // 128 GPIO port N
    IntDefaultHandler,     // 129 QEI2
    nullptr,               // 130 reserved
    nullptr,               // 131 reserved
    IntDefaultHandler,     // 132 GPIO port P0
    IntDefaultHandler,     // 133 GPIO port P1
    IntDefaultHandler,     // 134 GPIO port P2
    IntDefaultHandler,     // 135 GPIO port P3
    IntDefaultHandler,     // 136 GPIO port P4
    IntDefaultHandler,     // 137 GPIO port P5
    IntDefaultHandler,     // 138 GPIO port P6
    IntDefaultHandler,     // 139 GPIO port P7
    IntDefaultHandler,     // 140 GPIO port Q0
    IntDefaultHandler,     // 141 GPIO port Q1
    IntDefaultHandler,     // 142 GPIO port Q2
    IntDefaultHandler,     // 143 GPIO port Q3
    IntDefaultHandler,     // 144 GPIO port Q4
    IntDefaultHandler,     // 145 GPIO port Q5
    IntDefaultHandler,     // 146 GPIO port Q6
    IntDefaultHandler,     // 147 GPIO port Q7
    IntDefaultHandler,     // 148 GPIO port R
    IntDefaultHandler,     // 149 GPIO port S
    IntDefaultHandler,     // 150 PWM1 generator 0
    IntDefaultHandler,     // 151 PWM1 generator 1
    IntDefaultHandler,     // 152 PWM1 generator 2
    IntDefaultHandler,     // 153 PWM1 generator 3
    IntDefaultHandler,     // 154 PWM1 fault
};

void ResetISR(void) { RuntimeStart(); }

void NmiSR(void) {
  for (;;) CPUPoll();
}

void FaultISR(void) {
  faultISR_handler();
  for (;;) CPUPoll();
}

void IntDefaultHandler(void) {
  for (;;) CPUPoll();
}

}  // extern "C"

void faultISR_handler(void) {
  // The console interrupt cannot run from here: what the ring still holds and the message go
  // out by polling the UART. Line ends follow the newline mode as prn_nl's would.
  const char* nl2 = (sys_data.app_cfg[APPCFG_NEWLINE_MODE] == kNewlineModeCr) ? "\n\n" : "\r\n\r\n";
  UARTPolledDrainAndWrite(nl2);
  UARTPolledDrainAndWrite("Trelvaan Crash!!!, entering FaultISR infinte loop.  Hit Reset and report problem");
  UARTPolledDrainAndWrite(nl2);
  delay_msec(1000);
}

// ---- Wake and sleep -----------------------------------------------------------------------------

namespace {

constexpr uint32_t kRtcTrim = 0x7FFF;
constexpr uint32_t kHibIntsOff = 0x1D;   // match 0, low battery, pin wake, write complete
constexpr uint32_t kMinSleepS = 2;
constexpr uint32_t kMaxSleepS = 3600;

// Reads the raw hibernation status and clears exactly those bits.
uint32_t take_hib_status() {
  const uint32_t status = HibernateIntStatus(false);
  HibernateIntClear(status);
  return status;
}

// A battery-domain write whose completion never came: the clock, its match or the wake set-up
// may not have taken, so a timed wake may not come. Said on the console and in the error log,
// once for each new give-up.
constexpr char kHibWriteStuck[] =
    "Hibernation module: a register write did not complete (32.768 kHz clock not running?)";
uint32_t g_hib_timeouts_said = 0;

void report_hib_write_timeouts() {
  const uint32_t n = HibernateWriteTimeouts();
  if (n == g_hib_timeouts_said) return;
  g_hib_timeouts_said = n;
  uprintf("\r\n%s\r\n", kHibWriteStuck);
  if (microsd_logging_on() && uSD_present()) error_store(kHibWriteStuck);
}

}  // namespace

uint32_t wake_handler(void) {
  SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
  HibernateEnableExpClk(SysCtlClockGet());

  uint32_t status = 0;
  uint32_t cause = WAKE_NOTSET;
  if (HibernateIsActive()) {
    status = take_hib_status();
    if (status & HIBERNATE_INT_PIN_WAKE) {
      cause = kWakePin;
    } else if (status & HIBERNATE_INT_RTC_MATCH_0) {
      cause = kWakeRtc;
    } else if (status & (HIBERNATE_INT_VDDFAIL | HIBERNATE_INT_RESET_WAKE)) {
      sys_samp.state = IDLE;
    } else if (status & HIBERNATE_INT_GPIO_WAKE) {
      sys_samp.state = IDLE;
    } else if (!(status & HIBERNATE_INT_WR_COMPLETE)) {
      sys_samp.state = IDLE;
    } else if (sys_samp.state == DEPLOYED) {
      // Write-complete alone: a reset that came neither from the pins nor from a supply
      // failure (the external watchdog, a hibernation that did not take). A deployed board
      // carries on with its schedule rather than losing the deployment.
      cause = kWakeRtc;
    }
    HibernateGPIORetentionDisable();
  }

  if (!(status & (HIBERNATE_INT_PIN_WAKE | HIBERNATE_INT_RTC_MATCH_0))) {
    // Cold start, reset or another cause: (re)start the clock without touching its count.
    HibernateClockConfig(0);
    HibernateRTCTrimSet(kRtcTrim);
    HibernateIntDisable(kHibIntsOff);
    delay_msec(200);
    HibernateRTCEnable();
  }
  report_hib_write_timeouts();
  return cause;
}

void print_sleep(void) { uprintf("*"); }

[[noreturn]] void sleep(deploy_state state, uint32_t wake_time) {
  sys_samp.state = state;
  const bool verbose = sys_data.output == VERBOSE;
  const bool timed = state == DEPLOYED && wake_time != 0;

  if (state != DEPLOYED) {
    HibernateWakeSet(HIBERNATE_WAKE_PIN);
    if (state == IDLE) {
      if (verbose) {
        prn_nls(2);
        uprintf("Sleeping...*");
      } else {
        print_sleep();
      }
    }
    if (verbose) {
      uprintf("hit any key to wake");
      prn_nls(3);
    }
    delay_msec(25);
  } else if (!timed) {
    HibernateWakeSet(HIBERNATE_WAKE_PIN);
    prn_nls(2);
    uprintf("Sleeping in polled mode..");
    prn_nls(3);
  }

  // Drain and store first: a slow console must not let the clock match pass before the
  // hibernation request.
  wait_consoleTxIdle();
  storeSysSampFRAMVariables();
  fram_apf_store_all();

  if (timed) {
    const uint32_t now = HibernateRTCGet();
    if (wake_time <= now + kMinSleepS || wake_time > now + kMaxSleepS) wake_time = now + kMinSleepS;
    HibernateRTCMatchSet(0, wake_time);
    HibernateWakeSet(HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC);
    if (sys_data.test_mode == 1 || verbose) {
      prn_nls(2);
      uprintf("Sleeping until ");
      print_time_t_Time(wake_time);
      wait_consoleTxIdle();   // a few bytes at most: well inside the 2 s minimum
    }
  }
  report_hib_write_timeouts();
  console_off();

  take_hib_status();
  HibernateRTCTrimSet(kRtcTrim);
  HibernateRequest();
  delay_msec(100);

  // Still running: hibernation did not take effect (the state records are already stored).
  console_on();
  prn_nls(3);
  uprintf("Hibernation error!  Possible cause: remove JP1 on Doln board ");
  prn_nls(3);
  error_store("Hibernation error.  Possible cause: remove JP1 on Doln board.  \r\n");
  prn_nls(3);
  uprintf("Calling SysCtrlReset...");
  prn_nls(3);
  wait_consoleTxIdle();
  delay_msec(100);
  SysCtlReset();
}

void sleep_debug(void) {
  const uint32_t status = take_hib_status();
  if (!(status & HIBERNATE_INT_PIN_WAKE)) {
    sys_samp.state = (status & HIBERNATE_INT_RTC_MATCH_0) ? DEPLOYED : IDLE;
  }
}

// Start-up sequence, main dispatch and command mode: what runs from reset to hibernation.
#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"
#include "sampling/upcalls.h"

// Records shared by the whole firmware; their layouts belong to their own units.
systemData sys_data;
systemSamplingData sys_samp;
sampData sampl;

int dbg_flag = 1;
unsigned int deployDelay = 30;
unsigned int databarFlg = 0;
unsigned int barfSampleTime = 5;
int calFileFlg = 0;
int ads1248noniso_flg = 0;
uint32_t g_ui32SysClock = 0;
int microSD_flg = 0;

namespace {

constexpr uint32_t kCrystalHz = 16000000;

// Console rates the stored setting may select; anything else keeps 115200.
constexpr uint32_t kStoredBaudRates[] = {4800, 9600, 19200, 38400, 57600};

bool stored_baud_usable(uint32_t baud) {
  for (uint32_t b : kStoredBaudRates) {
    if (b == baud) return true;
  }
  return false;
}

}  // namespace

void init(void) {
  FPULazyStackingEnable();
  FPUEnable();

  SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN);
  g_ui32SysClock = SysCtlClockGet();

  init_pin_map();
  // The clock is read before the wake decision (the float record's reset time): its block must
  // be clocked first, or the read faults.
  SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);

  SysTickPeriodSet(g_ui32SysClock / 1000);
  SysTickEnable();
  SysTickIntEnable();

  // Each device reports its own failure; start-up carries on regardless.
  i2c0_init(0);
  fram_init();
  bme280_init();
  pcal6416_init();

  retrieveSysDataVariables();
  verifySysDataVariables();

  if (stored_baud_usable(sys_data.baud_rate)) {
    // What start-up printed so far goes out at the old rate first.
    wait_consoleTxIdle();
    UARTStdioConfig(0, sys_data.baud_rate, kCrystalHz);
  }

  wdog_readMon();
  wdog_init();

  microSD_flg = 0;
  if (microsd_logging_on()) {
    if (uSD_present()) {
      init_uSDCard();
      microSD_flg = 1;
    } else {
      uprintf("\r\nError: MicroSD card is not detected\r\n");
    }
  }

  init_qal();
  pump_var_init();
}

void exec_main_loop(uint32_t timeout) {
  apf_set_m2m_timeout();
  uint32_t last = HibernateRTCGet();
  for (;;) {
    wdog_pet();
    const int r = handle_m2m_comm();
    if (r > 0) last = HibernateRTCGet();
    if (r < 0) return;
    const uint32_t now = HibernateRTCGet();
    if (now - last > timeout) return;
    // One timer serves both the idle time-out and the command-mode sample period.
    if (databarFlg == 1 && now - last > barfSampleTime) {
      last = now;
      get_sample(1, 1);
    }
  }
}

namespace {

void end_deployment() { sys_samp.state = IDLE; }

// A deployed wake by the execution mode: the schedule sleeps to its next slot (with a sample
// unless woken by a key), the fast-sampling loop ends the deployment, and the eddy-covariance
// mode goes on to command mode still deployed.
void run_deployed_wake(uint8_t mode, const char* debug_line, unsigned int wokebyserialFlg) {
  if (mode == EXEC_DEPLOY) {
    dbg_printf("%s", debug_line);
    deploy(DEPLOYED, wokebyserialFlg);
  } else if (mode == EXEC_FASTSAMP) {
    databarf_loop();
    end_deployment();
  }
}

// What a wake does before command mode; returns when command mode is to run.
void dispatch(uint32_t wake) {
  const uint8_t mode = sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI];
  switch (sys_samp.state) {
    case IDLE:
      dbg_printf("\r\nMAIN: state = IDLE\r\n");
      return;
    case DEPLOYED:
      if (wake == kWakePin) {
        dbg_printf("\r\nMAIN: DEPLOYED, calling exec_command\r\n");
        if (exec_command(kWakePromptS) == 0) {
          end_deployment();
          return;
        }
        run_deployed_wake(mode, "\r\nMAIN: calling deploy(DEPLOYED) after key command\r\n", 1);
        return;
      }
      if (wake == kWakeRtc) {
        run_deployed_wake(mode, "\r\nMAIN: calling deploy(DEPLOYED)\r\n", 0);
        return;
      }
      // A reset or first power-up ends a deployment.
      dbg_printf("\r\n(wakeSource == WAKE_NOTSET)\r\n");
      end_deployment();
      storeSysDataVariables();
      return;
    default:
      uprintf("ERROR in sys_samp.state = %u", static_cast<unsigned>(sys_samp.state));
      end_deployment();
      return;
  }
}

}  // namespace

int main(void) {
  init();
  dev_init_apf_vars();
  led_green_on();
  led_red_on();
  led_red_off();
  dbg_flag = static_cast<int>(sys_data.debug_flag);
  dbg_printf("\r\n***** BOARD_QAL = 3  QAL3 Tiva 123 + QAL3 baseboard *****\r\n");
  const uint32_t wake = wake_handler();

  for (;;) {
    dispatch(wake);

    m2m_statemachine_init();
    exec_main_loop(kCommandModeIdleS);

    if (sys_samp.state == DEPLOYED) {
      deploy(DEPLOYED, 1);
    } else {
      sleep(IDLE, 0);
    }
    // Only a failed hibernation gets here.
    prn_nl();
    uprintf("life after switch");
    prn_nl();
  }
}

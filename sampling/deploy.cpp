// Deployment start, one deployed wake and the next-wake-up rule.
#include <cstdio>

#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/records/system.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"
#include "sampling/upcalls.h"

namespace {

constexpr uint32_t kHourS = 3600;
constexpr uint32_t kDeployNoteS = 30;


void print_clock(uint32_t t) { print_time_t_Time(t); }

// The optional delayed pump start; only asked when the pump has a run time.
void pump_dialogue() {
  uprintf("SBE pump will run and must be immersed at start time!");
  prn_nl();
  uprintf(" Delayed start feature is disabled... Next Trelvaan release should have it, "
          "feedback on delay parm entry is requested. ");
  prn_nl();
  sys_data.test_mode = 0;
  if (yesOrNoMenuChoice("    Pump Test Mode ([Y] allows testing without activating pump)? "
                            "(Y/N) [N]? ",
                        0)) {
    prn_nl();
    uprintf("Pump test mode active");
    prn_nl();
    sys_data.test_mode = 1;
  }
  sys_data.start_pump_time = 0;
  sys_samp.start_pump_cntdown = 0;
  if (!yesOrNoMenuChoice("    Enter pump delayed start? (Y/N) [N]? ", 0))
    return;
  if (yesOrNoMenuChoice("    Pump start delay entry in Minutes (Y) or DateTime (N)? (Y/N) [Y]? ",
                        1)) {
    uprintf("Enter delay [%u] min: ", 0u);
    unsigned char entry[5];
    if (getUserInput(entry, sizeof entry) <= 0) return;
    unsigned minutes = 0;
    if (sscanf(reinterpret_cast<const char*>(entry), "%u", &minutes) != 1) return;
    sys_samp.start_pump_cntdown = minutes * 60u;
    sys_data.start_pump_time = HibernateRTCGet() + minutes * 60u;
    prn_nl();
    uprintf("Pump start delay is %d minutes, pump starts at ", static_cast<int>(minutes));
    print_clock(sys_data.start_pump_time);
    prn_nl();
    return;
  }
  const uint32_t at = getDateAndTime();
  if (at == 0) return;
  prn_nl();
  uprintf("Pump will start at: ");
  print_clock(at);
  uprintf(sys_data.GMT == 0 ? " Local" : " GMT");
  sys_data.start_pump_time = at;
  sys_samp.start_pump_cntdown = at - HibernateRTCGet();
  prn_nl();
  uprintf("Pump delay %d minutes", static_cast<int>(sys_samp.start_pump_cntdown) / 60);
  prn_nl();
}

}  // namespace

int deploy_start(void) {
  const uint32_t now = HibernateRTCGet();
  sys_samp.nextWakeUp = now;
  sys_data.deploy_time = now + 1;
  pump_and_sample_start();

  if (sys_data.pump1_ontime != 0) pump_dialogue();

  enter_deployment_note(kDeployNoteS);

  sys_samp.current_sample = 0;
  sys_samp.state = DEPLOYED;

  if (sys_data.sampling_period == 0) {
    prn_nls(2);
    uprintf("Deployed in polled mode, space to wake, then ts ...");
    prn_nls(2);
    sys_samp.state = IDLE;
  }

  if (print_write_metadata_header(now, 1, 1) != 0) {
    sys_samp.state = IDLE;
    storeSysSampFRAMVariables();
    prn_nls(2);
    uprintf("File system error, check SD Card, Aborting deployment, sleeping in IDLE state");
    wait_consoleTx();
    sleep(IDLE, 0);
    return -1;
  }

  prn_nls(2);
  uprintf("Starting deployment...       Hit a key, then type 'stop' to end deployment.");
  if (sys_data.pump1_ontime != 0) uprintf("  Ctrl-X <Enter> to terminate pump cycle");
  prn_nl();
  print_write_data_header(1, 1);
  wait_consoleTx();
  storeSysSampFRAMVariables();
  if (sys_samp.state == DEPLOYED) {
    // A time already past becomes now + 2 s, so the first sample follows shortly.
    sleep(DEPLOYED, sys_samp.nextWakeUp);
  } else {
    sleep(IDLE, 0);
  }
  return 0;
}

uint32_t compute_nextWakeUp(void) {
  const uint32_t period = sys_data.sampling_period;
  if (sys_data.sample_aligned == 0) {
    sys_samp.nextWakeUp = sys_samp.nextWakeUp + period;
    return sys_samp.nextWakeUp;
  }
  // Aligned: the first slot of the hour's grid strictly after the clock, so a sample that
  // ends within its own slot's second is not taken twice. A zero period is taken as hourly.
  const uint32_t now = HibernateRTCGet();
  const uint64_t step = period == 0 ? kHourS : period;
  const uint64_t hour = now - now % kHourS;
  uint64_t t = hour + ((now - hour) / step + 1) * step;
  // A period too long for the clock's range falls back to the next full hour.
  if (t > UINT32_MAX) t = hour + kHourS;
  sys_samp.nextWakeUp = static_cast<uint32_t>(t);
  return sys_samp.nextWakeUp;
}

void deploy(int state, unsigned int wokebyserialFlg) {
  if (state != DEPLOYED) {
    prn_nls(2);
    uprintf("Deploy() Should NOT be IDLE, check arg error");
    prn_nls(2);
    wait_consoleTx();
    sleep(IDLE, 0);
    return;
  }
  const bool due = sys_samp.nextWakeUp <= HibernateRTCGet() + kMinSleepAheadS;
  if (wokebyserialFlg == 0 && due) {
    pump_and_sample(1, 1);
    compute_nextWakeUp();
  } else if (due) {
    // A key wake keeps a slot that is still ahead; only a slot already due moves on.
    compute_nextWakeUp();
  }
  // A reset taken as a clock wake (watchdog, a hibernation that did not take) with the slot
  // still ahead samples nothing: the board sleeps on to that slot.
  sleep(DEPLOYED, sys_samp.nextWakeUp);
}

// Placeholders for the float and datalogger command handlers, the status report and the error
// log; filled in by the command-handler and float-support units. Until then a command line
// that reaches one of them is refused.
#include "link/apf.h"

#define PENDING_HANDLER(name) \
  void name(void) { print_NAK(); }

PENDING_HANDLER(apf_bake_uv_lamp)
PENDING_HANDLER(apf_get_cfg)
PENDING_HANDLER(apf_get_cal)
PENDING_HANDLER(apf_get_ctd)
PENDING_HANDLER(apf_set_ctd)
PENDING_HANDLER(apf_print_devStatus)
PENDING_HANDLER(apf_dbg)
PENDING_HANDLER(apf_get_err)
PENDING_HANDLER(apf_get_fit)
PENDING_HANDLER(apf_set_fit)
PENDING_HANDLER(apf_print_orvo_header)
PENDING_HANDLER(apf_print_dura_header)
PENDING_HANDLER(print_cmd_big_help)
PENDING_HANDLER(print_cmd_help)
PENDING_HANDLER(apf_print_help)
PENDING_HANDLER(apf_init_persistent_vars)
PENDING_HANDLER(apf_get_mode)
PENDING_HANDLER(apf_set_mode)
PENDING_HANDLER(apf_off)
PENDING_HANDLER(apf_get_pc)
PENDING_HANDLER(apf_get_sensor_type)
PENDING_HANDLER(apf_set_sensor_type)
PENDING_HANDLER(apf_get_rtc)
PENDING_HANDLER(apf_set_rtc)
PENDING_HANDLER(apf_get_sc)
PENDING_HANDLER(apf_get_se)
PENDING_HANDLER(apf_xfer_se)
PENDING_HANDLER(apf_get_spectra)
PENDING_HANDLER(apf_set_spectra)
PENDING_HANDLER(apf_get_acq_time)
PENDING_HANDLER(apf_get_int_time)
PENDING_HANDLER(apf_set_int_time)
PENDING_HANDLER(apf_print_ping_response)
PENDING_HANDLER(apf_wdog_status)
PENDING_HANDLER(print_cmd_version)
PENDING_HANDLER(apf_send_last_nitrate)
PENDING_HANDLER(apf_send_last_pH)

PENDING_HANDLER(cmd_get_store)
PENDING_HANDLER(cmd_set_store)
PENDING_HANDLER(cmd_test_sampnum)
PENDING_HANDLER(cmd_get_cfg_sampnum)
PENDING_HANDLER(cmd_get_timestamp)


void apf_take_sample_nitrate(int txFlg) { print_NAK(); }
void apf_take_sample_pH(int txFlg) { print_NAK(); }
void cmd_set_sampnum(uint32_t num) { print_NAK(); }
void cmd_set_cfg_sampnum(uint8_t value) { print_NAK(); }
void cmd_test_sample(uint32_t loopTime) { print_NAK(); }
void cmd_set_timestamp(uint8_t value) { print_NAK(); }
void cmd_test_timestamp(uint32_t num) { print_NAK(); }

// Leaving command mode needs nothing of its own here.
void apf_slp_sleep(void) {}


int LoadOrvoZCoefs(double*) { return -1; }

// Float record: defaults, start-up values, the power-on count and its FRAM image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"
#include "sampling/sampling.h"

namespace {

// In-process boots keep firmware statics: bring the bus up again for each boot's new models.
void start() {
  i2c0_initFlg = 0;
  init();
}

// Call this before reading or clearing the console text, so that notices still being sent are
// neither missing from output() nor left over for the next check.
void drain() {
  wait_consoleTx();
  delay_msec(5);
}

// Looks at the record from both sides: the live `apf`, which keeps the boot's last values after
// run_boot() returns, and its image at kFramApfAddr, which a test can seed before a boot or read
// after it.
class ApfRecord : public simtest::SimFixture {
 protected:
  // Reads the FRAM image, not the live record. Only an offset is passed, so the caller must give T
  // the width of the field: uint16_t for sys_serial_num, uint8_t for sys_slog_delay.
  template <class T>
  T stored(size_t offset) const {
    return fram_as<T>(kFramApfAddr + static_cast<uint32_t>(offset));
  }
  // A stored sampling state with a valid marker, so a start keeps the stored float record.
  void put_valid_sampling_state() {
    systemSamplingData s{};
    s.initNum = kSysSampValid;
    put_fram(kFramSysSampAddr, &s, sizeof s);
  }
};

// Nothing is put into FRAM first, so the start finds no valid marker and loads the defaults. The
// boot body never calls sleep(), so the values checked here were stored during start-up and not by
// hibernation.
TEST_F(ApfRecord, NewBoardStoresTheDefaultGroups) {
  run_boot([] {
    start();
    drain();
  });
  const std::string& out = output();
  EXPECT_NE(out.find("System Default Values loaded into FRAM!"), std::string::npos);
  EXPECT_NE(out.find("ORVO Default Values loaded into FRAM!"), std::string::npos);
  EXPECT_NE(out.find("DuraFET Default Values loaded into FRAM!"), std::string::npos);

  struct U32 {
    size_t offset;
    uint32_t value;
  };
  const U32 words[] = {
      {offsetof(apfGlobals, orvo_ref_limit), 5000},  {offsetof(apfGlobals, orvo_fit_concs), 2},
      {offsetof(apfGlobals, orvo_spec_period), 1000}, {offsetof(apfGlobals, orvo_pre_scans), 2},
      {offsetof(apfGlobals, orvo_scan_num), 3},      {offsetof(apfGlobals, orvo_dark_num), 1},
      {offsetof(apfGlobals, orvo_bsl_model), 1},     {offsetof(apfGlobals, orvo_ref_samples), 15},
      {offsetof(apfGlobals, orvo_clean_lamp), 30},   {offsetof(apfGlobals, orvo_scans_per_dc), 25},
      {offsetof(apfGlobals, orvo_samps_per_clean), 24}, {offsetof(apfGlobals, no3_span), 45},
      {offsetof(apfGlobals, no3_offset), 5},         {offsetof(apfGlobals, orvo_pixel_beg), 17},
      {offsetof(apfGlobals, orvo_pixel_end), 87},    {offsetof(apfGlobals, orvo_datpixel_beg), 17},
      {offsetof(apfGlobals, orvo_datpixel_end), 87}, {offsetof(apfGlobals, orvo_tcomp_mode), 1},
      {offsetof(apfGlobals, dura_atod_readings), 10}, {offsetof(apfGlobals, dura_atod_delay), 100},
      {offsetof(apfGlobals, dura_samps_per_cal), 250}, {offsetof(apfGlobals, dura_led_enable), 1},
      {offsetof(apfGlobals, sys_sf_limit), 256},     {offsetof(apfGlobals, sys_ef_limit), 256},
      {offsetof(apfGlobals, sys_apf_tmout), 10},     {offsetof(apfGlobals, sys_reset_ctr), 0},
      {offsetof(apfGlobals, sys_por_ctr), 0},
  };
  // The table holds no field names, so the printed offset is what identifies a failing entry.
  for (const U32& w : words) EXPECT_EQ(stored<uint32_t>(w.offset), w.value) << "offset " << w.offset;
  // These fields are narrower than 32 bits and stay out of the table, because a uint32_t read
  // would take in the bytes next to them.
  EXPECT_EQ(stored<uint8_t>(offsetof(apfGlobals, sys_slog_delay)), 4);
  EXPECT_EQ(stored<uint8_t>(offsetof(apfGlobals, sys_sensor_type)), 4);
  EXPECT_EQ(stored<uint8_t>(offsetof(apfGlobals, sys_deploy_mode)), 1);
  EXPECT_EQ(stored<uint16_t>(offsetof(apfGlobals, sys_serial_num)), 777);
  EXPECT_EQ(stored<uint16_t>(offsetof(apfGlobals, sys_tzoffset)), 8);
  EXPECT_EQ(stored<uint16_t>(offsetof(apfGlobals, sys_sync_hour)), 6);
  EXPECT_EQ(stored<uint16_t>(offsetof(apfGlobals, sys_sleep_period)), 60);
}

TEST_F(ApfRecord, EveryStartSetsTheStartValues) {
  uint32_t mode_after_init = 99, mode_after_dev = 99;
  uint8_t newline_mode = 99;
  uint32_t clock = 0;
  run_boot([&] {
    start();
    // Read straight after start() in the same boot, because sys_reset_time must equal this count
    // of RTC seconds exactly.
    clock = HibernateRTCGet();
    // Sampled between the two calls because dev_init_apf_vars() changes the mode again: datalogger
    // after init(), Orvo afterwards.
    mode_after_init = apf.sys_sensor_mode;
    // Set to 1 so that the 0 expected below can come only from dev_init_apf_vars().
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 1;
    dev_init_apf_vars();
    mode_after_dev = apf.sys_sensor_mode;
    newline_mode = sys_data.app_cfg[APPCFG_NEWLINE_MODE];
  });
  EXPECT_EQ(mode_after_init, kApfModeDatalogger);
  EXPECT_EQ(mode_after_dev, kApfModeOrvo);
  EXPECT_EQ(newline_mode, 0);
  EXPECT_EQ(apf.sys_reset_ctr, 1u);
  EXPECT_EQ(apf.sys_reset_time, clock);
  EXPECT_EQ(apf.orvo_reset_flag, 1u);
  EXPECT_EQ(apf.dura_reset_flag, 1u);
  EXPECT_EQ(apf.CTD_Time, 0u);
  EXPECT_FLOAT_EQ(apf.CTD_Temp, -1.0f);
  EXPECT_FLOAT_EQ(apf.CTD_Salinity, -1.0f);
  EXPECT_FLOAT_EQ(apf.CTD_Depth, -1.0f);
  EXPECT_FLOAT_EQ(apf.acquire_time, -1.0f);
  EXPECT_EQ(apf.gotSample, 0u);
  // Both ends of the pixel range count: the defaults 17 to 87 give 87 - 17 + 1 = 71.
  EXPECT_EQ(apf.orvo_fit_pixels, 71u);
  EXPECT_EQ(apf.orvo_spec_pwr, 0u);
  EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
  EXPECT_EQ(apf.orvo_ref_pwr, 0u);
  EXPECT_EQ(apf.dura_atod_pwr, 0u);
  EXPECT_EQ(Zcoefs, -1);   // no wavelength table in this build
}

TEST_F(ApfRecord, PowerOnCountAdvancesOnColdStartsOnly) {
  struct Case {
    simtest::Wake wake;   // how this boot begins (the first is a new board's power-on)
    bool cold;
    uint32_t stored_flag;
  };
  // The stored flag decides nothing: only a start with the battery domain down counts.
  const Case cases[] = {
      {simtest::Wake::Clock, true, 0},
      {simtest::Wake::Clock, false, 1},
      {simtest::Wake::Key, false, 1},
      {simtest::Wake::Reset, false, 1},
  };
  // Carries the count from boot to boot. The cold start is given 5 and must end at 6; the three
  // warm starts are given 6 and must leave it there.
  uint32_t expected = 5;
  bool first = true;
  for (const Case& c : cases) {
    // The first case uses the boot the fixture begins with, so next_boot() is called only from the
    // second case on.
    if (!first) next_boot(c.wake);
    first = false;
    // The marker and the record are written anew before each boot. That is why sys_reset_ctr is 10
    // every time: it starts from 9 again, whatever the last hibernation stored.
    put_valid_sampling_state();
    apfGlobals image{};
    image.sys_por_flag = c.stored_flag;
    image.sys_por_ctr = expected;
    image.sys_reset_ctr = 9;
    // Pixels 20 to 29 make 10, where the defaults would give 71. Together with serial number 1234
    // instead of 777, this shows that the start kept the stored record.
    image.orvo_pixel_beg = 20;
    image.orvo_pixel_end = 29;
    image.sys_serial_num = 1234;
    put_fram(kFramApfAddr, &image, sizeof image);
    run_boot([] {
      start();
      wake_handler();
      drain();
      sleep(IDLE, 0);
    });
    if (c.cold) ++expected;
    EXPECT_EQ(apf.sys_por_ctr, expected) << "cold " << c.cold;
    EXPECT_EQ(apf.sys_reset_ctr, 10u);
    EXPECT_EQ(apf.orvo_fit_pixels, 10u);
    EXPECT_EQ(apf.sys_serial_num, 1234);
  }
}

TEST_F(ApfRecord, HibernationStoresTheWholeImage) {
  run_boot([] {
    start();
    dev_init_apf_vars();
    // Changed in RAM only, after the start, so sleep() is what has to carry these values into
    // FRAM.
    apf.CTD_Time = 4242;
    apf.CTD_Salinity = 34.5f;
    sleep(IDLE, 0);
  });
  EXPECT_EQ(std::memcmp(fram() + kFramApfAddr, &apf, sizeof apf), 0);
  // The comparison above would also pass if both copies had lost the changes, so two fields are
  // checked against fixed values.
  EXPECT_EQ(stored<uint32_t>(offsetof(apfGlobals, CTD_Time)), 4242u);
  EXPECT_EQ(stored<uint32_t>(offsetof(apfGlobals, sys_sensor_mode)), kApfModeOrvo);
}

TEST_F(ApfRecord, DefaultsLeaveFieldsWithoutADefault) {
  run_boot([this] {
    start();
    apf.pH = 7.5f;
    apf.lambda_beg = 300;
    apf.orvo_lamp_elp = 1234;
    // A start leaves the datalogger mode, so a different mode is used here to show that the
    // defaults do not touch this field.
    apf.sys_sensor_mode = kApfModeDura;
    apf.sys_reset_ctr = 50;
    apf.orvo_sample_ctr = 8;
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
    drain();
    // The start of a new board has already printed the same notices. With the text cleared, the
    // match at position 0 below can come only from SetDefaultsIntoNVRAM().
    console.clear_output();
    SetDefaultsIntoNVRAM();
    drain();
  });
  // Each group's notice stands between two newlines; the system notice carries its own.
  EXPECT_EQ(output().rfind("\n  System Default Values loaded into FRAM!\n\r\n  ORVO Default Values loaded into FRAM!"
                           "\r\n\r\n  DuraFET Default Values loaded into FRAM!\r\n",
                           0),
            0u)
      << output();
  EXPECT_FLOAT_EQ(apf.pH, 7.5f);
  EXPECT_EQ(apf.lambda_beg, 300u);
  EXPECT_EQ(apf.orvo_lamp_elp, 1234u);
  EXPECT_EQ(apf.sys_sensor_mode, kApfModeDura);
  // The counters do have a default: 50 and 8 both return to 0, while the fields above keep what
  // the test gave them.
  EXPECT_EQ(apf.sys_reset_ctr, 0u);
  EXPECT_EQ(apf.orvo_sample_ctr, 0u);
  // The whole live record is stored, including the fields that have no default, so pH 7.5 reaches
  // FRAM as well.
  EXPECT_EQ(std::memcmp(fram() + kFramApfAddr, &apf, sizeof apf), 0);
}

}  // namespace

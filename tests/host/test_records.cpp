// Settings record (EEPROM) and sampling state (FRAM): defaults, load, store and checks.
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "link/apf.h"

namespace {

// Checks the two records that the firmware keeps across boots: sys_data, the settings in EEPROM,
// and sys_samp, the sampling state in FRAM from 0x40. A test fills the RAM copy or the memory
// behind it, calls a load, store, check or default routine, and compares the other side byte by
// byte or field by field. Firmware calls that print or touch memory mostly go through run, and the
// console text is then read with output. Both records are globals, so values set in one run are
// still there for the checks after it.
class Records : public simtest::BroughtUpBoard {
 protected:
  static std::vector<uint8_t> image() {
    const auto* p = reinterpret_cast<const uint8_t*>(&sys_data);
    return {p, p + sizeof(sys_data)};
  }
};

using simtest::count_of;

}  // namespace

TEST_F(Records, FactoryDefaults) {
  run([] {
    // The 0xA5 fill makes a field that the defaults skip show its old bytes. The baud rate is then
    // set to the default, so that init_sys_data_default has no rate change to announce.
    memset(&sys_data, 0xA5, sizeof(sys_data));
    sys_data.baud_rate = kDefaultBaudRate;
    init_sys_data_default();
  });
  const uint8_t data_cfg[CFG_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 0, 5, 0, 0, 0, 0, 0, 0};
  const uint8_t app_cfg[APPCFG_COUNT] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(sys_data.data_cfg, data_cfg, sizeof data_cfg), 0);
  EXPECT_EQ(memcmp(sys_data.app_cfg, app_cfg, sizeof app_cfg), 0);
  // The text has 27 characters, so comparing 28 bytes covers its terminator too.
  EXPECT_EQ(memcmp(sys_data.firmware_version, "Davlo v5.0.3 QAL3 123g revB", 28), 0);
  EXPECT_STREQ(sys_data.fileName, "noname.txt");
  EXPECT_STREQ(sys_data.user, "abc");
  EXPECT_STREQ(sys_data.board_SN, " ");
  EXPECT_STREQ(sys_data.deploy_note, " ");
  // The bytes after a written text keep their values.
  EXPECT_EQ(static_cast<uint8_t>(sys_data.board_SN[2]), 0xA5);
  EXPECT_EQ(sys_data.sampling_period, 0u);
  EXPECT_EQ(sys_data.averaging_interval, 60u);
  EXPECT_FLOAT_EQ(sys_data.low_batt_volt, 9.2f);
  EXPECT_FLOAT_EQ(sys_data.k2int, -0.001455f);
  EXPECT_DOUBLE_EQ(sys_data.quadTherm_c0, 340.9819863);
  EXPECT_DOUBLE_EQ(sys_data.shTherm_C, 6.535076315e-07);
  EXPECT_EQ(sys_data.Vrsi_trials, 10u);
  EXPECT_EQ(sys_data.Vtherm_trials, 5u);
  EXPECT_EQ(sys_data.Vbias_sps, 40u);
  EXPECT_EQ(sys_data.output, NORMAL);
  EXPECT_EQ(sys_data.fast_mode, 1u);
  EXPECT_EQ(sys_data.solenoid_hold_pwm, 40u);
  EXPECT_EQ(sys_data.baud_rate, 115200u);
  EXPECT_EQ(sys_data.deploy_time, 0u);
  EXPECT_EQ(sys_data.sample_aligned, 0u);
  EXPECT_EQ(sys_data.pump_seq_type, 1u);
  EXPECT_EQ(sys_data.pump1_cycles, 1u);
  EXPECT_FLOAT_EQ(sys_data.pHSlope, 1.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sys_data.spare[i], 0.0f);
  // Kept: QA, pump spares, spare entries 4 to 24 and the reserved bytes.
  uint32_t kept;
  // Four bytes of 0xA5 give the word that an untouched field must still hold. The float entry
  // spare[4] is compared with memcmp, because its bit pattern matters and not its numeric value.
  memset(&kept, 0xA5, sizeof kept);
  EXPECT_EQ(sys_data.qa.microSD, kept);
  EXPECT_EQ(sys_data.pump_spare[15], kept);
  EXPECT_EQ(memcmp(&sys_data.spare[4], &kept, 4), 0);
  EXPECT_EQ(sys_data.reserved_align[0], 0xA5);
  EXPECT_EQ(sys_data.reserved_end[3], 0xA5);
  // Volatile sampling state, RAM only.
  EXPECT_EQ(sys_samp.state, IDLE);
  EXPECT_EQ(sys_samp.current_sample, 0u);
  // With a sampling period of 0 the next wake-up is the present time; the tolerance of 1 allows
  // for a clock tick in between.
  EXPECT_NEAR(sys_samp.nextWakeUp, hib().rtc_seconds, 1);
  // 115200 already: no message.
  EXPECT_EQ(output().find("Baud rate"), std::string::npos);
}

TEST_F(Records, DefaultsFromAnotherBaudRatePrintAtThatRateThenSwitch) {
  uint32_t baud_before = 0;
  run([&] {
    // The port and the record are both put at 9600, so the return to 115200 can be seen in each of
    // them.
    UARTStdioConfig(0, 9600, 16000000);
    baud_before = sim::uart_baud(0);
    sys_data.baud_rate = 9600;
    init_sys_data_default();
  });
  EXPECT_EQ(count_of(output(), "Baud rate is changed to default: 115200\r\n"), 1u);
  EXPECT_EQ(sys_data.baud_rate, 115200u);
  // The whole message went out at the old rate before the console was reopened.
  EXPECT_EQ(baud_before, 9600u);
  EXPECT_EQ(sim::uart_baud(0), 115200u);
}

TEST_F(Records, StoreSplitsTheImageInsideTheEeprom) {
  std::vector<uint8_t> stored;
  uint32_t rc = 99;
  run([&] {
    auto* p = reinterpret_cast<uint8_t*>(&sys_data);
    // Byte i holds i * 7 + 3 modulo 256: byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37
    // wraps to 6. Neighbours differ, so a piece stored one byte off would not compare equal.
    for (size_t i = 0; i < sizeof(sys_data); ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    // The fields the load checks hold values that pass.
    memset(sys_data.fileName, 0, sizeof sys_data.fileName);
    set_text(sys_data.fileName, "data.txt");
    sys_data.sampling_period = 900;
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    sys_samp.initNum = kSysSampValid;
    // Copied before the store, so the comparisons below also fail if the store alters the record
    // that it writes.
    stored = image();
    rc = storeSysDataVariables();
  });
  EXPECT_EQ(rc, 0u);
  // The split depends on this size: 1352 bytes less the first 1024 leaves 328 for the second
  // piece. A field added to the record moves the limits used below.
  ASSERT_EQ(stored.size(), 1352u);
  // Image bytes 0..1023 at EEPROM 1024..2047, bytes 1024..1351 at EEPROM 0..327.
  EXPECT_EQ(memcmp(eeprom() + 1024, stored.data(), 1024), 0);
  EXPECT_EQ(memcmp(eeprom(), stored.data() + 1024, 328), 0);
  // Between the pieces only the last two words change: the mark and the image's CRC.
  for (uint32_t a = 328; a < 1016; ++a) ASSERT_EQ(eeprom()[a], 0xFF) << a;
  // The mark takes 1016 to 1019 and the CRC the word at 1020, which ends just below the first
  // piece at 1024.
  EXPECT_EQ(memcmp(eeprom() + 1016, "CTES", 4), 0);
  // And it loads back whole, QA sub-record included.
  std::vector<uint8_t> loaded;
  run([&] {
    // Cleared so that whatever matches afterwards must have come from the EEPROM.
    memset(&sys_data, 0, sizeof(sys_data));
    retrieveSysDataVariables();
    loaded = image();
  });
  EXPECT_EQ(loaded, stored);
}

TEST_F(Records, StoreReportsAnEepromFailure) {
  uint32_t rc = 0;
  std::vector<uint8_t> before, after;
  run([&] {
    // A record unlike what the EEPROM holds, so a store would change every piece of it.
    init_sys_data_default();
    set_text(sys_data.fileName, "fails.txt");
    sys_data.sampling_period = 60;
    sys_samp.initNum = kSysSampValid;
    // All 2048 bytes are kept, so a write outside the record's two pieces would show as well. The
    // copy must come before the failure is switched on and the store is tried.
    before.assign(eeprom(), eeprom() + 2048);
    sim::set_eeprom_fails(true);
    rc = storeSysDataVariables();
    after.assign(eeprom(), eeprom() + 2048);
  });
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(after, before) << "a failed store stored something";
}

TEST_F(Records, ErasedEepromTextsAreBoundedByTheirArrays) {
  std::string printed;
  run([&] {
    retrieveSysDataVariables();
    wait_consoleTx();
    // The load may have printed. Waiting for the transmit buffer and then for the UART itself lets
    // that text finish, so that it cannot arrive after the clear and mix with the line under test.
    while (UARTBusy(UART0_BASE)) {
    }
    console.clear_output();
    // An erased field has no terminator, so the text is printed with a length limit: eight 0xFF
    // bytes between the brackets and nothing from the field behind.
    uprintf("[%.*s]", TEXT_ARG(sys_data.user));
    wait_consoleTx();
    while (UARTBusy(UART0_BASE)) {
    }
    printed = output();
  });
  EXPECT_EQ(sys_data.baud_rate, 0xFFFFFFFFu);   // used as it is
  // With no zero byte to stop at, text_len gives the size of the array: 8 here, 80 for the note
  // and 48 for the tester.
  EXPECT_EQ(text_len(sys_data.user), 8);
  // The file name is the one checked text: an unusable name falls back to the default.
  EXPECT_STREQ(sys_data.fileName, "noname.txt");
  EXPECT_EQ(text_len(sys_data.deploy_note), 80);
  EXPECT_EQ(text_len(sys_data.qa.tester), 48);
  EXPECT_EQ(printed, "[" + std::string(8, '\xFF') + "]");

  char field[8];
  memset(field, 'z', sizeof field);
  // Eleven characters do not fit in eight bytes: seven are kept and the last byte is the
  // terminator.
  set_text(field, "abcdefghijk");
  EXPECT_EQ(std::string(field, 8), std::string("abcdefg\0", 8));
  // Only "ab" and its terminator are written. Bytes 3 to 7 still hold "defg" and the old
  // terminator, so code that compares whole arrays must clear them first.
  set_text(field, "ab");
  EXPECT_EQ(std::string(field, 8), std::string("ab\0defg\0", 8));
  EXPECT_EQ(text_len(field), 2);
}

TEST_F(Records, BlankFramGivesStoredDefaultsWithNothingStale) {
  // A foreign image with a bad marker: every other byte set.
  systemSamplingData junk;
  // The marker reads 0x77777777 and not 0x55AA55AA, so the load must reject the record. Any field
  // still holding 0x77 bytes afterwards would be stale.
  memset(&junk, 0x77, sizeof junk);
  put_fram(0x40, &junk, sizeof junk);
  run([] { retrieveSysSampFRAMVariables(); });
  EXPECT_NE(output().find("FRAM sys_samp.init, Num is not 0x55AA55AA.  Defaults assigned\r\n"), std::string::npos);
  EXPECT_NE(output().find("APF Set Defaults Into FRAM\r\n"), std::string::npos);
  EXPECT_EQ(sys_samp.initNum, kSysSampValid);
  EXPECT_EQ(sys_samp.state, IDLE);
  EXPECT_EQ(sys_samp.current_sample, 0u);
  EXPECT_EQ(sys_samp.pump1_cnt, 0u);
  EXPECT_EQ(sys_samp.start_pump_cntdown, 0u);
  EXPECT_EQ(sys_samp.sensor_sal, 0.0f);
  EXPECT_EQ(sys_samp.spare4, 0.0f);
  // Stored as it is in RAM, and the float record got its defaults.
  EXPECT_EQ(memcmp(fram() + 0x40, &sys_samp, sizeof sys_samp), 0);
  EXPECT_EQ(apf.sys_serial_num, 777u);
}

TEST_F(Records, ValidFramStateLoadsUnchanged) {
  systemSamplingData s{};
  s.state = DEPLOYED;
  s.current_sample = 42;
  s.pump2_cnt = 9;
  s.initNum = kSysSampValid;
  put_fram(0x40, &s, sizeof s);
  // With a valid marker the load must take the record as it stands, so a reboot in the middle of a
  // deployment keeps its DEPLOYED state and sample number 42.
  run([] { retrieveSysSampFRAMVariables(); });
  EXPECT_EQ(memcmp(&sys_samp, &s, sizeof s), 0);
  EXPECT_EQ(output().find("Defaults assigned"), std::string::npos);
}

TEST_F(Records, StoreWithBadMarkerWritesOnTheSecondCall) {
  uint32_t first = 9, second = 9;
  std::vector<uint8_t> after_first;
  run([&] {
    memset(&sys_samp, 0, sizeof sys_samp);
    sys_samp.current_sample = 5;
    // The cleared marker makes this call print its message, return 1 and leave the FRAM alone. The
    // same call repeated returns 0 and stores the record with a valid marker, so a caller that
    // ignores the first result has saved nothing yet.
    first = storeSysSampFRAMVariables();
    after_first.assign(fram() + 0x40, fram() + 0x40 + 60);
    second = storeSysSampFRAMVariables();
  });
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(after_first, std::vector<uint8_t>(60, 0));
  EXPECT_EQ(count_of(output(), "FRAM sys_samp.init, Num is not 0x55AA55AA\r\n"), 1u);
  // In the stored record current_sample lies at offset 12 and initNum at offset 40.
  EXPECT_EQ(fram_as<uint32_t>(0x40 + 12), 5u);
  EXPECT_EQ(fram_as<uint32_t>(0x40 + 40), kSysSampValid);
}

TEST_F(Records, SamplingDefaultsKeepCountersAndStore) {
  run([] {
    memset(&sys_samp, 0, sizeof sys_samp);
    sys_samp.state = DEPLOYED;
    sys_samp.current_sample = 17;
    sys_samp.pump1_cnt = 3;
    sys_samp.sensor_sal = 34.5f;
    // Resets the state and the sample number but keeps the pump count and the salinity, unlike the
    // load of a bad record, which clears those too.
    initSysSampFRAMVariables();
  });
  EXPECT_EQ(sys_samp.state, IDLE);
  EXPECT_EQ(sys_samp.current_sample, 0u);
  EXPECT_EQ(sys_samp.pump1_cnt, 3u);
  EXPECT_EQ(sys_samp.sensor_sal, 34.5f);
  EXPECT_EQ(memcmp(fram() + 0x40, &sys_samp, sizeof sys_samp), 0);
}

TEST_F(Records, VerifyRepairsTheExecutionMode) {
  struct Case {
    uint8_t mode;
    int result;
    uint8_t after;
  };
  // Modes 7 and 3 are replaced by EXEC_DEPLOY and reported with 0; modes 2 and 0 are accepted,
  // left alone and reported with 1.
  for (const Case& c : {Case{7, 0, EXEC_DEPLOY}, Case{3, 0, EXEC_DEPLOY}, Case{2, 1, EXEC_FASTSAMP}, Case{0, 1, 0}}) {
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = c.mode;
    EXPECT_EQ(verifySysDataVariables(), c.result) << int(c.mode);
    EXPECT_EQ(sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI], c.after) << int(c.mode);
  }
}

TEST_F(Records, PlausibilityCheckNeedsTwoFaults) {
  run([] {
    init_sys_data_default();
    set_text(sys_data.fileName, "keep.txt");
    // A single implausible value is tolerated: the check leaves both the 150 V limit and the file
    // name as they are.
    sys_data.low_batt_volt = 150.0f;
    sys_data_error_check();
  });
  EXPECT_STREQ(sys_data.fileName, "keep.txt");
  EXPECT_EQ(sys_data.low_batt_volt, 150.0f);
  run([] {
    // These two faults come on top of the voltage. The file name was usable, so its return to
    // noname.txt shows that the check puts back defaults for the record and not just for the bad
    // fields.
    sys_data.Vrsi_sps = 0;
    sys_data.baud_rate = 300;
    sys_data_error_check();
  });
  EXPECT_STREQ(sys_data.fileName, "noname.txt");
  EXPECT_EQ(sys_data.Vrsi_sps, 20u);
  EXPECT_EQ(sys_data.baud_rate, 115200u);
}

TEST_F(Records, ChecksumIsTheByteSum) {
  auto* p = reinterpret_cast<uint8_t*>(&sys_data);
  memset(p, 0, sizeof sys_data);
  EXPECT_EQ(compute_sys_data_chksum(), 0u);
  memset(p, 0xFF, sizeof sys_data);
  // The sum is 344760, more than 16 bits can hold, so it must be kept in a wider type.
  EXPECT_EQ(compute_sys_data_chksum(), 1352u * 255u);
  // The checksum field is itself part of the sum: clearing its four bytes takes off 4 * 255 =
  // 1020.
  sys_data.chksum = 0;
  EXPECT_EQ(compute_sys_data_chksum(), 1348u * 255u);
}

TEST_F(Records, QaResetClearsNumbersAndNamesTheVersion) {
  memset(&sys_data.qa, 0x5A, sizeof sys_data.qa);
  config_qa_data_init();
  const auto* q = reinterpret_cast<const uint8_t*>(&sys_data.qa);
  // The fields ahead of tester are the numbers, and every byte of them must be zero. A numeric
  // field placed after tester would escape this loop.
  for (size_t i = 0; i < offsetof(qaData, tester); ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(memcmp(sys_data.qa.firmware_version, "Version Not Defined", 20), 0);
  EXPECT_GT(text_len(sys_data.qa.tester), 0);
  EXPECT_LT(text_len(sys_data.qa.tester), 48);
  EXPECT_EQ(static_cast<uint8_t>(sys_data.qa.board_fab_note[0]), 0x5A);
}

TEST_F(Records, VolatileResetWarnsAndStoresNothing) {
  std::vector<uint8_t> before;
  run([&] {
    // The period shows up in the next wake-up, which must be the present time plus 600 seconds.
    sys_data.sampling_period = 600;
    sys_samp.current_sample = 8;
    // The FRAM is copied after the RAM fields change, so a reset that also stored sys_samp would
    // make the last comparison fail.
    before.assign(fram() + 0x40, fram() + 0x40 + 60);
    initSysDataVolatileVariables();
  });
  EXPECT_NE(output().find("\r\nWarning: Initialized volatile sys data variables\r\n"), std::string::npos);
  EXPECT_EQ(sys_samp.current_sample, 0u);
  EXPECT_NEAR(sys_samp.nextWakeUp, hib().rtc_seconds + 600, 1);
  EXPECT_EQ(std::vector<uint8_t>(fram() + 0x40, fram() + 0x40 + 60), before);
}

TEST_F(Records, SnapshotNeedsTheCard) {
  run([] {
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    sendlast_takesample();
  });
  EXPECT_NE(output().find("void sendlast_takesample(void) is not supported with microSD disabled\r\n"),
            std::string::npos);
}

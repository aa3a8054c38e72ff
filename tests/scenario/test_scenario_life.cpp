// The board's life from reset to hibernation, run on the sensorctl-sim program: the first boot
// of a new board and what it leaves in FRAM, command mode on the float link, the main menu, and
// a settings record placed in the EEPROM by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shell.h"
#include "sim_runner.h"
#include "board/records/system.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

using simtest::has;

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

uint32_t hib_clock(const SimBoard& b) {
  const std::string hib = b.read_file("hib.bin");
  const size_t at = hib.find("rtc_seconds=");
  return at == std::string::npos ? 0 : uint32_t(std::stoul(hib.substr(at + 12)));
}

const char* kDefaultsLine = "FRAM sys_samp.init, Num is not 0x55AA55AA.  Defaults assigned";
const char* kApfLine = "APF Set Defaults Into FRAM";
const char* kBanner = "ERROR: EEPROM data check failed (firmware upgrade)";
const char* kMenuTitle = "Main Menu -- Davlo v5.0.3 QAL3 123g revB -- Will sleep in 30 seconds";

}  // namespace

// A new board with its console on a pipe that has nothing to say: the first boot assigns the
// defaults and stores them; the second finds them.
TEST(ScenarioLife, FirstBootStoresTheRecordsAndTheSecondFindsThem) {
  SimBoard board;
  RunResult r = board.run_raw({"--board", board.dir(), "--pace", "max", "--quiet"}, "");
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.console, kDefaultsLine)) << r.console;
  EXPECT_TRUE(has(r.console, kApfLine)) << r.console;

  const std::string fram = board.read_file("fram.bin");
  ASSERT_EQ(fram.size(), 8192u);
  EXPECT_EQ(le32(fram, 0x0000), 0xAA55AA55u);   // probe pattern 55 AA 55 AA
  EXPECT_EQ(le32(fram, 0x0068), 0x55AA55AAu);   // sampling-state marker
  EXPECT_EQ(fram[0x0040 + 0], 0);               // state IDLE
  // Float record at 0x0100: a few defaults at their offsets, and the start count.
  EXPECT_EQ(le32(fram, 0x0100 + 20), 5000u);    // orvo_ref_limit
  EXPECT_EQ(le32(fram, 0x0100 + 52), 2u);       // orvo_fit_concs
  EXPECT_EQ(le32(fram, 0x0100 + 60), 1000u);    // orvo_spec_period
  EXPECT_EQ(le32(fram, 0x0100 + 112), 17u);     // orvo_pixel_beg
  EXPECT_EQ(le32(fram, 0x0100 + 116), 87u);     // orvo_pixel_end
  EXPECT_EQ(le32(fram, 0x0100 + 192), 10u);     // dura_atod_readings
  EXPECT_EQ(le32(fram, 0x0100 + 248), 1u);      // sys_sensor_mode
  EXPECT_EQ(le32(fram, 0x0100 + 256), 1u);      // sys_reset_ctr
  EXPECT_EQ(uint8_t(fram[0x0100 + 283]), 4u);   // sys_sensor_type

  // The board sleeps until a key; the reset pin starts it again.
  r = board.run_raw({"--board", board.dir(), "--pace", "max", "--quiet", "--reset"}, "");
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 2u) << r.describe();
  EXPECT_TRUE(has(r.boots()[1], "\treset pin\t")) << r.boots()[1];
  EXPECT_EQ(count(r.console, kDefaultsLine), 1u) << "the second boot assigned defaults again";
  EXPECT_EQ(count(r.console, kApfLine), 1u);
  EXPECT_EQ(le32(board.read_file("fram.bin"), 0x0100 + 256), 2u);
}

TEST(ScenarioLife, CommandModeAndTheMainMenu) {
  SimBoard board;
  const RunResult r = board.run(
      "expect \\r\\n>\n"
      // Refused first bytes and unknown lines.
      "send U\n"
      "expect NAK\\r\\n\n"
      "send bogus\\r\n"
      "expect NAK\\r\\n\n"
      // "m" opens the main menu with the banner of an erased EEPROM.
      "send m\\r\n"
      "expect " + std::string(kBanner) + "\n"
      "expect " + kMenuTitle + "\n"
      "expect Enter Selection: \n"
      "send 6\\r\n"
      "expect \\r\\n>\\r\\n>\n"
      // The term-time commands.
      "send m2m\\r\n"
      "expect term time = 250 msec\n"
      "send h2m\\r\n"
      "expect was term time = 250 msec\n"
      "expect now term time = 1000 msec\n"
      "send h2m\\r\n"
      "expect now term time = 2000 msec\n"
      // Four carriage returns and a key open the menu; key 3 sleeps.
      "send \\r\\r\\r\\r\n"
      "wait 1\n"
      "send x\n"
      "expect " + kMenuTitle + "\n"
      "expect Enter Selection: \n"
      "send 3\\r\n"
      "expect *\n"
      "wait 1\n"
      // A key wakes the board into command mode again, which sleeps after 100 s of silence.
      "send k\n"
      "expect \\r\\n>\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  const auto boots = r.boots();
  ASSERT_EQ(boots.size(), 2u) << r.describe();
  EXPECT_TRUE(has(boots[0], "hibernate (key only)")) << boots[0];
  EXPECT_TRUE(has(boots[1], "\tpin\t")) << boots[1];
  EXPECT_TRUE(has(boots[1], "hibernate (key only)")) << boots[1];
}

TEST(ScenarioLife, IdleCommandModeSleepsAfter100Seconds) {
  SimBoard board;
  const RunResult r = board.run("expect \\r\\n>\n", {"--clock", "06/01/26 12:00:00"});
  ASSERT_EQ(r.status, 0) << r.describe();
  // 06/01/26 12:00:00 on the 1900 scale.
  const uint32_t start = 3989304000u;
  EXPECT_GE(hib_clock(board), start + 100);
  EXPECT_LE(hib_clock(board), start + 103);
}

// A settings record laid into eeprom.bin by hand, as the board stores it: image bytes 0 to 1023
// at EEPROM 1024, the rest at EEPROM 0. The deployment note runs into the tail (its bytes 64 to
// 79), so the metadata ("gm") shows whether the tail was loaded.
TEST(ScenarioLife, SettingsImageInTheEepromIsLoaded) {
  init_sys_data_default();
  sys_data.output = VERBOSE;
  const std::string note = std::string(64, 'h') + "tail of the note";
  ASSERT_EQ(note.size(), 80u);
  std::memcpy(sys_data.deploy_note, note.data(), 79);
  sys_data.deploy_note[79] = '\0';
  std::string image(reinterpret_cast<const char*>(&sys_data), sizeof sys_data);
  ASSERT_EQ(image.size(), 1352u);
  std::string eeprom(2048, '\xff');
  eeprom.replace(1024, 1024, image.substr(0, 1024));
  eeprom.replace(0, 328, image.substr(1024));

  SimBoard board;
  board.write_file("eeprom.bin", eeprom);
  const RunResult r = board.run(
      "expect \\r\\n>\n"
      "send gm\\r\n"
      "expect Deploy note:\n"
      "expect \\r\\n\n"
      "send m\\r\n"
      "expect Enter Selection: \n"
      "send 3\\r\n"
      "expect hit any key to wake\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.console, "// Deploy note:   \t" + note.substr(0, 79) + "\r\n")) << r.console;
  EXPECT_FALSE(has(r.console, kBanner)) << r.console;
  EXPECT_TRUE(has(r.console, kMenuTitle));
  EXPECT_TRUE(has(r.console, "Sleeping...*")) << "the stored output mode was not used";
  EXPECT_EQ(board.read_file("eeprom.bin"), eeprom) << "loading must not rewrite the record";
}

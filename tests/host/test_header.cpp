// Data-file headers: the column header line, the metadata block with its data-field list, the
// switch list, on the console and on the simulated card.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "board_setup.h"
#include "card_fixture.h"
#include "driverlib.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"

namespace {

using simtest::sh_text;
using simtest::has;

// Called first inside each run_boot body, because the header printers write to the console that
// this start brings up.
void open_console() {
  simtest::start_board({.pet_line = false, .echo = 0, .rtc = true});
}

// The exact line for the factory defaults, 197 characters with its CR LF. The card tests use its
// length to find where the column header begins in the file.
constexpr char kDefaultTitles[] =
    " SampNum\t     MM/DD/YYYY HH:MM:SS\tVbatMain\tVbiasPos\tVbiasNeg\t TC_cont\tHumidity\t"
    "  Vtherm\tVthrmStd\t TC_Dfet\t    Vrsi\tVrsi_std\tpHintEst\t    Vrse\tVrse_std\t"
    "  Vrsi_B\t      Vk\t  Vk_std\t      Ik\t      Ib\r\n";

class HeaderTest : public simtest::SimFixture {
 protected:
  // The overrides must follow init_sys_data_default, which sets the defaults. The card is switched
  // off here, so a test reaches it only if its own set-up turns it on again.
  void SetUp() override {
    SimFixture::SetUp();
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
  }
  // Besides returning the text, it checks on each call that the reported length equals strlen,
  // that is, without the terminating zero.
  std::string title(const uint8_t* cfg, uint32_t pump) {
    char buf[kPrnbufSize];
    const size_t n = format_data_header(buf, sizeof buf, cfg, pump);
    EXPECT_EQ(n, strlen(buf));
    return buf;
  }
};

TEST_F(HeaderTest, ColumnTitlesOfTheFactoryDefaults) {
  EXPECT_EQ(title(sys_data.data_cfg, sys_data.pump_seq_type), kDefaultTitles);
}

TEST_F(HeaderTest, ColumnTitleVariants) {
  uint8_t cfg[CFG_COUNT] = {};
  EXPECT_EQ(title(cfg, 1), "\n") << "every column off: a lone line end, as the record";
  cfg[CFG_TIMESTAMP] = 2;
  EXPECT_EQ(title(cfg, 1), "Epoch millisec\r\n");
  // Value 3 adds no timestamp column, so the result is the same lone line end as with the column
  // off.
  cfg[CFG_TIMESTAMP] = 3;
  EXPECT_EQ(title(cfg, 1), "\n");
  cfg[CFG_TIMESTAMP] = 0;
  cfg[CFG_UART3_INST] = kInstPicoph;
  const std::string pico = title(cfg, 1);
  EXPECT_EQ(pico.substr(0, 5), "MEA  ");
  // The last six characters are a tab, "0", a blank, a tab, CR and LF.
  EXPECT_EQ(pico.substr(pico.size() - 6), "\t0 \t\r\n") << "the final blank becomes the CR";
  cfg[CFG_UART3_INST] = 0;
  cfg[CFG_UART4_INST] = kInstSbe37;
  // Pump type 2 adds the Pump column at the end; the calls above with type 1 show no such column.
  EXPECT_EQ(title(cfg, 2), "TC_MCat\tCond\tpSal\tDate_MC\tTime_MC\t   Pump\r\n");
}

TEST_F(HeaderTest, ConsoleFormsOfHeaderFieldListAndSwitches) {
  ASSERT_EQ(run_boot([] {
              open_console();
              get_header();
              print_config_data_fields();
              print_config();
              print_metadata_header(0);
              // Waits until the queued text has been sent; otherwise the end of the header could
              // be missing from output() when the run returns.
              wait_consoleTxIdle();
            }),
            sim::kBootReturned);
  const std::string& out = output();
  // The 4 covers the two CR LF pairs ahead of the titles, so the compared prefix is 201 characters
  // long.
  EXPECT_EQ(out.substr(0, 4 + strlen(kDefaultTitles)), std::string("\r\n\r\n") + kDefaultTitles);
  EXPECT_TRUE(has(out, "// A -- Sample Num               = 1\r\n"));
  EXPECT_TRUE(has(out, "// B -- MM/DD/YYYY HH:MM:SS      = 1\r\n"));
  EXPECT_TRUE(has(out, "//      Counter Electrode Vk Std = 1\r\n"));
  EXPECT_TRUE(has(out, "// M -- pH Vrse Calc             = 0\r\n"));
  EXPECT_TRUE(has(out, "sampnum=1\r\ntimestamp=1\r\nbiaspos=1\r\nbrdtemp=1\r\n"));
  EXPECT_TRUE(has(out, "vk_std=1\r\nik=1\r\nib=1\r\n"));
  EXPECT_TRUE(has(out, "//++************** Deployment Settings ***************\r\n"));
  EXPECT_TRUE(has(out, "// Pump on time (s):\t0\r\n"));
  EXPECT_TRUE(has(out, "// s-h c0        \t340.981986\r\n")) << "console spells it in lower case";
  EXPECT_FALSE(has(out, "// S-H"));
  EXPECT_TRUE(has(out, "// File name:     \tnoname.txt\r\n"));
  EXPECT_TRUE(has(out, "// Version Info: \tDavlo v5.0.3 QAL3 123g revB\r\n"));
  EXPECT_TRUE(has(out, "// Deploy time:   \t1900/01/01 00:00:00\r\n"));
  // The field list already carries its own "// " prefix, so the metadata block must not add a
  // second one.
  EXPECT_TRUE(has(out, "// // A -- Sample Num") == false);
  EXPECT_TRUE(has(out, "//--**************************************************\r\n\r\n\r\n"));
}

// Each setting selects one variant: pump type 1 prints the PUMP_SINGLE block, test mode adds the
// note after the on time, and algorithm 2 leaves out the s-h coefficient lines. An on count of 0
// drops the duty cycle line even though the off count is 7.
TEST_F(HeaderTest, PumpBlockAndDutyCycleVariants) {
  sys_data.pump1_ontime = 300;
  sys_data.start_pump_time = 0;
  sys_data.pump_seq_type = 1;
  sys_data.test_mode = 1;
  sys_data.sampleCnt_duty_on = 0;
  sys_data.sampleCnt_duty_off = 7;
  sys_data.app_cfg[APPCFG_TEMPC_SH_ALG] = 2;
  ASSERT_EQ(run_boot([] {
              open_console();
              print_metadata_header(0);
            }),
            sim::kBootReturned);
  const std::string& out = output();
  EXPECT_TRUE(has(out, "// Pump start delay: \t0\r\n// Pump seq type:   \tPUMP_SINGLE\r\n"
                       "// Pump on time (s):\t300  (TEST MODE, pump disabled)\r\n"));
  EXPECT_FALSE(has(out, "Duty Cycle"));
  EXPECT_FALSE(has(out, "s-h"));
}

// A board with a new card in its slot and logging on.
class HeaderCardTest : public HeaderTest {
 protected:
  // HeaderTest::SetUp switches the card off and resets the settings, so logging can be enabled
  // only after it. The file offset starts at 0, which the tests below rely on when they compare it
  // with the file size.
  void SetUp() override {
    HeaderTest::SetUp();
    card.insert(dir, cfg);
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    sys_samp.next_gdata_fptr = 0;
  }
  // Undone in reverse order: the card leaves the slot before the base fixture is torn down.
  void TearDown() override {
    card.eject();
    HeaderTest::TearDown();
  }
  // Returns the content of a file on the card. LoggingOffTouchesNoFile takes an empty result as
  // proof that no file was written.
  std::string mtype(const std::string& name) { return card.file(name); }
  simtest::BoardCard card;
};

TEST_F(HeaderCardTest, DeploymentHeadersInTheFile) {
  int meta = -1, data = -1;
  uint32_t after_meta = 0;
  ASSERT_EQ(run_boot([&] {
              open_console();
              init_uSDCard();
              meta = print_write_metadata_header(0, 1, 1);
              // Taken between the two writes, this offset marks the end of the metadata and the
              // start of the column header.
              after_meta = sys_samp.next_gdata_fptr;
              data = print_write_data_header(1, 1);
              wait_consoleTxIdle();
            }),
            sim::kBootReturned);
  EXPECT_EQ(meta, 0) << output();
  EXPECT_EQ(data, 0) << output();
  const std::string file = mtype("NONAME.TXT");
  ASSERT_FALSE(file.empty());
  const std::string first = "\r\n\r\n//++************** Deployment Settings ***************\r\n";
  EXPECT_EQ(file.substr(0, first.size()), first);
  EXPECT_TRUE(has(file, "// S-H c0        \t340.981986\r\n")) << "the file spells it in upper case";
  EXPECT_TRUE(has(file, "// A -- Sample Num               = 1\r\n"));
  EXPECT_TRUE(has(file, "// U -- Substrate Current        = 1\r\n"
                        "//--**************************************************\r\n\r\n\r\n"));
  // The file is the metadata followed by the 197-character column header and nothing else. A file
  // of 5197 bytes, for instance, would need an offset of 5000 here.
  EXPECT_EQ(after_meta, file.size() - strlen(kDefaultTitles));
  EXPECT_EQ(file.substr(after_meta), kDefaultTitles);
  EXPECT_EQ(sys_samp.next_gdata_fptr, file.size()) << "gdata starts after the headers";
  // The console got the same header, coefficient lines in lower case.
  EXPECT_TRUE(has(output(), "// s-h c0        \t340.981986\r\n"));
}

TEST_F(HeaderCardTest, MissingCardFailsTheHeaderButPrintsIt) {
  // The slot model and the presence signal are separate in the simulator, so both must say that
  // the card is gone.
  sim::card_slot().set_inserted(false);
  sim::set_card_present(false);
  // A nonzero marker: a failed write must leave the offset as it was, neither cleared nor moved on
  // by the length of the header.
  sys_samp.next_gdata_fptr = 1234;
  int meta = -1, data = -1;
  ASSERT_EQ(run_boot([&] {
              open_console();
              init_uSDCard();
              meta = print_write_metadata_header(0, 1, 1);
              data = print_write_data_header(1, 1);
              wait_consoleTxIdle();
            }),
            sim::kBootReturned);
  EXPECT_EQ(meta, 1);
  EXPECT_EQ(data, 1);
  EXPECT_EQ(sys_samp.next_gdata_fptr, 1234u);
  EXPECT_TRUE(has(output(), "f_open error: "));
  EXPECT_TRUE(has(output(), "// App Exec:      \t0\r\n")) << "the whole header still on the console";
  EXPECT_TRUE(has(output(), kDefaultTitles));
}

TEST_F(HeaderCardTest, RejectedWritesFailTheHeader) {
  // The card takes the directory entry of the new file, then refuses data.
  sim::card_slot().faults.reject_writes_after = 0;
  int meta = -1, data = -1;
  ASSERT_EQ(run_boot([&] {
              open_console();
              init_uSDCard();
              meta = print_write_metadata_header(0, 1, 1);
              // Runs although the metadata write has failed, so the second result shows that the
              // column header reports its own failure.
              data = print_write_data_header(0, 1);
              wait_consoleTxIdle();
            }),
            sim::kBootReturned);
  EXPECT_EQ(meta, 1) << output();
  EXPECT_EQ(data, 1) << output();
  EXPECT_TRUE(has(output(), "error: ")) << output();
}

// The card is present and working, so only the switch can keep the file away. Logging off counts
// as success: the result is 0, not the 1 of a failed write, and the offset keeps the 0 from SetUp.
TEST_F(HeaderCardTest, LoggingOffTouchesNoFile) {
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
  int meta = -1;
  ASSERT_EQ(run_boot([&] {
              open_console();
              init_uSDCard();
              meta = print_write_metadata_header(0, 1, 1);
              wait_consoleTxIdle();
            }),
            sim::kBootReturned);
  EXPECT_EQ(meta, 0);
  EXPECT_TRUE(mtype("NONAME.TXT").empty());
  EXPECT_EQ(sys_samp.next_gdata_fptr, 0u);
}

}  // namespace

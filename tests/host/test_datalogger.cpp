// Datalogger commands of the command link: clock, sampling period and data-file name.
#include <cstring>
#include <string>

#include "board_setup.h"
#include "driverlib.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/records/system.h"
#include "board/storage/file_names.h"
#include "link/apf.h"
#include "sampling/data_header.h"

namespace {

// Echo and the pet line are off because tests below compare the whole console output with an exact
// string; the clock is on because the time commands work on it.
void open_console() {
  simtest::start_board({.pet_line = false, .echo = 0, .tick = false, .rtc = true});
}

class DataloggerTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
    sys_samp.initNum = kSysSampValid;
  }
  // Runs a handler on a command line as the dispatcher leaves it (lower case, NUL behind).
  std::string run(const char* line, void (*handler)(void)) {
    console.clear_output();
    // The copy stops one byte short of the buffer's end, and that last byte is already zero from
    // the memset, so an overlong line is cut but still ends in NUL.
    memset(rx0.buf, 0, sizeof rx0.buf);
    strncpy(reinterpret_cast<char*>(rx0.buf), line, sizeof rx0.buf - 1);
    rx0.indx = static_cast<uint32_t>(strlen(reinterpret_cast<char*>(rx0.buf)));
    // The lambda given to run_boot captures nothing, so the handler reaches it through a static.
    // It is assigned separately because a static initialiser would run once and keep the first
    // handler.
    static void (*h)(void);
    h = handler;
    EXPECT_EQ(run_boot([] {
                open_console();
                h();
                wait_consoleTxIdle();
              }),
              sim::kBootReturned);
    return output();
  }
  std::string file_name() { return std::string(sys_data.fileName, strnlen(sys_data.fileName, 16)); }
};

// Seconds since 1 January 1900: the 1970-based count 1715941800 plus 2208988800. A 32-bit count
// from 1900 ends in February 2036, so 2040 cannot be held.
constexpr uint32_t kMay17_2024_103000 = 3924930600u;   // 05/17/24 10:30:00

TEST_F(DataloggerTest, SetTime) {
  struct Case {
    const char* line;
    const char* reply;
    bool set;
  };
  // A refused line answers NAK or nothing: month 13 and hour 24 stay silent, while month 00, a
  // one-digit month and a missing date get NAK. Either way the clock keeps its value.
  const Case cases[] = {
      {"settime 05/17/24 10:30:00", "", true},
      {"time 05/17/24 10:30:00", "", true},
      {"settime 5/17/24 10:30:00", "NAK\r\n", false},
      {"settime 13/01/24 10:00:00", "", false},
      {"settime 00/01/24 10:00:00", "NAK\r\n", false},
      {"settime 05/17/24 24:00:00", "", false},
      {"settime", "NAK\r\n", false},
      // 2040 is past the board clock's range: refused, not wrapped.
      {"settime 05/17/40 10:30:00", "NAK\r\n", false},
  };
  for (const Case& c : cases) {
    // Starting each row at 1000 tells the outcomes apart: a refused line leaves the clock below
    // 2000, an accepted one moves it to 2024, with one second allowed for a tick before the read.
    HibernateRTCSet(1000);
    const std::string out = run(c.line, cmd_set_time);
    EXPECT_EQ(out, c.reply) << c.line;
    const uint32_t now = HibernateRTCGet();
    if (c.set) {
      EXPECT_GE(now, kMay17_2024_103000) << c.line;
      EXPECT_LE(now, kMay17_2024_103000 + 1) << c.line;
    } else {
      EXPECT_LT(now, 2000u) << c.line;
    }
  }
}

TEST_F(DataloggerTest, GetTimePrintsTheClock) {
  HibernateRTCSet(kMay17_2024_103000);
  EXPECT_EQ(run("time", [] { cmd_get_time(); }), "05/17/24 10:30:00");
}

TEST_F(DataloggerTest, SetPeriod) {
  struct Case {
    const char* line;
    uint8_t aligned;
    const char* reply;
    uint32_t period;   // afterwards
  };
  // The period must be 1 to 3600 s; a refused one leaves the 10 set before each row. When aligned
  // it must also divide 3600: 7 leaves a remainder of 2, while 900 goes in four times. The
  // 14-digit number counts as too large instead of wrapping, and 060 is decimal 60, not octal 48.
  const Case cases[] = {
      {"per 600", 0, "", 600},
      {"setperiod 3600", 0, "", 3600},
      {"setperiod 3601", 0, "\r\nEnter time less than or equal to 3600 sec", 10},
      {"setperiod 99999999999999", 0, "\r\nEnter time less than or equal to 3600 sec", 10},
      {"period 7", 1,
       "\r\nAligned=Y, sample period must evenly divide hour (e.g. 5, 10, 15, 20, 30 minutes)", 10},
      {"period 900", 1, "", 900},
      {"setperiod abc", 0, "\r\nEnter seconds greater than or equal to 0 and less than 3600\r\n", 10},
      {"setperiod 0", 0, "\r\nEnter seconds greater than or equal to 0 and less than 3600\r\n", 10},
      {"setperiod 060", 0, "", 60},
  };
  for (const Case& c : cases) {
    sys_data.sampling_period = 10;
    sys_data.sample_aligned = c.aligned;
    EXPECT_EQ(run(c.line, cmd_set_period), c.reply) << c.line;
    EXPECT_EQ(sys_data.sampling_period, c.period) << c.line;
  }
  sys_data.sampling_period = 600;
  EXPECT_EQ(run("getperiod", cmd_get_period), "600");
}

TEST_F(DataloggerTest, SetFileName) {
  struct Case {
    const char* line;
    const char* reply;
    const char* name;   // afterwards
  };
  const char* kTooLong = "filename is too long, needs to be 8.3 format\r\n";
  // A leading digit is dropped, so 1data.txt becomes data.txt, while 123 leaves nothing and the
  // old name stays without a reply. A long extension is cut to three characters, but a
  // nine-character base is refused. Trailing blanks are ignored, inner ones refused.
  const Case cases[] = {
      {"filename data01.txt", "", "data01.txt"},
      {"setfilename 1data.txt", "", "data.txt"},
      {"filename abc.text", "", "abc.tex"},
      {"filename abcdefgh", "", "abcdefgh"},
      {"filename abcdefghi.txt", kTooLong, "noname.txt"},
      {"filename abcdefghij", kTooLong, "noname.txt"},
      {"filename 123", "", "noname.txt"},
      // Only a plain name for the card's root.
      {"filename a/b.txt", "NAK\r\n", "noname.txt"},
      {"filename c:x.txt", "NAK\r\n", "noname.txt"},
      {"filename a\\b.txt", "NAK\r\n", "noname.txt"},
      {"filename ab..txt", "NAK\r\n", "noname.txt"},
      {"filename my file.txt", "NAK\r\n", "noname.txt"},
      {"filename a.b.c", "NAK\r\n", "noname.txt"},
      {"filename data.", "NAK\r\n", "noname.txt"},
      {"filename log.txt  ", "", "log.txt"},
  };
  for (const Case& c : cases) {
    set_text(sys_data.fileName, "noname.txt");
    EXPECT_EQ(run(c.line, cmd_set_filename), c.reply) << c.line;
    EXPECT_EQ(file_name(), c.name) << c.line;
  }
  set_text(sys_data.fileName, "noname.txt");
  EXPECT_EQ(run("getfilename", cmd_get_filename), "noname.txt");
}

TEST_F(DataloggerTest, SettersStoreTheSettings) {
  run("per 120", cmd_set_period);
  run("filename stored.txt", cmd_set_filename);
  // Read from the EEPROM image, not from sys_data, to show that the setters write through. Bytes
  // of stored beyond kSysDataEepromHead stay uninitialised, so fields there cannot be checked.
  systemData stored;
  memcpy(&stored, eeprom() + kSysDataEepromAddr, kSysDataEepromHead);
  EXPECT_EQ(stored.sampling_period, 120u);
  EXPECT_STREQ(stored.fileName, "stored.txt");
}

TEST(PlainNames, Table) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"noname.txt", true}, {"a", true},          {"abcdefgh.txt", true}, {"A_1-~.T$", true},
      {"", false},          {".txt", false},      {"abcdefghi", false},   {"abc.txtx", false},
      {"a.b.c", false},     {"dir/a.txt", false}, {"..", false},          {"x:y", false},
      {"a b", false},       {"a*b", false},       {"a.", false},          {"a\"b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filename_is_plain_83(c.name), c.ok) << c.name;
}

}  // namespace

namespace {

// The dispatcher rows that reach these handlers and the header printers.
TEST_F(DataloggerTest, DispatcherRows) {
  struct Case {
    const char* line;
    int code;
    const char* reply;   // a part of what is printed
    uint32_t period;     // afterwards
  };
  HibernateRTCSet(kMay17_2024_103000);
  // Rows build on each other: the 5 set by the second row is what the next two print, and abc.txt
  // is what the later filename row finds. An empty reply matches any output, so those rows check
  // just code and period. The time rows leave the last second digit open because the clock runs
  // on.
  const Case cases[] = {
      {"per 20", 15, "", 20},
      {"period 5", 15, "", 5},
      {"per 5", 14, "5", 5},
      {"getperiod", 14, "5", 5},
      {"setperiod 900", 15, "", 900},
      {"time", 11, "05/17/24 10:30:0", 900},
      {"gettime", 11, "05/17/24 10:30:0", 900},
      {"filename", 18, "noname.txt", 900},
      {"getfilename", 18, "noname.txt", 900},
      {"setfilename abc.txt", 19, "", 900},
      {"filename", 18, "abc.txt", 900},
      {"config", 81, "sampnum=1\r\ntimestamp=1\r\n", 900},
      {"gh", 8, " SampNum\t     MM/DD/YYYY HH:MM:SS\t", 900},
      {"gm", 9, "//++************** Deployment Settings", 900},
  };
  for (const Case& c : cases) {
    static int code;
    const std::string out = run(c.line, [] { code = parse_rx0_buf(); });
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_NE(out.find(c.reply), std::string::npos) << c.line << ": " << out;
    EXPECT_EQ(sys_data.sampling_period, c.period) << c.line;
  }
}

}  // namespace

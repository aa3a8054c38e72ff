// The program's instrument-port choices: names and faults, none, a pseudo-terminal, and the
// instruments attached at each boot.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "board_setup.h"
#include "driverlib.h"
#include "instruments.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "sampling/instrument_tools.h"
#include "sampling/optode.h"

namespace {

// Takes the board's two instrument ports, 3 and 4, from a chosen name through to the firmware's
// readers. A test picks an instrument with set_instrument_port, which answers with an empty string
// or an error text, then calls attach_instrument_ports, and only then runs a reader or a QA
// routine. Results come back partly through firmware globals such as optode and uart3_prn_buf. The
// fixture sets both ports back to none after each test.
class InstrumentPorts : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    simtest::start_board({.console = false});
  }
  void TearDown() override {
    sim::set_instrument_port(3, "none");
    sim::set_instrument_port(4, "none");
    SimFixture::TearDown();
  }
};

TEST_F(InstrumentPorts, NamesAndFaultsAreCheckedWhenChosen) {
  struct Case {
    const char* arg;
    bool ok;
  };
  const Case cases[] = {
      {"optode", true},        {"ocr504", true},       {"pexorin", true},   {"picoph", true},
      {"sbe37", true},         {"5860", true},         {"none", true},      {"sbe37:silent", true},
      {"optode:slow", true},   {"picoph:overlong", true}, {"5860:garbage", true},
      {"ctd", false},          {"sbe37:wobbly", false}, {"", false},        {"pty:", false},
  };
  // The error text must be empty exactly when the case is marked ok: "sbe37:silent" joins a known
  // name to a known fault, while "sbe37:wobbly" is refused for its fault and "pty:" has no path
  // after the colon.
  for (const Case& c : cases) {
    const std::string err = sim::set_instrument_port(4, c.arg);
    EXPECT_EQ(err.empty(), c.ok) << c.arg << ": " << err;
  }
  std::string err;
  EXPECT_EQ(sim::make_instrument("optode:silent", err)->fault(), sim::InstrumentFault::Silent);
  EXPECT_EQ(sim::make_instrument("5860", err)->kind(), sim::InstrumentKind::Aa5860);
}

TEST_F(InstrumentPorts, ChosenInstrumentAnswersAfterTheBoardOpens) {
  ASSERT_EQ(sim::set_instrument_port(3, "optode"), "");
  sim::attach_instrument_ports();
  // Each call returns the state to pass to the next one, and 0 ends the run. An unanswered reader
  // ends with 0 as well, so optode.state tells the outcomes apart: 0 after a reply, -1 without
  // one.
  int s = optode_stateMachine(1);
  while (s != 0) s = optode_stateMachine(s);
  EXPECT_EQ(optode.state, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(uart3_prn_buf)).substr(0, 5), "4831\t");

  ASSERT_EQ(sim::set_instrument_port(3, "none"), "");
  sim::attach_instrument_ports();
  s = optode_stateMachine(1);
  while (s != 0) s = optode_stateMachine(s);
  EXPECT_EQ(optode.state, -1);
}

// The console's instrument QA routines pass only on a reading: an instrument that never answers
// (none fitted, or one that stays silent) fails, whatever placeholder text its reader leaves.
TEST_F(InstrumentPorts, QaRoutinesFailWhenTheInstrumentNeverAnswered) {
  struct Case {
    int port;
    const char* instrument;
    int (*qa)(void);
    uint8_t ctd;   // the CTD setting its reader needs (0: an auxiliary instrument)
  };
  const Case cases[] = {
      {3, "optode", optode_qa_test, 0},          {3, "ocr504", ocr_qa_test, 0},
      {3, "picoph", picoph_qa_test, 0},          {3, "pexorin", pexorin_qa_test, 0},
      {4, "sbe37", ctd_sbe37_qa_test, kInstSbe37}, {4, "5860", ctd_aand5860_qa_test, kInstAa5860},
  };
  for (const Case& c : cases) {
    sys_data.data_cfg[CFG_UART4_INST] = c.ctd;
    // The suffix is joined to the name, so "optode" becomes "optode:silent", but "none" replaces
    // the whole name. Only the empty suffix expects a pass.
    for (const std::string how : {"", ":silent", "none"}) {
      const std::string arg = how == "none" ? how : c.instrument + how;
      SCOPED_TRACE(arg);
      ASSERT_EQ(sim::set_instrument_port(c.port, arg), "");
      sim::attach_instrument_ports();
      EXPECT_EQ(c.qa(), how.empty() ? 1 : 0);
    }
    if (c.ctd != 0) {
      // A CTD the settings do not select is never asked, so it never answered.
      SCOPED_TRACE(std::string(c.instrument) + " not selected");
      sys_data.data_cfg[CFG_UART4_INST] = kInstCtdNone;
      ASSERT_EQ(sim::set_instrument_port(c.port, c.instrument), "");
      sim::attach_instrument_ports();
      EXPECT_EQ(c.qa(), 0);
    }
    sim::set_instrument_port(c.port, "none");
  }
}

TEST_F(InstrumentPorts, PseudoTerminalCarriesBytesBothWays) {
  char tmpl[] = "/tmp/sensorctl-pty-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string link = std::string(tmpl) + "/ctd";
  ASSERT_EQ(sim::set_instrument_port(4, "pty:" + link), "");
  char target[PATH_MAX] = {};
  // readlink adds no terminator; the zeroed array and the byte held back keep target a valid
  // string.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);

  sim::attach_instrument_ports();
  uart4_init();
  uart4_setup(9600, 16000000);
  ASSERT_EQ(write(fd, "ok\r", 3), 3);
  // Waits at most 100 steps of 0.01 s, one simulated second, for all three bytes, the carriage
  // return included.
  for (int i = 0; i < 100 && uart4_rx_bytes_avail() < 3; ++i) run_for(0.01);
  unsigned char line[8];
  // The carriage return ends the line and is not counted, so three bytes received give a length of
  // 2.
  EXPECT_EQ(uart4_rx_str(line, sizeof line), 2);
  EXPECT_STREQ(reinterpret_cast<char*>(line), "ok");

  uart4_write(reinterpret_cast<const unsigned char*>("ts\n"), 3);
  uart4_tx_bufr_flush(0);
  run_for(0.01);
  std::string got;
  char b[16];
  // Four bytes are awaited for the three written, because the line feed goes out as CR LF. The 50
  // polls of 20 ms bound the wait.
  for (int i = 0; i < 50 && got.size() < 4; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(fd, b, sizeof b);
      if (n > 0) got.append(b, size_t(n));
    }
  }
  EXPECT_EQ(got, "ts\r\n");
  close(fd);
  sim::set_instrument_port(4, "none");
  sim::attach_instrument_ports();
  // The link has to go first, since rmdir removes only an empty directory.
  unlink(link.c_str());
  rmdir(tmpl);
}

}  // namespace

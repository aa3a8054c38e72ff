// Serial instrument readers against the simulated instruments: the dialogue on the wire, the
// reply in the line buffer as the record copies it, the CTD values, and each fault ending in
// bounded virtual time with its text and state.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "board_setup.h"
#include "driverlib.h"
#include "instruments.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/board_util.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "sampling/ctd_base.h"
#include "sampling/ocr.h"
#include "sampling/optode.h"
#include "sampling/pexorin.h"
#include "sampling/picoph.h"

namespace {

using sim::InstrumentFault;
using sim::InstrumentKind;

// Connects simulated instruments to ports 3 and 4, steps the matching reader from state 1 until it
// returns 0, and checks what the reading left behind. The results sit in globals: the port's line
// buffer, the reader's record with its state, and for a CTD also the salinity in sys_samp. A
// lookup table ties an instrument to its port, setting, reader and buffer, so the parameterized
// tests for good, cut and faulty replies share one body. A test must attach its peer, and for a
// CTD select the type in sys_data, before it starts the reading.
struct ReaderInfo {
  InstrumentKind kind;
  int port;
  uint8_t cfg;
  // Takes the state to run and returns the next one; 0 means the reading is over, whether it went
  // well or not.
  int (*step)(int);
  // Points into the reader's global record. Since the step function returns 0 after a failure too,
  // this is where a test sees -1.
  const int* state;
  unsigned char* buf;
  std::string wire;   // what the board sends in a good reading
};

const ReaderInfo& reader_of(InstrumentKind k) {
  // The final NUL is added as a separate char because a string built from a literal stops at its
  // first NUL. The board sends that byte, so the comparison with what the peer heard needs it.
  static const std::string optode_wire = std::string("\r\ndo sample\r\r\n") + '\0';
  static const ReaderInfo kReaders[] = {
      {InstrumentKind::Optode, 3, kInstOptode, optode_stateMachine, &optode.state, uart3_prn_buf, optode_wire},
      {InstrumentKind::Ocr504, 3, kInstOcr504, ocr_stateMachine, &ocr.state, uart3_prn_buf, "\r\n"},
      {InstrumentKind::Pexorin, 3, kInstPexorin, pexorin_stateMachine, &pexorin.state, uart3_prn_buf, " \r\n\r\nts\r\n"},
      {InstrumentKind::PicoPh, 3, kInstPicoph, picoph_stateMachine, &picoph.state, uart3_prn_buf, "MEA 1 47\r"},
      {InstrumentKind::Sbe37, 4, kInstSbe37, ctd_sbe37_stateMachine, &ctd.state, uart4_prn_buf, "\rts\r"},
      {InstrumentKind::Aa5860, 4, kInstAa5860, ctd_aand5860_stateMachine, &ctd.state, uart4_prn_buf, optode_wire},
  };
  for (const ReaderInfo& r : kReaders)
    if (r.kind == k) return r;
  // A kind with no row gets the Optode row, so a new instrument needs its own row above or its
  // tests would run the wrong reader.
  return kReaders[0];
}

std::string replace_all(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// The text a good reading leaves: the reply as the reader converts it.
std::string converted(InstrumentKind k, const std::string& reply) {
  switch (k) {
    // Both conversions swap one character for another and keep the length. Here "MEA 1 47" is
    // stored as "MEA", "1" and "47" with tabs between; for the SBE37 only the commas become tabs,
    // and the spaces that pad its fields stay.
    case InstrumentKind::PicoPh: return replace_all(reply, ' ', '\t');
    case InstrumentKind::Sbe37: return replace_all(reply, ',', '\t');
    default: return reply;
  }
}

// Gives each test a started board with both instrument settings at 0, diagnostics off and known
// contents in the shared buffers, and offers the helpers that run a reading and collect the
// console text.
class Readers : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    simtest::start_board();
    sys_data.diag = 0;
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
    sys_data.data_cfg[CFG_UART3_INST] = 0;
    sys_data.data_cfg[CFG_UART4_INST] = 0;
    // A marker that differs from the salinities the simulated water and the replies use, so a test
    // can tell whether a reading replaced the value or left it alone.
    sys_samp.sensor_sal = 33.25f;
    std::memset(uart3_prn_buf, 0x55, sizeof uart3_prn_buf);   // stale bytes must not show
    std::memset(uart4_prn_buf, 0x55, sizeof uart4_prn_buf);
  }
  void TearDown() override {
    // The settings are global and outlive the fixture, so the instrument choice is taken back
    // here.
    sys_data.data_cfg[CFG_UART3_INST] = 0;
    sys_data.data_cfg[CFG_UART4_INST] = 0;
    SimFixture::TearDown();
  }

  // Runs a reading from state 1 until it returns 0; virtual seconds it took.
  double read(int (*step)(int), int* steps = nullptr) {
    // Stays -1 if the loop does not finish within the 60 virtual seconds given to run_boot; the
    // check on the boot's end then fails as well.
    double took = -1;
    int n = 0;
    const sim::BootEnd how = run_boot(
        [&] {
          const double t0 = seconds();
          int s = step(1);
          ++n;
          // Each returned state is passed straight back in, as the reader expects. The loop has no
          // limit of its own, so a reader that never returns 0 is stopped by the time limit of
          // run_boot.
          while (s != 0) {
            s = step(s);
            ++n;
          }
          took = seconds() - t0;
        },
        60.0);
    EXPECT_EQ(how, sim::kBootReturned);
    if (steps) *steps = n;
    return took;
  }
  std::string text(const unsigned char* buf) const { return reinterpret_cast<const char*>(buf); }
  std::string printed() {
    // Console output is sent in the background, so this waits for the transmitter and then runs
    // another 20 ms of virtual time before the text is taken. Earlier text is included unless the
    // test has cleared it.
    wait_consoleTx();
    run_for(0.02);
    return output();
  }
};

// ---- Good readings ------------------------------------------------------------------------------

class GoodReading : public Readers, public ::testing::WithParamInterface<InstrumentKind> {};

TEST_P(GoodReading, ReplyLandsInTheLineBufferAsTheRecordCopiesIt) {
  const ReaderInfo& r = reader_of(GetParam());
  sim::InstrumentPeer peer(GetParam());
  peer.attach(r.port);
  if (r.port == 3) sys_data.data_cfg[CFG_UART3_INST] = r.cfg;
  else sys_data.data_cfg[CFG_UART4_INST] = r.cfg;

  // Goes through the port's own state machine, which picks the reader from the setting made above.
  // The fault tests call the reader directly instead, so this is where the selection itself is
  // covered.
  const double took = read(r.port == 3 ? uart3_stateMachine : uart4_stateMachine);
  EXPECT_GT(took, 0.0);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(peer.replies(), 1);
  EXPECT_EQ(peer.heard(), r.wire);
  // The Pexorin reader leaves its record at 3 after a good reading, where the other readers leave
  // 0. A check for success therefore cannot simply compare with 0.
  EXPECT_EQ(*r.state, GetParam() == InstrumentKind::Pexorin ? 3 : 0);
  if (GetParam() == InstrumentKind::Sbe37 || GetParam() == InstrumentKind::Aa5860) {
    // Built from the water at the reading: compare with what the instrument sent.
    const std::string got = text(r.buf);
    EXPECT_EQ(got.find('\r'), std::string::npos);
    EXPECT_NEAR(ctd.tempC, 15.0, 1e-3);
    EXPECT_NEAR(ctd.salt, 35.0, 1e-3);
    // The reading has to copy the salinity here; the fixture's 33.25 would fail this check.
    EXPECT_NEAR(sys_samp.sensor_sal, 35.0f, 1e-3);
    EXPECT_EQ(ctd.type, r.cfg);
    if (GetParam() == InstrumentKind::Sbe37) {
      // The last digit of the seconds depends on when the sample was taken, so it is copied from
      // the result. Everything before it, with the tabs in place of the commas, is compared
      // exactly.
      EXPECT_EQ(got, " 15.0000\t  4.29140\t   35.0000\t 01 Jan 2024\t 00:00:0" + got.substr(got.size() - 1));
    } else {
      EXPECT_EQ(got, "5860\t123\t42.914\t15.000\t35.000\t1025.973\t1506.804");
      EXPECT_NEAR(ctd.condo, 42.914, 1e-3);
    }
  } else {
    EXPECT_EQ(text(r.buf), converted(GetParam(), peer.reply()));
  }
}

INSTANTIATE_TEST_SUITE_P(Instruments, GoodReading,
                         ::testing::Values(InstrumentKind::Optode, InstrumentKind::Ocr504,
                                           InstrumentKind::Pexorin, InstrumentKind::PicoPh,
                                           InstrumentKind::Sbe37, InstrumentKind::Aa5860));

TEST_F(Readers, RepliesHaveTheInstrumentsLengths) {
  EXPECT_EQ(sim::InstrumentPeer(InstrumentKind::Optode).reply().size(), 76u);
  EXPECT_EQ(sim::InstrumentPeer(InstrumentKind::Pexorin).reply().size(), 130u);
  EXPECT_EQ(sim::InstrumentPeer(InstrumentKind::PicoPh).reply().size(), 84u);
  EXPECT_EQ(sim::InstrumentPeer(InstrumentKind::Ocr504).reply().size(), 42u);
}

TEST_F(Readers, CtdReportsTheWaterItIsIn) {
  sim::InstrumentPeer peer(InstrumentKind::Sbe37);
  // Values away from the 15 C and 35 the other tests see, so the reader cannot pass on a default
  // or on leftovers.
  peer.set_water(9.5, 31.25);
  peer.attach(4);
  sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
  read(ctd_sbe37_stateMachine);
  EXPECT_EQ(ctd.state, 0);
  EXPECT_NEAR(ctd.tempC, 9.5, 1e-4);
  EXPECT_NEAR(sys_samp.sensor_sal, 31.25, 1e-4);
}

TEST_F(Readers, OptodeReplyMayFillTheBufferUpToItsCrAndLf) {
  // The CR (stored as NUL) and the LF count against the buffer: a reply fills it up to
  // size - 3 characters and still ends well.
  sim::InstrumentPeer peer(InstrumentKind::Optode);
  peer.set_reply(std::string(kUart3PrnBufSize - 3, 'k'));
  peer.attach(3);
  read(optode_stateMachine);
  EXPECT_EQ(optode.state, 0);
  EXPECT_EQ(text(uart3_prn_buf), std::string(kUart3PrnBufSize - 3, 'k'));

  // One character more: size - 2 characters with the CR and the LF make exactly size, which
  // already counts as an overflow, while size - 3 made size - 1. The reading fails, but the last
  // byte of the buffer still holds the terminator.
  peer.set_reply(std::string(kUart3PrnBufSize - 2, 'k'));
  read(optode_stateMachine);
  EXPECT_EQ(optode.state, -1);
  EXPECT_EQ(uart3_prn_buf[kUart3PrnBufSize - 1], 0);
  EXPECT_NE(printed().find("\r\nDEBUG: error in optode driver bufIndx exceeds buf size, optode.c\r\n"),
            std::string::npos);
}

// A reply with a line end inside: the reader keeps only the reply's own line, the text before
// its first CR or LF, and a CTD's values come from that line alone.
struct LineCase {
  InstrumentKind kind;
  const char* reply;   // sent with the instrument's own terminators after it
  const char* text;    // the line buffer after the reading
  float tempC, salt;   // CTDs: the values parsed (0: the line does not parse)
};

class ReplyLine : public Readers, public ::testing::WithParamInterface<LineCase> {};

// The kind's numeric value indexes the names, so their order must follow the enum. The index is
// appended because several cases share a kind and test names must be unique; the first case
// becomes Optode_0.
std::string line_case_name(const ::testing::TestParamInfo<LineCase>& i) {
  static const char* const kNames[] = {"Optode", "Ocr504", "Pexorin", "PicoPh", "Sbe37", "Aa5860"};
  return std::string(kNames[static_cast<int>(i.param.kind)]) + "_" + std::to_string(i.index);
}

TEST_P(ReplyLine, ParserAndRecordSeeOnlyTheRepliesOwnLine) {
  const LineCase& c = GetParam();
  const ReaderInfo& r = reader_of(c.kind);
  sim::InstrumentPeer peer(c.kind);
  peer.set_reply(c.reply);
  peer.attach(r.port);
  if (r.port == 4) sys_data.data_cfg[CFG_UART4_INST] = r.cfg;
  // Neither 0 nor a value from the replies, so the checks below show that the reading really wrote
  // both fields, also when the line does not parse and they must become 0.
  ctd.tempC = ctd.salt = 7.0f;

  read(r.step);
  EXPECT_EQ(peer.replies(), 1);
  // Text after an inner line end is dropped without making the reading a failure.
  EXPECT_NE(*r.state, -1);
  EXPECT_EQ(text(r.buf), c.text);
  if (r.port == 4) {
    EXPECT_FLOAT_EQ(ctd.tempC, c.tempC);
    EXPECT_FLOAT_EQ(ctd.salt, c.salt);
    // A parsed salinity such as 31.25 replaces the stored one. A salt of 0 from a line that did
    // not parse must not, so the fixture's 33.25 remains.
    EXPECT_FLOAT_EQ(sys_samp.sensor_sal, c.salt != 0.0f ? c.salt : 33.25f);
  }
}

// Of the CTD rows only the last one parses: its first line has all seven values and gives 9.5 and
// 31.25, and the 2 and 3 in the same places of the second line are ignored. The other 5860 row has
// three values before its LF, so it gives zeros although the rest follow on the next line.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyLine,
    ::testing::Values(
        LineCase{InstrumentKind::Optode, "48\n31\t12", "48", 0, 0},
        LineCase{InstrumentKind::Optode, "4831\t1234\r31\t12", "4831\t1234", 0, 0},
        LineCase{InstrumentKind::Ocr504, "SATFI40123\t01.2345\n00.9876", "SATFI40123\t01.2345", 0, 0},
        LineCase{InstrumentKind::Pexorin, "PXR\t0042\n8.0312", "PXR\t0042", 0, 0},
        LineCase{InstrumentKind::PicoPh, "MEA 1 47 0\n8023 15002", "MEA\t1\t47\t0", 0, 0},
        LineCase{InstrumentKind::Sbe37, " 15.0000,  4.29140\r,   35.0000, 01 Jan 2024, 00:00:00",
                 " 15.0000\t  4.29140", 0, 0},
        // The values of a second line are not the first line's missing ones.
        LineCase{InstrumentKind::Aa5860, "5860\t123\t42.914\n15.000\t35.000\t1025.973\t1506.804",
                 "5860\t123\t42.914", 0, 0},
        LineCase{InstrumentKind::Aa5860, "5860\t123\t40.1\t9.5\t31.25\t1024.8\t1486.2\n5860\t123\t1\t2\t3\t4\t5",
                 "5860\t123\t40.1\t9.5\t31.25\t1024.8\t1486.2", 9.5f, 31.25f}),
    line_case_name);

// ---- Faults -------------------------------------------------------------------------------------

struct FaultCase {
  InstrumentKind kind;
  InstrumentFault fault;
  int state;              // record state after the reading
  const char* text;       // line buffer; nullptr: see `check`
  double min_s, max_s;    // virtual time of the reading
};

class FaultyReading : public Readers, public ::testing::WithParamInterface<FaultCase> {};

// Rebuilds the start of an overlong reply by joining copies of the normal one with tabs until
// there are at least 300 characters. An 84 character Pico-pH reply grows to 169, 254 and then 339.
// The first n are kept and converted, so n must not exceed what the loop builds.
std::string overlong_prefix(const sim::InstrumentPeer& p, size_t n, InstrumentKind k) {
  std::string line = p.reply();
  while (line.size() < 300) line += "\t" + p.reply();
  return converted(k, line.substr(0, n));
}

TEST_P(FaultyReading, EndsInBoundedTimeWithItsTextAndState) {
  const FaultCase& c = GetParam();
  const ReaderInfo& r = reader_of(c.kind);
  sim::InstrumentPeer peer(c.kind, c.fault);
  peer.attach(r.port);
  // The CTD readers check this setting before they talk to the port. The readers on port 3 are
  // called directly here and run with their setting at 0.
  if (r.port == 4) sys_data.data_cfg[CFG_UART4_INST] = r.cfg;

  const double took = read(r.step);
  EXPECT_GE(took, c.min_s);
  EXPECT_LE(took, c.max_s);
  EXPECT_EQ(*r.state, c.state);
  const size_t size = r.port == 3 ? kUart3PrnBufSize : kUart4PrnBufSize;
  EXPECT_LT(std::strlen(reinterpret_cast<const char*>(r.buf)), size);   // always terminated
  // A row with a fixed text is compared with it. The others depend on what the peer sent, so the
  // expected text is worked out by kind of fault in the branches below.
  if (c.text) {
    EXPECT_EQ(text(r.buf), c.text);
  } else if (c.fault == InstrumentFault::Overlong && c.kind == InstrumentKind::Aa5860) {
    // The reply's start fills the buffer (its text is only known to the peer once sent).
    const std::string got = text(r.buf);
    // The buffer is full up to its terminator: size - 1 characters and the NUL.
    EXPECT_EQ(got.size(), size - 1);
    EXPECT_EQ(got.compare(0, 9, "5860\t123\t"), 0) << got;
  } else if (c.fault == InstrumentFault::Overlong) {
    EXPECT_EQ(text(r.buf), overlong_prefix(peer, size - 1, c.kind));
  } else if (c.fault == InstrumentFault::Garbage) {
    // A garbled reply keeps its length and its line end, so the reader accepts it as a line; only
    // its characters differ from the good reply.
    const std::string got = text(r.buf);
    EXPECT_EQ(got.size(), peer.reply().size());
    EXPECT_NE(got, peer.reply());
  } else {
    EXPECT_EQ(text(r.buf), converted(c.kind, peer.reply()));   // slow but whole
  }
  if (r.port == 4) EXPECT_FLOAT_EQ(sys_samp.sensor_sal, 33.25f);   // a failed reading keeps it
}

const char kSbeSilent[] = "CTD not responding with SBE37 data, check connection, make sure data config is SBE37";
const char kAaSilent[] = "CTD not responding with Aanderaa % then ! after powerup";
const char kOptodeGap[] = "Optode Err ST4: inter-character delay exceeded 50msec receiving do_sample string";
const char kAaGap[] = "CTD driver Err: inter-character delay exceeded 50msec receiving do_sample string";
// The OCR reader leaves this line for a silent instrument and for a garbled one, with its state at
// 0 in both cases. The text, not the state, tells that the reading failed.
const char kOcrPlaceholder[] = "SATFI4_ERR\t-9.9999\t-9.9999\t-9.9999\t-9.9999";

// The windows for silent instruments are 40 ms wide around the reader's whole wait, for example
// 1.59 to 1.63 s around the Optode's 1.6 s, so changing a timeout in a reader means changing its
// row. A slow Pexorin is the one slow case that ends with a whole reply, which takes 10 s or more.
// Garbled CTD replies have their own test, because they are complete lines that fail only in the
// parser.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyReading,
    ::testing::Values(
        FaultCase{InstrumentKind::Optode, InstrumentFault::Silent, -1,
                  "Optode not responding with % char after power up", 1.59, 1.63},
        FaultCase{InstrumentKind::Ocr504, InstrumentFault::Silent, 0, kOcrPlaceholder, 2.39, 2.43},
        FaultCase{InstrumentKind::Pexorin, InstrumentFault::Silent, -1,
                  "Pexorin not responding with sample string after ts", 5.49, 5.53},
        FaultCase{InstrumentKind::PicoPh, InstrumentFault::Silent, 0,
                  "Pico-pH not responding to MEAS command", 1.79, 1.83},
        FaultCase{InstrumentKind::Sbe37, InstrumentFault::Silent, -1, kSbeSilent, 4.43, 4.47},
        FaultCase{InstrumentKind::Aa5860, InstrumentFault::Silent, -1, kAaSilent, 2.49, 2.53},

        FaultCase{InstrumentKind::Optode, InstrumentFault::Slow, -1, kOptodeGap, 1.0, 2.0},
        FaultCase{InstrumentKind::Ocr504, InstrumentFault::Slow, 0, "OCR did not finish transmit data", 2.83, 2.87},
        FaultCase{InstrumentKind::Pexorin, InstrumentFault::Slow, 3, nullptr, 10.0, 12.5},
        FaultCase{InstrumentKind::PicoPh, InstrumentFault::Slow, 0, "pico-pH did not finish transmit data", 2.05, 2.15},
        FaultCase{InstrumentKind::Sbe37, InstrumentFault::Slow, -1, kSbeSilent, 4.43, 4.47},
        FaultCase{InstrumentKind::Aa5860, InstrumentFault::Slow, -1, kAaGap, 1.5, 2.5},

        FaultCase{InstrumentKind::Optode, InstrumentFault::Overlong, -1, nullptr, 1.0, 2.0},
        FaultCase{InstrumentKind::Ocr504, InstrumentFault::Overlong, -1, nullptr, 0.8, 1.2},
        FaultCase{InstrumentKind::Pexorin, InstrumentFault::Overlong, -1, nullptr, 0.8, 1.2},
        FaultCase{InstrumentKind::PicoPh, InstrumentFault::Overlong, 0, nullptr, 1.3, 1.6},
        FaultCase{InstrumentKind::Sbe37, InstrumentFault::Overlong, -1,
                  "ST7: error in ctd driver bufIndx exceeds buf size, ctd.c", 2.7, 3.0},
        // The 5860 keeps what fits of an overlong reply, as the other readers do.
        FaultCase{InstrumentKind::Aa5860, InstrumentFault::Overlong, -1, nullptr, 1.5, 2.0},

        FaultCase{InstrumentKind::Optode, InstrumentFault::Garbage, 0, nullptr, 1.0, 2.0},
        FaultCase{InstrumentKind::Ocr504, InstrumentFault::Garbage, 0, kOcrPlaceholder, 2.39, 2.43},
        FaultCase{InstrumentKind::Pexorin, InstrumentFault::Garbage, 3, nullptr, 0.8, 1.2},
        FaultCase{InstrumentKind::PicoPh, InstrumentFault::Garbage, 0,
                  "Pico-pH not responding to MEAS command", 1.79, 1.83}));

TEST_F(Readers, UnparsableCtdReplyGivesZerosAndKeepsTheSalinity) {
  struct Case {
    InstrumentKind kind;
    uint8_t cfg;
    int (*step)(int);
    const char* notice;
  };
  const Case cases[] = {
      {InstrumentKind::Sbe37, kInstSbe37, ctd_sbe37_stateMachine,
       "\r\nError:  sscanf for parsing MicroCat does not return 5 args.  ctd.state = 3.  TempC and salt are 0.0\r\n"},
      {InstrumentKind::Aa5860, kInstAa5860, ctd_aand5860_stateMachine,
       "\r\nError:  sscanf for parsing Aanderaa 5860 does not return 7 args.  ctd.type = 7.  TempC and salt are 0.0\r\n"},
  };
  for (const Case& c : cases) {
    sim::InstrumentPeer peer(c.kind, InstrumentFault::Garbage);
    peer.attach(4);
    sys_data.data_cfg[CFG_UART4_INST] = c.cfg;
    // Leftovers from an earlier reading, which the failed parse has to overwrite with zeros.
    ctd.tempC = 7.0f;
    ctd.salt = 7.0f;
    console.clear_output();
    read(c.step);
    // A reply that does not parse is no driver error: the state is 0 as after a good reading, and
    // only the zeros and the printed notice show it. The raw line stays in the buffer.
    EXPECT_EQ(ctd.state, 0);
    EXPECT_EQ(ctd.tempC, 0.0f);
    EXPECT_EQ(ctd.salt, 0.0f);
    EXPECT_FLOAT_EQ(sys_samp.sensor_sal, 33.25f);
    EXPECT_FALSE(text(uart4_prn_buf).empty());
    EXPECT_NE(printed().find(c.notice), std::string::npos) << output();
  }
}

// ---- The dialogues' own failure paths --------------------------------------------------------------

// Sends its power-up "%" and then whatever the test says for the CR LF.
struct PromptOnly : sim::SerialPeer {
  // Attaches itself to the port, so declaring one in a test is enough to connect it.
  explicit PromptOnly(int uart) : uart(uart) { sim::attach_serial_peer(uart, this); }
  int uart;
  std::string answer;
  bool repeat = false;   // answer every CR LF, not just the first
  std::string out;
  double at = 0;
  // Setting up the port counts as power-up. Any unsent bytes are replaced by the prompt, due 0.2 s
  // later, and the simulator is told to ask again for the next receive time because it has just
  // changed.
  void line_config(uint32_t, uint32_t) override {
    out = "%";
    at = sim::now_seconds() + 0.2;
    sim::serial_peer_rearm(uart);
  }
  // Returns -1 while nothing is due, otherwise one byte. The cast to uint8_t keeps a byte of 0x80
  // or more from turning negative and being taken for "no byte". The due time is not moved on
  // between bytes, so a longer answer is ready as a whole.
  int poll_rx(double now) override {
    if (out.empty() || now < at) return -1;
    const int b = uint8_t(out[0]);
    out.erase(0, 1);
    return b;
  }
  double next_rx_time(double) override { return out.empty() ? sim::kNoRx : at; }
  void tx(uint8_t b, double now) override {
    // Reacts to the LF alone, so a CR LF draws one answer, due 10 ms later. With an empty answer
    // the line end is ignored, which is the instrument that never sends its "!". Without repeat
    // the answer is used up by the first line end.
    if (b == '\n' && !answer.empty()) {
      out += answer;
      at = now + 0.01;
      if (!repeat) answer.clear();
    }
  }
};

TEST_F(Readers, NoExclamationAfterTheCrLfIsBounded) {
  PromptOnly peer(3), ctd_peer(4);
  sys_data.diag = 1;
  double took = read(optode_stateMachine);
  EXPECT_EQ(optode.state, -1);
  EXPECT_EQ(text(uart3_prn_buf), "Optode not responding with ! char after crlf");
  // The prompt comes after 0.2 s and the wait for "!" then runs its full 2.0 s, 2.2 s in all. The
  // 5860 reader below waits 2.5 s, which makes 2.7 s.
  EXPECT_NEAR(took, 0.2 + 2.0, 0.05);
  EXPECT_NE(printed().find("Optode power on did not receive ! char delimiter in 2000msec"), std::string::npos);

  sys_data.data_cfg[CFG_UART4_INST] = kInstAa5860;
  took = read(ctd_aand5860_stateMachine);
  EXPECT_EQ(ctd.state, -1);
  EXPECT_EQ(text(uart4_prn_buf), kAaSilent);
  EXPECT_NEAR(took, 0.2 + 2.5, 0.05);
}

TEST_F(Readers, FiveEightSixtyAnsweringSomethingElseFailsAtOnce) {
  PromptOnly peer(4);
  peer.answer = "?";
  sys_data.data_cfg[CFG_UART4_INST] = kInstAa5860;
  sys_data.diag = 1;
  const double took = read(ctd_aand5860_stateMachine);
  EXPECT_EQ(ctd.state, -1);
  // The prompt at 0.2 s and the answer 10 ms after the line end leave no room for a timeout: the
  // wrong character itself must end the reading.
  EXPECT_LT(took, 0.3);
  EXPECT_EQ(text(uart4_prn_buf), "");
  EXPECT_NE(printed().find("CTD Err: did not receive ! after crlf following %\r\n"), std::string::npos);
}

TEST_F(Readers, OptodeSeenAfterTheCrLfWithSomethingElseKeepsWaitingForThePrompt) {
  PromptOnly peer(3);
  // A character other than "!" sends the Optode reader back to waiting for the prompt, which does
  // not come again. The failure text is therefore the one for a missing "%", not the one for a
  // missing "!".
  peer.answer = "x";
  const double took = read(optode_stateMachine);
  EXPECT_EQ(optode.state, -1);
  EXPECT_EQ(text(uart3_prn_buf), "Optode not responding with % char after power up");
  EXPECT_NEAR(took, 0.2 + 1.6, 0.05);   // the "%" restarted the 1.6 s wait
}

TEST_F(Readers, BabblingPromptCannotHoldTheReadingOpen) {
  // Each CR LF draws another "%" instead of "!": the prompt restarts the wait only a few times.
  PromptOnly aux(3), ctd_peer(4);
  aux.answer = ctd_peer.answer = "x%";
  aux.repeat = ctd_peer.repeat = true;
  double took = read(optode_stateMachine);
  EXPECT_EQ(optode.state, -1);
  // The bound is 2.0 s: 0.2 s to the first prompt, up to four rounds of 0.05 s, and one last full
  // wait of 1.6 s. If every "%" restarted the wait, the reading would run on to the limit of
  // run_boot.
  EXPECT_LT(took, 0.2 + 4 * 0.05 + 1.6);
  sys_data.data_cfg[CFG_UART4_INST] = kInstAa5860;
  took = read(ctd_aand5860_stateMachine);
  EXPECT_EQ(ctd.state, -1);   // "x" is not "!"
  EXPECT_LT(took, 0.5);
}

TEST_F(Readers, CtdReaderOfTheWrongTypeSendsNothing) {
  sim::InstrumentPeer peer(InstrumentKind::Aa5860);
  peer.attach(4);
  sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
  console.clear_output();
  // The reader is called once, outside run_boot, because it must refuse in its first step. The 0.5
  // s run afterwards gives a byte sent by mistake time to reach the peer.
  EXPECT_EQ(ctd_aand5860_stateMachine(1), 0);
  EXPECT_EQ(ctd.state, 0);
  EXPECT_EQ(ctd.type, 0u);
  run_for(0.5);
  EXPECT_EQ(peer.heard(), "");
  EXPECT_NE(printed().find("Error: sys_data.data_cfg[CFG_UART4_INST] = 6, no driver for this CTD type, "
                           "Config -> Data Fields\r\n"),
            std::string::npos);
}

TEST_F(Readers, StateZeroAndUnknownStates) {
  // A leftover state, so that the 0 checked below must come from the call.
  optode.state = 5;
  EXPECT_EQ(optode_stateMachine(0), 0);
  EXPECT_EQ(optode.state, 0);
  console.clear_output();
  EXPECT_EQ(ocr_stateMachine(9), 0);
  EXPECT_EQ(ocr.state, 0);
  EXPECT_EQ(picoph_stateMachine(6), 0);
  EXPECT_EQ(picoph.state, 0);
  // The SBE37 reader differs from the two above: an unknown state also ends the reading with 0,
  // but its record is left at -1.
  EXPECT_EQ(ctd_sbe37_stateMachine(8), 0);
  EXPECT_EQ(ctd.state, -1);
  EXPECT_EQ(ctd.type, 0u);
  const std::string out = printed();
  EXPECT_NE(out.find("\r\nERROR: OCR statemachine error - should not get to default\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nERROR: Pico-pH statemachine error - should not get to default\r\n"), std::string::npos);
}

TEST_F(Readers, CtdPortNeedsItsOwnSetUp) {
  // A CTD on a port whose pins are not routed, or whose UART runs from the system clock, hears
  // nothing: the set-up the readers use routes PC4/PC5 and picks the 16 MHz oscillator.
  sim::InstrumentPeer peer(InstrumentKind::Sbe37);
  peer.attach(4);
  ctd_init();
  EXPECT_EQ(sim::uart_baud(4), 9600u);
  EXPECT_EQ(peer.power_ups(), 1);
  // The port now runs from the system clock while uart4_setup still works out its divider for 16
  // MHz, so the line does not come out at 9600 baud and the peer does not count another power-up.
  UARTClockSourceSet(UART4_BASE, UART_CLOCK_SYSTEM);
  uart4_setup(9600, 16000000);
  EXPECT_NE(sim::uart_baud(4), 9600u);
  EXPECT_EQ(peer.power_ups(), 1);   // noise at the wrong rate
}

// ---- Counter restarts ------------------------------------------------------------------------------

// Zeroes the shared 10 ms counter at a chosen virtual time, as another timing caller would.
struct CounterReset : sim::Timer {
  int fired = 0;
  // Runs inside the simulator's time, in the middle of whatever wait the reader is in. The count
  // of firings lets a test prove that the reset really happened.
  void fire() override {
    Timer_10ms(1);
    ++fired;
  }
};

TEST_F(Readers, CounterResetDuringAnInterByteWaitRestartsTheWait) {
  optode_init();
  CounterReset reset;
  // Without this the counter could still be near zero, and a reset would hardly set it back.
  run_for(2.0);   // the counter is well above zero
  const double t0 = seconds();
  sim::schedule(&reset, sim::now_cycles() + sim::kCpuHz * 3 / 10);
  console.clear_output();
  // The limit is 100 ticks of 10 ms, or 1.0 s. The reset comes after 0.3 s and the count begins
  // again, so the call lasts 1.3 s. It reports the timeout by returning the limit itself.
  const unsigned int got = optode_waitRx(100);
  EXPECT_EQ(reset.fired, 1);
  EXPECT_EQ(got, 100u);                          // the limit, not a received byte
  EXPECT_NEAR(seconds() - t0, 0.3 + 1.0, 0.02);  // measured again from the restart
  EXPECT_NE(printed().find("DEBUG: optode_waitRx 10msTick timer rolled over\r\n"), std::string::npos);
}

TEST_F(Readers, CounterResetDuringAReaderWaitDoesNotEndIt) {
  struct Case {
    InstrumentKind kind;
    int port;
    uint8_t cfg;
    int (*step)(int);
    const int* state;
    int ok_state;
    double reset_at;   // inside the wait for the reply
  };
  const Case cases[] = {
      {InstrumentKind::Optode, 3, kInstOptode, optode_stateMachine, &optode.state, 0, 0.9},
      {InstrumentKind::Sbe37, 4, kInstSbe37, ctd_sbe37_stateMachine, &ctd.state, 0, 2.0},
      {InstrumentKind::Aa5860, 4, kInstAa5860, ctd_aand5860_stateMachine, &ctd.state, 0, 1.2},
  };
  for (const Case& c : cases) {
    sim::InstrumentPeer peer(c.kind);
    peer.attach(c.port);
    if (c.port == 4) sys_data.data_cfg[CFG_UART4_INST] = c.cfg;
    // Lets the shared counter climb first, so the reset during the reading makes it jump
    // backwards.
    run_for(1.0);
    CounterReset reset;
    // The product is a fraction of a second in floating point and is cast to 64 bits to match the
    // cycle count it is added to.
    sim::schedule(&reset, sim::now_cycles() + uint64_t(c.reset_at * sim::kCpuHz));
    read(c.step);
    EXPECT_EQ(reset.fired, 1) << int(c.kind);
    EXPECT_EQ(*c.state, c.ok_state) << int(c.kind);
    // One reply shows that the reader stayed in its wait and did not end early or ask the
    // instrument again.
    EXPECT_EQ(peer.replies(), 1) << int(c.kind);
    // Disconnects this case's peer before the next one is attached; the last two cases share port
    // 4.
    sim::attach_serial_peer(c.port, nullptr);
  }
}

// ---- Diagnostics ---------------------------------------------------------------------------------

TEST_F(Readers, DiagnosticsOnlyWithTheDiagSwitch) {
  sim::InstrumentPeer peer(InstrumentKind::Ocr504, InstrumentFault::Silent);
  peer.attach(3);
  const char kDiag[] =
      "\r\nOCR power on did not receive expected response to CR-LF in 1600msec - check ocr connection or setup\r\n";
  console.clear_output();
  // The same silent instrument is read twice and only the switch changes in between, so the
  // message can depend on nothing else.
  read(ocr_stateMachine);
  EXPECT_EQ(printed().find(kDiag), std::string::npos);
  sys_data.diag = 1;
  console.clear_output();
  read(ocr_stateMachine);
  EXPECT_NE(printed().find(kDiag), std::string::npos);
}

TEST_F(Readers, OverflowNoticeIsPrintedAlwaysAndTwiceWithDiag) {
  sim::InstrumentPeer peer(InstrumentKind::PicoPh, InstrumentFault::Overlong);
  peer.attach(3);
  const std::string kNotice = "\r\nDEBUG: error in picoph driver, bufIndx exceeds buf size. picoph.c\r\n";
  // Each search starts one character after the last match, so the loop moves on and ends when no
  // further notice is found.
  auto count = [&](const std::string& s) {
    int n = 0;
    for (size_t at = s.find(kNotice); at != std::string::npos; at = s.find(kNotice, at + 1)) ++n;
    return n;
  };
  console.clear_output();
  read(picoph_stateMachine);
  EXPECT_EQ(count(printed()), 1);
  sys_data.diag = 1;
  // The console text adds up over the test. Without clearing it the notice of the first reading
  // would be counted too, giving 3 instead of 2.
  console.clear_output();
  read(picoph_stateMachine);
  EXPECT_EQ(count(printed()), 2);
}

}  // namespace

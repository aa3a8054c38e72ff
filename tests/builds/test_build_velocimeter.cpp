// The velocimeter build: the protocol against the simulated velocimeter and against raw replies,
// the configuration dump, and timed runs onto a card (a slow card included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "board_setup.h"
#include "settings_image.h"
#include "driverlib.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "velocimeter_peer.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "sampling/sampling.h"
#include "velocimeter/adv.h"

namespace {

// A line that answers each byte the board sends with the next prepared reply.
class RawPeer : public sim::SerialPeer {
 public:
  // One entry answers one transmitted byte. An empty entry uses up its byte and sends nothing,
  // which is how a test plays silence.
  std::deque<std::vector<uint8_t>> replies;
  // Bytes under way to the board, each with the simulated time in seconds at which it is due.
  std::deque<std::pair<double, uint8_t>> out;
  // Looks at the front byte alone and gives -1 while the queue is empty or that byte is not yet
  // due.
  int poll_rx(double now) override {
    if (out.empty() || out.front().first > now) return -1;
    const uint8_t b = out.front().second;
    out.pop_front();
    return b;
  }
  double next_rx_time(double) override { return out.empty() ? sim::kNoRx : out.front().first; }
  // The byte's value is ignored. The first byte of a command takes the prepared reply and the rest
  // of the command finds the deque empty, so one push serves one command. The reply starts 1.1 ms
  // after the byte (0.001 + 0.0001 s) and goes on at 0.1 ms per byte.
  void tx(uint8_t, double now) override {
    if (replies.empty()) return;
    double t = now + 0.001;
    for (uint8_t b : replies.front()) out.push_back({t += 0.0001, b});
    replies.pop_front();
  }
};

// Gives each test a fresh card image and stored settings with card logging on. The protocol tests
// attach a RawPeer to port 2 inside the boot, the others mostly the full instrument model.
class Velocimeter : public simtest::SimFixture {
 protected:
  void SetUp() override {
    // Has to come first: the image path below is built from the fixture's directory.
    SimFixture::SetUp();
    image = dir + "/card.img";
    std::string err;
    ASSERT_TRUE(sim::make_card_image(image, 64ull << 20, err)) << err;
    sim::card_slot_open(cfg);
    init_sys_data_default();
    // Set before place_settings, which writes sys_data to the simulated EEPROM as it stands at the
    // call; a flag set later would not be in the stored settings.
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    simtest::place_settings(sim::eeprom_bytes(), sys_data);
  }
  void TearDown() override {
    // The slot is closed while the base fixture, and the directory with the image, are still in
    // place.
    sim::card_slot_close();
    SimFixture::TearDown();
  }
  // init as a boot does, the velocimeter port, then `fn`.
  sim::BootEnd run(const std::function<void()>& fn, double limit = 600.0) {
    return run_boot([&] {
      init();
      adv_init();
      fn();
      // Waits until the console has sent what is queued; otherwise the boot could end with the
      // last messages missing from output().
      wait_consoleTxIdle();
    }, limit);
  }
  // Reads a file straight from the image with the host's mtype, past the firmware's own file code.
  // A failed command gives an empty string, so a missing file and an empty one look alike to the
  // caller.
  std::string card_file(const std::string& name) {
    int rc = 0;
    // mtools takes the partition's byte offset after "@@", hence the start sector times 512.
    const std::string out = simtest::sh_text("MTOOLS_SKIP_CHECK=1 mtype -i " + image + "@@" +
                                        std::to_string(sim::kCardPartitionStart * 512ull) + " ::" + name, &rc);
    return rc == 0 ? out : std::string();
  }
  std::string image;
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Splits at line feeds and drops a last piece that has none: "a\nb" gives just "a". Blank lines
// are kept as empty strings.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', from = at + 1))
    out.push_back(s.substr(from, at - from)), from = at + 1;
  return out;
}

// ---- Protocol -------------------------------------------------------------------------------------

TEST_F(Velocimeter, AcknowledgementsAndShortReplies) {
  struct Case {
    std::vector<uint8_t> reply;
    int want;
  };
  // Two 0x06 bytes are an acknowledgement (0) and two 0x15 bytes a refusal (1). A mixed pair,
  // silence and a single byte all come back as 2.
  const Case cases[] = {{{0x06, 0x06}, 0}, {{0x15, 0x15}, 1}, {{0x06, 0x15}, 2}, {{}, 2}, {{0x06}, 2}};
  RawPeer peer;
  std::vector<int> got;
  run([&] {
    sim::attach_serial_peer(2, &peer);
    for (const Case& c : cases) {
      peer.replies.push_back(c.reply);
      _adv_sendTwoCharCmd("PD");
      got.push_back(_adv_receiveAck());
      // Clears what a case may have left behind, so that the next one starts on an empty receive
      // ring.
      _adv_flushRx();
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].want) << i;
  EXPECT_NE(output().find("Timed out waiting for ADV ack."), std::string::npos);
}

TEST_F(Velocimeter, ConversionsAndRefusedCommands) {
  EXPECT_EQ(_adv_sendTwoCharCmd("ABC"), 1);
  EXPECT_EQ(_adv_BCDToChar(0x24), 24);
  // The upper digit A is no decimal digit: 10 * 10 + 3 would be 103, and the result expected is
  // 99.
  EXPECT_EQ(_adv_BCDToChar(0xA3), 99);
  // The low byte comes first and the result is signed: 0xFF34 is -204.
  EXPECT_EQ(_adv_twoBytes_to_int(0x34, 0xFF), int16_t(0xFF34));
  uint32_t t24 = 0, t95 = 0;
  run([&] {
    // The fields are BCD: 30 s, 45 min, 13 h, day 15, month 3, year 24.
    adv_clock c{0x30, 0x45, 0x13, 0x15, 0x03, 0x24};
    adv_convertClock(&c, &t24);
    // The year has two digits, so the conversion has to choose the century: 24 becomes 2024 and 95
    // becomes 1995.
    c.cYear = 0x95;
    adv_convertClock(&c, &t95);
  });
  bt_tm tm;
  bt_localtime_r(t24, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  // Months count from 0, so 2 is March.
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_sec, 30);
  bt_localtime_r(t95, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1995);
}

TEST_F(Velocimeter, StructureStartsAndModes) {
  RawPeer peer;
  int wrong_sync = 0, mode_text_ok = 0, odd_mode = 0, silent = 0;
  char text[kAdvModeTextSize];
  int mode = -1;
  run([&] {
    sim::attach_serial_peer(2, &peer);
    peer.replies.push_back({0x5A, 0x11});
    _adv_sendTwoCharCmd("ST");
    int16_t sum = 0;
    wrong_sync = _adv_sortIncomingDataStruct(&sum);
    // The reply's second byte may still be waiting and would otherwise be taken as the start of
    // the mode reply.
    _adv_flushRx();
    // The mode as a word, low byte first (2), followed by the acknowledgement pair.
    peer.replies.push_back({0x02, 0x00, 0x06, 0x06});
    mode_text_ok = adv_getMode(text, &mode);
    peer.replies.push_back({0x03, 0x00});
    odd_mode = adv_getMode(text, &mode);
    _adv_flushRx();
    // No reply is queued here, so the call runs into its time-out. The text must then be replaced,
    // not left over from the calls before.
    silent = adv_getMode(text, &mode);
  });
  EXPECT_EQ(wrong_sync, -1);
  EXPECT_NE(output().find("Did not receive correct sync byte. Got 0x5a"), std::string::npos) << output();
  EXPECT_EQ(mode_text_ok, 0);
  EXPECT_EQ(odd_mode, 1);
  EXPECT_EQ(silent, 1);
  EXPECT_STREQ(text, "[No reply]") << "a defined text after a time-out";
}

TEST_F(Velocimeter, ConfigurationReadWithABadChecksumIsKept) {
  sim::VelocimeterPeer model;
  std::vector<uint8_t> gc = model.user_config();
  gc[gc.size() - 2] ^= 1;   // checksum off by one
  // The model's user_config() is the bare structure; the acknowledgement pair that ends the reply
  // is added by hand.
  gc.push_back(0x06);
  gc.push_back(0x06);
  RawPeer peer;
  peer.replies.push_back(gc);
  int r = -1;
  run([&] {
    sim::attach_serial_peer(2, &peer);
    r = adv_getUserConfig();
  });
  EXPECT_EQ(r, 0);
  // A bad checksum is recorded in the flag while the call still returns 0 and the fields stay
  // usable.
  EXPECT_EQ(_adv_config.checksumFlag, 1);
  EXPECT_EQ(_adv_config.AvgInterval, 16);
  // 1 * 65536 + 32768 = 98304. The low word has its top bit set, so adding it as a signed number
  // would give 32768 instead.
  EXPECT_EQ(_adv_config.DiagInterval, 98304u) << "low word 0x8000, high word 0x0001";
  EXPECT_EQ(std::memcmp(_adv_config.DeployName, "RIVER1", 6), 0);
}

TEST_F(Velocimeter, StructureCutOffEndsTheReadInsteadOfHoldingTheBoard) {
  sim::VelocimeterPeer model;
  std::vector<uint8_t> gc = model.user_config();
  // Only the first 200 bytes go out, with no acknowledgement after them.
  gc.resize(200);
  RawPeer peer;
  peer.replies.push_back(gc);
  int r = -1;
  const uint32_t pulses = sim::watchdog_pulses();
  run([&] {
    sim::attach_serial_peer(2, &peer);
    r = adv_getUserConfig();
  });
  EXPECT_EQ(r, 1);
  EXPECT_NE(output().find("Bytes not available on port."), std::string::npos);
  EXPECT_GT(sim::watchdog_pulses(), pulses + 10) << "the bounded wait feeds the watchdog";
  EXPECT_LT(seconds(), 5.0);
}

// ---- Configuration dump ---------------------------------------------------------------------------

TEST_F(Velocimeter, DumpOnTheConsole) {
  sim::VelocimeterPeer peer;
  peer.config().coord_system = 3;
  // As a signed number this would print as -2147483643 instead of 2147483653.
  peer.config().diag_interval = 0x80000005u;   // past 2^31: printed unsigned
  int r = -1;
  run([&] {
    peer.attach(2);
    adv_open();
    r = adv_printUserConfig(nullptr, 1);
  });
  EXPECT_EQ(r, 0);
  const std::string& out = output();
  // The dump goes out through UARTwrite as built: bare line ends.
  for (const char* line : {
           "Deployment configuration information:\n\tTransmit pulse length (counts) [T1]:\t2\n",
           "\t512 / Sampling Rate [AvgInterval]:\t16\n",
           "\t\tProfile:\tcontinuous\n\t\tMode:\tburst\n\t\tPower level:\t3\n",
           "\tCoordinate system [CoordSystem]:\tError in reading\n",
           "\tRecorder deployment name [DeployName]:\tRIVER1\n",
           "\tDeployment start time [clockDeploy]:\tFriday, March 15 2024, 01:45 PM\n",
           "\tNumber of secs btwn diagnostics measurements [DiagInterval]:\t2147483653\n",
           "\tMode [Mode]: \n\t\tUse user spec'd sound speed:\tno\n",
           "\tTransmit pulse length (counts) second lag [TiLag2]:\t6\n\nChecksum flag (1=fail):\t0",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // With neither a file nor the console flag there is nowhere to print, and the call returns 1.
  EXPECT_EQ(adv_printUserConfig(nullptr, 0), 1) << "no destination";
}

// The menu's run asks for a duration and a file suffix until both are acceptable: a finite
// number above 0 and at most a week; 1 to 5 letters, digits, '_' or '-'.
TEST_F(Velocimeter, MenuRunRefusesBadDurationsAndSuffixes) {
  sim::VelocimeterPeer peer;
  console.reply_on("Enter Selection [9]: ", "6\r");
  // In order: four entries refused as no finite number, two as not above 0, two as above the
  // week's 7 * 24 * 60 = 10080 min, then 0.05 min (3 s) accepted. The message counts below follow
  // from this split.
  const char* durations[] = {"abc\r", "nan\r", "inf\r", "-inf\r", "0\r", "-1\r", "10081\r", "1e9\r", "0.05\r"};
  for (const char* d : durations) console.reply_on("duration (min): ", d);
  const char* suffixes[] = {"../x\r", "a.b\r", "a b\r", "x/y\r", "ok_1-\r"};
  for (const char* f : suffixes) console.reply_on("no extension): ", f);
  console.reply_on("Enter Selection [9]: ", "9\r");
  run([&] {
    peer.attach(2);
    adv_comm_test();
  });
  const std::string& out = output();
  EXPECT_EQ(count(out, "\nPlease enter a single number.\n"), 4u) << out;
  EXPECT_EQ(count(out, "\nMeasurement duration must be greater than 0.\n"), 2u);
  EXPECT_EQ(count(out, "\nMeasurement duration must be at most 10080 min.\n"), 2u);
  EXPECT_EQ(count(out, "\nUse letters, digits, '_' and '-' only.\n"), 4u);
  EXPECT_NE(out.find("\nFile append sequence: ok_1-\n"), std::string::npos);
  EXPECT_NE(out.find("Finished measuring and recording data."), std::string::npos) << out;
  // The suffix goes into the file name. With "sd_" in front, five characters just fill the eight
  // that a short FAT name allows.
  EXPECT_NE(card_file("sd_ok_1-.txt").find("Elapsed time when rcvd (s)"), std::string::npos);
  EXPECT_EQ(adv_suffix_ok(""), false);
  EXPECT_EQ(adv_suffix_ok("abcdef"), false);
  EXPECT_EQ(adv_suffix_ok("Ab9_-"), true);
}

// ---- Timed runs -----------------------------------------------------------------------------------

TEST_F(Velocimeter, TimedRunWritesTheFiveFiles) {
  sim::VelocimeterPeer peer;
  int r = -1;
  run([&] {
    peer.attach(2);
    adv_open();
    r = adv_measure(0.05, "run1");   // 3 s
    // Weighted by 10 so that one number tells which run failed: 1 is the first, 10 the second, 11
    // both.
    r += 10 * adv_measure(0.05, "run1");   // a second run appends
  });
  ASSERT_EQ(r, 0) << output();
  EXPECT_EQ(peer.mode(), 2) << "back in command mode";
  const std::string sd = card_file("sd_run1.txt"), vd = card_file("vd_run1.txt");
  // One header line per run, so 2 shows that the second run appended to the file and did not
  // overwrite it.
  EXPECT_EQ(count(sd, "Elapsed time when rcvd (s)\tYr\tMon\tDay\tHr\tMin\tSec\tErr Code"), 2u) << sd;
  EXPECT_EQ(count(vd, "Elapsed time when rcvd (s)\t#\tVel (B1/X/E) (m/s)"), 2u);
  EXPECT_EQ(count(card_file("uc_run1.txt"), "Deployment configuration information:\n"), 2u);
  EXPECT_EQ(count(card_file("dh_run1.txt"), "Vector velocity data header:\n"), 2u);
  EXPECT_EQ(count(card_file("pc_run1.txt"), "\n300\t43\t93\t143"), 2u);
  // First system row and a velocity row, field by field.
  const std::vector<std::string> s = lines(sd), v = lines(vd);
  ASSERT_GE(s.size(), 3u);
  // The 15 characters stop just before the seconds column, which depends on when the record
  // arrived.
  EXPECT_EQ(s[1].substr(0, 15), "0\t2024\t1\t1\t0\t0\t") << s[1];
  EXPECT_EQ(s[1].substr(s[1].find("\t00000000")), "\t00000000\t00101100\t12.0\t1501.2\t123.4\t-5.6\t7.8\t15.23\t0");
  ASSERT_GE(v.size(), 4u);
  EXPECT_NE(v[3].find("\t2\t0.1020\t-0.0510\t0.0070\t120\t121\t122\t90\t91\t92\t1000\t564\t74.565\t0"),
            std::string::npos) << v[3];
  EXPECT_EQ(output().find("not read in"), std::string::npos);
  EXPECT_EQ(sim::uart_overruns(2), 0u);
}

TEST_F(Velocimeter, CardLoggingOffSendsNothing) {
  sim::VelocimeterPeer peer;
  int r = -1;
  run([&] {
    peer.attach(2);
    // Switched off in the running boot, over the stored setting from SetUp. adv_open() is not
    // called, so an empty command list shows that adv_measure() itself sent nothing.
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    r = adv_measure(1, "off");
  });
  EXPECT_EQ(r, 1);
  EXPECT_NE(output().find("microsd is not enabled"), std::string::npos);
  EXPECT_EQ(peer.commands(), "");
}

// Each fault of the measurement stream ends the run with its message, the data files closed and
// the instrument back in command mode.
struct FaultCase {
  sim::VelocimeterFault fault;
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup and names the case by its message; without it
// the parameter would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.message; }
class VelocimeterFaults : public Velocimeter, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VelocimeterFaults, EndTheRunCleanly) {
  const FaultCase& c = GetParam();
  sim::VelocimeterPeer peer(c.fault);
  int r = -1;
  ASSERT_EQ(run([&] {
              peer.attach(2);
              r = adv_measure(1, "flt");
            }, 120.0),
            sim::kBootReturned);
  EXPECT_EQ(r, 1);
  EXPECT_NE(output().find(c.message), std::string::npos) << output();
  EXPECT_EQ(peer.mode(), 2);
  // After the start command the firmware still sends MC and II, even though the stream has failed.
  EXPECT_NE(peer.commands().find("ST MC II"), std::string::npos) << peer.commands();
  EXPECT_NE(card_file("sd_flt.txt").find("Checksum\n"), std::string::npos) << "closed with its header";
}

// Lone and Cut expect the same message: in both, the bytes the reader waits for do not come.
INSTANTIATE_TEST_SUITE_P(
    Stream, VelocimeterFaults,
    ::testing::Values(FaultCase{sim::VelocimeterFault::Lone, "Bytes not available on port."},
                      FaultCase{sim::VelocimeterFault::Sync, "Did not receive correct sync byte. Got 0x5a"},
                      FaultCase{sim::VelocimeterFault::Id, "Did not receive correct structure ID. Got 0x13"},
                      FaultCase{sim::VelocimeterFault::Size, "Problem with size bytes.  Got 20 words."},
                      FaultCase{sim::VelocimeterFault::Cut, "Bytes not available on port."}));

TEST_F(Velocimeter, BadChecksumsAreFlaggedWithoutFalseGaps) {
  sim::VelocimeterPeer peer(sim::VelocimeterFault::Checksum);
  int r = -1;
  run([&] {
    peer.attach(2);
    adv_open();
    r = adv_measure(0.05, "cks");
  });
  EXPECT_EQ(r, 0);
  // A record with a bad checksum still counts in the sequence, so no gap is reported around it.
  EXPECT_EQ(output().find("not read in"), std::string::npos) << output();
  const std::string vd = card_file("vd_cks.txt");
  // 3 s at 512 / 16 = 32 records a second is about 96 records, of which every tenth makes 9. The
  // flag is the last column, hence the match up to the line end.
  EXPECT_GE(count(vd, "\t1\n"), 9u) << "every tenth record flagged";
  EXPECT_NE(vd.find("\n"), std::string::npos);
}

TEST_F(Velocimeter, SilentInstrumentEndsAtTheStart) {
  sim::VelocimeterPeer peer(sim::VelocimeterFault::Silent);
  int r = -1;
  run([&] {
    peer.attach(2);
    r = adv_measure(1, "sil");
  });
  EXPECT_EQ(r, 1);
  EXPECT_NE(output().find("Timed out waiting for ADV ack."), std::string::npos);
  // card_file() gives an empty string when there is no such file.
  EXPECT_EQ(card_file("sd_sil.txt"), "");
}

TEST_F(Velocimeter, CtrlXAbortsWithTheSummary) {
  sim::VelocimeterPeer peer;
  // 0x18 is the code of Ctrl-X.
  console.reply_on("Starting to measure.", "\x18", 1.0);
  int r = -1;
  run([&] {
    peer.attach(2);
    adv_open();
    r = adv_measure(10, "ctlx");
  });
  // An abort by the operator counts as a normal end, unlike the stream faults, which return 1.
  EXPECT_EQ(r, 0);
  EXPECT_NE(output().find("Ctrl-x received, aborting measurement."), std::string::npos);
  EXPECT_NE(output().find("velocity readin errors, over a period of 0.0"), std::string::npos) << output();
  EXPECT_EQ(peer.mode(), 2);
}

// A slow card (2 ms per block write, and every 2 s one write that takes 250 ms, as a card does
// while it reorganises) while the instrument sends 64 velocity records a second: the receive
// ring holds what arrives during the long writes. The measured worst fill is printed.
TEST_F(Velocimeter, SlowCardLosesNoRecord) {
  sim::VelocimeterPeer peer;
  // 512 / 8 gives the 64 records a second.
  peer.config().avg_interval = 8;
  // Runs beside the firmware on simulated time: each firing samples the fill of the receive ring
  // and sets how long card writes take. Once `on` is false it returns without rescheduling and so
  // stops.
  struct Sampler : sim::Timer {
    uint32_t peak = 0;
    bool on = false;
    uint64_t next_stall = 0, stall_end = 0;
    void fire() override {
      if (!on) return;
      peak = std::max<uint32_t>(peak, uint32_t(uart2_rx_bytes_avail()));
      const uint64_t now = sim::now_cycles();
      // Every 2 s the slow setting is switched on for a 10 ms window, then the 2 ms setting
      // returns. A stall_end of 0 means that no window is open.
      if (now >= next_stall) {
        sim::card_slot().write_busy_seconds = 0.25;
        stall_end = now + sim::kCpuHz / 100;   // the next write started within 10 ms stalls
        next_stall = now + 2 * sim::kCpuHz;
      } else if (stall_end && now >= stall_end) {
        sim::card_slot().write_busy_seconds = 0.002;
        stall_end = 0;
      }
      // Samples 4000 times a second, every 0.25 ms, so short peaks in the fill are seen as well.
      sim::schedule(this, now + sim::kCpuHz / 4000);
    }
  } sampler;
  int r = -1;
  run([&] {
    peer.attach(2);
    adv_open();
    sim::card_slot().write_busy_seconds = 0.002;
    sampler.on = true;
    // The first stall comes one second in, when the measurement is under way.
    sampler.next_stall = sim::now_cycles() + sim::kCpuHz;
    sim::schedule(&sampler, sim::now_cycles() + 1);
    r = adv_measure(0.2, "slow");   // 12 s
    sampler.on = false;
  });
  // The sampler lives on this function's stack, so no pending event may outlast it.
  sim::cancel(&sampler);
  EXPECT_EQ(r, 0) << output();
  EXPECT_EQ(output().find("not read in"), std::string::npos);
  EXPECT_EQ(sim::uart_overruns(2), 0u);
  // Less one for the header line.
  const size_t rows = lines(card_file("vd_slow.txt")).size() - 1;
  // Allows 64 records, one second's worth, that the instrument sent but the run did not write,
  // such as those sent around its end.
  EXPECT_GE(rows + 64, size_t(peer.velocity_sent())) << "rows on the card";
  std::printf("velocimeter receive ring: worst fill %u of 1024 bytes with 250 ms card stalls at 64 Hz\n",
              sampler.peak);
  EXPECT_LT(sampler.peak, 1024u);
  // A lower bound on the peak guards the test itself: if the stalls did not hold up reading, the
  // checks above would pass without proving anything.
  EXPECT_GT(sampler.peak, 200u) << "the long writes did hold the foreground";
}

}  // namespace

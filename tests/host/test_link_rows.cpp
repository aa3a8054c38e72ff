// Every row of the link's command table through the receiver, with good, missing, overflowing
// and malformed arguments: each line is typed on the console and everything the board prints for
// it is compared byte for byte (echo, reply, prompt). Rows that run another part's routine (the
// calibration print, the headers, the directory listing...) are compared with that routine's own
// output. The texts are the protocol's; the status report and the system page are built here
// from the float record, the clock and the environment sensor.
#include <cmath>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_setup.h"
#include "driverlib.h"
#include "instruments.h"
#include "sd_card_model.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "board/storage/ymodem.h"
#include "console/menus.h"
#include "link/apf.h"
#include "sampling/data_header.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"
#include "sampling/upcalls.h"

namespace {

using simtest::has;

constexpr uint32_t kMay17_2024_103000 = 3924930600u;   // 05/17/24 10:30:00
// Subtracting this from a board clock value gives Unix time. For example, 3924930600 - 2208988800
// = 1715941800, which is 05/17/2024 10:30:00 UTC, the moment most clock-dependent rows are pinned
// to.
constexpr int64_t kUnixOf1900 = 2208988800LL;          // the board clock counts from 1900

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 512-byte buffer. vsnprintf cuts longer text off silently, so an expected
// line that outgrew the buffer would show up as a mismatch with the board's output. Longer texts
// have to be built by joining several calls, as report() and system_page() do. The declaration
// above carries the printf attribute, so the compiler checks the arguments against the format.
std::string fmt(const char* f, ...) {
  char b[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

// Works in 64 bits before narrowing to time_t, because board clock values run up to 4294967295 and
// one below the 1900 to 1970 offset gives a negative Unix time. gmtime_r keeps the result in UTC
// whatever the host's time zone is. A clock of 0 comes out as 01/01/1900 00:00:00, which is the
// alarm time the status report shows.
std::tm calendar(uint32_t clock) {
  const time_t t = static_cast<time_t>(static_cast<int64_t>(clock) - kUnixOf1900);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// "MM/DD/YYYY hh:mm:ss" of a board clock value.
std::string date(uint32_t clock) {
  const std::tm tm = calendar(clock);
  return fmt("%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// asctime_r ends its text with a newline of its own and needs 26 bytes. The caller adds "\r\n"
// after it, so the error time lines on the system page end in "\n\r\n". Trimming the newline here
// would break that comparison.
std::string asc(uint32_t clock) {
  const std::tm tm = calendar(clock);
  char b[32];
  asctime_r(&tm, b);
  return b;
}

// The spectrometer's wavelength polynomial of ZCOEFDAT.CAL below.
double lambda(int p) {
  // Must agree with the coefficients in kZcoefFile, since the board computes its table from the
  // file and the tests compute theirs from this. Pixel 35, for example, gives 189.757 + 27.3525 +
  // 0.1725 - 0.0129 = 217.269 nm. The fourth-order coefficient is zero, so it is left out.
  return 189.757 + 0.781499 * p + 0.000140802 * p * p - 3.00259e-07 * p * p * p;
}
// The lowest pixel nearest to a wavelength.
uint32_t nearest(double nm) {
  // Scans pixels 1 to 256 and replaces the best one only on a strictly smaller distance, so the
  // lower pixel wins a tie. With this table 220 nm gives pixel 38, 240 nm gives 64 and 250 nm
  // gives 76. For 240 nm, pixel 64 is at 240.271 and pixel 63 at 239.475, so 64 is nearer.
  int best = 1;
  for (int p = 2; p <= 256; ++p)
    if (std::fabs(lambda(p) - nm) < std::fabs(lambda(best) - nm)) best = p;
  return static_cast<uint32_t>(best);
}
// prepare() writes this text to the host directory before the boot. The same numbers appear again
// in lambda() and, in exponent form, in the coefficient line of report(), so a changed coefficient
// has to be changed in all three places.
const char* kZcoefFile =
    "// wavelength coefficients, pixel to nm\n"
    "C0: 189.757\n"
    "C1: 0.781499\n"
    "C2: 0.000140802\n"
    "C3: -3.00259e-07\n"
    "C4: 0.0\n";

// The version text as the board prints it. The reply to "ver", the status report and the main menu
// title all carry it, and the menu check spells it out again as a literal, so a version change
// touches both places.
const char* kVersion = "Davlo v5.0.3 QAL3 123g revB";

// Waits until the console's last byte has left.
void drain() { simtest::drain_console(); }

// One case: a line typed with a CR (and bytes the float sends after it), and the reply the board
// prints between the echoed line end and the prompt.
struct Row {
  // Rows are filled by position, so a new field belongs at the end, or the rows that list their
  // fields would shift. The line is given without its CR, which talk() adds.
  std::string line;
  // Called after `before` but ahead of the typing, so it sees the board's state as it was when the
  // command arrived. A reply that depends on what the command itself produces needs `judge`
  // instead. With a judge this may be null.
  std::function<std::string()> reply;
  std::function<void()> before = nullptr;
  std::function<void()> check = nullptr;
  std::string later = "";       // sent `after` virtual seconds after the line
  double after = 0.0;
  // True means the receiver must return a negative value for this line. run_rows() then expects no
  // prompt and starts command mode again, so that the following row is still heard.
  bool ends = false;            // command mode ends: no prompt follows
  // Judges the reply instead of comparing it (for figures that move while the board runs).
  std::function<void(const std::string&)> judge = nullptr;
};

// Wraps a fixed text as a reply function. The text is captured by value, so the returned function
// stays valid after the argument is gone.
std::function<std::string()> lit(std::string s) {
  return [s] { return s; };
}

class LinkRows : public simtest::SimFixture {
 protected:
  void configure(sim::BoardConfig& c) override {
    c.world.noise_volts = 0.0;   // test readings repeat exactly
  }
  // The card slot and the instrument port are set through free functions of the simulator rather
  // than through the fixture, so they are put back here for the next test. This comes ahead of the
  // base class's own teardown.
  void TearDown() override {
    sim::card_slot_close();
    sim::set_instrument_port(3, "none");
    SimFixture::TearDown();
  }

  // The board's next boot with ZCOEFDAT.CAL on the host (when asked) and the instrument on the
  // auxiliary port.
  void prepare(bool zcoefs = true, const char* port3 = "spectrometer") {
    // The coefficient file has to be in place before reopen(), because the board reads it while it
    // starts. The host directory may not exist yet at this point, hence the create call.
    if (zcoefs) {
      std::filesystem::create_directories(dir + "/host");
      simtest::spit(dir + "/host/ZCOEFDAT.CAL", kZcoefFile);
    }
    // set_instrument_port answers with an error text, and an empty string means the instrument was
    // accepted. The port is chosen before the board is reopened and is attached to the running
    // board later, in start().
    ASSERT_EQ(sim::set_instrument_port(3, port3), "");
    reopen(cfg);
    std::string err;
    // Builds a fresh 64 MiB card image (64 << 20 bytes) and puts it in the slot. This only inserts
    // the card: a test that needs it mounted still calls init_uSDCard() itself.
    ASSERT_TRUE(sim::make_card_image(dir + "/card.img", 64ull << 20, err)) << err;
    sim::card_slot_open(cfg);
  }
  // Start-up as the board's main runs it, then command mode (inside run_boot).
  void start() {
    // The calls that follow depend on their order: the board is initialised first, then the
    // simulated instruments are attached, then the float record is set up, and command mode starts
    // last. Tests call this as the first step inside run_boot(), because talk() needs a receiver
    // that is already in command mode.
    i2c0_initFlg = 0;
    init();
    sim::attach_instrument_ports();
    dev_init_apf_vars();
    apf_set_m2m_timeout();
    m2m_statemachine_init();
    drain();
  }

  // Types the line with a CR and lets the receiver run until it is idle again with nothing left
  // to read; returns what the board printed meanwhile.
  std::string talk(const std::string& line, const std::string& later = "", double after = 0.0,
                   int* result = nullptr) {
    // Text still leaving the console from an earlier step must be out before the mark is taken.
    // Otherwise it would be counted as part of this line's answer, and the byte for byte
    // comparison would fail on the wrong row.
    drain();
    const size_t mark = output().size();
    console.send(line + "\r");
    // The extra bytes are scheduled before the receiver runs, and their delay counts from the
    // moment the line is sent. That lets a command that is waiting for an answer, such as CTD, get
    // it in the middle of its own handling.
    if (!later.empty()) console.send_at(sim::now_seconds() + after, later);
    // The limit is 120 seconds of simulated time, not host time. Running into it raises no failure
    // here: the loop ends, the result stays 1 and whatever was printed is returned, so the
    // caller's comparison reports the trouble.
    const double limit = sim::now_seconds() + 120.0;
    int r = 1;
    bool seen_line = false;
    while (sim::now_seconds() < limit) {
      const int got = handle_m2m_comm();
      // A negative return means command mode has ended. The loop must stop at once, because the
      // receiver is not to be called again until m2m_statemachine_init() has run.
      if (got < 0) {
        r = got;
        break;
      }
      // The receiver is also idle before it has taken the first character, so idleness counts as
      // "finished" only after it has been seen busy. Without this flag the loop could end before
      // the line had been handled.
      if (rx0.state != kRxIdle) seen_line = true;
      // All of these must hold together: no scripted bytes still to come, none waiting in the
      // UART, and the receiver idle with an empty line buffer. Leaving out the first two could end
      // the loop while late bytes, such as an ACK sent a second after the line, were still on
      // their way.
      if (seen_line && console.pending() == 0 && UARTRxBytesAvail() == 0 &&
          rx0.state == kRxIdle && rx0.indx == 0) {
        break;
      }
    }
    drain();
    if (result != nullptr) *result = r;
    return output().substr(mark);
  }

  // Rows run in order on one running board, and settings, clock and counters carry over from row
  // to row. Moving or removing a row can therefore change what later rows must expect. For each
  // row the order is: before, expected reply, typing, comparison, check, and restart of command
  // mode if it ended.
  void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      if (row.before) row.before();
      // The expected text is the echoed line, a line end, the reply, and then a line end with the
      // prompt unless the row ends command mode. For "w" that is "w\r\nACK\r\n\r\n>", where the
      // first "\r\n" after ACK belongs to the reply and the second to the prompt.
      const std::string want =
          row.reply ? row.line + "\r\n" + row.reply() + (row.ends ? "" : "\r\n>") : "";
      int r = 0;
      const std::string got = talk(row.line, row.later, row.after, &r);
      if (row.judge) {
        const std::string head = row.line + "\r\n";
        const std::string tail = row.ends ? "" : "\r\n>";
        // The length is checked before the text is cut up, because the offsets below would wrap
        // around on output shorter than the echo and the prompt together. The judge then gets only
        // what lies between those two.
        ASSERT_GE(got.size(), head.size() + tail.size()) << got;
        EXPECT_EQ(got.substr(0, head.size()), head);
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
        row.judge(got.substr(head.size(), got.size() - head.size() - tail.size()));
      } else {
        EXPECT_EQ(got, want) << "line '" << row.line << "'";
      }
      // The end of command mode is checked separately from the text, since a missing prompt alone
      // would not show that the receiver told its caller to stop.
      EXPECT_EQ(r < 0, row.ends) << "line '" << row.line << "'";
      if (row.check) row.check();
      if (row.ends) m2m_statemachine_init();   // command mode starts again
    }
  }

  // What a routine prints when called directly.
  std::string printed(const std::function<void()>& f) {
    // Gives the reference for rows that reuse another routine's output: call the routine directly,
    // keep its text, then type the command and compare. The routine really runs, so its side
    // effects (moved clock, changed flags) remain, and callers put back what matters before typing
    // the line.
    drain();
    const size_t mark = output().size();
    f();
    drain();
    return output().substr(mark);
  }

  std::string host_file(const std::string& name) { return simtest::slurp(dir + "/host/" + name); }

  // The status report: the common block, then the Orvo (1) or Dura (2) block; `now` the clock
  // at the report.
  static std::string report(int smode, uint32_t now) {
    // Builds the expected text from the live float record, so it must be called while the record
    // holds the values the board is about to print. A mode other than 1 or 2 yields just the
    // common block. The casts repeat the widths the board prints in: error codes, for instance,
    // are kept unsigned and shown as signed numbers.
    std::string s;
    auto L = [&s](const std::string& l) { s += l + "\r\n"; };
    L(fmt("H, Datalogger Serial Num , SN:%04hu", apf.sys_serial_num));
    L("H, Application      Name , APF_UTIL.CPP");
    L(fmt("H, App Build        Date , %s, %s", bdate, btime));
    L("H, Power Up Time   (GMT) , " + date(apf.sys_reset_time));
    L("H, Current  Time   (GMT) , " + date(now));
    L("H, Alarm    Time   (GMT) , 01/01/1900 00:00:00");
    L(fmt("H, Power Active  Timeout , %hu", static_cast<unsigned short>(apf.sys_apf_tmout)));
    L(fmt("H, QAL3 Info, S/N:%.*s- Trelvaan:%s", TEXT_ARG(sys_data.board_SN), kVersion));
    L("H, Compact FLASH    Size , 512000000");
    L("H, Compact FLASH    Left , 97.46%");
    L(fmt("H, Power Cycle   Counter , %lu", static_cast<unsigned long>(apf.sys_por_ctr)));
    L(fmt("H, System Reset  Counter , %lu", static_cast<unsigned long>(apf.sys_reset_ctr)));
    L(fmt("H, System Error  Counter , %lu", static_cast<unsigned long>(apf.sys_error_ctr)));
    L(fmt("H, Last System     Error , %d", static_cast<int16_t>(apf.sys_last_error)));
    // The full clock value of the last system error.
    L("H, Last System ErrorTime , " + date(static_cast<uint32_t>(apf.errNum)));
    if (smode == 1) {
      L(fmt("H, ORVO  Error   Counter , %lu", static_cast<unsigned long>(apf.orvo_error_ctr)));
      L(fmt("H, Last ORVO       Error , %d", static_cast<int32_t>(apf.orvo_last_error)));
      L("H, Last ORVO Error  Time , " + date(apf.orvo_error_time));
      L(fmt("H, ORVO Sample   Counter , %lu", static_cast<unsigned long>(apf.orvo_sample_ctr)));
      L("H, Last Sample Rec. Time , " + date(apf.orvo_sample_time));
      L("H, Fiberlite    Odometer , 00:00:00");
      L(fmt("H, Fiberlite      Cycles , %hu", static_cast<unsigned short>(apf.orvo_lamp_evt)));
      L(fmt("H, Spec Intensity LampON , %hu", static_cast<unsigned short>(apf.orvo_ref_limit)));
      L(fmt("H, Spec Integration Time , %lu", static_cast<unsigned long>(apf.orvo_spec_period)));
      L(fmt("H, Spec Pre  scans taken , %hu", static_cast<unsigned short>(apf.orvo_pre_scans)));
      L(fmt("H, Spec Lite scans taken , %hu", static_cast<unsigned short>(apf.orvo_scan_num)));
      L(fmt("H, Spec Dark scans taken , %hu", static_cast<unsigned short>(apf.orvo_dark_num)));
      // This line is present only when the coefficient file could not be used, and the coefficient
      // values near the end only when it could. The fit range falls back to 0.000 <-> 0.000
      // without a table, although the pixel range is still printed.
      if (Zcoefs <= 0) L(fmt("H, Zceof File    Error   , ZCoefs = %d", Zcoefs));
      L("H, Eceof File    Error   , ECoefs = 0");
      L("H, Sw Calibration   Temp , 0.00");
      const double lb = Zcoefs > 0 ? lambda(static_cast<int>(apf.orvo_pixel_beg)) : 0.0;
      const double le = Zcoefs > 0 ? lambda(static_cast<int>(apf.orvo_pixel_end)) : 0.0;
      L(fmt("H, Wavelength Fit  Range , %.3f <-> %.3f", lb, le));
      L(fmt("H, Pixel Fit       Range , %d <-> %d", static_cast<int>(apf.orvo_pixel_beg),
            static_cast<int>(apf.orvo_pixel_end)));
      L(fmt("H, Fitted Concentrations , %d", static_cast<int>(apf.orvo_fit_concs)));
      const char* models[] = {"(ax + b)", "(ax^2 + bx + c)", "exp(ax + b)", "exp(ax^2 + bx + c)"};
      const uint32_t m = apf.orvo_bsl_model;
      // Models 1 to 4 have a name. For any other value the board prints neither a name nor a line
      // end, so the next label follows on the same line: "H, Baseline        Model , H, Br Temp
      // Compensation , ENABLED". That is why these pieces are appended directly and not through
      // L().
      if (m >= 1 && m <= 4) {
        L(std::string("H, Baseline        Model , ") + models[m - 1]);
        s += "H, Br Temp  Compensation , ";
      } else {
        s += "H, Baseline        Model , H, Br Temp  Compensation , ";
      }
      L(apf.orvo_tcomp_mode == 1 ? "ENABLED" : "DISABLED");
      L(std::string("H, Bromide Term in Model , ") +
        (apf.orvo_salfit_mode == 1 ? "will be FIT (to absorbance data)"
                                   : "will be FIXED (to external CTD value)"));
      if (Zcoefs > 0) {
        L("H, Zeiss Coefficient Vals, 1.897570e+02,7.814990e-01,1.408020e-04,-3.002590e-07,"
          "0.000000e+00");
      }
    } else if (smode == 2) {
      L(fmt("H, DURA  Error   Counter , %lu", static_cast<unsigned long>(apf.dura_error_ctr)));
      L(fmt("H, Last DURA       Error , %d", static_cast<int32_t>(apf.dura_last_error)));
      L("H, Last DURA Error  Time , " + date(apf.dura_error_time));
      L(fmt("H, DURA Sample   Counter , %lu", static_cast<unsigned long>(apf.dura_sample_ctr)));
      L("H, Last Sample Rec. Time , " + date(apf.dura_sample_time));
      L(fmt("H, AtoD Reads per Sample , %hu", static_cast<unsigned short>(apf.dura_atod_readings)));
      L(fmt("H, AtoD Reading    Delay , %hu", static_cast<unsigned short>(apf.dura_atod_delay)));
      L(fmt("H, Samps per AtoD  Recal , %lu", static_cast<unsigned long>(apf.dura_samps_per_cal)));
    }
    return s;
  }

  // A row whose reply is the status report at a set clock.
  Row report_row(const std::string& line, int smode) {
    // The clock is set right before the line is typed because the report prints the current time
    // to the second. The reply and the setup use the same constant, so both have to change
    // together.
    return {line, [smode] { return report(smode, kMay17_2024_103000); },
            [] { HibernateRTCSet(kMay17_2024_103000); }};
  }
};

// ---- Simple replies, help pages, term time, end words -----------------------------------------

TEST_F(LinkRows, RepliesWithoutArguments) {
  std::vector<Row> rows;
  prepare();
  run_boot([&] {
    start();
    const std::string dev =
        "\r\n"
        "Commands implemented: \r\n\r\n"
        "  W - ping for ACK\r\n\r\n"
        "  M - menu\r\n\r\n"
        "  T2 - needs data checked, CTD values need init and then set by command.  pHext should "
        "use apf.ctd values\r\n\r\n"
        "  BAKE is half baked\r\n\r\n"
        "  MODE - set get MODE values\r\n\r\n"
        "  INIT - initialize QAL values\r\n\r\n"
        "  TINT - set get integration\r\n\r\n"
        "  C - get Config settings for QAL\r\n\r\n"
        "  H - Help.  Sets time term for H2M\r\n\r\n"
        "  SYS - new, Display CF2 power on status\r\n\r\n"
        "Commands partial: \r\n\r\n"
        "  T1 - nitrate in progress, working on \r\n\r\n"
        "  SL - send last, needs work, store in FRAM?  T1, T2, TS etc\r\n\r\n"
        "  TS - mode governed: 0 for legacy pH, 1 for nitrate, 2 for pH.  use T1 or T2\r\n\r\n"
        "Commands not yet: \r\n\r\n"
        "  E - get Error counter\r\n\r\n"
        "  P - get PowerOn counter\r\n\r\n"
        "  S - get Sample counter\r\n\r\n"
        "  T - get Time for last sample conversion\r\n\r\n"
        "  Q - get supported QAL sensors\r\n\r\n"
        "  SE - get QAL error log\r\n\r\n"
        "  SLP - hibernate\r\n\r\n"
        "  OFF - hibernate sent by APF to prep for power off\r\n\r\n"
        "  RTC - set get rtc epoch time\r\n\r\n"
        "  FIT - set get orvo fit window\r\n\r\n"
        "  CTD - set get CTD values\r\n\r\n"
        "  SPECTRA - set get ORVO spectra window values\r\n\r\n"
        "Commands not planned: \r\n";
    const std::string help =
        "** datalogger setup:  0 for off, 1 for on\r\n"
        " time, gettime\r\n"
        " time MM/DD/YY HH:MM:SS, settime MM/DD/YY HH:MM:SS\r\n"
        " per, period, getperiod\r\n"
        " per 20, period 20, setperiod 20\r\n"
        " config, getconfig \r\n"
        " config, setconfig\r\n"
        " config help\r\n"
        " filename, getfilename\r\n"
        " filename filename.ext, setfilename filename.ext\r\n"
        " microsd, store align\r\n"
        "** commands:\r\n"
        " help\r\n"
        " sleep\r\n"
        " deploy\r\n"
        " ts\r\n"
        " ss \r\n"
        " sl\r\n"
        " gc\r\n"
        " ec\r\n"
        " gh\r\n"
        " eh\r\n"
        " stop, exit, quit, <ctrl-c>\r\n"
        "\r\n"
        "vrsi set 1    vrsi get    vrsi    vrsi 0   vrsi 2000";
    auto big_help = [](unsigned term_ms) {
      return std::string(
                 "                 Ping:  W          ACK\r\n"
                 "                 Menu:  M          <menu launches>\r\n"
                 "         Error Counts:  E          ACK,E,3,3033\r\n"
                 "  PwrOn, SysRst, Evnt:  P          ACK,P,03,3937292061\r\n"
                 "       Sample Counter:  S          ACK\r\n"
                 "             Acq Time:  T          ACK\r\n"
                 "       Get QAL Config:  C          H, Datalogger Serial Num , SN:49024...\r\n"
                 "      Initialize Vars:  INIT       ACK,INIT\r\n"
                 "     Integration Time:  TINT,400   ACK,TINT,400\r\n"
                 "  Dura=2 Orvo=1  Mode:  MODE,1     ACK,MODE,1\r\n"
                 "   Start Sample Modal:  SS     \r\n"
                 "    Start Orvo Sample:  S1     \r\n"
                 " Start pH Dura Sample:  S2     \r\n"
                 "    Take Sample Modal:  TS     \r\n"
                 "     Take Orvo Sample:  T1     \r\n"
                 "  Take pH Dura Sample:  T2     \r\n"
                 "     Send Last sample:  SL     \r\n"
                 "  Send QAL error msgs:  SE     \r\n"
                 "                Sleep:  SLP    \r\n"
                 " Prepare for PowerOff:  OFF    \r\n"
                 // The board clock counts from 1900: the example is such a count.
                 "              Set RTC:  RTC,3936453226    (seconds since 1900-01-01)\r\n"
                 "              Get RTC:  RTC,?  \r\n"
                 "                 Ping:  FIT    \r\n"
                 "              Set CTD:  CTD,1727464446,20.0000,35.0000,-5.00    \r\n"
                 "              Get CTD:  CTD,?    \r\n"
                 "             Bake,sec:  BAKE,10   ACK,BAKE,CMD,10\r\n"
                 "            Send last:  SL     \r\n"
                 "    Get QAL Error msg:  SE     \r\n"
                 "\r\n"
                 " get (Query) QAL type:  Q          ACK,Q,4   Types: 1=NONE, 2=Orvo, 3=Dura, "
                 "4=Orvo+Dura\r\n") +
             fmt("term time = %u msec\r\n", term_ms);
    };
    const std::string cmds =
        "\r\nCommands: W,M,E,P,S,T,C,Q,INIT,TINT,MODE,SS,S1,S2,SL,TS,T1,T2,SE,SLP,OFF,RTC,FIT,"
        "CTD,BAKE,SPECTRA,VER\r\nterm time = 1000 msec\r\n";
    // The numbers in the replies are only text, so this reads the timeout the board will really
    // use. It is attached to rows where the term time is expected to reach a new value or to stay
    // put.
    auto term_is = [](uint32_t ms) {
      return [ms] { EXPECT_EQ(apf_get_h2m_timeout(), ms); };
    };
    // The order matters most for the term time: the first "h2m" expects 250 ms, so no earlier row
    // may change it. From there it steps 1000, 2000, 3000, 4000 and stays at 4000. "hh" sets 2000,
    // "hhhh" 3000 and "hhhhh" 4000. The two "dbg" rows switch debug printing on and off again,
    // because left on it would add text to the later replies.
    rows = {
        {"w", lit("ACK\r\n")},
        {"W", lit("ACK\r\n")},
        {"wx", lit("NAK\r\n")},
        {"ver", lit(std::string(kVersion) + "\r\n")},
        {"version", lit(std::string(kVersion) + "\r\n")},
        {"cal", lit("Imp es Nada apf_get_cal\r\n")},
        {"fit,?", lit("Imp es Nada apf_get_fit\r\n")},
        {"fit,217,240", lit("Imp es Nada apf_set_fit\r\n")},
        {"se", lit("Imp es Nada apf_xfer_se, send error records\r\n")},
        {"sex", lit("NAK\r\n")},
        {"se,?", [] { return fmt("ACK,SE?,%ld\n", static_cast<long>(apf.sys_error_ctr)); }},
        {"q", lit("ACK,Q,4\r\n")},
        {"qq", lit("NAK\r\n")},
        {"p", [] {
           return fmt("ACK,P,%lu,%lu,%lu\r\n", static_cast<unsigned long>(apf.sys_por_ctr),
                      static_cast<unsigned long>(apf.sys_reset_ctr),
                      static_cast<unsigned long>(apf.sys_reset_time));
         }},
        {"s", lit("ACK,S,0,0\n")},
        {"e", lit("ACK,E,0,0\n")},
        {"t", lit("NAK,T,-1.0\n")},
        {"wdog", nullptr, nullptr, nullptr, "", 0, false, [](const std::string& r) {
           // The two figures depend on how long the board has been running, so they are read out
           // of the reply and not predicted. sscanf returning 2 proves just the numbers, so the
           // line is formatted again from them and compared in full. The ">" is part of the
           // command's own text, ahead of the normal prompt.
           unsigned longest = 0, tot = 0;
           ASSERT_EQ(sscanf(r.c_str(), "DEV: wdog.longest = %u, tot = %u\r\n>", &longest, &tot), 2) << r;
           EXPECT_EQ(r, fmt("DEV: wdog.longest = %u, tot = %u\r\n>", longest, tot));
           // The live counters can have grown since the line was printed, so the printed values
           // may be smaller than the ones in memory but not larger.
           EXPECT_LE(longest, wdog.tickLongest);
           EXPECT_LE(tot, wdog.tickTot);
           EXPECT_GT(tot, 0u);
         }},
        {"dev", lit(dev)},
        {"stat", lit(dev)},
        {"dbg", lit("qemDbgFlg=1, qem dbg printfs are on\r\n")},
        {"dbg", lit("qemDbgFlg=0, qem dbg printfs are off\r\n")},
        // Term time: "h2m" steps up to 4 s, "m2m" back to 250 ms, the help words set theirs.
        {"h2m", lit("was term time = 250 msec\r\nnow term time = 1000 msec\r\n"), nullptr, term_is(1000)},
        {"h2m", lit("was term time = 1000 msec\r\nnow term time = 2000 msec\r\n")},
        {"h2m", lit("was term time = 2000 msec\r\nnow term time = 3000 msec\r\n")},
        {"h2m", lit("was term time = 3000 msec\r\nnow term time = 4000 msec\r\n")},
        {"h2m", lit("was term time = 4000 msec\r\nnow term time = 4000 msec\r\n"), nullptr, term_is(4000)},
        {"m2m", lit("term time = 250 msec"), nullptr, term_is(250)},
        {"h", lit(cmds), nullptr, term_is(1000)},
        {"m2m", lit("term time = 250 msec")},
        {"help", lit(help), nullptr, term_is(1000)},
        {"hh", lit(big_help(2000)), nullptr, term_is(2000)},
        {"hhh", lit(big_help(2000))},
        {"hhhh", lit(big_help(3000)), nullptr, term_is(3000)},
        {"hhhhh", lit(big_help(4000)), nullptr, term_is(4000)},
        {"hhx1", lit(big_help(4000)), nullptr, term_is(4000)},   // leaves the term time
        {"m2m", lit("term time = 250 msec")},
        // Words that end command mode: silently, with command-mode sampling off.
        {"sleep", lit(""), [] { databarFlg = 1; }, [] { EXPECT_EQ(databarFlg, 0u); }, "", 0, true},
        {"nap", lit(""), nullptr, nullptr, "", 0, true},
        {"zz", lit(""), nullptr, nullptr, "", 0, true},
        {"quit", lit(""), nullptr, nullptr, "", 0, true},
        {"stop", lit(""), nullptr, nullptr, "", 0, true},
        {"exit", lit(""), nullptr, nullptr, "", 0, true},
        {"slp", lit(""), [] { databarFlg = 1; }, [] { EXPECT_EQ(databarFlg, 1u); databarFlg = 0; },
         "", 0, true},
        {"off", lit("ACK,OFF\r\n"), nullptr, nullptr, "", 0, true},
        {"bogus", lit("NAK\r\n")},
    };
    // The words that end command mode differ in one effect. "sleep" must clear the command-mode
    // sampling flag, while "slp" leaves it at 1. The check of the "slp" row clears it by hand, so
    // that sampling does not print into the rows after it.
    run_rows(rows);

    // "m" runs the main menu at once; leaving it prints the prompt twice.
    const std::string menu = talk("m", "6\r", 0.5);
    EXPECT_EQ(menu.substr(0, 3), "m\r\n");
    EXPECT_TRUE(has(menu, "Main Menu -- Davlo v5.0.3 QAL3 123g revB")) << menu;
    EXPECT_EQ(menu.substr(menu.size() - 6), "\r\n>\r\n>") << menu;
    // "ys NAME" hands the name to the YMODEM send; "ys" alone none.
    for (const char* line : {"ys", "ys nofile.txt"}) {
      // ymodem_send takes writable argument strings, so string literals cannot be passed. The
      // array has both entries for either line, and argc alone says whether the name counts: 1 for
      // "ys" and 2 for "ys nofile.txt".
      static char ys[] = "ys";
      static char name[] = "nofile.txt";
      char* argv[] = {ys, name, nullptr};
      const int argc = strcmp(line, "ys") == 0 ? 1 : 2;
      const std::string want = printed([&] { ymodem_send(argc, argv); });
      // The direct call above can leave the echo setting different from what the receiver expects.
      // It is put back so that the typed line is echoed just as in any other row.
      UARTEchoSet(0);   // as the receiver leaves it
      EXPECT_EQ(talk(line), std::string(line) + "\r\n" + want + "\r\n>");
    }
    // "yr" offers a receive until the terminal cancels.
    const std::string yr = talk("yr", "\x18\x18\x18", 1.5);
    EXPECT_EQ(yr.substr(0, 18), "yr\r\nYmodem rcv:\r\nC") << yr;
    EXPECT_EQ(yr.substr(yr.size() - 3), "\r\n>") << yr;
  });
}

// ---- Float settings: MODE, TINT, TYPE, RTC, BAKE -------------------------------------------------

TEST_F(LinkRows, FloatSettingsWithTheirArguments) {
  prepare();
  run_boot([&] {
    start();
    auto mode_is = [](uint32_t m) {
      return [m] { EXPECT_EQ(apf.sys_sensor_mode, m); };
    };
    // Reads the mode from the FRAM copy of the float record and not from RAM, which shows that the
    // setter stored it as well as applying it.
    auto stored_mode = [this](uint32_t m) {
      return [this, m] {
        EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, sys_sensor_mode)), m);
      };
    };
    auto tint_is = [this](uint32_t v) {
      return [this, v] {
        EXPECT_EQ(apf.orvo_spec_period, v);
        EXPECT_EQ(fram_as<uint32_t>(kFramApfAddr + offsetof(apfGlobals, orvo_spec_period)), v);
      };
    };
    // Allows one second past the expected value, because the clock keeps running between the
    // command and the check.
    auto clock_near = [](uint32_t t) {
      return [t] {
        EXPECT_GE(HibernateRTCGet(), t);
        EXPECT_LE(HibernateRTCGet(), t + 1);
      };
    };
    // The lamp is judged twice, by the float record's power state and by the shadow of the port
    // expander's outputs. A bake that cleared one and not the other would be caught.
    auto lamp_off = [] {
      EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
      EXPECT_EQ(pcal6416_shadow_port0 & (kPcalLampPwr | kPcalLampD | kPcalLampW | kPcalLampShutter), 0);
    };
    // Arguments have fixed reading widths. "mode,12" reads one digit and sets 1, "tint,12345678"
    // reads six and is refused as 123456, and "bake,100" reads two and bakes for 10 s. For the
    // clock, "rtc, 392493060" is 14 characters and fits, while "rtc, 3924930600" is 15 and is
    // refused. Its range ends at 4294967295: one more no longer fits 32 bits and leaves the clock
    // unchanged.
    const std::vector<Row> rows = {
        {"mode,?", lit("ACK,MODE?,1\r\n")},
        {"mode,2", lit("ACK,MODE,2\r\n"), nullptr, stored_mode(2)},
        {"mode,?", lit("ACK,MODE?,2\r\n")},
        {"mode,0", lit("ACK,MODE,0\r\n"), nullptr, mode_is(0)},
        {"mode,12", lit("ACK,MODE,1\r\n"), nullptr, mode_is(1)},
        {"mode", lit("NAK,MODE,FormatErr\r\n"), [] { apf.sendlast_byteCnt = 9; },
         [] { EXPECT_EQ(apf.sendlast_byteCnt, 0u); }},
        {"mode,", lit("NAK,MODE,FormatErr\r\n")},
        {"mode,x", lit("NAK,MODE,FormatErr\r\n"), nullptr, mode_is(1)},
        {"mode,5", lit("NAK,MODE,RangeErr [0,2]: 5\r\n"), [] { apf.sendlast_byteCnt = 9; },
         [&] {
           // A refused mode still drops the record waiting for "sl", although the mode itself
           // stays at 1. The row sets the byte count to 9 first, so that the zero seen here comes
           // from the command.
           EXPECT_EQ(apf.sendlast_byteCnt, 0u);
           mode_is(1)();
         }},
        {"mode,3", lit("NAK,MODE,RangeErr [0,2]: 3\r\n")},
        {"tint,?", lit("TINT,?,1000\r\n")},
        {"tint,400", lit("ACK,TINT,400\r\n"), nullptr, tint_is(400)},
        {"tint,4", lit("ACK,TINT,4\r\n"), nullptr, tint_is(4)},
        {"tint,4000", lit("ACK,TINT,4000\r\n"), nullptr, tint_is(4000)},
        {"tint,3", lit("NAK,TINT,RangeErr [4,4000], 3\r\n"), nullptr, tint_is(4000)},
        {"tint,4001", lit("NAK,TINT,RangeErr [4,4000], 4001\r\n"), nullptr, tint_is(4000)},
        {"tint,", lit("NAK,TINT,RangeErr [4,4000], 0\r\n")},
        {"tint,x12", lit("NAK,TINT,RangeErr [4,4000], 0\r\n")},
        {"tint,12345678", lit("NAK,TINT,RangeErr [4,4000], 123456\r\n")},   // six digits read
        {"tint", lit("NAK,TINT,FormatErr\r\n")},
        {"tint,1000", lit("ACK,TINT,1000\r\n"), nullptr, tint_is(1000)},
        {"type,3", lit("ACK,Q,3\r\n")},
        {"type,9", lit("ACK,Q,3\r\n")},
        {"type,0", lit("ACK,Q,3\r\n")},
        {"type", lit("ACK,Q,3\r\n")},
        {"type,4", lit("ACK,Q,4\r\n")},
        {"rtc,3913056000", lit("ACK,3913056000,3913056000\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,?", lit("ACK,RTC?,3913056000\r\n")},
        {"rtc, 392493060", lit("ACK,392493060,392493060\r\n")},   // leading blanks
        // Digits past the line's 14th character would be cut off: refused, not truncated.
        {"rtc, 3924930600", lit("NAK\r\n"), nullptr, clock_near(392493060u)},
        {"rtc,3913056000x", lit("ACK,3913056000,3913056000\r\n")},   // stops at the non-digit
        // No number, or one the 32-bit clock cannot hold, leaves the clock.
        {"rtc", lit("NAK\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,", lit("NAK\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,abc", lit("NAK\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,4294967296", lit("NAK\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,99999999999", lit("NAK\r\n"), nullptr, clock_near(3913056000u)},
        {"rtc,4294967295", lit("ACK,4294967295,4294967295\r\n")},
        {"rtc,3913056000", lit("ACK,3913056000,3913056000\r\n")},
        // BAKE: one or two digits after the comma, 1 to 90 s; the lamp is on meanwhile.
        {"bake", lit("NAK,BAKE,RangeErr [1,90]: 0\r\n")},
        {"bake,0", lit("NAK,BAKE,RangeErr [1,90]: 0\r\n")},
        {"bake,91", lit("NAK,BAKE,RangeErr [1,90]: 91\r\n")},
        {"bake,x", lit("NAK,BAKE,RangeErr [1,90]: 0\r\n")},
        {"bake,2", lit("ACK,BAKE,CMD,2\r\nDEBUG: wait for ACK is not implemented, calling "
                       "qem_bake, type X to terminate BAKE\r\n"),
         nullptr, lamp_off},
        // Three digits: the third is ignored (10 s); "x" ends it early, another key is refused.
        {"bake,100", lit("ACK,BAKE,CMD,10\r\nDEBUG: wait for ACK is not implemented, calling "
                         "qem_bake, type X to terminate BAKE\r\nNAK, X to exit BAKE\r\n"),
         [] { HibernateRTCSet(kMay17_2024_103000); }, [&] {
           lamp_off();
           // Ended by the "x" after the step that saw the "q": well before 20 s.
           EXPECT_LT(HibernateRTCGet(), kMay17_2024_103000 + 12);
         },
         "qx", 3.0},
    };
    // "type" shares one value across its rows: 9, 0 and a missing number all leave the 3 set
    // before them, and "type,4" puts back the value that "q" reports on a fresh board.
    run_rows(rows);
  });
}

// ---- Datalogger commands: clock, period, file name, card logging, counter, presets ---------------

// The settings record as the EEPROM holds it.
systemData stored_settings(const uint8_t* eeprom) {
  // Copies just the first kSysDataEepromHead bytes and leaves the rest of the struct zero. Compare
  // single fields within that part, or use that length in memcmp, as the failed-store test does.
  // Comparing whole structs with the RAM record would give false differences.
  systemData d{};
  memcpy(&d, eeprom + kSysDataEepromAddr, kSysDataEepromHead);
  return d;
}

TEST_F(LinkRows, DataloggerCommandsWithTheirArguments) {
  prepare();
  run_boot([&] {
    start();
    // Checks RAM and EEPROM together. After a refused value both must still hold the earlier
    // period, so the argument in those rows is the last accepted number and not the typed one.
    auto period_is = [this](uint32_t v) {
      return [this, v] {
        EXPECT_EQ(sys_data.sampling_period, v);
        EXPECT_EQ(stored_settings(eeprom()).sampling_period, v);
      };
    };
    auto name_is = [this](const char* n) {
      return [this, n] {
        EXPECT_STREQ(sys_data.fileName, n);
        EXPECT_STREQ(stored_settings(eeprom()).fileName, n);
      };
    };
    auto clock_near = [](uint32_t t) {
      return [t] {
        EXPECT_GE(HibernateRTCGet(), t);
        EXPECT_LE(HibernateRTCGet(), t + 1);
      };
    };
    // Takes two values because the getter makes them differ. After "store 0" both are 0. Then
    // "store" prints 0 but leaves 1 in RAM with 0 still in the EEPROM, so the "microsd" row that
    // follows prints 1.
    auto logging_is = [this](uint8_t ram, uint8_t kept) {
      return [this, ram, kept] {
        EXPECT_EQ(sys_data.app_cfg[APPCFG_MICROSD_ENABLE], ram);
        EXPECT_EQ(stored_settings(eeprom()).app_cfg[APPCFG_MICROSD_ENABLE], kept);
      };
    };
    // Turns sampling off again after checking it, since a running sample timer would print into
    // the rows that follow. The interval is a single digit: "sample 30" gives 3 s, while "sample"
    // and "sample 9x" give 5 s.
    auto sample_every = [](uint32_t secs) {
      return [secs] {
        EXPECT_EQ(databarFlg, 1u);
        EXPECT_EQ(barfSampleTime, secs);
        databarFlg = 0;
      };
    };
    auto set_clock = [] { HibernateRTCSet(kMay17_2024_103000); };
    const char* kTooLong = "filename is too long, needs to be 8.3 format\r\n";
    const char* kNoNumber = "\r\nEnter seconds greater than or equal to 0 and less than 3600\r\n";
    const char* kTooBig = "\r\nEnter time less than or equal to 3600 sec";
    // Shown when alignment is on and the period does not divide 3600 evenly. The row for 7 s turns
    // alignment on and is refused. 900 s fits four times into an hour and is accepted, still with
    // alignment on.
    const char* kAligned =
        "\r\nAligned=Y, sample period must evenly divide hour (e.g. 5, 10, 15, 20, 30 minutes)";
    // Line length decides between reading and setting. "filename x" has 10 characters and shows
    // the name, while longer lines set it. "time 1" has 6 and shows the clock, while "time 12" has
    // 7, is taken as a setting and is refused. File names are cleaned before they are stored:
    // "1data.txt" becomes "data.txt" and "abc.text" becomes "abc.tex".
    const std::vector<Row> rows = {
        // Period: "per" sets with a blank and a digit two places on, or when longer than 7.
        {"per 600", lit(""), [] { sys_data.sample_aligned = 0; }, period_is(600)},
        {"per 5", lit("600")},
        {"per", lit("600")},
        {"getperiod", lit("600")},
        {"period", lit("600")},
        {"period 5", lit(""), nullptr, period_is(5)},
        {"setperiod 3600", lit(""), nullptr, period_is(3600)},
        {"setperiod 060", lit(""), nullptr, period_is(60)},
        {"setperiod 3601", lit(kTooBig), nullptr, period_is(60)},
        {"setperiod 99999999999999999999", lit(kTooBig), nullptr, period_is(60)},
        {"setperiod abc", lit(kNoNumber), nullptr, period_is(60)},
        {"setperiod 0", lit(kNoNumber), nullptr, period_is(60)},
        {"setperiod", lit(kNoNumber), nullptr, period_is(60)},
        {"period 7", lit(kAligned), [] { sys_data.sample_aligned = 1; }, period_is(60)},
        {"period 900", lit(""), nullptr, [&] {
           period_is(900)();
           // Alignment was turned on two rows' worth of steps ago, by the 7 s case. It goes off
           // here so that it does not restrict periods set later in the test.
           sys_data.sample_aligned = 0;
         }},
        // File name: "filename" sets when longer than 10 characters.
        {"filename", [] { return std::string(sys_data.fileName); }},
        {"filename data01.txt", lit(""), nullptr, name_is("data01.txt")},
        {"getfilename", lit("data01.txt")},
        {"filename x", lit("data01.txt")},
        {"setfilename 1data.txt", lit(""), nullptr, name_is("data.txt")},
        {"filename abc.text", lit(""), nullptr, name_is("abc.tex")},
        {"filename abcdefghi.txt", lit(kTooLong), nullptr, name_is("abc.tex")},
        {"setfilename abcdefghijklmnopqrstuvwxyz.txt", lit(kTooLong), nullptr, name_is("abc.tex")},
        {"filename 12345678901", lit(""), nullptr, name_is("abc.tex")},
        {"filename a/b.txt", lit("NAK\r\n"), nullptr, name_is("abc.tex")},
        {"setfilename", lit(""), nullptr, name_is("abc.tex")},
        {"setfilename noname.txt", lit(""), nullptr, name_is("noname.txt")},
        // Clock: "time" sets when longer than 6 characters.
        {"time 05/17/24 10:30:00", lit(""), nullptr, clock_near(kMay17_2024_103000)},
        {"time", lit("05/17/24 10:30:00"), set_clock},
        {"gettime", lit("05/17/24 10:30:00"), set_clock},
        {"time 1", lit("05/17/24 10:30:00"), set_clock},
        {"settime 01/02/24 03:04:05", lit(""), nullptr, clock_near(3913153445u)},
        {"settime 5/17/24 10:30:00", lit("NAK\r\n"), nullptr, clock_near(3913153445u)},
        {"settime 13/01/24 10:00:00", lit(""), nullptr, clock_near(3913153445u)},
        {"settime 00/01/24 10:00:00", lit("NAK\r\n"), nullptr, clock_near(3913153445u)},
        {"settime", lit("NAK\r\n"), nullptr, clock_near(3913153445u)},
        {"time 12", lit("NAK\r\n"), nullptr, clock_near(3913153445u)},
        {"settime 05/17/99 10:30:00 and then some", lit("NAK\r\n"), nullptr, clock_near(3913153445u)},
        // Card logging: the getter turns it on in RAM only.
        {"store 0", lit(""), nullptr, logging_is(0, 0)},
        {"store", lit("0"), nullptr, logging_is(1, 0)},
        {"microsd", lit("1"), nullptr, logging_is(1, 0)},
        {"microsd 1", lit(""), nullptr, logging_is(1, 1)},
        {"microsd 0", lit(""), nullptr, logging_is(0, 0)},
        {"store 1", lit(""), nullptr, logging_is(1, 1)},
        {"storex", lit(""), nullptr, logging_is(0, 0)},
        {"store 1", lit(""), nullptr, logging_is(1, 1)},
        // Sample counter and its column flag.
        {"sampnum", lit("#0000123\r\n"), [] { sys_samp.current_sample = 123; }},
        {"sampnum 5", lit("#0000000\r\n"), nullptr, [] { EXPECT_EQ(sys_samp.current_sample, 0u); }},
        {"sampnumx", lit("#0000000\r\n"), [] { sys_samp.current_sample = 7; },
         [] { EXPECT_EQ(sys_samp.current_sample, 0u); }},
        {"sampnum set 0", lit(""), nullptr, [] { EXPECT_EQ(sys_data.data_cfg[CFG_SAMPLE_NUM], 0); }},
        {"sampnum get", lit("0")},
        {"sampnum set 1", lit(""), nullptr, [] { EXPECT_EQ(sys_data.data_cfg[CFG_SAMPLE_NUM], 1); }},
        {"sampnum get", lit("1")},
        // Command-mode sampling every N seconds.
        {"sample", lit(""), nullptr, sample_every(5)},
        {"sample 30", lit(""), nullptr, sample_every(3)},
        {"sample 5", lit(""), nullptr, sample_every(5)},
        {"sample 9x", lit(""), nullptr, sample_every(5)},
        // Presets: applied in RAM, not stored.
        {"config help", lit("not available\r\n")},
        {"config test", lit("not available\r\n")},
        {"config zzz", lit("NAK\r\n")},
        {"configx", lit("NAK\r\n")},
        {"config wire", lit("NAK\r\n")},
    };
    run_rows(rows);

    // Rows that run another part's routine print exactly what it prints.
    struct Same {
      // Pairs a command with the routine it is expected to run. Comparing with the routine's own
      // output keeps the test valid when the text of that part changes.
      const char* line;
      std::function<void()> routine;
    };
    const Same same[] = {
        {"config", [] { print_config(); }},
        {"gc", [] { get_pH_sensor_cal_coeff(); }},
        {"ec", [] { export_pH_sensor_cal_coeff(); }},
        {"gh", [] { get_header(); }},
        {"ls", [] { Cmd_ls(0, nullptr); }},
    };
    init_uSDCard();   // the card for "ls"
    for (const Same& c : same) {
      const std::string want = printed(c.routine);
      // Guards against a hollow match: if the routine printed nothing, or only an error such as a
      // missing card, the command would agree with it and the row would prove nothing.
      EXPECT_GT(want.size(), 10u) << c.line;
      EXPECT_FALSE(has(want, "error")) << c.line << ": " << want;
      EXPECT_EQ(talk(c.line), std::string(c.line) + "\r\n" + want + "\r\n>") << c.line;
    }
    // The metadata header carries the clock of the command.
    HibernateRTCSet(kMay17_2024_103000);
    const std::string gm = printed([] { print_metadata_header(kMay17_2024_103000); });
    // The direct call has used up some board time, so the clock is set again. Otherwise the typed
    // "gm" could carry a later second than the reference.
    HibernateRTCSet(kMay17_2024_103000);
    EXPECT_EQ(talk("gm"), "gm\r\n" + gm + "\r\n>");

    // Each preset word, as its own routine leaves the column switches; the record is not stored.
    struct Preset {
      const char* line;
      void (*apply)();
    };
    const Preset presets[] = {
        {"config glider", [] { config_data_fields_glider(0); }},
        {"config wirewalker", [] { config_data_fields_wirewalker(0); }},
        {"config doln", [] { config_data_fields_doln(0); }},
        {"config quiba", [] { config_data_fields_quiba(0); }},
        {"config m2m quiba", [] { config_data_fields_m2m_quiba(0); }},
        {"config pexorin", [] { config_data_fields_pexorin(0); }},
        {"config all", [] { config_data_fields_all(0); }},
        {"config 1", [] { config_data_fields_all(0); }},
        {"config none", [] { config_data_fields_none(); }},
        {"config 0", [] { config_data_fields_none(); }},
    };
    for (const Preset& c : presets) {
      // The EEPROM content is kept from before the preset runs. The last check of the loop uses it
      // to show that a preset changes the switches in RAM and stores none of them.
      const systemData kept = stored_settings(eeprom());
      // From a start other than the preset's own.
      if (strcmp(c.line, "config glider") == 0) {
        // A preset applied on top of its own result would pass even if the command did nothing. So
        // each one starts from the glider columns, except glider itself, which starts from all
        // columns off.
        config_data_fields_none();
      } else {
        config_data_fields_glider(0);
      }
      // The preset's routine is run once to learn the expected switches. Then the whole record is
      // put back, so that the typed command has to make the same change from the same start.
      // Without the restore the comparison would succeed with a command that does nothing.
      const systemData start = sys_data;
      c.apply();
      uint8_t want[CFG_COUNT];
      memcpy(want, sys_data.data_cfg, sizeof want);
      sys_data = start;
      EXPECT_EQ(talk(c.line), std::string(c.line) + "\r\n\r\n>");
      EXPECT_EQ(memcmp(sys_data.data_cfg, want, sizeof want), 0) << c.line;
      EXPECT_EQ(memcmp(stored_settings(eeprom()).data_cfg, kept.data_cfg, CFG_COUNT), 0) << c.line;
    }
  });
}

// ---- Flag words: set, get and the test measurement -------------------------------------------

TEST_F(LinkRows, FlagWordsSetGetAndTest) {
  prepare();
  run_boot([&] {
    start();
    struct Word {
      const char* word;
      // Some words turn on more than their own flag. "tempc", for example, also needs the
      // thermistor voltage it is calculated from, and "vrsi_std" also turns on "vrsi". "vk_std"
      // turns on its own flag alone, so do not assume that each "_std" word brings its base word
      // along.
      std::vector<int> on;   // what the set form turns on; the first... the last is its flag
      int flag;              // what the off form and the getter address
      std::function<void()> test;
    };
    const std::vector<Word> words = {
        {"vtherm", {CFG_V_THERMISTOR}, CFG_V_THERMISTOR, [] { test_vtherm(1, 0, 0, 0, 500); }},
        {"vtherm_std", {CFG_V_THERMISTOR, CFG_V_THERMISTOR_STD}, CFG_V_THERMISTOR_STD,
         [] { test_vtherm(1, 1, 5, 0, 500); }},
        {"tempc", {CFG_V_THERMISTOR, CFG_CALC_TEMP}, CFG_CALC_TEMP, [] { test_tempc(1, 0, 0, 0, 500); }},
        {"vrsi", {CFG_VRSI}, CFG_VRSI, [] { test_vrsi(1, 0, 0, 0, 500); }},
        {"vrsi_std", {CFG_VRSI, CFG_VRSI_STD}, CFG_VRSI_STD, [] { test_vrsi(1, 1, 5, 0, 500); }},
        {"vrse", {CFG_VRSE}, CFG_VRSE, [] { test_vrse(1, 0, 0, 0, 500); }},
        {"vrse_std", {CFG_VRSE, CFG_VRSE_STD}, CFG_VRSE_STD, [] { test_vrse(1, 1, 5, 0, 500); }},
        {"vk", {CFG_V_COUNTER_ELECT}, CFG_V_COUNTER_ELECT, [] { test_vk(1, 0, 0, 0, 500); }},
        {"vk_std", {CFG_V_COUNTER_ELECT_STD}, CFG_V_COUNTER_ELECT_STD, [] { test_vk(1, 1, 5, 0, 500); }},
        {"ik", {CFG_I_COUNTER}, CFG_I_COUNTER, [] { test_ik(1, 0, 0, 0, 500); }},
        {"ib", {CFG_I_SUBSTRATE}, CFG_I_SUBSTRATE, [] { test_ib(1, 0, 0, 0, 500); }},
        {"biaspos", {CFG_BIAS_BAT_POS}, CFG_BIAS_BAT_POS, [] { test_bias_bat(1, 0, 1, 0); }},
        {"biasneg", {CFG_BIAS_BAT_NEG}, CFG_BIAS_BAT_NEG, [] { test_bias_bat(1, 1, 0, 0); }},
        {"vbat", {CFG_VIN_BAT_VOLT}, CFG_VIN_BAT_VOLT, nullptr},
    };
    for (const Word& w : words) {
      const std::string W = w.word;
      // Captures the word by reference, which is fine because the rows are built and run within
      // the same pass of the loop. Each flag the word turns on is checked in RAM and in the
      // EEPROM.
      auto all = [this, &w](uint8_t v) {
        return [this, &w, v] {
          for (int i : w.on) {
            EXPECT_EQ(sys_data.data_cfg[i], v) << w.word << " " << i;
            EXPECT_EQ(stored_settings(eeprom()).data_cfg[i], v) << w.word << " " << i;
          }
        };
      };
      // Turning a word off clears its own flag and leaves the companions on. After "tempc set 0",
      // for example, the thermistor voltage column is still 1.
      auto only_flag_off = [this, &w] {
        EXPECT_EQ(sys_data.data_cfg[w.flag], 0) << w.word;
        EXPECT_EQ(stored_settings(eeprom()).data_cfg[w.flag], 0) << w.word;
        for (int i : w.on) {
          if (i != w.flag) EXPECT_EQ(sys_data.data_cfg[i], 1) << w.word << " keeps " << i;
        }
      };
      // The value is the sixth character after the word. In " set 1" and in " s   1" that is the
      // "1", so both turn the flag on, whatever stands between. In " sx  9" it is a "9", which
      // counts as off, and a missing character does too. "1111111111" is read as a single 1.
      const std::vector<Row> rows = {
          {W + " set 1", lit(""), nullptr, all(1)},
          {W + " get", lit("1")},
          {W + " g", lit("1")},
          {W + " set 0", lit(""), nullptr, only_flag_off},
          {W + " get", lit("0")},
          {W + " set 1111111111", lit(""), nullptr, all(1)},   // the value is one character
          {W + " set", lit(""), nullptr, only_flag_off},       // no value: off
          {W + " s   1", lit(""), nullptr, all(1)},            // the value by position
          {W + " sx  9", lit(""), nullptr, only_flag_off},
      };
      run_rows(rows);
      if (w.test) {
        // The test form runs the word's measurement once, as the test menu would.
        const std::string want = printed(w.test);
        EXPECT_GT(want.size(), 4u) << W;
        EXPECT_EQ(talk(W), W + "\r\n" + want + "\r\n>") << W;
        EXPECT_EQ(talk(W + " x"), W + " x\r\n" + want + "\r\n>") << W;
      }
    }
    // "vbat" shows its live line until a key.
    const std::string vbat = talk("vbat", "k", 3.0);
    EXPECT_TRUE(has(vbat, "iso power on for reading bias batteries")) << vbat;
    EXPECT_TRUE(has(vbat, "loop = 1\r")) << vbat;
    EXPECT_EQ(vbat.substr(vbat.size() - 3), "\r\n>") << vbat;

    // The time-stamp word: its form, and its test form prints the clock in that form.
    auto clock_at = [] { HibernateRTCSet(kMay17_2024_103000); };
    // The value picks the form: 1 is the calendar date, 2 a 13-digit millisecond count, and 7 is
    // stored as 0, which prints nothing. With the clock at 3924930600 form 2 gives 3924930600000 -
    // 2208963602000 = 1715966998000. The last row goes back to form 1, and the EEPROM check below
    // relies on it.
    const std::vector<Row> stamp = {
        {"timestamp set 2", lit(""), nullptr, [] { EXPECT_EQ(sys_data.data_cfg[CFG_TIMESTAMP], 2); }},
        {"timestamp get", lit("2")},
        {"timestamp", lit(fmt("%13llu", 3924930600ull * 1000ull - 2208963602000ull)), clock_at},
        {"timestamp set 1", lit(""), nullptr, [] { EXPECT_EQ(sys_data.data_cfg[CFG_TIMESTAMP], 1); }},
        {"timestamp", lit("05/17/2024 10:30:00"), clock_at},
        {"timestamp set 7", lit(""), nullptr, [] { EXPECT_EQ(sys_data.data_cfg[CFG_TIMESTAMP], 0); }},
        {"timestamp", lit("")},
        {"timestamp set 1", lit("")},
    };
    run_rows(stamp);
    EXPECT_EQ(stored_settings(eeprom()).data_cfg[CFG_TIMESTAMP], 1);
  });
}

// ---- Status report, system page, INIT ---------------------------------------------------------

// The system page, from the float record, the card figures of the last report and the housing.
std::string system_page(const char* card, bool answering) {
  std::string s = "DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util\r\n";
  // The version of the digital board is asked for three times, and the debug line follows each try
  // whether or not an answer came. With `answering` false the three answers become timeouts.
  for (int i = 0; i < 3; ++i) {
    s += answering ? "rx 15: QEM-DIG V2.10\r\r\n" : "rx timed out\r\n";
    s += "DBG: remove delay in qem_check_qemDig_version, figure out why first V doesnt work\r\n";
  }
  float temp = 0, humi = 0;
  // Reads the sensor directly just before the command does. The two readings agree because the
  // simulated sensor has no noise. The dew point is calculated by the board's own function, so
  // this compares the page's layout and not that formula.
  bme280_ReadTempHumidity(&temp, &humi);
  s += fmt("\r\n\r\n  Korvi Serial Number : %04hu\r\n\r\n", apf.sys_serial_num);
  s += fmt("  QAL3 App: APF_UTIL.CPP Date: %s %s\r\n", bdate, btime);
  s += fmt("  uSD Card: %s\r\n\r\n", card);
  s += "DisplayTimes needs imp, apf_util\r\n\r\n";
  s += "  System Batt Voltage = 0.000\r\n  System Load Current = 0.00e+00\r\n";
  s += fmt("  Housing Temperature = %+06.2fC = %+06.2fF\r\n", temp, temp * 1.8 + 32.0);
  s += fmt("  Housing    Humidity = %5.1f%%  = %5.1fC (DP)\r\n", humi,
           static_cast<double>(bme280_calc_dewpoint(temp, humi)));
  s += fmt("  Power Cycle   Count = %lu\r\n", static_cast<unsigned long>(apf.sys_por_ctr));
  s += fmt("  System Reset  Count = %lu\r\n", static_cast<unsigned long>(apf.sys_reset_ctr));
  s += fmt("  System Error  Count = %lu\r\n", static_cast<unsigned long>(apf.sys_error_ctr));
  s += fmt("  Last System   Error = %d\r\n", static_cast<int16_t>(apf.sys_last_error));
  s += "  Last Error     Time = " + asc(static_cast<uint32_t>(apf.errNum)) + "\r\n";
  s += fmt("  ORVO Error    Count = %lu\r\n", static_cast<unsigned long>(apf.orvo_error_ctr));
  s += fmt("  Last ORVO     Error = %d\r\n", static_cast<int32_t>(apf.orvo_last_error));
  s += "  Last Error     Time = " + asc(apf.orvo_error_time) + "\r\n";
  s += fmt("  DURA Error    Count = %lu\r\n", static_cast<unsigned long>(apf.dura_error_ctr));
  s += fmt("  Last DURA     Error = %d\r\n", static_cast<int32_t>(apf.dura_last_error));
  s += "  Last Error     Time = " + asc(apf.dura_error_time) + "\r\n";
  // Hours are not limited to a day: 3725 s prints as 01:02:05 and 360000 s as 100:00:00. The
  // status report, in contrast, shows a fixed 00:00:00 for the odometer.
  const unsigned long secs = apf.orvo_lamp_elp;
  s += fmt("  Fiberlite  Odometer = %02lu:%02lu:%02lu = %lu secs\r\n", secs / 3600, secs % 3600 / 60,
           secs % 60, secs);
  s += fmt("  Fiberlite    Cycles = %hu\r\n", static_cast<unsigned short>(apf.orvo_lamp_evt));
  s += answering ? "\n  Spectrometer Status = ANSWERING\r\n" : "\n  Spectrometer Status = NOT ANSWERING\r\n";
  s += Zcoefs > 0 ? fmt("\n  Zeiss Coef File Found %d coefs loaded.\r\n", Zcoefs)
                  : std::string("\n  Zeiss Coef File Not Found!\r\n");
  s += "  Ecoef File Not Found!\r\n";
  return s;
}

TEST_F(LinkRows, StatusReportSystemPageAndInit) {
  prepare();
  std::string stdout_text;
  run_boot([&] {
    start();
    // A new board took the defaults at start and logged it as a system error.
    EXPECT_EQ(static_cast<int16_t>(apf.sys_last_error), -116);
    // errNum keeps the full clock of the error, while sys_error_time has room for its low 16 bits
    // alone. For the clock 3924930600 those would be 45096. The report and the system page
    // therefore take their date from errNum.
    const uint32_t started = static_cast<uint32_t>(apf.errNum);
    EXPECT_EQ(apf.sys_error_time, started & 0xFFFF);
    auto mode = [](uint32_t m) { return [m] { apf.sys_sensor_mode = m; }; };
    // The first "sys" row has to come before any report, because the card size and free space on
    // the page are those fetched by the last report. Once the "c" rows have run, the same page
    // shows 512000000 and 97.46%. A digit after the letter selects the block, while a plain "c"
    // follows the sensor mode.
    const std::vector<Row> rows = {
        // No report fetched yet: the page shows no card figures and divides by nothing.
        {"sys", [] { return system_page("Size=0 Avail=0.00%", true); }, nullptr,
         [] { EXPECT_EQ(apf.orvo_spec_pwr, 0u); }},
        report_row("c", 1),
        report_row("c1", 1),
        report_row("c1x", 1),
        report_row("c2", 2),
        report_row("gh1", 2),
        report_row("gh2", 2),
        {"sys", [] { return system_page("Size=512000000 Avail=97.46%", true); }},
        {"c", [] { return report(2, kMay17_2024_103000); }, [] {
           // The mode is set directly in the record so that the plain "c" must choose the second
           // block by itself. The clock is set again because the earlier rows have used up time.
           apf.sys_sensor_mode = 2;
           HibernateRTCSet(kMay17_2024_103000);
         }},
        // Mode 0 has no report: the rejection goes to the debugger host only.
        {"c", lit(""), mode(0)},
        // A baseline model without a name: its line runs on into the next.
        {"c1", [] { return report(1, kMay17_2024_103000); }, [] {
           apf.orvo_bsl_model = 5;
           HibernateRTCSet(kMay17_2024_103000);
         }, [] { apf.orvo_bsl_model = 1; }},
        {"c", [] { return report(1, kMay17_2024_103000); }, [] {
           // Puts both switches in the position opposite to the INIT values, so the report has to
           // print DISABLED and the "will be FIT" text, which the earlier reports did not show.
           apf.sys_sensor_mode = 1;
           apf.orvo_tcomp_mode = 0;
           apf.orvo_salfit_mode = 1;
           HibernateRTCSet(kMay17_2024_103000);
         }},
        // INIT: the INIT values, the windows matched to the wavelength table, stored at once.
        {"init", lit("ACK,INIT\r\n"), [] {
           // Seeds values that differ from what INIT must leave, for example 9 where 128 is
           // expected. Without that, fields that already held their INIT values would pass with an
           // INIT that skipped them.
           apf.orvo_error_ctr = 3;
           apf.dura_sample_ctr = 4;
           apf.sys_por_ctr = 5;
           apf.sys_message_enable = 1;
           apf.sys_ef_limit = 9;
           apf.dura_led_enable = 1;
           apf.sendlast_byteCnt = 100;
         }, [this] {
           // The copy in FRAM is read as a whole record and put through the same checks as the one
           // in RAM, which shows that INIT stored its result at once and not at some later save.
           apfGlobals stored{};
           memcpy(&stored, fram() + kFramApfAddr, sizeof stored);
           for (const apfGlobals* a : {static_cast<const apfGlobals*>(&apf), static_cast<const apfGlobals*>(&stored)}) {
             EXPECT_EQ(a->orvo_error_ctr, 0u);
             EXPECT_EQ(a->dura_sample_ctr, 0u);
             EXPECT_EQ(a->sys_por_ctr, 0u);
             EXPECT_EQ(a->sys_reset_ctr, 0u);
             EXPECT_EQ(a->sys_error_ctr, 0u);
             EXPECT_EQ(a->sys_last_error, 0u);
             EXPECT_EQ(a->sys_message_enable, 0u);
             EXPECT_EQ(a->sys_watchdog_enable, 1u);
             EXPECT_EQ(a->sys_ef_limit, 128u);
             EXPECT_EQ(a->sys_df_limit, 5u);
             EXPECT_EQ(a->sys_apf_tmout, 10u);
             EXPECT_EQ(a->dura_led_enable, 0u);
             EXPECT_EQ(a->sendlast_byteCnt, 0u);
             EXPECT_EQ(a->orvo_fit_concs, 2u);
             EXPECT_EQ(a->orvo_tcomp_mode, 1u);
             EXPECT_EQ(a->orvo_salfit_mode, 0u);
             // 217 nm is pixel 35 (217.27 nm).
             EXPECT_EQ(a->orvo_pixel_beg, 35u);
             // With this table 240 nm is pixel 64 and 250 nm pixel 76. Both ends belong to the
             // window, so the fit covers 64 - 35 + 1 = 30 pixels.
             EXPECT_EQ(a->orvo_pixel_end, nearest(240));
             EXPECT_EQ(a->orvo_fit_pixels, nearest(240) - 35 + 1);
             EXPECT_EQ(a->orvo_datpixel_beg, 35u);
             EXPECT_EQ(a->orvo_datpixel_end, nearest(250));
             EXPECT_EQ(a->lambda_beg, 217u);
             EXPECT_EQ(a->lambda_end, 250u);
           }
         }},
        report_row("c", 1),
    };
    run_rows(rows);
    // Without a wavelength table INIT leaves the windows.
    Zcoefs = -1;
    // Both the coefficient count and the table are taken away, as if no file had been found. The
    // window is then given values that INIT would not choose, 17 to 87 with 87 - 17 + 1 = 71
    // pixels, so an unwanted update would show.
    LambdaData.clear();
    apf.orvo_pixel_beg = 17;
    apf.orvo_pixel_end = 87;
    apf.orvo_fit_pixels = 71;
    EXPECT_EQ(talk("init"), "init\r\nACK,INIT\r\n\r\n>");
    EXPECT_EQ(apf.orvo_pixel_beg, 17u);
    EXPECT_EQ(apf.orvo_pixel_end, 87u);
    EXPECT_EQ(apf.orvo_fit_pixels, 71u);
    // A report without wavelength coefficients says so.
    HibernateRTCSet(kMay17_2024_103000);
    EXPECT_EQ(talk("c1"), "c1\r\n" + report(1, kMay17_2024_103000) + "\r\n>");
  });
  // The refusal in mode 0 printed nothing on the console, so the debugger host's file is the one
  // place where it can be seen. It is read after the boot has ended.
  EXPECT_TRUE(has(host_file("stdout.txt"), "NAK,C,InvalidModeValue: 0\n"));
  // The defaults' own line in the error log.
  EXPECT_TRUE(has(host_file("ERROR.LOG"),
                  ", -116, Default variable values were loaded into RTC NV SRAM\n"));
}

// ---- The float's acknowledgements: CTD and SPECTRA --------------------------------------------

TEST_F(LinkRows, CtdAndSpectraHandshakes) {
  prepare();
  run_boot([&] {
    start();
    auto ctd_is = [](uint32_t t, float temp, float sal, float depth) {
      return [=] {
        EXPECT_EQ(apf.CTD_Time, t);
        EXPECT_FLOAT_EQ(apf.CTD_Temp, temp);
        EXPECT_FLOAT_EQ(apf.CTD_Salinity, sal);
        EXPECT_FLOAT_EQ(apf.CTD_Depth, depth);
      };
    };
    // The values a failed handshake leaves behind: time 0 and -1 for the rest. They are also what
    // "ctd,?" shows on a fresh board in the first row.
    auto ctd_none = ctd_is(0, -1.0f, -1.0f, -1.0f);
    // The board reports each received character in upper case, so "ack" and "ACK" produce the same
    // text.
    const std::string good_ack =
        "DBG: good char A\r\nDBG: good char C\r\nDBG: good char K\r\nDBG: good ACK\r\n";
    // Holds the error count from just before the row. count_errors must be the row's `before`
    // whenever logged_110 is its check: without it the difference of 1 would be taken from an
    // older row.
    uint16_t errors = 0;
    auto count_errors = [&errors] { errors = apf.sys_error_ctr; };
    auto logged_110 = [&errors] {
      EXPECT_EQ(apf.sys_error_ctr, errors + 1);
      EXPECT_EQ(static_cast<int16_t>(apf.sys_last_error), -110);
    };
    // This is the pixel window the board samples with. It changes only after the float's ACK,
    // unlike the wavelength fields that lambdas_are() looks at.
    auto window_is = [](uint32_t b, uint32_t e) {
      return [b, e] {
        EXPECT_EQ(apf.orvo_datpixel_beg, b);
        EXPECT_EQ(apf.orvo_datpixel_end, e);
      };
    };
    // The wavelengths are written one by one as they are read, even when the command is then
    // refused. After "240,217" the fields hold 240 and 217. "200,240" then stores 200 and stops at
    // the start value's range check, so the end stays at 217.
    auto lambdas_are = [](uint32_t b, uint32_t e) {
      return [b, e] {
        EXPECT_EQ(apf.lambda_beg, b);
        EXPECT_EQ(apf.lambda_end, e);
      };
    };
    const std::string nak_ctd = "NAK,CTD,RangeErr\r\n";
    // The accepted limits are shown from both sides: -5 is taken and -6 refused for temperature, 0
    // and -1 for salinity. A refused line does not wait for an ACK and keeps the last good values,
    // here 7 and 8.5. The late "ack" at 2.5 s is still within the 3 s wait. "AXKA" fails because
    // its first three characters do not spell ACK, and the fourth is one too many.
    const std::vector<Row> rows = {
        {"ctd,?", lit("ACK,CTD?,0,-1.0000,-1.0000,-1.00\n")},
        {"ctd,100,12.5,34.9,500", lit("ACK,CTD,100,12.5000,34.9000,500.00\r\n" + good_ack), nullptr,
         ctd_is(100, 12.5f, 34.9f, 500.0f), "ACK", 1.0},
        {"ctd,?", lit("ACK,CTD?,100,12.5000,34.9000,500.00\n")},
        {"ctd,200,10,30,100", lit("ACK,CTD,200,10.0000,30.0000,100.00\r\n" + good_ack), nullptr,
         ctd_is(200, 10.0f, 30.0f, 100.0f), "ack", 2.5},
        // No complete ACK within 3 s: the values are reset and the failure logged.
        {"ctd,300,11,31,200",
         lit("ACK,CTD,300,11.0000,31.0000,200.00\r\nDBG: good char A\r\nDBG: good char C\r\n"),
         count_errors, [&] {
           ctd_none();
           logged_110();
         },
         "AC", 0.5},
        {"ctd,300,11,31,200", lit("ACK,CTD,300,11.0000,31.0000,200.00\r\nDBG: illegal char \n\r\n"),
         count_errors, [&] {
           ctd_none();
           logged_110();
         },
         "\n", 0.5},
        {"ctd,300,11,31,200",
         lit("ACK,CTD,300,11.0000,31.0000,200.00\r\nDBG: good char A\r\nDBG: good char X\r\n"
             "DBG: good char K\r\nDBG: good char A\r\nDBG: string too big, A\r\n"),
         nullptr, ctd_none, "AXKA", 0.5},
        {"ctd,300,11,31,200", lit("ACK,CTD,300,11.0000,31.0000,200.00\r\n"), count_errors,
         [&] {
           ctd_none();
           logged_110();
         }},
        // Missing and malformed values convert as 0.
        {"ctd", lit("ACK,CTD,0,0.0000,0.0000,0.00\r\n" + good_ack), nullptr, ctd_is(0, 0, 0, 0),
         "ACK", 0.2},
        {"ctd,abc,x,y,z", lit("ACK,CTD,0,0.0000,0.0000,0.00\r\n" + good_ack), nullptr,
         ctd_is(0, 0, 0, 0), "ACK", 0.2},
        {"ctd,7,8.5", lit("ACK,CTD,7,8.5000,0.0000,0.00\r\n" + good_ack), nullptr,
         ctd_is(7, 8.5f, 0, 0), "ACK", 0.2},
        // Values the board could not measure in, or a time no clock holds, are refused.
        {"ctd,100,nan,35,10", lit(nak_ctd), nullptr, ctd_is(7, 8.5f, 0, 0)},
        {"ctd,100,inf,35,10", lit(nak_ctd)},
        {"ctd,100,1e400,35,10", lit(nak_ctd)},
        {"ctd,100,41,35,10", lit(nak_ctd)},
        {"ctd,100,-6,35,10", lit(nak_ctd)},
        {"ctd,100,12,46,10", lit(nak_ctd)},
        {"ctd,100,12,-1,10", lit(nak_ctd)},
        {"ctd,100,12,35,7001", lit(nak_ctd)},
        {"ctd,100,12,35,nan", lit(nak_ctd)},
        {"ctd,99999999999,12,35,10", lit(nak_ctd)},
        {"ctd,-5,12,35,10", lit(nak_ctd), nullptr, ctd_is(7, 8.5f, 0, 0)},
        {"ctd,4294967295,-5,0,-10", lit("ACK,CTD,4294967295,-5.0000,0.0000,-10.00\r\n" + good_ack),
         nullptr, ctd_is(4294967295u, -5, 0, -10), "ACK", 0.2},
        // SPECTRA with the wavelength table: the window follows the float's ACK.
        {"spectra,?", lit(fmt("ACK,SPECTRA?,%.1lf,%.1lf\n", lambda(17), lambda(87)))},
        {"spectra,217,240", lit("ACK,SPECTRA,217,240\n"), nullptr, [&] {
           // Here the ACK arrives, so the pixel window moves to 35 and 64, the pixels nearest to
           // 217 and 240 nm.
           window_is(35, nearest(240))();
           lambdas_are(217, 240)();
         },
         "ACK\r", 1.0},
        {"spectra,?", lit(fmt("ACK,SPECTRA?,%.1lf,%.1lf\n", lambda(35), lambda(nearest(240))))},
        {"spectra, 220, 250,999", lit("ACK,SPECTRA,220,250\n"), nullptr,
         window_is(nearest(220), nearest(250)), "ack\r", 1.0},
        {"spectra,217,240", lit("ACK,SPECTRA,217,240\n"), count_errors, [&] {
           // The answer is NAK, so the window stays at pixels 38 and 76 from the 220 to 250 nm
           // row, while the wavelength fields already show the new request. Later failures must
           // leave the same window, and the final "spectra,?" reads it back.
           window_is(nearest(220), nearest(250))();
           lambdas_are(217, 240)();
           logged_110();
         },
         "NAK\r", 1.0},
        // An answer line longer than its buffer is read whole, kept terminated and is no ACK.
        {"spectra,217,240", lit("ACK,SPECTRA,217,240\n"), count_errors, [&] {
           // The 300 characters go in as one answer line. If part of it were left unread it would
           // be taken as the next command and upset the rows that follow.
           window_is(nearest(220), nearest(250))();
           logged_110();
         },
         std::string(300, 'A') + "\r", 1.0},
        {"spectra,217,240", lit("ACK,SPECTRA,217,240\n"), count_errors, [&] {
           window_is(nearest(220), nearest(250))();
           logged_110();
         },
         "ACK" + std::string(40, ' ') + "\r", 1.0},
        {"spectra,217,240", lit("ACK,SPECTRA,217,240\n"), count_errors, [&] {
           window_is(nearest(220), nearest(250))();
           logged_110();
         }},
        // Rejected values stay in the wavelength fields.
        {"spectra,217,225", lit("NAK,SPECTRA,EVal-SVal!>10: 217, 225\n"), nullptr,
         lambdas_are(217, 225)},
        {"spectra,240,217", lit("NAK,SPECTRA,EVal<SVal: 240, 217\n")},
        {"spectra,200,240", lit("NAK,SPECTRA,SRangeErr [210,350]: 200\n"), nullptr,
         lambdas_are(200, 217)},
        {"spectra,217,400", lit("NAK,SPECTRA,ERangeErr [210,350]: 400\n"), nullptr,
         lambdas_are(217, 400)},
        {"spectra,abc,240", lit("NAK,SPECTRA,SConvertErr: abc\n")},
        {"spectra,217,x", lit("NAK,SPECTRA,EConvertErr: x\n")},
        {"spectra,99999999999,240", lit("NAK,SPECTRA,SOverflowErr: 99999999999\n")},
        {"spectra,217,-99999999999", lit("NAK,SPECTRA,EOverflowErr: -99999999999\n")},
        // Fewer than two values: the rejection goes to the debugger host only.
        {"spectra,217", lit("")},
        {"spectra", lit("")},
        {"spectra,217,240", lit("NAK,SPECTRA,ZCoef File Error = -1\n"), [] { Zcoefs = -1; }},
        {"spectra", lit("NAK,SPECTRA,ZCoef File Error = -1\n"), nullptr, [] { Zcoefs = 4; }},
        {"spectra,?", lit(fmt("ACK,SPECTRA?,%.1lf,%.1lf\n", lambda(nearest(220)), lambda(nearest(250))))},
    };
    // In the last rows the missing table is simulated by setting the coefficient count to -1. It
    // is put back to 4 before the final query, which needs it. The refusal for the table comes
    // ahead of the format check, so "spectra" without values is answered on the console in that
    // state.
    run_rows(rows);
  });
  // Two rows have too few values while the table is present: "spectra,217" and "spectra". The
  // third such line meets the table error first and is not counted here.
  EXPECT_EQ(simtest::count_of(host_file("stdout.txt"), "NAK,SPECTRA,FormatErr\n"), 2u);
  const std::string log = host_file("ERROR.LOG");
  // Four CTD rows end without a good ACK: "AC", a lone newline, "AXKA" and no answer at all. The
  // "AXKA" row does not check the error counter itself, so this count is what covers its log
  // entry. The four SPECTRA failures are NAK, the overlong line, the padded ACK and silence.
  EXPECT_EQ(simtest::count_of(log, ", -110, CTD Command ACK Failure\n"), 4u) << log;
  EXPECT_EQ(simtest::count_of(log, ", -110, SPECTRA Command ACK Failure\n"), 4u) << log;
}

// ---- Samples by mode and send-last -------------------------------------------------------------

// The nitrate reply kept in FRAM, with its terminator checked.
std::string kept_nitrate(const uint8_t* fram) {
  // The length comes from the byte count in the float record, which does not include the
  // terminator, so the byte right after the text must be 0. Call this only after the command that
  // made the record, or it returns an older one.
  const std::string rec(reinterpret_cast<const char*>(fram + kFramDbufAddr), apf.sendlast_byteCnt);
  EXPECT_EQ(fram[kFramDbufAddr + apf.sendlast_byteCnt], 0);
  EXPECT_EQ(rec.substr(0, 9), "0xFFFF,A,");
  return rec;
}

// The pH record of the last sample; its date is read from the reply and must lie in [from, to].
std::string ph_record(const std::string& reply, uint32_t from, uint32_t to) {
  const std::string head = "0xFFFF,pH,";
  EXPECT_EQ(reply.substr(0, head.size()), head) << reply;
  // The board stamps the record at a second the test cannot predict. The 19 characters of the date
  // are taken from the reply, and each second from `from` to `to` is formatted and compared, so a
  // wrong or badly formatted date matches none of them.
  const std::string when = reply.substr(head.size(), 19);
  bool in_time = false;
  for (uint32_t t = from; t <= to; ++t) in_time = in_time || date(t) == when;
  EXPECT_TRUE(in_time) << when;
  // Returns the whole expected record with the reply's own date in it, so the caller's comparison
  // covers all the other fields. The measured values come from the last sample still in memory, so
  // no other sample may be taken in between.
  return head + when +
         fmt(",0,-1.00,-1.0000,-1.0000,150,12,33,4.50,%.2f,%.3f,3.500e-02,%.4f,0.100,%+f,%f,%+f,%f,"
             "%+.3e,%+.3e",
             static_cast<double>(sampl.uiHumidity), static_cast<double>(sampl.fVbat_main),
             static_cast<double>(sampl.pHext), static_cast<double>(sampl.fVrse),
             static_cast<double>(sampl.fVrse_std), static_cast<double>(sampl.fVk),
             static_cast<double>(sampl.fVk_std), static_cast<double>(sampl.fIk),
             static_cast<double>(sampl.fIb));
}

TEST_F(LinkRows, SamplesAndSendLastByMode) {
  prepare();
  run_boot([&] {
    start();
    // The defaults are loaded on purpose after start(), and the newline mode is set after that,
    // since loading them would overwrite it.
    init_sys_data_default();   // a configured board: its converter settings, its columns
    sys_data.app_cfg[APPCFG_NEWLINE_MODE] = 0;
    init_uSDCard();            // and its card, as start-up mounts it with logging on
    auto mode = [](uint32_t m) { return [m] { apf.sys_sensor_mode = m; }; };
    auto mode_is = [](uint32_t m) { return [m] { EXPECT_EQ(apf.sys_sensor_mode, m); }; };
    // A nitrate reply: the record as kept in FRAM, on the console after the command's ACK.
    auto nitrate = [this](const char* ack, const char* tail) {
      // This has to be a judge: the record in FRAM is written by the command itself, and a reply
      // function would read it too early. "ts" puts an ACK line in front and a line end after,
      // while "sl" sends the bare record.
      return [this, ack, tail](const std::string& r) {
        EXPECT_EQ(r, std::string(ack) + kept_nitrate(fram()) + tail);
      };
    };
    // The earliest second the next pH sample can carry. Rows that take a sample note it first. The
    // "sl" rows leave it alone, because they send the earlier sample with its original date.
    uint32_t from = 0;
    auto note_clock = [&from] { from = HibernateRTCGet(); };
    // A pH reply: the record with the sample's values, the command's own prefix first.
    auto ph = [&from](const char* prefix, const char* tail) {
      return [&from, prefix, tail](const std::string& r) {
        const std::string p = prefix;
        ASSERT_EQ(r.substr(0, p.size()), p) << r;
        // Cuts off the prefix and the tail that belong to the command, leaving the record alone.
        // The same record is thus compared whether it came from taking a sample or from sending
        // the last one.
        const std::string rec = r.substr(p.size(), r.size() - p.size() - strlen(tail));
        EXPECT_EQ(rec, ph_record(rec, from, HibernateRTCGet()));
        EXPECT_TRUE(std::isfinite(sampl.pHext));
        EXPECT_FALSE(has(rec, "nan")) << rec;
        EXPECT_EQ(r.substr(r.size() - strlen(tail)), tail);
      };
    };
    // A running total that moves on with each check. A row with 1 must have taken exactly one new
    // sample, and an "sl" row with 0 must have taken none. The later "s" row uses the total too,
    // which is 4 by then (t2, ss, ts and s2).
    uint32_t ph_count = 0;
    auto ph_counted = [&ph_count](uint32_t more) {
      return [&ph_count, more] {
        EXPECT_EQ(apf.dura_sample_ctr, ph_count + more);
        ph_count = apf.dura_sample_ctr;
        EXPECT_FLOAT_EQ(apf.CTD_Temp, -1.0f);
        EXPECT_FLOAT_EQ(apf.sys_temperature, 4.5f);
        EXPECT_FLOAT_EQ(apf.pH, sampl.pHext);
      };
    };
    const std::string no_nitrate = "apf_send_last_nitrate, byteCnt is 0\r\nNAK,SL\r\n";
    const std::string no_ph = "serial sl apf_send_last_ph\r\nDBG: apf_send_last_pH, byteCnt is 0\r\nNAK,SL\r\n";
    // The order carries the meaning. "sl" in mode 2 right after nitrate samples must find nothing,
    // and after the mode changes there must be nothing to send in either mode. "s1" is typed in
    // mode 0 and "s2" in mode 1, which shows that these commands switch the mode themselves. Mode
    // 3 is written straight into the record, because "mode,3" would be refused.
    const std::vector<Row> rows = {
        // Nitrate (mode 1).
        {"sl", lit(no_nitrate)},
        {"t", lit("NAK,T,-1.0\n")},
        {"t1", nullptr, nullptr, [] { EXPECT_EQ(apf.orvo_sample_ctr, 1u); }, "", 0, false,
         nitrate("ACK,T1,CMD\r\n", "\r\n")},
        {"t", lit("ACK,T,-1.000\n")},
        {"s", [] { return fmt("ACK,S,1,%lu\n", static_cast<unsigned long>(apf.orvo_sample_time)); }},
        {"sl", nullptr, nullptr, nullptr, "", 0, false, nitrate("", "")},
        {"ss", lit("ACK,S1,DAT\n"), nullptr, [] { EXPECT_EQ(apf.orvo_sample_ctr, 2u); }},
        {"s1", lit("ACK,S1,CMD\r\nACK,S1,DAT\n"), mode(0), mode_is(1)},
        {"ts", nullptr, nullptr, nullptr, "", 0, false, nitrate("ACK,TS,CMD\r\n", "\r\n")},
        {"e", lit("ACK,E,0,0\n")},
        // pH (mode 2): a nitrate record is never sent as a pH record.
        {"sl", lit(no_ph), mode(2)},
        {"t2", nullptr, note_clock, [&] { ph_counted(1)(); mode_is(2)(); }, "", 0, false, ph("", "\r\n")},
        {"sl", nullptr, nullptr, ph_counted(0), "", 0, false, ph("serial sl apf_send_last_ph\r\n", "")},
        // A settings store (its FRAM copy included) leaves the pH record whole.
        {"per 600", lit("")},
        {"sl", nullptr, nullptr, ph_counted(0), "", 0, false, ph("serial sl apf_send_last_ph\r\n", "")},
        {"ss", nullptr, note_clock, ph_counted(1), "", 0, false, ph("", "\r\n")},
        {"ts", nullptr, note_clock, ph_counted(1), "", 0, false, ph("", "\r\n")},
        {"s2", nullptr, [&] { note_clock(); mode(1)(); }, [&] { ph_counted(1)(); mode_is(2)(); },
         "", 0, false, ph("", "\r\n")},
        {"s", [&] { return fmt("ACK,S,%lu,0\n", static_cast<unsigned long>(ph_count)); }},
        {"e", lit("ACK,E,0,0\n")},
        // A mode change leaves nothing to send, nitrate or pH.
        {"mode,2", lit("ACK,MODE,2\r\n")},
        {"sl", lit(no_ph)},
        {"mode,1", lit("ACK,MODE,1\r\n")},
        {"sl", lit(no_nitrate)},
        // A mode no command sets.
        {"ss", lit("NAK,MODE=3\r\n"), mode(3)},
        {"ts", lit("NAK,MODE=3\r\n")},
        {"sl", lit("NAK,MODE=3\r\n")},
        {"e", lit("NAK,E,InvalidModeValue: 3\n")},
        {"s", lit("NAK,S,InvalidModeValue: 3\n")},
        {"c", lit("")},
    };
    run_rows(rows);

    // The datalogger (mode 0): "t0" samples with its record line; "ss" files silently.
    apf.sys_sensor_mode = 1;
    const std::string t0 = talk("t0");
    EXPECT_EQ(apf.sys_sensor_mode, 0u);
    // The print buffer still holds the record line of the sample just taken. It is copied before
    // the next command, which can overwrite it.
    const std::string line(reinterpret_cast<const char*>(prnBuf));
    EXPECT_FALSE(line.empty());
    EXPECT_TRUE(has(t0, line)) << t0;
    EXPECT_EQ(t0.substr(0, 4), "t0\r\n");
    EXPECT_EQ(t0.substr(t0.size() - 3), "\r\n>");
    EXPECT_EQ(talk("ss"), "ss\r\n\r\n>");
    // "sl" sends the last sample and ends command mode; so does "ts".
    const std::string last = printed([] { send_last_sample(); });
    int r = 0;
    EXPECT_EQ(talk("sl", "", 0, &r), "sl\r\nserial sl apf_send_last_sample\r\n" + last);
    EXPECT_EQ(r, -1);
    // Command mode ended with "sl", so it has to be started again or "ts" would not be handled.
    m2m_statemachine_init();
    const std::string ts = talk("ts", "", 0, &r);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(has(ts, reinterpret_cast<const char*>(prnBuf))) << ts;
  });
  EXPECT_TRUE(has(host_file("stdout.txt"), "NAK,C,InvalidModeValue: 3\n"));
}

// ---- An error log that cannot be opened -------------------------------------------------------

// The error is still counted once under its own code, echoed when asked and stored in FRAM; only
// the log line is missing.
TEST_F(LinkRows, ErrorLogThatCannotBeOpenedKeepsTheError) {
  prepare();
  run_boot([&] {
    start();
    // A directory where the log would be: the host cannot open it for appending.
    std::filesystem::remove(dir + "/host/ERROR.LOG");
    // The start-up has already created the log with its entry about the default values. That file
    // is removed first, since a directory cannot be made under a name that is taken.
    std::filesystem::create_directories(dir + "/host/ERROR.LOG");
    struct Case {
      const char* text;
      int code;
      int echo;
    };
    // One code for each group of counters: above -200 is the system, -200 down to -299 the Orvo,
    // and -300 and below the Dura. The middle case has its echo off, so it must print nothing at
    // all.
    const Case cases[] = {
        {"CTD Command ACK Failure", -110, 1},
        {"Data Timeout, Data Byte Read", -208, 0},
        {"Powerup Failure", -301, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      // A copy of the whole record, so that the two counters that do not belong to the code can be
      // shown to stand still, as well as the right one to go up by 1.
      const apfGlobals before = apf;
      // The error time and the echoed date are compared with this exact second, so the clock is
      // set again for each case.
      HibernateRTCSet(kMay17_2024_103000);
      int r = 0;
      const std::string out = printed([&] { r = LogErrorMsg(c.text, c.code, c.echo); });
      EXPECT_EQ(r, -1);
      EXPECT_EQ(out, c.echo ? date(kMay17_2024_103000) + ", " + std::to_string(c.code) + ", " +
                                  c.text + "\r\n"
                            : "");
      const bool sys = c.code > -200, orvo = c.code <= -200 && c.code > -300;
      EXPECT_EQ(apf.sys_error_ctr, before.sys_error_ctr + (sys ? 1 : 0));
      EXPECT_EQ(apf.orvo_error_ctr, before.orvo_error_ctr + (orvo ? 1u : 0u));
      EXPECT_EQ(apf.dura_error_ctr, before.dura_error_ctr + (!sys && !orvo ? 1u : 0u));
      if (sys) {
        EXPECT_EQ(static_cast<int16_t>(apf.sys_last_error), c.code);
        EXPECT_EQ(static_cast<uint32_t>(apf.errNum), kMay17_2024_103000);
      } else if (orvo) {
        EXPECT_EQ(static_cast<int32_t>(apf.orvo_last_error), c.code);
        EXPECT_EQ(apf.orvo_error_time, kMay17_2024_103000);
        EXPECT_EQ(apf.sys_last_error, before.sys_last_error);   // no file-open error in its place
      } else {
        EXPECT_EQ(static_cast<int32_t>(apf.dura_last_error), c.code);
        // A failed open must not be logged as an error of its own, because that would replace the
        // last system error and hide the code that was reported.
        EXPECT_EQ(apf.sys_last_error, before.sys_last_error);
      }
      apfGlobals stored{};
      memcpy(&stored, fram() + kFramApfAddr, sizeof stored);
      // Compares the whole record byte by byte, so an error that changed RAM without being saved
      // to FRAM is caught whatever field it touched.
      EXPECT_EQ(memcmp(&stored, &apf, sizeof stored), 0);
    }
  });
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/host/ERROR.LOG"));
}

// ---- A failed store is answered, not taken as done ---------------------------------------------

TEST_F(LinkRows, SettersAnswerAFailedStore) {
  prepare();
  run_boot([&] {
    start();
    sys_data.sample_aligned = 0;
    // Stores a known period while the EEPROM still works. The later check for 300 then shows that
    // none of the failing commands reached the EEPROM.
    EXPECT_EQ(talk("per 300"), "per 300\r\n\r\n>");
    sim::set_eeprom_fails(true);
    const systemData kept = stored_settings(eeprom());
    // Covers the different kinds of setter, including "sampnum 5", which resets the sample
    // counter. The answer is searched for NAK and not compared in full, and nothing is claimed
    // about the values in RAM, which may differ from the stored ones after a failure.
    for (const char* line : {"per 60", "setperiod 120", "period 30", "filename other.txt",
                             "setfilename other.txt", "store 0", "microsd 1", "vrsi set 0",
                             "vk_std set 1", "sampnum set 0", "timestamp set 2", "sampnum 5"}) {
      const std::string out = talk(line);
      EXPECT_TRUE(has(out, "NAK\r\n")) << line << ": " << out;
    }
    const systemData now = stored_settings(eeprom());
    EXPECT_EQ(now.sampling_period, 300u);
    EXPECT_EQ(memcmp(&now, &kept, kSysDataEepromHead), 0);
    sim::set_eeprom_fails(false);
    // Once the EEPROM works again, the same kind of command must succeed without a restart, so a
    // failed store leaves no lasting error state behind.
    EXPECT_EQ(talk("per 60"), "per 60\r\n\r\n>");
    EXPECT_EQ(stored_settings(eeprom()).sampling_period, 60u);
  });
}

}  // namespace

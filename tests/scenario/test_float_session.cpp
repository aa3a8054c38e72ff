// A profiling-float controller's sessions on the sensorctl-sim program: a console script sends
// the float's lines (with its ACKs after a delay) and the whole console transcript is compared
// with the protocol's bytes; the nitrate record is checked against the simulated spectrometer's
// spectra, the pH record against the water; peer faults give their error counters and log lines
// and the board still sleeps on time; the lamp test's table lands on the card (read with mtools)
// and the float's logs in the board directory's host/.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_tools.h"
#include "default_settings.h"
#include "shell.h"
#include "sim.h"
#include "sim_runner.h"
#include "sd_card_model.h"
#include "spectrometer_model.h"

using scenario::RunResult;
using scenario::SimBoard;
using simtest::has;

namespace {

constexpr uint32_t kNewBoardClock = 3913056000u;   // 01/01/24 00:00:00, 1900-based
constexpr int64_t kUnixOf1900 = 2208988800LL;

const char* kZcoefFile =
    "// wavelength coefficients, pixel to nm\n"
    "C0: 189.757\n"
    "C1: 0.781499\n"
    "C2: 0.000140802\n"
    "C3: -3.00259e-07\n";

// A line of the console script: C escapes for what is not plain text.
std::string esc(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\r') {
      o += "\\r";
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\\') {
      o += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

std::string date_of(uint32_t clock) {
  const time_t t = static_cast<time_t>(static_cast<int64_t>(clock) - kUnixOf1900);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// The transcript a session must print: literal text, and pieces judged by a check (up to a
// terminator that follows them).
class Transcript {
 public:
  void lit(const std::string& s) { segments_.push_back({s, "", nullptr}); }
  void until(const std::string& term, std::function<void(const std::string&)> check) {
    segments_.push_back({"", term, std::move(check)});
  }
  // Matches the whole of `text` from `from` on.
  void match(const std::string& text, size_t from) const {
    size_t pos = from;
    for (const Segment& p : segments_) {
      if (!p.check) {
        const std::string got = text.substr(pos, p.text.size());
        ASSERT_EQ(got, p.text) << "at " << pos << ", after: ..."
                               << text.substr(pos > 80 ? pos - 80 : 0, pos > 80 ? 80 : pos);
        pos += p.text.size();
      } else {
        const size_t end = text.find(p.term, pos);
        ASSERT_NE(end, std::string::npos) << "no " << esc(p.term) << " after " << pos;
        p.check(text.substr(pos, end - pos));
        pos = end;
      }
    }
    EXPECT_EQ(text.substr(pos), "") << "printed after the transcript";
  }

 private:
  struct Segment {
    std::string text, term;
    std::function<void(const std::string&)> check;
  };
  std::vector<Segment> segments_;
};

// A float session: the script that plays the float and the transcript it must get.
struct Session {
  std::string script = "expect \\r\\n>\n";
  Transcript t;
  Session() { t.lit("\r\n>"); }
  void send(const std::string& bytes) { script += "send " + esc(bytes) + "\n"; }
  void expect(const std::string& text) { script += "expect " + esc(text) + "\n"; }
  void wait(double s) { script += "wait " + std::to_string(s) + "\n"; }
  // A command and its reply, the prompt after it.
  void say(const std::string& line, const std::string& reply) {
    send(line + "\r");
    expect("\r\n>");
    t.lit(line + "\r\n" + reply + "\r\n>");
  }
  // A command whose reply is judged, up to the prompt after it.
  void say(const std::string& line, const std::string& head,
           std::function<void(const std::string&)> check, const std::string& tail = "") {
    send(line + "\r");
    expect("\r\n>");
    t.lit(line + "\r\n" + head);
    t.until(tail + "\r\n>", std::move(check));
    t.lit(tail + "\r\n>");
  }
};

// What the simulated spectrometer reads for a pixel of the water, without its noise.
struct Peer {
  sim::SpectrometerPeer model;
  Peer(double salinity, double nitrate) { model.set_water(salinity, nitrate); }
  double counts(int pixel, uint32_t ms, bool lamp) const { return model.counts(pixel, ms, lamp); }
};

struct NitrateWindow {
  int beg, end;        // the data window
  uint32_t tint_ms;    // the integration time of the UV scan
  double salinity, nitrate;
};

// Checks a nitrate record against the protocol's fields and the peer's spectra; returns the
// words of the data window.
std::vector<int> check_nitrate(const std::string& rec, const NitrateWindow& w,
                               const std::string& ctd, uint32_t counter) {
  const std::vector<std::string> f = split(rec, ',');
  EXPECT_EQ(f.size(), 26u) << rec;
  if (f.size() != 26) return {};
  EXPECT_EQ(f[0], "0xFFFF");
  EXPECT_EQ(f[1], "A");
  EXPECT_TRUE(std::regex_match(f[2], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << f[2];
  EXPECT_EQ(f[3] + "," + f[4] + "," + f[5] + "," + f[6], ctd);
  EXPECT_EQ(f[7], std::to_string(counter));
  EXPECT_EQ(f[11], "16.00");   // the housing's air
  EXPECT_EQ(f[12], "35.00");
  EXPECT_TRUE(std::regex_match(f[13], std::regex(R"(\d+\.\d{3})"))) << f[13];
  EXPECT_TRUE(std::regex_match(f[14], std::regex(R"(\d\.\d{3}e[+-]\d\d)"))) << f[14];
  EXPECT_GE(std::stod(f[15]), 5000.0);   // the lamp reached its reference
  EXPECT_EQ(f[19] + "," + f[20] + "," + f[21], "-1.00,-1.00,-1.000e+00");
  EXPECT_EQ(f[22], std::to_string(w.beg));
  EXPECT_EQ(f[23], std::to_string(w.end));
  const Peer peer(w.salinity, w.nitrate);
  // Dark scan of 1 s... with the float's integration time: pixels 1 to 100.
  double dark = 0;
  for (int p = 1; p <= 100; ++p) dark += peer.counts(p, w.tint_ms, false);
  EXPECT_NEAR(std::stod(f[17]), dark / 100, 1.5);
  const std::string& hex = f[24];
  EXPECT_EQ(hex.size(), static_cast<size_t>(4 * (w.end - w.beg + 1)));
  std::vector<int> words;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const int p = w.beg + static_cast<int>(i / 4);
    const int v = std::stoi(hex.substr(i, 4), nullptr, 16);
    EXPECT_NEAR(v, peer.counts(p, w.tint_ms, true), 5.0) << "pixel " << p;
    words.push_back(v);
  }
  double first5 = 0;
  for (int p = 1; p <= 5; ++p) first5 += peer.counts(p, w.tint_ms, true);
  EXPECT_NEAR(std::stod(f[25]), first5 / 5, 5.0);
  return words;
}

// The pH record with the water's pH.
void check_ph(const std::string& rec, double ph) {
  const std::regex form(
      R"(0xFFFF,pH,\d\d/\d\d/\d{4} \d\d:\d\d:\d\d,0,-1\.00,-1\.0000,-1\.0000,150,12,33,4\.50,)"
      R"(35\.00,\d+\.\d{3},3\.500e-02,\d+\.\d{4},0\.100,[+-]\d+\.\d{6},\d+\.\d{6},)"
      R"([+-]\d+\.\d{6},\d+\.\d{6},[+-]\d\.\d{3}e[+-]\d\d,[+-]\d\.\d{3}e[+-]\d\d)");
  EXPECT_TRUE(std::regex_match(rec, form)) << rec;
  const std::vector<std::string> f = split(rec, ',');
  if (f.size() > 14) EXPECT_NEAR(std::stod(f[14]), ph, 0.02) << rec;
}

// The console log from the session's first prompt.
size_t first_prompt(const std::string& log) { return log.find("\r\n>"); }

// The hibernation clock the board stored when it last went to sleep.
uint32_t slept_at(const SimBoard& b) {
  sim::HibernationState st;
  EXPECT_TRUE(sim::load_hibernation(b.dir(), st));
  return st.rtc_seconds;
}

std::string host(const SimBoard& b, const std::string& name) { return b.read_file("host/" + name); }

void configured_board(SimBoard& b) {
  b.write_file("eeprom.bin", simtest::default_settings_eeprom());
  std::filesystem::create_directories(b.path("host"));
  b.write_file("host/ZCOEFDAT.CAL", kZcoefFile);
}

const char* kGoodAck =
    "DBG: good char A\r\nDBG: good char C\r\nDBG: good char K\r\nDBG: good ACK\r\n";

// The float's first lines: pings, the mode, CTD values with the float's ACK after a delay,
// without it and out of range, the wavelength window and the integration time.
void handshakes(Session& s) {
  // Every column, so the sample computes the pH of the external reference.
  s.say("config all", "");
  s.say("w", "ACK\r\n");
  s.say("W", "ACK\r\n");
  s.say("mode,?", "ACK,MODE?,1\r\n");
  s.say("ctd,?", "ACK,CTD?,0,-1.0000,-1.0000,-1.00\n");
  // CTD with the float's ACK after 1.5 s.
  s.send("ctd,100,12.5,34.9,500\r");
  s.expect("ACK,CTD,100,12.5000,34.9000,500.00\r\n");
  s.wait(1.5);
  s.send("ACK");
  s.expect("\r\n>");
  s.t.lit(std::string("ctd,100,12.5,34.9,500\r\nACK,CTD,100,12.5000,34.9000,500.00\r\n") +
          kGoodAck + "\r\n>");
  s.say("ctd,?", "ACK,CTD?,100,12.5000,34.9000,500.00\n");
  // No ACK: after 3 s the values are gone (the failure is logged, not echoed).
  s.say("ctd,101,13,35,600", "ACK,CTD,101,13.0000,35.0000,600.00\r\n");
  s.say("ctd,?", "ACK,CTD?,0,-1.0000,-1.0000,-1.00\n");
  s.say("se,?", "ACK,SE?,2\n");   // the defaults of the new board, and this one
  s.send("ctd,100,12.5,34.9,500\r");
  s.expect("ACK,CTD,100,12.5000,34.9000,500.00\r\n");
  s.wait(0.4);
  s.send("ack");
  s.expect("\r\n>");
  s.t.lit(std::string("ctd,100,12.5,34.9,500\r\nACK,CTD,100,12.5000,34.9000,500.00\r\n") +
          kGoodAck + "\r\n>");
  s.say("ctd,100,99,34.9,500", "NAK,CTD,RangeErr\r\n");
  // The wavelength window, with the float's ACK line after 1 s.
  s.send("spectra,217,240\r");
  s.expect("ACK,SPECTRA,217,240\n");
  s.wait(1);
  s.send("ACK\r");
  s.expect("\r\n>");
  s.t.lit("spectra,217,240\r\nACK,SPECTRA,217,240\n\r\n>");
  s.say("spectra,?", "ACK,SPECTRA?,217.3,240.3\n");
  s.say("spectra,217,222", "NAK,SPECTRA,EVal-SVal!>10: 217, 222\n");
  s.say("tint,500", "ACK,TINT,500\r\n");
  s.say("tint,?", "TINT,?,500\r\n");
}

// The float's script played over the board's pseudo-terminal at wall pace, as a float
// controller's program would: its lines, its pauses, and a wait for what the board prints.
void play_over_pty(int fd, const std::string& script) {
  auto unesc = [](const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        o += s[i];
      } else if (s[++i] == 'r') {
        o += '\r';
      } else if (s[i] == 'n') {
        o += '\n';
      } else if (s[i] == 'x') {
        o += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        o += s[i];
      }
    }
    return o;
  };
  std::string seen;
  size_t from = 0;
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    const size_t sp = line.find(' ');
    const std::string verb = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (verb == "send") {
      const std::string bytes = unesc(arg);
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    } else if (verb == "wait") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(arg)));
    } else if (verb == "expect") {
      const std::string text = unesc(arg);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      size_t at = std::string::npos;
      while ((at = seen.find(text, from)) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no " << esc(text) << " in " << esc(seen.substr(from));
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          seen.append(buf, static_cast<size_t>(n));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      from = at + text.size();
    }
  }
}
}  // namespace

// The float's session: handshakes, modes, CTD values, samples, send-last in each mode, the
// status report, the system page and INIT, then a new wake.
TEST(FloatSession, TheFloatGetsTheProtocolsBytes) {
  SimBoard b;
  configured_board(b);
  Session s;
  handshakes(s);
  // Nitrate (mode 1): the record follows the spectrometer's lamp spectrum through the water.
  const NitrateWindow win{35, 64, 500, 35.0, 20.0};
  std::string nitrate;
  s.say("sl", "apf_send_last_nitrate, byteCnt is 0\r\nNAK,SL\r\n");
  s.say("t", "NAK,T,-1.0\n");
  s.say("t1", "ACK,T1,CMD\r\n", [&](const std::string& r) {
    nitrate = r;
    check_nitrate(r, win, "100,500.00,12.5000,34.9000", 0);
  }, "\r\n");
  s.say("t", "ACK,T,-1.000\n");
  s.say("s", "ACK,S,1,", [](const std::string& r) {
    EXPECT_TRUE(std::regex_match(r, std::regex(R"(\d+)"))) << r;
    EXPECT_GT(std::stoul(r), 5000u);   // the sample's duration in ms
  }, "\n");
  s.say("e", "ACK,E,0,0\n");
  s.say("sl", "", [&](const std::string& r) { EXPECT_EQ(r, nitrate); });
  s.say("ss", "ACK,S1,DAT\n");
  // pH (mode 2): no pH record yet, and the nitrate record is never sent in its place.
  s.say("mode,2", "ACK,MODE,2\r\n");
  s.say("sl", "serial sl apf_send_last_ph\r\nDBG: apf_send_last_pH, byteCnt is 0\r\nNAK,SL\r\n");
  std::string ph;
  s.say("t2", "", [&](const std::string& r) {
    ph = r;
    check_ph(r, 8.0);
  }, "\r\n");
  s.say("sl", "serial sl apf_send_last_ph\r\n", [&](const std::string& r) { EXPECT_EQ(r, ph); });
  s.say("s", "ACK,S,1,0\n");
  // Status reports by mode and the system page.
  auto report = [](int lines, const char* block) {
    return [lines, block](const std::string& r) {
      EXPECT_EQ(r.substr(0, 36), "H, Datalogger Serial Num , SN:0777\r\n");
      EXPECT_EQ(simtest::count_of(r, "\r\n"), static_cast<size_t>(lines)) << r;
      EXPECT_TRUE(has(r, block)) << r;
      EXPECT_TRUE(has(r, "H, Compact FLASH    Left , 97.46%\r\n"));
      EXPECT_TRUE(has(r, "H, Power Cycle   Counter , 1\r\n"));
      EXPECT_TRUE(has(r, "H, Last System     Error , -110\r\n"));
    };
  };
  s.say("c", "", report(23, "H, DURA Sample   Counter , 1\r\n"));
  s.say("gh1", "", report(23, "H, Samps per AtoD  Recal , 250\r\n"));
  s.say("mode,1", "ACK,MODE,1\r\n");
  s.say("c", "", report(36, "H, ORVO Sample   Counter , 2\r\nH, Last Sample Rec. Time , "));
  s.say("c1", "", report(36, "H, Pixel Fit       Range , 17 <-> 87\r\n"));
  s.say("sys", "DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util\r\n",
        [](const std::string& r) {
          EXPECT_EQ(simtest::count_of(r, "rx 15: QEM-DIG V2.10\r\r\n"), 3u) << r;
          EXPECT_TRUE(has(r, "\r\n  uSD Card: Size=512000000 Avail=97.46%\r\n")) << r;
          EXPECT_TRUE(has(r, "\r\n  Power Cycle   Count = 1\r\n")) << r;
          EXPECT_TRUE(has(r, "\r\n  Last System   Error = -110\r\n")) << r;
          EXPECT_TRUE(has(r, "\n  Spectrometer Status = ANSWERING\r\n")) << r;
          EXPECT_TRUE(has(r, "\n  Zeiss Coef File Found 4 coefs loaded.\r\n  Ecoef File Not Found!")) << r;
        }, "\r\n");
  s.say("p", "ACK,P,1,1," + std::to_string(kNewBoardClock) + "\r\n");
  s.say("q", "ACK,Q,4\r\n");
  // INIT: counters and the windows, stored at once.
  s.say("init", "ACK,INIT\r\n");
  s.say("p", "ACK,P,0,0," + std::to_string(kNewBoardClock) + "\r\n");
  s.say("se,?", "ACK,SE?,0\n");
  s.say("spectra,?", "ACK,SPECTRA?,217.3,249.8\n");
  s.say("sl", "apf_send_last_nitrate, byteCnt is 0\r\nNAK,SL\r\n");
  // Mode 0: send-last sends the last sample and ends command mode; the board sleeps.
  s.say("mode,0", "ACK,MODE,0\r\n");
  s.send("sl\r");
  s.expect("serial sl apf_send_last_sample\r\n");
  s.t.lit("sl\r\nserial sl apf_send_last_sample\r\n");
  s.wait(200);
  s.send("x");   // a key wakes it (and is taken by the wake)
  s.expect("\r\n>");
  s.t.until("\r\n>", [](const std::string& r) {
    // The last sample kept in FRAM (a record line), then the board went to sleep.
    EXPECT_EQ(r.substr(0, 8), "#0000001") << r;
    EXPECT_EQ(r.substr(r.size() - 1), "*") << r;
  });
  s.t.lit("\r\n>");
  // Every start: mode 1, no CTD values; the counts of this wake.
  s.say("mode,?", "ACK,MODE?,1\r\n");
  s.say("ctd,?", "ACK,CTD?,0,-1.0000,-1.0000,-1.00\n");
  s.say("p", "ACK,P,0,1,", [](const std::string& r) {
    EXPECT_GT(std::stoul(r), kNewBoardClock + 200);
  });
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");   // and the board goes to sleep

  const RunResult r = b.run(s.script, {"--port3", "spectrometer", "--water", "15,35,8,20"});
  ASSERT_EQ(r.status, 0) << r.describe();
  const std::vector<std::string> boots = r.boots();
  ASSERT_EQ(boots.size(), 2u) << r.boot_log;
  EXPECT_TRUE(has(boots[0], "cold\thibernate (key only)")) << boots[0];
  EXPECT_TRUE(has(boots[1], "pin\thibernate (key only)")) << boots[1];
  const size_t from = first_prompt(r.console);
  ASSERT_NE(from, std::string::npos);
  s.t.match(r.console, from);

  // The profile log of power-on 1: the status report with the Orvo block before the nitrate
  // sample's scan lines, then the one with the Dura block before the pH record.
  const std::string prof = host(b, "PROF0001.log");
  const size_t orvo = prof.find("H, ORVO  Error   Counter , 0\r\n");
  const size_t dark = prof.find("\nD,");
  const size_t uv = prof.find("\nS,");
  const size_t dura = prof.find("H, DURA  Error   Counter , 0\r\n");
  const size_t phrec = prof.find("       pH,");
  EXPECT_NE(orvo, std::string::npos) << prof;
  EXPECT_LT(orvo, dark);
  EXPECT_LT(dark, uv);
  EXPECT_LT(uv, dura);
  EXPECT_LT(dura, phrec);
  EXPECT_NE(phrec, std::string::npos);
  // The error log: the defaults of the new board and the CTD handshake that got no ACK.
  const std::string log = host(b, "ERROR.LOG");
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(^E, 01/01/2024 00:00:\d\d, -116, Default variable values were loaded into RTC NV SRAM\n)")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\nE, 01/01/2024 00:0\d:\d\d, -110, CTD Command ACK Failure\n$)")))
      << log;
}

// The nitrate the water holds shows in the record: lower counts where nitrate absorbs.
TEST(FloatSession, NitrateRecordFollowsTheWater) {
  std::vector<int> words[2];
  const double nitrate[2] = {0.0, 60.0};
  for (int i = 0; i < 2; ++i) {
    SimBoard b;
    configured_board(b);
    Session s;
    s.say("t1", "ACK,T1,CMD\r\n", [&](const std::string& r) {
      words[i] = check_nitrate(r, {17, 87, 1000, 30.0, nitrate[i]}, "0,-1.00,-1.0000,-1.0000", 0);
    }, "\r\n");
    const std::string water = "15,30,8," + std::to_string(nitrate[i]);
    const RunResult r = b.run(s.script + "send off\\r\n", {"--port3", "spectrometer", "--water", water});
    ASSERT_EQ(r.status, 0) << r.describe();
    s.t.lit("off\r\nACK,OFF\r\n*");
    s.t.match(r.console, first_prompt(r.console));
  }
  ASSERT_EQ(words[0].size(), 71u);
  ASSERT_EQ(words[1].size(), 71u);
  // Pixel 17 (203 nm) loses more than pixel 87 (259 nm).
  EXPECT_LT(words[1][0], words[0][0] * 0.95);
  EXPECT_NEAR(words[1][70], words[0][70], 30);
}

// A spectrometer fault: the replies, counters and log lines of the protocol, and the board still
// sleeps 100 s after the float's last line.
TEST(FloatSession, PeerFaultsAreCountedAndTheBoardSleepsOnTime) {
  struct Case {
    const char* fault;
    const char* t1;          // the reply to "t1"
    const char* errors;      // "e" afterwards
    const char* debug;       // a debug line of the sample, "" for none
    const char* log_line;    // the error log's line, "" for none beyond the defaults'
  };
  const Case cases[] = {
      {"silent", "\r\nNAK,T1,CMD\r\n", "ACK,E,0,0\n",
       "DEBUG msg: Powerup Timeout, Spectrometer CTS never asserted\r\n"
       "Powerup Timeout, Spectrometer CTS never asserted -201\r\nlog_write_errorMsg needs imp\r\n",
       ""},
      {"deadcts", "\r\nNAK,T1,CMD\r\n", "ACK,E,0,0\n",
       "DEBUG msg: Powerup Timeout, Spectrometer CTS never released\r\n"
       "Powerup Timeout, Spectrometer CTS never released -201\r\nlog_write_errorMsg needs imp\r\n",
       ""},
      {"noend", "\r\nNAK,T1,CMD\r\n", "ACK,E,1,", "ERR: Data Timeout, Data Byte of 256 spec shorts\r\n",
       ", -208, Data Timeout, Data Byte Read\n"},
      {"garbage", "\r\n0xFFFF,A,", "ACK,E,0,0\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    SimBoard b;
    configured_board(b);
    Session s;
    s.say("dbg", "qemDbgFlg=1, qem dbg printfs are on\r\n");
    s.send("t1\r");
    s.expect("\r\n>");
    s.t.lit("t1\r\n");
    s.t.until("\r\n>", [&c](const std::string& r) {
      const std::string dev = "Dev in progress on apf_take_sample_nitrate, calls qem_takeOrvoSample\r\n";
      EXPECT_EQ(r.substr(0, dev.size() + 12), dev + "ACK,T1,CMD\r\n");
      EXPECT_TRUE(has(r, c.t1)) << r;
      EXPECT_TRUE(has(r, c.debug)) << r;
      // The supplies are off again, or as the failed power-up left them; never a hang.
    });
    s.t.lit("\r\n>");
    s.say("e", c.errors, [](const std::string& r) {
      EXPECT_TRUE(r.empty() || std::regex_match(r, std::regex(R"(\d+\n)"))) << r;
    });
    s.say("se,?", "ACK,SE?,1\n");   // the new board's defaults only
    uint32_t last = 0;
    s.say("rtc,?", "ACK,RTC?,", [&last](const std::string& r) { last = std::stoul(r); }, "\r\n");
    s.t.lit("*");   // asleep
    const RunResult r = b.run(s.script, {"--port3", std::string("spectrometer:") + c.fault});
    ASSERT_EQ(r.status, 0) << r.describe();
    s.t.match(r.console, first_prompt(r.console));
    // Idle command mode ends 100 s after the last line, and the board hibernates.
    const std::vector<std::string> boots = r.boots();
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_TRUE(has(boots[0], "hibernate (key only)")) << boots[0];
    const uint32_t slept = slept_at(b);
    EXPECT_GE(slept, last + 100);
    EXPECT_LE(slept, last + 102);
    const std::string log = host(b, "ERROR.LOG");
    EXPECT_EQ(simtest::count_of(log, "\n"), *c.log_line ? 2u : 1u) << log;
    if (*c.log_line) EXPECT_TRUE(has(log, c.log_line)) << log;
  }
}

// A system page without an answering spectrometer.
TEST(FloatSession, SystemPageWithoutASpectrometer) {
  SimBoard b;
  configured_board(b);
  Session s;
  s.say("sys", "DisplaySystemInfo Imp in progress, spec_was_on power state needs work, apf_util\r\n",
        [](const std::string& r) {
          EXPECT_EQ(simtest::count_of(r, "rx timed out\r\n"), 3u) << r;
          // No status report yet: no card figures, and nothing divided by them.
          EXPECT_TRUE(has(r, "\r\n  uSD Card: Size=0 Avail=0.00%\r\n")) << r;
          EXPECT_TRUE(has(r, "\n  Spectrometer Status = NOT ANSWERING\r\n")) << r;
        }, "\r\n");
  const RunResult r = b.run(s.script + "send off\\r\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  s.t.lit("off\r\nACK,OFF\r\n*");
  s.t.match(r.console, first_prompt(r.console));
}

// With the EEPROM refusing to store, the setters say so; what was stored stays.
TEST(FloatSession, SettersAnswerNakWhenTheEepromFails) {
  SimBoard b;
  configured_board(b);
  Session s;
  s.say("per", "0");
  for (const char* line : {"per 60", "setperiod 120", "filename other.txt", "setfilename x.txt",
                           "store 1", "microsd 0", "vrsi set 0", "timestamp set 2"}) {
    s.say(line, "NAK\r\n");
  }
  s.say("per", "120");   // taken in RAM, as a menu would
  s.send("sleep\r");
  s.t.lit("sleep\r\n");
  s.wait(5);
  s.send("x");
  s.expect("\r\n>");
  s.t.until("\r\n>", [](const std::string&) {});
  s.t.lit("\r\n>");
  s.say("per", "0");     // the stored period after the next start
  s.say("filename", "noname.txt");
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");
  const RunResult r = b.run(s.script, {"--eeprom-fails"});
  ASSERT_EQ(r.status, 0) << r.describe();
  s.t.match(r.console, first_prompt(r.console));
}

// The lamp test from the Test Menu: its table on the card, read with mtools.
TEST(FloatSession, LampTestWritesItsTableOnTheCard) {
  SimBoard b;
  configured_board(b);
  const std::string script =
      "expect \\r\\n>\n"
      "send \\r\\r\\r\\rx\n"
      "expect Enter Selection: \n"
      "send 2\\r\n"
      "expect Enter Selection [9]: \n"
      "send L\\r\n"
      "expect Taking DarkCurrent Scan with DU Lamp OFF\\n\n"
      "expect Taking Spectra Scan\\n\n"
      "expect Taking DarkCurrent Scans with DU Lamp ON\\n\n"
      "expect Taking DarkCurrent Scan with DU Lamp OFF\\n\n"
      "expect D,\n"
      "wait 2\n"
      "send \\r\n"
      "expect N -- Calc NO3 Nitrate\n"
      "expect Enter Selection [9]: \n"
      "send 9\\r\n"
      "expect Enter Selection: \n"
      "send 6\\r\n"
      "expect \\r\\n>\n"
      "send off\\r\n"
      "expect ACK,OFF\n";
  // A small card, so fsck.fat reads little.
  const std::string image = b.scratch() + "/card.img";
  std::string err;
  ASSERT_TRUE(sim::make_card_image(image, 64ull << 20, err)) << err;
  const RunResult r =
      b.run(script, {"--port3", "spectrometer", "--water", "15,35,8,0", "--card", image});
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(host(b, "stdout.txt"), "  RefLimit = 5000\n"));
  const simtest::CardTools card{image, b.scratch()};
  const simtest::Cmd dir = card.mdir("/ORVO");
  EXPECT_EQ(dir.rc, 0) << dir.out;
  EXPECT_TRUE(has(dir.out, "LAMPTEST DAT")) << dir.out;
  const std::string table = card.file("/ORVO/LAMPTEST.DAT");
  const std::vector<std::string> lines = split(table, '\n');
  ASSERT_EQ(lines.size(), 259u) << table;   // time, columns, 256 rows, and the last line end
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(#01/01/2024 00:0\d:\d\d)"))) << lines[0];
  EXPECT_EQ(lines[1], "#WAVELENGTH,INTENSITY,DARK_CURRENT,ABSORBANCE");
  EXPECT_EQ(lines[258], "");
  const Peer peer(35.0, 0.0);
  for (int p = 1; p <= 256; ++p) {
    const std::vector<std::string> f = split(lines[1 + p], ',');
    ASSERT_EQ(f.size(), 4u) << lines[1 + p];
    const double nm = 189.757 + 0.781499 * p + 0.000140802 * p * p - 3.00259e-07 * p * p * p;
    EXPECT_NEAR(std::stod(f[0]), nm, 1e-4) << p;
    if (p < 256) {
      EXPECT_NEAR(std::stod(f[1]), peer.counts(p, 1000, true), 5) << p;
      EXPECT_NEAR(std::stod(f[2]), peer.counts(p, 1000, false), 5) << p;
    } else {
      EXPECT_EQ(f[1] + "," + f[2], "0,0");   // the last word of every scan
    }
    EXPECT_EQ(f[3], "-1.00000");   // no extinction coefficients: no absorbance
  }
  const simtest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.rc, 0) << fsck.out;
}

// The live battery line of "vbat" is no hold on a float: it ends by itself after command mode's
// idle time, and a command that stops it early is answered, not eaten.
TEST(FloatSession, VbatEndsByItselfAndLeavesTheNextCommand) {
  SimBoard b;
  configured_board(b);
  Session s;
  auto live = [](size_t min_lines, size_t max_lines) {
    return [=](const std::string& r) {
      EXPECT_TRUE(has(r, "iso power on for reading bias batteries")) << r;
      const size_t lines = simtest::count_of(r, "  loop = ");
      EXPECT_GE(lines, min_lines) << r;
      EXPECT_LE(lines, max_lines) << r;
      EXPECT_TRUE(has(r, "iso power off")) << r;
    };
  };
  uint32_t before = 0;
  uint32_t after = 0;
  auto clock = [](uint32_t& t) {
    return [&t](const std::string& r) { t = static_cast<uint32_t>(std::stoul(r)); };
  };
  // No key: the display ends within command mode's 100 s, the float's next line is answered.
  s.say("rtc,?", "ACK,RTC?,", clock(before));
  s.send("vbat\r");
  s.expect("iso power off");
  s.expect("\r\n>");
  s.t.lit("vbat\r\n");
  s.t.until("\r\n>", live(20, 200));
  s.t.lit("\r\n>");
  s.say("rtc,?", "ACK,RTC?,", clock(after));
  // The float's next command stops it and is answered.
  s.send("vbat\r");
  s.expect("loop = 2");
  s.send("w\r");
  s.expect("ACK\r\n");
  s.expect("\r\n>");
  s.t.lit("vbat\r\n");
  s.t.until("\r\n>w\r\nACK\r\n\r\n>", live(3, 5));
  s.t.lit("\r\n>w\r\nACK\r\n\r\n>");
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");

  const RunResult r = b.run(s.script);
  ASSERT_EQ(r.status, 0) << r.describe();
  s.t.match(r.console, first_prompt(r.console));
  EXPECT_GE(after - before, 100u);
  EXPECT_LE(after - before, 104u);
}

// The same handshakes from a float on a pseudo-terminal (`--console pty:`), in wall time: the
// float's delays are real, and the board prints the protocol's bytes.
TEST(FloatSession, HandshakesOverAPseudoTerminal) {
  SimBoard b;
  configured_board(b);
  Session s;
  handshakes(s);
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");

  const std::string link = b.scratch() + "/float";
  RunResult r;
  std::thread runner([&] {
    r = b.run_raw({"--board", b.dir(), "--pace", "1", "--quiet", "--console", "pty:" + link,
                   "--boots", "1"},
                  {}, {}, 120.0);
  });
  int fd = -1;
  for (int i = 0; i < 4000 && fd < 0; ++i) {
    fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd >= 0) {
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    play_over_pty(fd, s.script);
  }
  runner.join();
  if (fd >= 0) close(fd);
  ASSERT_GE(fd, 0) << "no pseudo-terminal at " << link;
  ASSERT_EQ(r.status, 0) << r.describe();
  s.t.match(r.console, first_prompt(r.console));
}

// The last system error's time is the full clock value: the status report and the system page
// give its date, the same as the error log's line, also after the board slept and woke again.
TEST(FloatSession, LastSystemErrorTimeKeepsItsDate) {
  SimBoard b;
  configured_board(b);
  Session s;
  constexpr uint32_t kMay17_2024_103000 = 3924930600u;
  const std::string set = std::to_string(kMay17_2024_103000);
  s.say("rtc," + set, "ACK," + set + ",", [](const std::string&) {});
  // No ACK from the float: error -110 is logged at 10:30:03.
  s.say("ctd,101,13,35,600", "ACK,CTD,101,13.0000,35.0000,600.00\r\n");
  std::vector<std::string> dates;
  const std::regex line(R"(H, Last System ErrorTime , (05/17/2024 10:30:0\d)\r\n)");
  auto report = [&](const std::string& r) {
    EXPECT_TRUE(has(r, "H, Last System     Error , -110\r\n")) << r;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r, m, line)) << r;
    dates.push_back(m[1]);
  };
  auto page = [](const std::string& r) {
    EXPECT_TRUE(has(r, "\r\n  Last System   Error = -110\r\n")) << r;
    EXPECT_TRUE(std::regex_search(r, std::regex(R"(Last Error     Time = Fri May 17 10:30:0\d 2024)"))) << r;
  };
  s.say("c", "", report);
  s.say("sys", "", page, "\r\n");
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");
  s.wait(300);
  s.send("x");   // a key wakes it (and is taken by the wake)
  s.expect("\r\n>");
  s.t.until("\r\n>", [](const std::string&) {});
  s.t.lit("\r\n>");
  s.say("c", "", report);
  s.say("sys", "", page, "\r\n");
  s.send("off\r");
  s.expect("ACK,OFF\r\n");
  s.t.lit("off\r\nACK,OFF\r\n*");

  const RunResult r = b.run(s.script);
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_EQ(r.boots().size(), 2u) << r.boot_log;
  s.t.match(r.console, first_prompt(r.console));
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[0], dates[1]);
  const std::string log = host(b, "ERROR.LOG");
  EXPECT_TRUE(has(log, "E, " + dates[0] + ", -110, CTD Command ACK Failure\n")) << log;
}

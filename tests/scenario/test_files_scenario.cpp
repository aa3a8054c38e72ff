// The sensorctl-sim program with its microSD card: the file viewer from the main menu, the
// float link's "ls", a board without a card, and YMODEM transfers against lrzsz's sb and rb on
// the console's pseudo-terminal. What the board did to the card is checked with mtools and
// fsck.fat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "card_tools.h"
#include "shell.h"
#include "sim_runner.h"

using scenario::RunResult;
using scenario::SimBoard;

namespace {

// Virtual time runs at wall pace during the transfers, so the board's protocol time-outs (30 s
// for the receiver to answer, 10 s for each answer) are those rb meets on the bench. Faster, a
// receiver that a busy machine starts a few seconds late finds the board already given up.
constexpr const char* kPace = "1";

using simtest::has;
using simtest::Cmd;
using simtest::sh;
using simtest::pattern;
using simtest::slurp;
using simtest::spit;

using Card = simtest::CardTools;

const std::vector<std::string> kReset = {"--reset"};

Card card_of(const SimBoard& b) { return Card{b.path("card.img"), b.scratch()}; }

// A first start makes the board directory and its new card; the board then sleeps. The test's
// next run starts it again with the reset pin (kReset), after the card was changed.
void new_board(SimBoard& b) {
  const RunResult r = b.run("expect \\r\\n>\n");
  ASSERT_EQ(r.status, 0) << r.describe();
  ASSERT_TRUE(b.exists("card.img"));
}

// Command mode -> main menu (four carriage returns and a key) -> file viewer.
const char* kToViewer =
    "expect \\r\\n>\n"
    "send \\r\\r\\r\\rx\n"
    "expect Enter Selection: \n"
    "send 5\\r\n"
    "expect Unix-like command line. Type 'help' for list of commands\\r\\n\n"
    "expect \\r\\n/> \n";

// The program with its console on a pseudo-terminal, run at a moderate pace. Expectations read
// the board's console log (everything it printed), so nothing the terminal programs do to the
// line can hide output from the test.
class PtyBoard {
 public:
  PtyBoard(SimBoard& b, std::vector<std::string> extra = {}) : board_(b) {
    tty_ = b.scratch() + "/tty";
    log_ = b.path("console.log");
    log_pos_ = slurp(log_).size();
    std::vector<std::string> args = {SimBoard::default_program(), "--board", b.dir(), "--pace", kPace,
                                     "--quiet", "--console", "pty:" + tty_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 400 && fd_ < 0; ++i) {
      fd_ = open(tty_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (fd_ >= 0) {
      termios t;
      tcgetattr(fd_, &t);
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~PtyBoard() { stop(); }

  bool ok() const { return fd_ >= 0; }
  // Command mode -> main menu -> file viewer (the steps of kToViewer, on the live line).
  bool open_viewer() {
    if (!ok() || !expect("\r\n>")) return false;
    type("\r\r\r\rx");
    if (!expect("Enter Selection: ")) return false;
    type("5\r");
    return expect("\r\n/> ");
  }
  void type(const std::string& s) {
    if (fd_ >= 0 && write(fd_, s.data(), s.size()) != ssize_t(s.size())) ADD_FAILURE() << "short write";
  }
  // Waits (bounded) until the board has printed `needle` after the previous match.
  bool expect(const std::string& needle, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      drain();
      const std::string log = slurp(log_);
      const size_t at = log.find(needle, log_pos_);
      if (at != std::string::npos) {
        span_ = log.substr(log_pos_, at + needle.size() - log_pos_);
        log_pos_ = at + needle.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the board did not print \"" << needle << "\"; it printed: "
                      << log.substr(log.size() > 600 ? log.size() - 600 : 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // What the last expect() passed over, its needle included.
  const std::string& span() const { return span_; }
  int fd() const { return fd_; }
  // Runs a terminal program with its standard input and output on the console line.
  int tool(const std::string& cmd, const std::string& cwd) {
    const int rc = tool_on(fd_, tty_, cmd, cwd);
    if (rc != 0) ADD_FAILURE() << cmd << " exited with " << rc << ":\n" << slurp(board_.scratch() + "/tool.err");
    return rc;
  }
  // The same on another terminal line (`fd` open on `tty`), whatever the program's result.
  int tool_on(int fd, const std::string& tty, const std::string& cmd, const std::string& cwd) {
    // Each tool finds the line raw, whatever mode the one before it left behind on exit.
    if (fd >= 0) {
      termios t;
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    const std::string err = board_.scratch() + "/tool.err";
    const std::string line = "cd " + cwd + " && timeout 120 " + cmd + " <" + tty + " >" + tty + " 2>" + err;
    const int st = std::system(line.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Ends the program (it stops on SIGTERM).
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void drain() {
    char buf[4096];
    while (fd_ >= 0 && read(fd_, buf, sizeof buf) > 0) {
    }
  }
  SimBoard& board_;
  std::string tty_, log_, span_;
  size_t log_pos_ = 0;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// The one file a receive left in `dir` (rb may or may not lower-case the name).
std::string only_file(const std::string& dir, std::string* name = nullptr) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) return {};
  if (name) *name = files[0].filename().string();
  return slurp(files[0].string());
}

std::string fresh_dir(const SimBoard& b, const std::string& name) {
  const std::string d = b.scratch() + "/" + name;
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// "ys NAME" typed at `prompt`, received by rb into `dir`, back at the prompt.
void send_to_host(PtyBoard& pty, const std::string& name, size_t size, const std::string& dir,
                  const std::string& prompt) {
  pty.type("ys " + name + "\r");
  ASSERT_TRUE(pty.expect("Ymodem sending " + name + ", " + std::to_string(size) + " bytes...\r\n"));
  pty.tool("rb --ymodem", dir);
  ASSERT_TRUE(pty.expect("\r\nSent: " + name + "\r\n"));
  ASSERT_TRUE(pty.expect(prompt));
}

bool tools_present() { return sh("command -v sb rb mdir fsck.fat").rc == 0; }

// ---- File viewer ------------------------------------------------------------------------------

TEST(FilesScenario, ViewerCommandsChangeTheCardAsMtoolsSeesIt) {
  ASSERT_TRUE(tools_present());
  SimBoard board;
  new_board(board);
  const Card card = card_of(board);
  card.put("README.TXT", "notes for the viewer\r\nsecond line\r\n");
  card.put("OLD.DAT", "renamed data");
  card.put("TRASH.TXT", "to be removed");
  const RunResult r = board.run(std::string(kToViewer) +
                                "send help\\r\n"
                                "expect exit  : Exit the file viewer\\r\\n\n"
                                "send mkdir DATA\\r\n"
                                "expect \\r\\n/> \n"
                                "send cd DATA\\r\n"
                                "expect \\r\\n/DATA> \n"
                                "send mkdir 2024\\r\n"
                                "expect \\r\\n/DATA> \n"
                                "send pwd\\r\n"
                                "expect /DATA\\r\\n\n"
                                "send cd ..\\r\n"
                                "expect \\r\\n/> \n"
                                "send cd ..\\r\n"
                                "expect \\r\\n/> \n"
                                "send mv OLD.DAT DATA/NEW.DAT\\r\n"
                                "expect \\r\\n/> \n"
                                "send rm TRASH.TXT\\r\n"
                                "expect \\r\\n/> \n"
                                "send cat README.TXT\\r\n"
                                "expect second line\\r\\n\n"
                                "send ls\\r\n"
                                "expect K bytes free\\r\\n\n"
                                "send exit\\r\n"
                                "expect Enter Selection: \n"
                                "send 3\\r\n",
                                kReset);
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.console, "help  : Display list of commands\r\n")) << r.describe();
  EXPECT_TRUE(has(r.console, "notes for the viewer\r\nsecond line\r\n"));
  EXPECT_TRUE(has(r.console, "   1 File(s)\r\n   1 Dir(s)")) << r.describe();
  EXPECT_FALSE(has(r.console, "Command returned error code")) << r.describe();

  const Cmd root = card.mdir("/");
  ASSERT_EQ(root.rc, 0) << root.out;
  EXPECT_TRUE(has(root.out, "DATA")) << root.out;
  EXPECT_TRUE(has(root.out, "README")) << root.out;
  EXPECT_FALSE(has(root.out, "TRASH")) << root.out;
  EXPECT_FALSE(has(root.out, "OLD")) << root.out;
  const Cmd data = card.mdir("/DATA");
  EXPECT_TRUE(has(data.out, "2024")) << data.out;
  EXPECT_EQ(card.file("/DATA/NEW.DAT"), "renamed data");
  const Cmd f = card.fsck();
  EXPECT_EQ(f.rc, 0) << f.out;
}

TEST(FilesScenario, FloatLinkLsListsTheCardRoot) {
  SimBoard board;
  new_board(board);
  const Card card = card_of(board);
  card.put("PROFILE.TXT", std::string(321, 'p'));
  const RunResult r = board.run(
      "expect \\r\\n>\n"
      "send ls\\r\n"
      "expect K bytes free\\r\\n\n"
      "expect \\r\\n>\n",
      kReset);
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_TRUE(has(r.console, "      321  PROFILE.TXT\r\n")) << r.describe();
  EXPECT_TRUE(has(r.console, "\r\n   1 File(s)\r\n   0 Dir(s)")) << r.describe();
}

TEST(FilesScenario, WithoutACardTheViewerIsRefused) {
  SimBoard board;
  const RunResult r = board.run(
      "expect \\r\\nError: MicroSD card is not detected\\r\\n\n"
      "expect \\r\\n>\n"
      "send \\r\\r\\r\\rx\n"
      "expect Enter Selection: \n"
      "send 5\\r\n"
      "expect MicroSD card not detected, file commands are not available\n"
      "expect Enter Selection: \n"
      "send 3\\r\n",
      {"--no-card"});
  ASSERT_EQ(r.status, 0) << r.describe();
  EXPECT_FALSE(has(r.console, "Unix-like command line")) << r.describe();
}

// ---- YMODEM against lrzsz ---------------------------------------------------------------------

// rb empties the line as it exits, so the board may miss rb's answer to its end-of-batch block
// and finish only after its 10 s wait for it: a few files per run keep this short.
TEST(FilesScenario, FloatLinkYsSendsAFileThatRbReceives) {
  ASSERT_TRUE(tools_present());
  SimBoard board;
  new_board(board);
  const Card card = card_of(board);
  card.put("S1025.BIN", pattern(1025, 1028));

  PtyBoard pty(board, kReset);
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.expect("\r\n>"));
  const std::string rx = fresh_dir(board, "rx-link");
  send_to_host(pty, "s1025.bin", 1025, rx, "\r\n>");
  pty.stop();
  std::string name;
  EXPECT_EQ(only_file(rx, &name), pattern(1025, 1028));
  EXPECT_EQ(name, "s1025.bin");
}

TEST(FilesScenario, ViewerYsSendsFilesThatRbReceives) {
  ASSERT_TRUE(tools_present());
  SimBoard board;
  new_board(board);
  const Card card = card_of(board);
  const std::vector<size_t> sizes = {0, 1024, 70000};
  for (size_t s : sizes) card.put("S" + std::to_string(s) + ".BIN", pattern(s, uint32_t(s + 3)));

  PtyBoard pty(board, kReset);
  ASSERT_TRUE(pty.open_viewer());
  for (size_t s : sizes) {
    const std::string name = "S" + std::to_string(s) + ".BIN";
    const std::string rx = fresh_dir(board, "rx-" + std::to_string(s));
    send_to_host(pty, name, s, rx, "\r\n/> ");
    EXPECT_EQ(only_file(rx), pattern(s, uint32_t(s + 3))) << name;
  }
  pty.type("exit\r");
  ASSERT_TRUE(pty.expect("Enter Selection: "));
  pty.stop();
}

class SbBatch : public ::testing::TestWithParam<bool> {};

TEST_P(SbBatch, ABatchFromSbArrivesByteForByte) {
  ASSERT_TRUE(tools_present());
  const bool one_k = GetParam();
  SimBoard board;
  new_board(board);
  const std::string src = fresh_dir(board, "tx");
  const std::vector<size_t> sizes = {0, 1, 1023, 1024, 1025, 70000};
  std::string files;
  for (size_t s : sizes) {
    const std::string name = "b" + std::to_string(s) + ".bin";
    spit(src + "/" + name, pattern(s, uint32_t(s * 7 + 1)));
    files += " " + name;
  }

  PtyBoard pty(board, kReset);
  ASSERT_TRUE(pty.open_viewer());
  pty.type("yr\r");
  ASSERT_TRUE(pty.expect("Ymodem rcv:\r\n"));
  pty.tool(std::string("sb --ymodem") + (one_k ? " -k" : "") + files, src);
  ASSERT_TRUE(pty.expect("\r\n/> "));
  pty.type("exit\r");
  ASSERT_TRUE(pty.expect("Enter Selection: "));
  pty.stop();

  const Card card = card_of(board);
  for (size_t s : sizes) {
    const std::string name = "B" + std::to_string(s) + ".BIN";
    EXPECT_EQ(card.file("/" + name), pattern(s, uint32_t(s * 7 + 1))) << name;
  }
  EXPECT_FALSE(has(slurp(board.path("console.log")), "Ymodem aborted"));
  const Cmd f = card.fsck();
  EXPECT_EQ(f.rc, 0) << f.out;
}

INSTANTIATE_TEST_SUITE_P(Blocks, SbBatch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocks1K" : "Blocks128"; });

// ---- YMODEM over a lossy line -----------------------------------------------------------------

// A line between a terminal program and the board that loses, repeats and damages bytes: the
// program gets a pseudo-terminal of its own, and a relay copies each way, one byte in `period`
// (at seeded random places) dropped, sent twice or with one bit flipped.
class LossyLine {
 public:
  struct Faults {
    int dropped = 0, repeated = 0, flipped = 0;
    int total() const { return dropped + repeated + flipped; }
  };

  LossyLine(int board_fd, uint32_t seed, uint32_t period_to_board, uint32_t period_to_tool)
      : board_(board_fd), to_board_{seed * 2 + 1, period_to_board}, to_tool_{seed * 2 + 2, period_to_tool} {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    tty_ = ttyname(slave_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    relay_ = std::thread([this] { run(); });
  }
  ~LossyLine() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  int tool_fd() const { return slave_; }
  const std::string& tty() const { return tty_; }
  // Faults made so far toward the board and toward the program.
  Faults to_board() const { return to_board_.faults; }
  Faults to_tool() const { return to_tool_.faults; }

 private:
  struct Direction {
    Direction(uint32_t seed, uint32_t period) : rng(seed), period(period) {}
    std::mt19937 rng;
    uint32_t period;
    Faults faults;
    // One byte through the line: what comes out at the far end.
    void pass(uint8_t b, std::string& out) {
      if (period == 0 || rng() % period != 0) {
        out += char(b);
        return;
      }
      switch (rng() % 3) {
        case 0: ++faults.dropped; break;
        case 1: ++faults.repeated; out.append(2, char(b)); break;
        default: ++faults.flipped; out += char(b ^ (1u << (rng() % 8))); break;
      }
    }
  };

  static void write_out(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t k = write(fd, bytes.data() + at, bytes.size() - at);
      if (k > 0) {
        at += size_t(k);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 2000) <= 0) return;   // nobody reads: the line loses it
    }
  }
  void run() {
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {board_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      char buf[512];
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        Direction& d = i == 0 ? to_board_ : to_tool_;
        std::string out;
        for (ssize_t k = 0; k < n; ++k) d.pass(uint8_t(buf[k]), out);
        write_out(i == 0 ? board_ : master_, out);
      }
    }
  }

  int board_;
  int master_ = -1, slave_ = -1;
  std::string tty_;
  Direction to_board_, to_tool_;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

// Seeds and fault periods of a lossy campaign: LOSSY_SEEDS (default 1) seeds from LOSSY_SEED
// (default 1), LOSSY_PERIOD (default 4000) for the data's direction, 40 for the answers'.
uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : fallback;
}

// Each seed sends a file each way through the lossy line: the transfer ends byte for byte or
// in a failure said as one, and a file the board takes for whole is whole. An rb that reports
// success has the file whole; what the board sent and failed is for rb to refuse.
TEST(FilesScenario, YmodemOverALossyLineEndsWholeOrFailsCleanly) {
  ASSERT_TRUE(tools_present());
  const uint32_t first = env_u32("LOSSY_SEED", 1), seeds = env_u32("LOSSY_SEEDS", 1);
  const uint32_t period = env_u32("LOSSY_PERIOD", 4000);
  constexpr uint32_t kAnswerPeriod = 40;
  constexpr size_t kSize = 5000;
  SimBoard board;
  new_board(board);
  const Card card = card_of(board);
  for (uint32_t i = 0; i < seeds; ++i)
    card.put("S" + std::to_string(first + i) + ".BIN", pattern(kSize, first + i));
  const std::string src = fresh_dir(board, "tx");

  PtyBoard pty(board, kReset);
  ASSERT_TRUE(pty.open_viewer());

  struct Received {
    std::string name, bytes;
    bool board_failed;
  };
  std::vector<Received> received;
  int sent_whole = 0, send_failed = 0, faults = 0;
  for (uint32_t seed = first; seed < first + seeds; ++seed) {
    const std::string out_name = "S" + std::to_string(seed) + ".BIN";
    const std::string rx = fresh_dir(board, "rx-" + std::to_string(seed));
    pty.type("ys " + out_name + "\r");
    ASSERT_TRUE(pty.expect("Ymodem sending " + out_name));
    int rb_rc;
    {
      LossyLine line(pty.fd(), seed, kAnswerPeriod, period);
      ASSERT_TRUE(line.ok());
      rb_rc = pty.tool_on(line.tool_fd(), line.tty(), "rb --ymodem", rx);
      faults += line.to_board().total() + line.to_tool().total();
    }
    ASSERT_TRUE(pty.expect("\r\n/> ", 120)) << "seed " << seed;
    const bool board_sent = has(pty.span(), "\r\nSent: " + out_name + "\r\n");
    EXPECT_TRUE(board_sent || has(pty.span(), "Ymodem aborted")) << "seed " << seed << pty.span();
    if (rb_rc == 0) {
      EXPECT_TRUE(only_file(rx) == pattern(kSize, seed)) << "rb took a damaged file, seed " << seed;
      ++sent_whole;
    } else {
      ++send_failed;
    }

    const std::string in_name = "R" + std::to_string(seed) + ".BIN";
    spit(src + "/" + in_name, pattern(kSize, seed + 1000));
    pty.type("yr\r");
    ASSERT_TRUE(pty.expect("Ymodem rcv:\r\n"));
    {
      LossyLine line(pty.fd(), seed + 1000, period, kAnswerPeriod);
      ASSERT_TRUE(line.ok());
      pty.tool_on(line.tool_fd(), line.tty(), "sb --ymodem -k " + in_name, src);
      faults += line.to_board().total() + line.to_tool().total();
    }
    ASSERT_TRUE(pty.expect("\r\n/> ", 120)) << "seed " << seed;
    received.push_back({in_name, pattern(kSize, seed + 1000), has(pty.span(), "Ymodem aborted")});
  }
  pty.type("exit\r");
  ASSERT_TRUE(pty.expect("Enter Selection: "));
  pty.stop();

  int taken_whole = 0, refused = 0;
  for (const Received& r : received) {
    const bool kept = card.has_file("/" + r.name);
    if (r.board_failed) {
      EXPECT_FALSE(kept) << r.name << ": a failed receive left its file";
      ++refused;
    } else {
      EXPECT_TRUE(kept && card.file("/" + r.name) == r.bytes) << r.name << ": taken but not whole";
      ++taken_whole;
    }
  }
  const Cmd f = card.fsck();
  EXPECT_EQ(f.rc, 0) << f.out;
  if (std::getenv("LOSSY_REPORT"))
    std::printf("lossy ys: %d whole, %d failed; yr: %d whole, %d failed cleanly; %d faults made\n",
                sent_whole, send_failed, taken_whole, refused, faults);
}

}  // namespace

// ---- The calibration file both ways -------------------------------------------------------------

// The calibration block as the float link's "ec" prints it: the file's 20 lines after its name
// line and the blank line.
std::string exported_cal_file(const std::string& log, size_t from) {
  const std::string head = "Cal filename: ";
  const size_t at = log.find(head, from);
  if (at == std::string::npos) return {};
  const size_t body = log.find("\r\n\r\n", at);
  const size_t end = log.find("service_date,", body);
  if (body == std::string::npos || end == std::string::npos) return {};
  return log.substr(body + 4, log.find("\r\n", end) + 2 - (body + 4));
}

// A calibration file's 20 lines in their order, every value differing between the variants:
// texts as long as their fields keep, numbers that single precision holds to the seven digits
// the export prints.
std::string cal_file_text(int variant) {
  const char* texts[2][6] = {{"DF10042", "IS77", "E5150", "2026-05-17", "2026-06-01", "2026-12-19"},
                             {"DF20099", "IS78", "E6001", "2025-01-31", "2025-02-28", "2025-03-31"}};
  const char* keys[] = {"Sensor_SN", "ISFET_SN", "ISE_SN", "PT_Cal_date", "k2_C0", "k2_C1", "k2_C2",
                        "k2_C3",     "fP_0",     "fP_1",   "fP_2",        "fP_3",  "fP_4",  "fP_5",
                        "fP_6",      "k0_Cal_date", "k0_HCl", "k0_SW",    "k0std_SW", "service_date"};
  std::string out;
  int text = 0, number = 0;
  for (const char* key : keys) {
    const std::string k = key;
    char value[32];
    if (has(k, "_SN") || has(k, "date")) {
      std::snprintf(value, sizeof value, "%s", texts[variant][text++]);
    } else {
      const double v = (number % 2 == variant ? -1.0 : 1.0) * (1.25 + 0.5 * number) * std::pow(10.0, number % 7 - 3);
      std::snprintf(value, sizeof value, "%e", v);
      ++number;
    }
    out += k + "," + value + "\r\n";
  }
  return out;
}

// The sensor's calibration file kept on the card: sent to the host with the float link's "ys"
// (rb), edited there and uploaded with sb into calibration mode (Configuration key 4); the
// board's own export ("ec") then gives back every one of the 20 keys as written. Once with
// 1024-byte blocks (-k), once with 128-byte blocks.
TEST(FilesScenario, CalibrationFileRoundTripsThroughSb) {
  ASSERT_TRUE(tools_present());
  SimBoard board;
  new_board(board);
  card_of(board).put("SENSOR.CAL", cal_file_text(0));
  // Three transfers among the dialogues: at wall pace, so a busy machine that holds up sb or rb
  // for a moment does not run into the board's 10 s protocol time-outs.
  PtyBoard pty(board, {"--reset", "--pace", "1"});
  ASSERT_TRUE(pty.ok());
  const std::string log = board.path("console.log");
  ASSERT_TRUE(pty.expect("\r\n>"));
  // Factory settings, then command mode.
  for (const auto& [wait, key] : std::vector<std::pair<std::string, std::string>>{
           {"", "m\r"}, {"Enter Selection: ", "1\r"}, {"Enter Selection [9]: ", "Y\r"}, {"Enter Selection [9]: ", "D\r"},
           {"proceed? [N]? ", "y\r"}, {"Enter Selection [9]: ", "9\r"}, {"Enter Selection [9]: ", "9\r"},
           {"Enter Selection: ", "6\r"}, {"\r\n>\r\n>", ""}}) {
    if (!wait.empty()) ASSERT_TRUE(pty.expect(wait));
    pty.type(key);
  }
  auto export_now = [&] {
    const size_t from = slurp(log).size();
    pty.type("ec\r");
    EXPECT_TRUE(pty.expect("service_date,"));
    EXPECT_TRUE(pty.expect("\r\n>"));
    return exported_cal_file(slurp(log), from);
  };
  // Configuration key 4 with Enter at every prompt, the upload of `name` in between.
  auto upload = [&](const std::string& dir, const std::string& name, bool one_k) {
    pty.type("m\r");
    ASSERT_TRUE(pty.expect("Enter Selection: "));
    pty.type("1\r");
    ASSERT_TRUE(pty.expect("Enter Selection [9]: "));
    pty.type("4\r");
    for (const char* p : {"k0int", "k0ext", "k2int", "k2ext", "TCOffset", "Salinity", "c0 (ex.", "c1 (ex.",
                          "c2 (ex.", "c3 (ex."}) {
      ASSERT_TRUE(pty.expect(p));
      ASSERT_TRUE(pty.expect("]: "));
      pty.type("\r");
    }
    ASSERT_TRUE(pty.expect("Transfer Cal file via Teraterm YMODEM? (Y/N) [N]? "));
    pty.type("y\r");
    ASSERT_TRUE(pty.expect("OK!  Calling ymodem_receive...(Ctrl-C to cancel)"));
    pty.tool(std::string("sb --ymodem") + (one_k ? " -k " : " ") + name, dir);
    std::vector<std::string> prompts = {"cal_filename [", "sensor_SN [", "isfet_SN [", "ise_SN [", "PT_Cal_date ["};
    for (int i = 0; i < 7; ++i) prompts.push_back("Enter Fp C" + std::to_string(i));
    for (int i = 0; i < 4; ++i) prompts.push_back("Enter K2 C" + std::to_string(i));
    for (const char* p : {"k0_Cal_date [", "Enter k0_HCL", "Enter k0_SW", "Enter k0std_SW", "service_date ["})
      prompts.push_back(p);
    for (const std::string& p : prompts) {
      ASSERT_TRUE(pty.expect(p));
      ASSERT_TRUE(pty.expect("]: "));
      pty.type("\r");
    }
    ASSERT_TRUE(pty.expect("Enter Selection [9]: "));
    pty.type("9\r");
    ASSERT_TRUE(pty.expect("System data stored.  -- Press enter to bring up main menu"));
    ASSERT_TRUE(pty.expect("Enter Selection: "));
    pty.type("6\r");
    ASSERT_TRUE(pty.expect("\r\n>\r\n>"));
  };

  // The card's copy of the calibration file comes to the host with "ys".
  const std::string dir = fresh_dir(board, "cal");
  send_to_host(pty, "sensor.cal", cal_file_text(0).size(), dir, "\r\n>");
  std::string name;
  const std::string from_card = only_file(dir, &name);
  EXPECT_EQ(from_card, cal_file_text(0));
  std::filesystem::remove(dir + "/" + name);

  const struct {
    const char* name;
    bool one_k;
  } uploads[] = {{"EDITED1.cal", true}, {"EDITED2.cal", false}};
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(uploads[v].name);
    // Edited on the host: every value changed.
    const std::string edited = cal_file_text(1 - v);
    ASSERT_NE(edited, v == 0 ? from_card : cal_file_text(1));
    spit(dir + "/" + uploads[v].name, edited);
    upload(dir, uploads[v].name, uploads[v].one_k);
    const size_t from = slurp(log).size();
    const std::string exported = export_now();
    EXPECT_EQ(exported, edited);
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 20);
    EXPECT_NE(slurp(log).find(std::string("Cal filename: ") + uploads[v].name + "\r\n", from), std::string::npos);
  }
  pty.stop();
}

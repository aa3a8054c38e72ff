#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ads1248_model.h"
#include "card_image.h"
#include "clock_text.h"
#include "console_io.h"
#include "fork_warm.h"
#include "port_check.h"
#include "hibernate.h"
#include "instruments.h"
#include "script.h"
#include "shared.h"
#include "sim.h"

namespace simprog {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr size_t kEepromSize = 2048;
constexpr size_t kFramSize = 8192;

// ---- Signals -------------------------------------------------------------------------------------

volatile sig_atomic_t g_stop = 0;     // signal that asked the supervisor to stop
volatile pid_t g_child = 0;

void supervisor_signal(int sig, siginfo_t* si, void*) {
  if (!g_stop) g_stop = sig;
  // A signal from the terminal reaches the boot process too; one sent to us alone is passed on.
  if (g_child > 0 && si && si->si_code <= 0) kill(g_child, sig);
}

// The first stop signal ends the boot at its next event; one more, a second or more later (the
// same signal sent to the process group and passed on by the supervisor comes twice at once),
// ends it at once without saving.
void child_signal(int sig) {
  static timespec first{};
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!g_child_stop_signal) {
    first = now;
    g_child_stop_signal = sig;
    return;
  }
  if (now.tv_sec - first.tv_sec >= 2 || (now.tv_sec - first.tv_sec == 1 && now.tv_nsec >= first.tv_nsec))
    _exit(128 + sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void install_supervisor_signals() {
  struct sigaction sa{};
  sa.sa_sigaction = supervisor_signal;
  sa.sa_flags = SA_SIGINFO;   // no SA_RESTART: waits return to look at g_stop
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void install_child_signals() {
  struct sigaction sa{};
  sa.sa_handler = child_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

double wall_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ---- The program's own terminal and the pseudo-terminal ------------------------------------------

struct Terminal {
  bool raw = false;
  termios saved{};
  std::string pty_link;
  std::string pty_name;

  bool make_raw(int fd) {
    if (tcgetattr(fd, &saved) != 0) return false;
    termios t = saved;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    raw = true;
    return true;
  }
  void restore() {
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    raw = false;
    if (!pty_link.empty()) {
      char buf[512];
      const ssize_t n = readlink(pty_link.c_str(), buf, sizeof buf - 1);
      if (n > 0 && std::string(buf, size_t(n)) == pty_name) unlink(pty_link.c_str());
      pty_link.clear();
    }
  }
};
Terminal g_term;

void restore_terminal_at_exit() { g_term.restore(); }

// A message on stderr. The run ends after every one of them, so the terminal is given back first
// (raw mode would print it as a staircase).
const char* g_program = "sensorctl-sim";

void say(const std::string& text) {
  g_term.restore();
  std::fprintf(stderr, "%s: %s\n", g_program, text.c_str());
}

// A pseudo-terminal whose slave is linked at `link`. The supervisor keeps the slave open so the
// master never reads as hung up while no program is attached.
bool open_pty(const std::string& link, int& master, std::string& err) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    err = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master);
  if (!name) {
    err = "cannot name the pseudo-terminal";
    return false;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    err = std::string("cannot open ") + name + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(slave, TCSANOW, &t);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      err = link + " exists and is not a symbolic link";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(name, link.c_str()) != 0) {
    err = "cannot link " + link + ": " + std::strerror(errno);
    return false;
  }
  g_term.pty_link = link;
  g_term.pty_name = name;
  return true;
}

// ---- The board directory -------------------------------------------------------------------------

bool ensure_file(const std::string& path, size_t size, uint8_t fill, std::string& err) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    err = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<char> bytes(size, static_cast<char>(fill));
  write_all(fd, bytes.data(), bytes.size());
  close(fd);
  return true;
}

// One program at a time on a board directory: an exclusive lock on DIR/sim.lock, which holds the
// holder's process id, kept until the run (and the last boot process) ends.
bool lock_board(const std::string& dir, std::string& err) {
  const std::string path = dir + "/sim.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    const long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
    err = "the board directory " + dir + " is in use by another sensorctl-sim" +
          (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
          "; stop that one or give another --board";
    close(fd);
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    err = "cannot write " + path;
    close(fd);
    return false;
  }
  return true;   // the descriptor stays open for the lock's sake
}

bool prepare_board(const Options& o, sim::HibernationState& hib, bool& new_board, std::string& err) {
  std::error_code ec;
  std::filesystem::create_directories(o.board_dir, ec);
  if (!std::filesystem::is_directory(o.board_dir)) {
    err = "cannot create the board directory " + o.board_dir;
    return false;
  }
  if (!lock_board(o.board_dir, err)) return false;
  if (!ensure_file(o.board_dir + "/eeprom.bin", kEepromSize, 0xFF, err) ||
      !ensure_file(o.board_dir + "/fram.bin", kFramSize, 0x00, err))
    return false;
  // Mapped once for the run: each boot's fresh process finds them mapped (a boot that cannot
  // use them maps the files itself, as before).
  sim::keep_board_file_mapped(o.board_dir + "/eeprom.bin", kEepromSize, 0xFF);
  sim::keep_board_file_mapped(o.board_dir + "/fram.bin", kFramSize, 0x00);
  new_board = !sim::load_hibernation(o.board_dir, hib);
  if (new_board) {
    hib = sim::HibernationState{};
    hib.rtc_seconds = o.board.new_board_clock;
  }
  if (o.clock) {
    hib.rtc_seconds = *o.clock;
    hib.rtc_subseconds = 0;
  }
  if (!sim::save_hibernation(o.board_dir, hib)) {
    err = "cannot write " + o.board_dir + "/hib.bin";
    return false;
  }
  return prepare_card(o, err);
}

// What the board will not see as the options describe it, said once before the first boot.
void start_notices(const Options& o) {
  std::string eeprom;
  if (FILE* f = std::fopen((o.board_dir + "/eeprom.bin").c_str(), "rb")) {
    char buf[kEepromSize];
    eeprom.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  const std::string notices = port_notice(eeprom, sim::instrument_port_choice(3), sim::instrument_port_choice(4)) +
                            sim::front_end_range_notice(o.board.world);
  for (size_t at = 0; at < notices.size();) {
    const size_t nl = notices.find('\n', at);
    std::fprintf(stderr, "%s: %s\n", g_program, notices.substr(at, nl - at).c_str());
    at = nl == std::string::npos ? notices.size() : nl + 1;
  }
}

// ---- Waiting while the board hibernates -----------------------------------------------------------

enum class WaitEnd { Timeout, Key, InputEnded, Quit, Stopped };

// Waits up to `seconds` of wall time. With external input, bytes are read as they come (the quit
// key is seen); `key_wakes`: a byte ends the wait.
WaitEnd wait_wall(double seconds, ExternalInput* in, Shared& sh, bool key_wakes, double& elapsed) {
  const double t0 = wall_now();
  for (;;) {
    elapsed = wall_now() - t0;
    if (g_stop) return WaitEnd::Stopped;
    if (sh.quit) return WaitEnd::Quit;
    if (in && key_wakes && !sh.in_empty()) return WaitEnd::Key;
    if (in && key_wakes && sh.input_eof && seconds == kInf) return WaitEnd::InputEnded;
    const double left = seconds - elapsed;
    if (left <= 0) return WaitEnd::Timeout;
    const int ms = left > 1.0 ? 1000 : std::max(1, int(std::ceil(left * 1000.0)));
    if (in && !sh.input_eof && sh.in_free() >= 2)
      in->fill(ms);
    else
      poll(nullptr, 0, ms);
  }
}

// ---- One boot process ----------------------------------------------------------------------------

Shared* g_shared = nullptr;
BoardConsole* g_console = nullptr;
const BoardRunner* g_board = nullptr;

[[noreturn]] void end_child(int code) {
  g_console->flush();
  g_shared->hib_end = sim::hibernation();
  g_shared->hib_end_valid = true;
  if (g_shared->warm.wanted) list_mapped_code_pages(g_shared->warm);
  g_shared->vbase += sim::now_seconds();
  g_board->close();
  _exit(code);
}

void quit_boot() { end_child(kChildQuit); }

// Looks at the stop signal every 100 virtual ms, so a boot that never touches its console still
// ends cleanly when the program is stopped.
class StopCheck : public sim::Timer {
 public:
  void fire() override {
    if (g_child_stop_signal) quit_boot();
    sim::schedule(this, sim::now_cycles() + sim::kCpuHz / 10);
  }
};

[[noreturn]] void run_boot_child(const sim::BoardConfig& cfg, Shared& sh, const OutputSinks& out,
                                 ExternalInput* in, const Script* script) {
  install_child_signals();
  BoardConsole console(sh, out, in, script);
  g_shared = &sh;
  g_console = &console;
  g_quit_boot = quit_boot;
  g_board->boot(cfg, console, [] {
    static StopCheck stop_check;
    sim::schedule(&stop_check, sim::kCpuHz / 10);
  });
}

// ---- The steps of a run -------------------------------------------------------------------------

// What the steps of one run share.
struct Run {
  Run(const Options& opts, Shared& shared, const Script& s, ScriptPlayer& p)
      : o(opts), sh(shared), script(s), player(p) {}
  const Options& o;
  Shared& sh;
  const Script& script;
  ScriptPlayer& player;
  OutputSinks out;
  ExternalInput* in = nullptr;   // console input from outside (not a script)
  bool scripted = false;
  bool skip = false;             // sleeps pass at once
  double pace_wall = 1.0;        // virtual seconds per wall second of a real wait
  int boot_fd = -1;
  uint64_t boots = 0;            // boots of this run so far
  sim::HibernationState hib;     // the battery domain between boots
  sim::CutPlan cut;              // the power cut planned for the boot in progress

  void log(const std::string& line) const { write_all(boot_fd, line.data(), line.size()); }
  bool save_hib() const { return sim::save_hibernation(o.board_dir, hib); }
};

// What starts a boot: the cause the boot log names and the wake status the chip shows.
struct Start {
  const char* cause = "";   // cold, reset, pin, clock, reset pin, power cycle, power cut
  uint32_t wake = 0;
};

// How a boot ended, for the boot log and what comes next.
struct Ending {
  enum Next { kSleep, kBootAgain, kExit } next = kExit;
  std::string log;   // end of the boot's line
  int status = kExitOk;
  const char* again = "";   // kBootAgain: the cause of the next boot
};

// What can wake a hibernating board.
struct Sleep {
  bool pin = false;
  bool rtc = false;
  double asleep_at = 0;   // clock seconds when it went to sleep
  double rtc_in = kInf;   // seconds to the match
  std::string text() const;
};

Sleep sleep_of(const sim::HibernationState& hib) {
  Sleep s;
  s.pin = hib.wake_flags & HIBERNATE_WAKE_PIN;
  s.rtc = (hib.wake_flags & HIBERNATE_WAKE_RTC) && hib.rtc_enabled && hib.match0 > hib.rtc_seconds;
  s.asleep_at = hib.rtc_seconds + hib.rtc_subseconds / 32768.0;
  s.rtc_in = s.rtc ? double(hib.match0) - s.asleep_at : kInf;
  return s;
}

std::string describe_sleep(const sim::HibernationState& hib) {
  const Sleep s = sleep_of(hib);
  if (s.rtc) return "hibernate until " + format_clock(hib.match0) + (s.pin ? "" : " (clock only)");
  if (s.pin) return "hibernate (key only)";
  return "hibernate (no wake source)";
}

// The board directory actually used and, for a board left asleep, what wakes it.
std::string board_banner(const Options& o, const sim::HibernationState& hib, bool awake) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(o.board_dir, ec);
  std::string b = "board " + (ec ? o.board_dir : abs.lexically_normal().string());
  if (awake) return b;
  const Sleep s = sleep_of(hib);
  b += ", hibernating since " + format_clock(hib.rtc_seconds);
  if (s.rtc) b += " until " + format_clock(hib.match0) + (s.pin ? " or a key" : "");
  else if (s.pin) b += " until a key";
  return b;
}

// The end of a sleep: the board wakes by the clock or a key, or the run ends while it sleeps.
struct Wake {
  enum Kind { kClock, kKey, kRunEnds } kind = kRunEnds;
  double slept = 0;     // virtual seconds asleep until the wake (or the run's end)
  int status = kExitOk;
};

// Classifies how the boot process ended from its wait status.
Ending classify_end(Run& r, int status) {
  const std::string boot = "boot " + std::to_string(r.boots);
  auto stop_end = [&] { return Ending{Ending::kExit, "stopped by signal " + std::to_string(g_stop), 128 + int(g_stop)}; };
  if (status == -1 || WIFSIGNALED(status)) {
    if (g_stop) return stop_end();
    const int sig = status == -1 ? 0 : WTERMSIG(status);
    say(boot + ": the firmware process was killed by " + (sig ? strsignal(sig) : "an unknown cause"));
    return {Ending::kExit, "crash (signal " + std::to_string(sig) + ")", kExitCrash};
  }
  const int code = WEXITSTATUS(status);
  switch (code) {
    case sim::kBootHibernated:
      return {Ending::kSleep, describe_sleep(r.hib), kExitOk};
    case sim::kBootReset:
      return {Ending::kBootAgain, "reset", kExitOk, "reset"};
    case sim::kBootPowerCut:
      // Power back at once: the next boot is a power-up.
      return {Ending::kBootAgain, "power cut (" + sim::describe_cut(r.cut) + ")", kExitOk, "power cut"};
    case sim::kBootTimeLimit:
      return {Ending::kExit, "awake past " + format_clock(*r.o.until), kExitOk};
    case kChildQuit:
      if (g_stop) return stop_end();
      return {Ending::kExit, "quit", kExitOk};
    case sim::kBootScriptFailed:
      return {Ending::kExit, "script failed", kExitScriptFailed};
    case sim::kBootFault:
      say(boot + ": the firmware stopped in a fault handler");
      return {Ending::kExit, "fault", kExitFirmwareStopped};
    case sim::kBootReturned:
      say(boot + ": the firmware's main returned");
      return {Ending::kExit, "main returned", kExitFirmwareStopped};
    default:
      if (g_stop && code == 128 + int(g_stop)) return stop_end();   // a second stop signal did not wait
      say(boot + ": the firmware process ended with status " + std::to_string(code) +
          " (a sanitizer report or crash above)");
      return {Ending::kExit, "crash (exit status " + std::to_string(code) + ")", kExitCrash};
  }
}

// Runs one boot in a fresh process; returns its wait status (-1 when it could not be waited for).
int run_boot(Run& r, const Start& start, std::string& err) {
  sim::BoardConfig cfg = r.o.board;
  cfg.dir = r.o.board_dir;
  cfg.pace = r.o.pace;
  cfg.wake_status = start.wake;
  if (r.o.until)
    cfg.time_limit = double(*r.o.until - r.hib.rtc_seconds) + 1.0 - r.hib.rtc_subseconds / 32768.0;
  // A key typed while the board takes a scheduled sample at --skip-sleep stands for one typed
  // while it slept: it waits for the next hibernation and wakes the board then.
  r.sh.hold_input = r.skip && r.in && start.wake == HIBERNATE_INT_RTC_MATCH_0;
  r.cut = cut_for_boot(r.o.cuts, r.boots);
  sim::set_power_cut(r.cut);
  cfg.hibernation = &r.hib;   // as just saved: the boot need not read it back
  r.sh.hib_end_valid = false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    err = std::string("fork: ") + std::strerror(errno);
    return -2;
  }
  if (pid == 0) run_boot_child(cfg, r.sh, r.out, r.in, r.scripted ? &r.script : nullptr);
  g_child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  g_child = 0;
  flush_transcript(r.sh, r.out.log_fd);
  return status;
}

// A scripted run: the script's next byte (a key) or the match, in virtual time.
Wake wait_scripted(Run& r, const Sleep& s, double until_in, const std::string& sleep_text) {
  double fails_at = kInf;
  const double key_at = s.pin ? r.player.next_byte_time(r.sh.char_time, &fails_at) : kInf;
  if (!s.pin) r.player.next_byte_time(r.sh.char_time, &fails_at);
  const double rtc_at = r.sh.vbase + s.rtc_in;
  const double wake_at = std::min(key_at, rtc_at);
  if (fails_at < wake_at) {
    const ScriptRun& run = r.sh.script;
    for (uint32_t i = run.exec; i < r.script.lines.size(); ++i) {
      if (r.script.lines[i].kind == ScriptLine::Expect && run.match_line <= i) {
        say(r.script.file + ":" + std::to_string(r.script.lines[i].line_no) + ": expect \"" +
            escape(r.script.lines[i].text) + "\" not met: the board went to sleep (" + sleep_text +
            ") and nothing wakes it before the time limit");
        break;
      }
    }
    return {Wake::kRunEnds, 0, kExitScriptFailed};
  }
  if (wake_at == kInf) return {Wake::kRunEnds, 0, kExitOk};   // script done, only a key could wake it
  const double slept = std::max(0.0, wake_at - r.sh.vbase);
  if (slept >= until_in) return {Wake::kRunEnds, until_in, kExitOk};
  if (!r.skip) {
    double elapsed;
    if (wait_wall(slept / r.pace_wall, nullptr, r.sh, false, elapsed) == WaitEnd::Stopped)
      return {Wake::kRunEnds, elapsed * r.pace_wall, 128 + int(g_stop)};
  }
  if (key_at <= rtc_at) {
    r.player.consume_key(wake_at);
    return {Wake::kKey, slept};
  }
  r.player.advance(wake_at);
  return {Wake::kClock, slept};
}

// Console input from outside (a terminal, a pipe, a pseudo-terminal): a key or the match, in
// wall time unless sleeps pass at once.
Wake wait_outside(Run& r, const Sleep& s, double until_in) {
  ExternalInput* in = r.in;
  Shared& sh = r.sh;
  if (s.pin && in && sh.in_empty()) in->fill(0);
  if (sh.quit) return {Wake::kRunEnds, 0, kExitOk};
  if (s.pin && !sh.in_empty()) return {Wake::kKey, 0};   // a byte already waiting wakes it at once
  if (r.skip && s.rtc) return s.rtc_in >= until_in ? Wake{Wake::kRunEnds, until_in} : Wake{Wake::kClock, s.rtc_in};
  if (s.pin && (!in || sh.input_eof) && !s.rtc) return {Wake::kRunEnds, 0, kExitOk};
  const double virt_limit = std::min(r.skip ? kInf : s.rtc_in, until_in);
  double elapsed = 0;
  const WaitEnd w = wait_wall(virt_limit / r.pace_wall, in, sh, s.pin, elapsed);
  const double slept = elapsed * r.pace_wall;
  switch (w) {
    case WaitEnd::Stopped: return {Wake::kRunEnds, slept, 128 + int(g_stop)};
    case WaitEnd::Quit:
    case WaitEnd::InputEnded: return {Wake::kRunEnds, slept, kExitOk};
    case WaitEnd::Key: {
      const double at = std::min(slept, s.rtc_in);
      return at >= until_in ? Wake{Wake::kRunEnds, until_in} : Wake{Wake::kKey, at};
    }
    case WaitEnd::Timeout: break;
  }
  if (s.rtc_in < until_in) return {Wake::kClock, s.rtc_in};
  return {Wake::kRunEnds, until_in, kExitOk};
}

// Waits for what wakes the hibernating board (or for the run's end while it sleeps).
Wake wait_for_wake(Run& r) {
  const Sleep s = sleep_of(r.hib);
  if (!s.pin && !s.rtc) return {Wake::kRunEnds, 0, kExitOk};
  // Seconds of sleep after which the clock reads past --until.
  const double until_in = r.o.until ? double(*r.o.until) + 1.0 - s.asleep_at : kInf;
  if (until_in <= 0) return {Wake::kRunEnds, 0, kExitOk};
  Wake w = r.scripted ? wait_scripted(r, s, until_in, describe_sleep(r.hib)) : wait_outside(r, s, until_in);
  if (w.kind == Wake::kKey) r.sh.in_pop();   // the key is spent on the wake: the UART has no power
  return w;
}

// The clock ran on while the board slept: to the match on a clock wake, by the time slept
// otherwise.
void advance_clock(Run& r, const Wake& w) {
  sim::HibernationState& hib = r.hib;
  if (hib.rtc_enabled) {
    if (w.kind == Wake::kClock) {
      hib.rtc_seconds = hib.match0;
      hib.rtc_subseconds = 0;
    } else {
      const double t = sleep_of(hib).asleep_at + w.slept;
      hib.rtc_seconds = static_cast<uint32_t>(std::floor(t));
      hib.rtc_subseconds = static_cast<uint32_t>((t - std::floor(t)) * 32768.0) & 0x7FFF;
    }
  }
  r.sh.vbase += w.slept;
}

// How the run's first boot starts: the event the options name, a board that was stopped awake
// (a power cut), or none when the board was left hibernating.
bool first_start(Run& r, bool new_board, Start& start) {
  if (r.o.power_cycle) {
    // The battery domain loses power: the hibernation module starts over as on a new board.
    const uint32_t clock = r.o.clock ? *r.o.clock : r.o.board.new_board_clock;
    r.hib = sim::HibernationState{};
    r.hib.rtc_seconds = clock;
    start = {"power cycle"};
    return true;
  }
  if (r.o.reset) {
    start = {"reset pin"};
    return true;
  }
  if (r.hib.hibernating) return false;
  start = {new_board ? "cold" : "power cut"};
  return true;
}

}  // namespace

void end_boot_process(int code) { end_child(code); }

int run_board(const Options& o, const BoardRunner& board) {
  g_board = &board;
  g_program = board.program;
  std::string err;
  auto fail_setup = [&](const std::string& why) {
    say(why);
    return int(kExitSetup);
  };

  sim::HibernationState hib;
  bool new_board = false;
  if (!prepare_board(o, hib, new_board, err)) return fail_setup(err);
  start_notices(o);

  Script script;
  const bool scripted = o.console == ConsoleKind::Script;
  if (scripted && !load_script(o.console_path, script, err)) return fail_setup(err);

  Shared* shp = map_shared();
  if (!shp) return fail_setup("cannot map the run's shared state");
  Shared& sh = *shp;
  ScriptPlayer player(script, sh.script);
  player.begin();
  sh.warm.wanted = true;

  std::atexit(restore_terminal_at_exit);
  install_supervisor_signals();

  Run r(o, sh, script, player);
  r.scripted = scripted;
  r.skip = o.skip_sleep || o.pace == 0.0;
  r.pace_wall = o.pace > 0 ? o.pace : 1.0;
  r.hib = hib;
  Start start;
  bool awake = first_start(r, new_board, start);

  r.out.buffered = o.pace == 0.0;
  int in_fd = -1;
  bool escapes = false;
  const std::string where = board_banner(o, r.hib, awake);
  if (o.console == ConsoleKind::Pty) {
    if (!open_pty(o.console_path, in_fd, err)) return fail_setup(err);
    r.out.pty_fd = in_fd;
    std::fprintf(stderr, "%s: %s; console on %s (%s)\n", g_program, where.c_str(), o.console_path.c_str(),
                 g_term.pty_name.c_str());
  } else if (o.console == ConsoleKind::Auto) {
    in_fd = STDIN_FILENO;
    if (isatty(STDIN_FILENO)) {
      if (!g_term.make_raw(STDIN_FILENO)) return fail_setup("cannot put the terminal in raw mode");
      escapes = true;
      std::fprintf(stderr, "%s: %s; Ctrl-] q quits\r\n", g_program, where.c_str());
    }
  }
  if (!o.quiet) r.out.display_fd = STDOUT_FILENO;
  r.out.log_fd = open((o.board_dir + "/console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  r.boot_fd = open((o.board_dir + "/boot.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (r.out.log_fd < 0 || r.boot_fd < 0) return fail_setup("cannot open the logs in " + o.board_dir);
  ExternalInput input(in_fd, escapes, sh);
  r.in = scripted || in_fd < 0 ? nullptr : &input;

  auto finish = [&](int code) {
    flush_transcript(sh, r.out.log_fd);
    g_term.restore();
    return code;
  };
  if (!awake && !sleep_of(r.hib).pin && !sleep_of(r.hib).rtc) {
    say("the board hibernates with nothing to wake it: --reset or --power-cycle starts it");
    return finish(kExitOk);
  }

  for (;;) {
    if (!awake) {
      // The board hibernates: wait for its wake, the clock running on.
      const Wake w = wait_for_wake(r);
      advance_clock(r, w);
      if (w.kind == Wake::kRunEnds) {
        // Still asleep: the next run on this board goes on waiting from here.
        if (!r.save_hib()) return fail_setup("cannot write hib.bin");
        return finish(w.status);
      }
      start = w.kind == Wake::kKey ? Start{"pin", HIBERNATE_INT_PIN_WAKE} : Start{"clock", HIBERNATE_INT_RTC_MATCH_0};
      awake = true;
    }
    if (g_stop) return finish(128 + int(g_stop));
    if (o.until && r.hib.rtc_seconds > *o.until) return finish(kExitOk);

    // One boot, awake from reset to its end.
    ++r.boots;
    const std::string head = "boot " + std::to_string(r.boots) + "\t" + format_clock(r.hib.rtc_seconds) +
                             "\t" + start.cause + "\t";
    r.hib.hibernating = false;   // awake until the boot says otherwise, even if it never ends
    if (!r.save_hib()) return fail_setup("cannot write hib.bin");
    const int status = run_boot(r, start, err);
    if (status == -2) return fail_setup(err);
    if (sh.warm.wanted) {
      sh.warm.wanted = false;
      keep_code_pages_mapped(sh.warm);
    }
    // What the boot left: handed over in memory, or read back when it ended abnormally.
    if (sh.hib_end_valid) r.hib = sh.hib_end;
    else sim::load_hibernation(o.board_dir, r.hib);
    const Ending end = classify_end(r, status);
    r.log(head + end.log + "\n");
    if (end.next == Ending::kExit) return finish(end.status);
    if (o.boots && r.boots >= o.boots) return finish(kExitOk);
    if (end.next == Ending::kBootAgain) {
      start = {end.again};
      continue;
    }
    if (o.until && r.hib.rtc_seconds > *o.until) return finish(kExitOk);
    awake = false;
  }
}

}  // namespace simprog

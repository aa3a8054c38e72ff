#include "supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "hibernate.h"
#include "instruments.h"
#include "script.h"
#include "sd_card_model.h"
#include "shared.h"
#include "sim.h"

int firmware_main(void);
extern "C" void (*const g_pfnVectors[155])(void);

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
void say(const std::string& text) {
  g_term.restore();
  std::fprintf(stderr, "sensorctl-sim: %s\n", text.c_str());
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

bool prepare_board(const Options& o, sim::HibernationState& hib, std::string& err) {
  std::error_code ec;
  std::filesystem::create_directories(o.board_dir, ec);
  if (!std::filesystem::is_directory(o.board_dir)) {
    err = "cannot create the board directory " + o.board_dir;
    return false;
  }
  if (!ensure_file(o.board_dir + "/eeprom.bin", kEepromSize, 0xFF, err) ||
      !ensure_file(o.board_dir + "/fram.bin", kFramSize, 0x00, err))
    return false;
  if (!sim::load_hibernation(o.board_dir, hib)) {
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
  const std::string range = sim::front_end_range_notice(o.board.world);
  for (size_t at = 0; at < range.size();) {
    const size_t nl = range.find('\n', at);
    std::fprintf(stderr, "sensorctl-sim: %s\n", range.substr(at, nl - at).c_str());
    at = nl == std::string::npos ? range.size() : nl + 1;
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

[[noreturn]] void end_child(int code) {
  g_console->flush();
  g_shared->vbase += sim::now_seconds();
  sim::board_close();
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
  sim::set_boot_end_handler([](sim::BootEnd how) { end_child(how); });
  sim::set_vector_table(g_pfnVectors);
  sim::board_open(cfg, &console);
  static StopCheck stop_check;
  sim::schedule(&stop_check, sim::kCpuHz / 10);
  sim::card_slot_open(cfg);
  sim::attach_instrument_ports();
  firmware_main();
  sim::end_boot(sim::kBootReturned);
}

const char* wake_name(const sim::HibernationState& hib, uint32_t wake) {
  if (!hib.active) return "cold";
  if (wake & HIBERNATE_INT_PIN_WAKE) return "pin";
  if (wake & HIBERNATE_INT_RTC_MATCH_0) return "clock";
  return "reset";
}

}  // namespace

int run_board(const Options& o) {
  std::string err;
  auto fail_setup = [&](const std::string& why) {
    say(why);
    return int(kExitSetup);
  };

  sim::HibernationState hib;
  if (!prepare_board(o, hib, err)) return fail_setup(err);
  start_notices(o);

  Script script;
  const bool scripted = o.console == ConsoleKind::Script;
  if (scripted && !load_script(o.console_path, script, err)) return fail_setup(err);

  Shared* shp = map_shared();
  if (!shp) return fail_setup("cannot map the run's shared state");
  Shared& sh = *shp;
  ScriptPlayer player(script, sh.script);
  player.begin();

  std::atexit(restore_terminal_at_exit);
  install_supervisor_signals();

  OutputSinks out;
  out.buffered = o.pace == 0.0;
  int in_fd = -1;
  bool escapes = false;
  if (o.console == ConsoleKind::Pty) {
    if (!open_pty(o.console_path, in_fd, err)) return fail_setup(err);
    out.pty_fd = in_fd;
    std::fprintf(stderr, "sensorctl-sim: console on %s (%s)\n", o.console_path.c_str(),
                 g_term.pty_name.c_str());
  } else if (o.console == ConsoleKind::Auto) {
    in_fd = STDIN_FILENO;
    if (isatty(STDIN_FILENO)) {
      if (!g_term.make_raw(STDIN_FILENO)) return fail_setup("cannot put the terminal in raw mode");
      escapes = true;
      std::fprintf(stderr, "sensorctl-sim: board %s; Ctrl-] q quits\r\n", o.board_dir.c_str());
    }
  }
  if (!o.quiet) out.display_fd = STDOUT_FILENO;
  out.log_fd = open((o.board_dir + "/console.log").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int boot_fd = open((o.board_dir + "/boot.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out.log_fd < 0 || boot_fd < 0) return fail_setup("cannot open the logs in " + o.board_dir);
  ExternalInput input(in_fd, escapes, sh);
  ExternalInput* in = scripted || in_fd < 0 ? nullptr : &input;

  auto finish = [&](int code) {
    flush_transcript(sh, out.log_fd);
    g_term.restore();
    return code;
  };
  auto stopped = [&] { return finish(128 + int(g_stop)); };

  const bool skip = o.skip_sleep || o.pace == 0.0;
  const double pace_wall = o.pace > 0 ? o.pace : 1.0;   // virtual s per wall s for real waits
  uint32_t wake = 0;   // wake status bits the next boot finds
  for (uint64_t boot = 1;; ++boot) {
    if (g_stop) return stopped();
    const uint32_t boot_clock = hib.rtc_seconds;
    if (o.until && boot_clock > *o.until) return finish(kExitOk);

    sim::BoardConfig cfg = o.board;
    cfg.dir = o.board_dir;
    cfg.pace = o.pace;
    cfg.wake_status = wake;
    if (o.until)
      cfg.time_limit = double(*o.until - boot_clock) + 1.0 - hib.rtc_subseconds / 32768.0;
    const std::string head = "boot " + std::to_string(boot) + "\t" + format_clock(boot_clock) +
                             "\t" + wake_name(hib, wake) + "\t";
    auto log_boot = [&](const std::string& end) {
      const std::string line = head + end + "\n";
      write_all(boot_fd, line.data(), line.size());
    };

    const sim::CutPlan cut = cut_for_boot(o.cuts, boot);
    sim::set_power_cut(cut);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return fail_setup(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) run_boot_child(cfg, sh, out, in, scripted ? &script : nullptr);
    g_child = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
    g_child = 0;
    flush_transcript(sh, out.log_fd);

    if (status == -1 || WIFSIGNALED(status)) {
      const int sig = status == -1 ? 0 : WTERMSIG(status);
      if (g_stop) {
        log_boot("stopped by signal " + std::to_string(g_stop));
        return stopped();
      }
      log_boot("crash (signal " + std::to_string(sig) + ")");
      say("boot " + std::to_string(boot) + ": the firmware process was killed by " +
          (sig ? strsignal(sig) : "an unknown cause"));
      return finish(kExitCrash);
    }
    const int code = WEXITSTATUS(status);
    sim::load_hibernation(o.board_dir, hib);
    wake = 0;
    switch (code) {
      case sim::kBootHibernated:
        break;
      case sim::kBootPowerCut:
        // Power back at once: the next boot is a power-up.
        log_boot("power cut (" + sim::describe_cut(cut) + ")");
        if (o.boots && boot >= o.boots) return finish(kExitOk);
        continue;
      case sim::kBootReset:
        log_boot("reset");
        if (o.boots && boot >= o.boots) return finish(kExitOk);
        continue;
      case sim::kBootTimeLimit:
        log_boot("awake past " + format_clock(*o.until));
        return finish(kExitOk);
      case kChildQuit:
        log_boot(g_stop ? "stopped by signal " + std::to_string(g_stop) : std::string("quit"));
        return g_stop ? stopped() : finish(kExitOk);
      case sim::kBootScriptFailed:
        log_boot("script failed");
        return finish(kExitScriptFailed);
      case sim::kBootFault:
        log_boot("fault");
        say("boot " + std::to_string(boot) + ": the firmware stopped in a fault handler");
        return finish(kExitFirmwareStopped);
      case sim::kBootReturned:
        log_boot("main returned");
        say("boot " + std::to_string(boot) + ": the firmware's main returned");
        return finish(kExitFirmwareStopped);
      default:
        if (g_stop && code == 128 + int(g_stop)) {   // a second stop signal did not wait
          log_boot("stopped by signal " + std::to_string(g_stop));
          return stopped();
        }
        log_boot("crash (exit status " + std::to_string(code) + ")");
        say("boot " + std::to_string(boot) + ": the firmware process ended with status " +
            std::to_string(code) + " (a sanitizer report or crash above)");
        return finish(kExitCrash);
    }

    // Hibernation: what can wake the board, and when.
    const bool pin = hib.wake_flags & HIBERNATE_WAKE_PIN;
    const bool rtc = (hib.wake_flags & HIBERNATE_WAKE_RTC) && hib.rtc_enabled &&
                     hib.match0 > hib.rtc_seconds;
    const double asleep_at = hib.rtc_seconds + hib.rtc_subseconds / 32768.0;
    const double rtc_in = rtc ? double(hib.match0) - asleep_at : kInf;
    std::string end;
    if (rtc)
      end = "hibernate until " + format_clock(hib.match0) + (pin ? "" : " (clock only)");
    else if (pin)
      end = "hibernate (key only)";
    else
      end = "hibernate (no wake source)";
    log_boot(end);
    if (o.boots && boot >= o.boots) return finish(kExitOk);
    if (o.until && hib.rtc_seconds > *o.until) return finish(kExitOk);
    // Seconds of sleep after which the clock reads past --until.
    const double until_in = o.until ? double(*o.until) + 1.0 - asleep_at : kInf;
    if (!pin && !rtc) return finish(kExitOk);

    double slept = 0.0;
    bool by_key = false;
    if (scripted) {
      double fails_at = kInf;
      const double key_at = pin ? player.next_byte_time(sh.char_time, &fails_at) : kInf;
      if (!pin) player.next_byte_time(sh.char_time, &fails_at);
      const double rtc_at = sh.vbase + rtc_in;
      const double wake_at = std::min(key_at, rtc_at);
      if (fails_at < wake_at) {
        const ScriptRun& r = sh.script;
        for (uint32_t i = r.exec; i < script.lines.size(); ++i) {
          if (script.lines[i].kind == ScriptLine::Expect && r.match_line <= i) {
            say(script.file + ":" + std::to_string(script.lines[i].line_no) + ": expect \"" +
                escape(script.lines[i].text) + "\" not met: the board went to sleep (" + end +
                ") and nothing wakes it before the time limit");
            break;
          }
        }
        return finish(kExitScriptFailed);
      }
      if (wake_at == kInf) return finish(kExitOk);   // script done, only a key could wake it
      slept = std::max(0.0, wake_at - sh.vbase);
      if (slept >= until_in) return finish(kExitOk);
      if (!skip) {
        double elapsed;
        if (wait_wall(slept / pace_wall, nullptr, sh, false, elapsed) == WaitEnd::Stopped)
          return stopped();
      }
      by_key = key_at <= rtc_at;
      if (by_key)
        player.consume_key(wake_at);
      else
        player.advance(wake_at);
    } else {
      if (pin && in && sh.in_empty()) in->fill(0);
      if (sh.quit) return finish(kExitOk);
      if (pin && !sh.in_empty()) {
        by_key = true;   // a byte already waiting wakes it at once
      } else if (skip && rtc) {
        slept = rtc_in;
      } else {
        if (pin && (!in || sh.input_eof) && !rtc) return finish(kExitOk);
        // Wait in wall time for the clock match (paced) or a key.
        const double virt_limit = std::min(skip ? kInf : rtc_in, until_in);
        double elapsed = 0;
        const WaitEnd w = wait_wall(virt_limit / pace_wall, in, sh, pin, elapsed);
        switch (w) {
          case WaitEnd::Stopped: return stopped();
          case WaitEnd::Quit: return finish(kExitOk);
          case WaitEnd::InputEnded: return finish(kExitOk);
          case WaitEnd::Key:
            by_key = true;
            slept = elapsed * pace_wall;
            break;
          case WaitEnd::Timeout:
            if (rtc_in <= until_in) {
              slept = rtc_in;
            } else {
              return finish(kExitOk);
            }
            break;
        }
      }
      if (by_key) slept = std::min(slept, rtc_in);
      if (slept >= until_in) return finish(kExitOk);
      if (by_key) sh.in_pop();   // the key is spent on the wake: the UART has no power
    }

    // The clock ran on while the board slept.
    if (hib.rtc_enabled) {
      if (!by_key) {
        hib.rtc_seconds = hib.match0;
        hib.rtc_subseconds = 0;
      } else {
        const double t = asleep_at + slept;
        hib.rtc_seconds = static_cast<uint32_t>(std::floor(t));
        hib.rtc_subseconds = static_cast<uint32_t>((t - std::floor(t)) * 32768.0) & 0x7FFF;
      }
    }
    sh.vbase += slept;
    wake = by_key ? HIBERNATE_INT_PIN_WAKE : HIBERNATE_INT_RTC_MATCH_0;
    if (!sim::save_hibernation(o.board_dir, hib)) return fail_setup("cannot write hib.bin");
  }
}

}  // namespace simprog

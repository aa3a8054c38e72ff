/*
 * Runs a board program as a child process in a temporary folder and collects its exit status,
 * output and logs. A SimBoard creates that folder on construction and removes it on destruction,
 * unless told to keep it. run stores a console script and hands over to run_raw, which forks,
 * waits up to a time limit and reads the results back from files. The board directory is not
 * cleared between runs, so one object can carry board state from one run to the next.
 */
#include "sim_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace scenario {
namespace {

// Monotonic, so setting the system clock during a run can't stretch or cut the time limit.
double wall_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Keeps the last n bytes and marks the cut: tail("abcdef", 4) gives "...cdef".
std::string tail(const std::string& s, size_t n) {
  return s.size() <= n ? s : "..." + s.substr(s.size() - n);
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened reads as empty; use SimBoard::exists to tell the two apart.
  if (!f) return {};
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> RunResult::boots() const {
  std::vector<std::string> lines;
  std::istringstream in(boot_log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string RunResult::describe() const {
  std::ostringstream o;
  o << "status " << status << (timed_out ? " (killed at the time limit)" : "") << " after "
    << wall_seconds << " s\n--- stderr:\n"
    << tail(err, 2000) << "\n--- boot.log:\n"
    << tail(boot_log, 1500) << "\n--- console.log:\n"
    << tail(console, 1500) << "\n";
  return o.str();
}

// SENSORCTL_SCENARIO_PROGRAM runs the same scenarios on another board program (sensorctl-chip).
std::string SimBoard::default_program() {
  // A variable that is set but empty counts as unset.
  if (const char* p = std::getenv("SENSORCTL_SCENARIO_PROGRAM"); p && *p) return p;
#ifdef SENSORCTL_SIM_PROGRAM
  return SENSORCTL_SIM_PROGRAM;
#else
  return "sensorctl-sim";
#endif
}

SimBoard::SimBoard(std::string program) : program_(std::move(program)) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/simrun-XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable buffer, and templ
  // holds the real name afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  tmp_ = templ;
  // Only the path is set here; write_file creates the directory when it is first needed.
  dir_ = tmp_ + "/board";
}

SimBoard::~SimBoard() {
  const char* keep = std::getenv("SIM_KEEP_BOARD");
  // Any non-empty value except "0" keeps the folder for inspection.
  if (keep && *keep && std::strcmp(keep, "0") != 0) return;
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(tmp_, ec);
}

void SimBoard::write_file(const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir_);
  write_whole(path(name), bytes);
}

std::string SimBoard::read_file(const std::string& name) const {
  return scenario::read_file(path(name));
}

bool SimBoard::exists(const std::string& name) const {
  struct stat st;
  return stat(path(name).c_str(), &st) == 0;
}

void SimBoard::remove_file(const std::string& name) { unlink(path(name).c_str()); }

RunResult SimBoard::run(const std::string& script, const std::vector<std::string>& args,
                        const Env& env, double wall_limit) {
  // run_raw advances the same counter, so the first run uses script-1.txt with stdin-2, and the
  // second script-3.txt with stdin-4.
  const std::string file = tmp_ + "/script-" + std::to_string(++runs_) + ".txt";
  write_whole(file, script);
  std::vector<std::string> all = {"--board", dir_, "--pace", "max", "--quiet",
                                  "--console", "script:" + file};
  all.insert(all.end(), args.begin(), args.end());
  return run_raw(all, {}, env, wall_limit);
}

RunResult SimBoard::run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes,
                            const Env& env, double wall_limit, int tty_fd) {
  const int n = ++runs_;
  const std::string in_path = tmp_ + "/stdin-" + std::to_string(n);
  const std::string out_path = tmp_ + "/stdout-" + std::to_string(n);
  const std::string err_path = tmp_ + "/stderr-" + std::to_string(n);
  write_whole(in_path, stdin_bytes);

  // The child gets the parent's environment with the entries of env replacing those of the same
  // name. Comparing up to and including "=" keeps an override of PATH from dropping PATHS.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [k, v] : env)
      if (std::strncmp(*e, (k + "=").c_str(), k.size() + 1) == 0) replaced = true;
    if (!replaced) env_strings.emplace_back(*e);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // envp and argv point into the string vectors, which must not change from here until execve.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {program_};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  RunResult r;
  const double t0 = wall_now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);   // our own group, so a kill at the time limit reaches the boot processes too
    // In the scratch folder: a run without --board makes its default directory there.
    if (chdir(tmp_.c_str()) != 0) _exit(126);
    // With a terminal descriptor, stdin and stdout both use it, no stdout file is created and
    // r.out stays empty. stderr goes to its file either way.
    int in = tty_fd >= 0 ? tty_fd : open(in_path.c_str(), O_RDONLY);
    int out = tty_fd >= 0 ? tty_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // Set in the parent as well as the child, so the group exists whichever of them runs first.
  setpgid(pid, pid);
  int status = 0;
  for (;;) {
    // Checked before the time limit, so a child that has already finished is not reported as timed
    // out.
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (wall_now() - t0 > wall_limit) {
      // The negative pid signals the whole group; the blocking waitpid then reaps the child and
      // fills status.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    usleep(2000);
  }
  r.wall_seconds = wall_now() - t0;
  // Death by signal maps to 128 plus its number, as in a shell: SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = scenario::read_file(out_path);
  r.err = scenario::read_file(err_path);
  r.console = read_file("console.log");
  r.boot_log = read_file("boot.log");
  return r;
}

}  // namespace scenario

// Runs the sensorctl-sim program on a temporary board directory for scenario tests.
//
//   scenario::SimBoard board;                          // the real program
//   scenario::SimBoard board(SENSORCTL_SIM_STANDIN);   // the program with the stand-in firmware
//   board.write_file("eeprom.bin", bytes);            // before the first run, if wanted
//   auto r = board.run("expect \\r\\n>\nsend m\\r\n", {"--skip-sleep"});
//   EXPECT_EQ(r.status, 0) << r.err;
//   r.console, r.boot_log, r.boots()[0] ...
//
// run() writes the script, runs the program with --board DIR --pace max --quiet
// --console script:FILE plus the given options, waits (bounded by a wall-time limit), and reads
// console.log and boot.log. Set SIM_KEEP_BOARD=1 to keep the directories.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace scenario {

struct RunResult {
  int status = -1;          // exit status; 128+N when killed by signal N
  bool timed_out = false;   // killed at the wall-time limit
  double wall_seconds = 0;
  std::string out, err;     // the program's stdout and stderr
  std::string console;      // DIR/console.log after the run
  std::string boot_log;     // DIR/boot.log after the run
  std::vector<std::string> boots() const;   // boot.log lines without their line ends
  std::string describe() const;             // status, stderr and the logs' tails, for messages
};

using Env = std::vector<std::pair<std::string, std::string>>;

class SimBoard {
 public:
  explicit SimBoard(std::string program = default_program());
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  static std::string default_program();
  const std::string& dir() const { return dir_; }        // the board directory (not yet created)
  const std::string& scratch() const { return tmp_; }    // a private folder beside it
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write_file(const std::string& name, const std::string& bytes);   // creates dir() as needed
  std::string read_file(const std::string& name) const;                  // "" when absent
  bool exists(const std::string& name) const;
  void remove_file(const std::string& name);

  // A scripted run at --pace max (see above).
  RunResult run(const std::string& script, const std::vector<std::string>& args = {},
                const Env& env = {}, double wall_limit = 120.0);
  // Any command line, run in scratch(): `args` after the program name (no options added), `stdin_bytes` as its
  // standard input (a file), or stdin/stdout/stderr from `tty_fd` when it is >= 0.
  RunResult run_raw(const std::vector<std::string>& args, const std::string& stdin_bytes = {},
                    const Env& env = {}, double wall_limit = 120.0, int tty_fd = -1);

 private:
  std::string program_, tmp_, dir_;
  int runs_ = 0;
};

std::string read_file(const std::string& path);

}  // namespace scenario

// Console scripts for deterministic runs.
//
//   # comment               (blank lines too are ignored)
//   send TEXT               type TEXT at the console's baud rate in virtual time
//   expect TEXT             wait until the board has printed TEXT, counted from the end of the
//                           previous expect's match
//   wait SECONDS            let virtual time pass
//   timeout SECONDS         time limit of the expects that follow (default 600 virtual s)
//
// TEXT is the rest of the line after one blank, with C escapes: \r \n \t \\ \xHH \e (ESC) \0
// \a \b \f \v. Times are virtual seconds on one time line across boots (the time slept counts).
//
// The parsed lines are read-only once the run starts; ScriptRun, the position, lives in memory
// shared by every boot process, so it survives the resets.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simprog {

struct ScriptLine {
  enum Kind : uint8_t { Send, Expect, Wait, Timeout } kind;
  std::string text;           // send / expect
  double seconds = 0.0;       // wait / timeout
  int line_no = 0;            // in the file
  std::vector<int> kmp;       // expect: failure function of text
};

struct Script {
  std::string file;
  std::vector<ScriptLine> lines;
};

// false with "FILE:LINE: reason" in `error`.
bool parse_script(std::string_view source, const std::string& file, Script& out,
                  std::string& error);
bool load_script(const std::string& path, Script& out, std::string& error);
// Decodes the C escapes of TEXT; false on a malformed escape.
bool unescape(std::string_view in, std::string& out);
// Printable form of TEXT for messages.
std::string escape(std::string_view in);

constexpr double kDefaultExpectTimeout = 600.0;

// Where a run stands in its script. Plain data: it lives in a shared mapping.
struct ScriptRun {
  uint32_t exec = 0;           // line being carried out
  double start = 0.0;          // time at which that line began
  uint32_t sent = 0;           // send: bytes of it already delivered
  double last_byte = -1e30;    // time the last byte was delivered
  double timeout = kDefaultExpectTimeout;
  uint32_t match_line = 0;     // the expect the board's output is being matched against
  uint32_t match_state = 0;    // characters of it matched so far
  bool failed = false;
  uint32_t failed_line = 0;
};

// The carrying-out of a script over one time line. Times are global virtual seconds.
class ScriptPlayer {
 public:
  ScriptPlayer(const Script& s, ScriptRun& run) : s_(s), r_(run) {}

  // Start from the first line (once per run, before the first boot).
  void begin();
  // Carry out waits, timeouts and met expects up to time t. Returns false when an expect's
  // deadline has passed (run.failed set).
  bool advance(double t);
  // The next byte to send if it is due by t (char_time apart from the previous one), else -1.
  int take_byte(double t, double char_time);
  // The earliest time the next byte could be due, +inf when none will come on its own (script
  // exhausted, or an expect waits for output): `deadline` then gives the time at which that
  // expect fails (+inf when exhausted). While the board hibernates this is when a key arrives.
  double next_byte_time(double char_time, double* deadline) const;
  // The board printed b at time t.
  void output(uint8_t b, double t);
  bool exhausted() const { return r_.exec >= s_.lines.size(); }

  // The board woke at `t` by the first byte of the current send: it is consumed.
  void consume_key(double t);

  const ScriptLine* failed_line() const {
    return r_.failed ? &s_.lines[r_.failed_line] : nullptr;
  }
  const ScriptRun& run() const { return r_; }

 private:
  void skip_to_expect();
  const Script& s_;
  ScriptRun& r_;
};

}  // namespace simprog

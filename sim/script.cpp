/*
 * Parses console scripts and plays them against the board in virtual time. parse_script turns the
 * text into lines with escapes expanded and search tables ready. ScriptPlayer then keeps two
 * positions in r_: exec, the line being carried out, and match_line, the expect that board output
 * is compared with, which may run ahead of exec. output moves the match forward as bytes are
 * printed, while advance, take_byte and consume_key move exec; begin puts both at the start.
 */
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace simprog {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For each position, the length of the longest proper prefix of p that also ends there: "abab"
// gives 0, 0, 1, 2. After a mismatch output can fall back to that length without looking at
// earlier bytes again.
std::vector<int> failure_function(const std::string& p) {
  std::vector<int> f(p.size(), 0);
  for (size_t i = 1, k = 0; i < p.size(); ++i) {
    while (k > 0 && p[i] != p[k]) k = static_cast<size_t>(f[k - 1]);
    if (p[i] == p[k]) ++k;
    f[i] = static_cast<int>(k);
  }
  return f;
}

bool parse_seconds(std::string_view s, double& out) {
  const std::string str(s);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(str.c_str(), &end);
  if (str.empty() || errno || *end || !std::isfinite(v) || v < 0.0) return false;
  out = v;
  return true;
}

}  // namespace

// On false, out holds whatever was decoded before the bad escape. A backslash at the very end is
// an error.
bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (const char e = in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'e': out += '\x1b'; break;
      case '\\': case '\'': case '"': case '?': out += e; break;
      case 'x': {
        int v = 0, n = 0;
        // Takes two hex digits at most, where C would go on, so "\x41B" is "AB".
        while (n < 2 && i + 1 < in.size() && hex_value(in[i + 1]) >= 0) {
          v = v * 16 + hex_value(in[++i]);
          ++n;
        }
        if (n == 0) return false;
        out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') {
            v = v * 8 + (in[++i] - '0');
            ++n;
          }
          // Three octal digits can exceed a byte: "\101" is 65, but "\400" would be 256 and is
          // refused.
          if (v > 255) return false;
          out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  return true;
}

std::string escape(std::string_view in) {
  std::string out;
  for (const char c : in) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        // The casts matter where char is signed: bytes from 0x80 up would be negative there. Two
        // digits are always written, so unescape can't absorb a following character into the
        // escape.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Stops at the first bad line; out then holds the lines before it.
bool parse_script(std::string_view src, const std::string& file, Script& out,
                  std::string& error) {
  out.file = file;
  out.lines.clear();
  int line_no = 0;
  while (!src.empty()) {
    ++line_no;
    const size_t nl = src.find('\n');
    std::string_view line = src.substr(0, nl);
    // A last line without a newline is still parsed; src becomes empty and the loop ends after it.
    src = nl == std::string_view::npos ? std::string_view() : src.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    const size_t sp = line.find(' ');
    const std::string_view word = line.substr(0, sp);
    // Only one blank is dropped, so "send  x" types a blank and then x. Trailing blanks belong to
    // the text too.
    const std::string_view rest =
        sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    auto fail = [&](const std::string& why) {
      error = file + ":" + std::to_string(line_no) + ": " + why;
      return false;
    };
    ScriptLine l;
    l.line_no = line_no;
    if (word == "send" || word == "expect") {
      l.kind = word == "send" ? ScriptLine::Send : ScriptLine::Expect;
      if (!unescape(rest, l.text)) return fail("bad escape in text");
      // Also protects output, which reads the first character of an expect's text without checking
      // the length.
      if (l.text.empty()) return fail(std::string(word) + " needs a text");
      if (l.kind == ScriptLine::Expect) l.kmp = failure_function(l.text);
    } else if (word == "wait" || word == "timeout") {
      l.kind = word == "wait" ? ScriptLine::Wait : ScriptLine::Timeout;
      if (!parse_seconds(rest, l.seconds)) return fail(std::string(word) + " needs seconds >= 0");
    } else {
      return fail("unknown command \"" + std::string(word) + "\" (send, expect, wait, timeout)");
    }
    out.lines.push_back(std::move(l));
  }
  return true;
}

bool load_script(const std::string& path, Script& out, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = path + ": cannot read the script";
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return parse_script(ss.str(), path, out, error);
}

// ---- Carrying out --------------------------------------------------------------------------------

void ScriptPlayer::skip_to_expect() {
  // Leaves match_line at the next expect at or after its present place, or at the number of lines
  // when there is none.
  while (r_.match_line < s_.lines.size() && s_.lines[r_.match_line].kind != ScriptLine::Expect)
    ++r_.match_line;
  r_.match_state = 0;
}

void ScriptPlayer::begin() {
  r_ = ScriptRun{};
  skip_to_expect();
}

// Carries out everything that needs no byte sent and is due by time t. False means that an expect
// has timed out, now or earlier; a script that has reached its end still gives true.
bool ScriptPlayer::advance(double t) {
  if (r_.failed) return false;
  while (r_.exec < s_.lines.size()) {
    const ScriptLine& l = s_.lines[r_.exec];
    switch (l.kind) {
      case ScriptLine::Timeout:
        r_.timeout = l.seconds;
        ++r_.exec;
        continue;
      case ScriptLine::Wait:
        if (t < r_.start + l.seconds) return true;
        // Moves start by the length of the wait, not to t, so late calls don't add up: a wait of 5
        // begun at 10 and noticed at 15.2 ends at 15.
        r_.start += l.seconds;
        ++r_.exec;
        continue;
      case ScriptLine::Expect:
        // output has already matched this expect while earlier lines were being carried out, so it
        // is passed without waiting and start stays as it is.
        if (r_.match_line > r_.exec) {
          ++r_.exec;
          continue;
        }
        if (t > r_.start + r_.timeout) {
          r_.failed = true;
          r_.failed_line = r_.exec;
          return false;
        }
        return true;
      case ScriptLine::Send:
        return true;
    }
  }
  return true;
}

int ScriptPlayer::take_byte(double t, double char_time) {
  if (!advance(t) || exhausted()) return -1;
  const ScriptLine& l = s_.lines[r_.exec];
  if (l.kind != ScriptLine::Send) return -1;
  // Bytes are spaced from the start of the line: with start 2.0 and a char_time of 0.001, the
  // third byte (sent is 2) is due at 2.003. The second term keeps a full character time after the
  // previous byte when that one went out late.
  const double due = std::max(r_.start + (r_.sent + 1) * char_time, r_.last_byte + char_time);
  // A hair of slack: the board's clock is in cycles, the script's in seconds.
  if (t + 1e-7 < due) return -1;
  const uint8_t b = static_cast<uint8_t>(l.text[r_.sent]);
  ++r_.sent;
  r_.last_byte = t;
  if (r_.sent >= l.text.size()) {
    ++r_.exec;
    r_.start = t;
    r_.sent = 0;
  }
  return b;
}

// Looks ahead on copies of start and timeout, so asking doesn't move the script. An unmet expect
// on the way gives infinity and sets the deadline, since when the next byte goes depends on the
// board's output.
double ScriptPlayer::next_byte_time(double char_time, double* deadline) const {
  *deadline = kInf;
  if (r_.failed) return kInf;
  double start = r_.start, timeout = r_.timeout;
  for (size_t i = r_.exec; i < s_.lines.size(); ++i) {
    const ScriptLine& l = s_.lines[i];
    switch (l.kind) {
      case ScriptLine::Timeout:
        timeout = l.seconds;
        break;
      case ScriptLine::Wait:
        start += l.seconds;
        break;
      case ScriptLine::Expect:
        if (r_.match_line > i) break;
        *deadline = start + timeout;
        return kInf;
      case ScriptLine::Send: {
        // Bytes already sent count only for the line being carried out; a later send begins with
        // its first byte.
        const uint32_t sent = i == r_.exec ? r_.sent : 0;
        return std::max(start + (sent + 1) * char_time, r_.last_byte + char_time);
      }
    }
  }
  return kInf;
}

// Spends one byte of the current send without checking whether it is due and without returning it.
// If the script isn't at a send, no byte is spent.
void ScriptPlayer::consume_key(double t) {
  advance(t);
  if (exhausted() || s_.lines[r_.exec].kind != ScriptLine::Send) return;
  const ScriptLine& l = s_.lines[r_.exec];
  ++r_.sent;
  r_.last_byte = t;
  if (r_.sent >= l.text.size()) {
    ++r_.exec;
    r_.start = t;
    r_.sent = 0;
  }
}

void ScriptPlayer::output(uint8_t b, double t) {
  if (r_.match_line >= s_.lines.size()) return;
  const ScriptLine& e = s_.lines[r_.match_line];
  const char c = static_cast<char>(b);
  uint32_t k = r_.match_state;
  while (k > 0 && e.text[k] != c) k = static_cast<uint32_t>(e.kmp[k - 1]);
  // k is below the text's length here: a complete match never stays in match_state, because
  // skip_to_expect sets it to 0. The next expect therefore sees only bytes printed after this
  // match.
  if (e.text[k] == c) ++k;
  if (k < e.text.size()) {
    r_.match_state = k;
    return;
  }
  // If the script was waiting on this expect, it goes on from time t. Otherwise only match_line
  // moves, and advance later passes the line as already met.
  if (r_.exec == r_.match_line) {
    ++r_.exec;
    r_.start = t;
    r_.sent = 0;
  }
  ++r_.match_line;
  skip_to_expect();
}

}  // namespace simprog

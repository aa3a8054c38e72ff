// Text and shell helpers shared by the tests (no firmware, no board).
#pragma once
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace simtest {

// What a shell command left: its exit status (-1 when it did not exit) and stdout with stderr.
struct Cmd {
  int rc;
  std::string out;
};

// Runs `cmd` through the shell, stderr joined to stdout.
inline Cmd sh(const std::string& cmd) {
  Cmd r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// sh() giving the output, and the exit status in *rc when asked for.
inline std::string sh_text(const std::string& cmd, int* rc = nullptr) {
  Cmd r = sh(cmd);
  if (rc) *rc = r.rc;
  return std::move(r.out);
}

// True when `needle` stands somewhere in `hay`.
inline bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// True when `needle` stands somewhere in `hay`, upper and lower case alike ("error" finds
// "Error:" and "ERROR" too).
inline bool has_nocase(const std::string& hay, const std::string& needle) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  return lower(hay).find(lower(needle)) != std::string::npos;
}

// How often `needle` stands in `hay`, overlapping places counted.
inline size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// A file's bytes ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the whole of a file.
inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// `n` pseudo-random bytes, the same for the same seed.
inline std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

}  // namespace simtest

// What a power cut may leave behind, shared by every power-cut test and the long campaigns:
// the findings of fsck.fat (4.2's wording) that an interrupted write may cause, and the rule
// for the record numbers in a data file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell.h"

namespace cutcheck {

// Lines of `fsck.fat -n` output that a cut may cause: a cluster taken for an append that never
// reached the directory entry ("Reclaimed N unused cluster(s) ..."), the second FAT behind the
// first, and the free-cluster count of FSInfo behind the FAT or marked unknown. Everything else (a truncated
// file, a damaged directory, a cross-link, a bad boot sector) is damage.
inline bool fsck_line_allowed(const std::string& l) {
  static const char* const kAllowed[] = {
      "fsck.fat ",                           // version banner
      "Reclaimed ",                          // "Reclaimed 1 unused cluster (512 bytes) in 1 chain."
      "FATs differ but appear to be intact",  // then "  Using first FAT."
      "  Using first FAT.",
      "Free cluster summary wrong",           // then "  Auto-correcting."
      "  Auto-correcting.",
      "Free cluster summary uninitialized",   // FSInfo's count marked unknown mid-append
      "Leaving filesystem unchanged.",
      "Perform changes ?",
  };
  if (l.empty()) return true;
  for (const char* a : kAllowed)
    if (l.compare(0, std::string(a).size(), a) == 0) return true;
  // The closing summary: "part.img: 3 files, 12/130910 clusters".
  if (l.find(" files, ") != std::string::npos && l.find(" clusters") != std::string::npos) return true;
  if (l.find(" file, ") != std::string::npos && l.find(" clusters") != std::string::npos) return true;
  return false;
}

// The findings in fsck.fat output (exit status `rc`) that are damage, "" when there are none.
// A file named in `appending` ("/DATA/LOG.TXT", as fsck prints it) was being appended to when
// the power went: its chain may run ahead of its entry's size (the new cluster linked, the
// entry not yet rewritten), which fsck reports under the file's name and cuts back.
inline std::string damage_in(const std::string& out, int rc, const std::vector<std::string>& appending = {}) {
  if (rc == 0) return {};
  std::string bad;
  bool in_appended = false;   // detail lines of a file that may run ahead
  size_t pos = 0;
  while (pos <= out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const bool summary = line.find(" clusters") != std::string::npos &&
                         (line.find(" files, ") != std::string::npos || line.find(" file, ") != std::string::npos);
    if (!line.empty() && line[0] == '/' && !summary) {
      in_appended = false;
      for (const std::string& f : appending) in_appended = in_appended || line == f;
      if (!in_appended) bad += line + "\n";
      continue;
    }
    auto starts = [&line](const std::string& head) { return line.compare(0, head.size(), head) == 0; };
    if (in_appended && starts("  File size is ") && line.find(", cluster chain length is > ") != std::string::npos)
      continue;
    if (in_appended && starts("  Truncating file to ")) continue;
    if (line.compare(0, 2, "  ") != 0) in_appended = false;
    if (!fsck_line_allowed(line)) bad += line + "\n";
  }
  if (bad.empty() && rc != 1) bad = "fsck.fat exit status " + std::to_string(rc) + "\n" + out;
  return bad;
}

// "" when the card's volume (a partition image) shows only what a cut may leave; else the
// findings that are damage.
inline std::string fsck_damage(const std::string& partition_image, const std::vector<std::string>& appending = {}) {
  int rc = -1;
  const std::string out = simtest::sh_text("fsck.fat -n " + partition_image + " 2>&1", &rc);
  return damage_in(out, rc, appending);
}

// The numbers of the record lines ("#0000012\t...") of a data file, in file order; lines that
// are neither records nor header text count as damaged.
struct Records {
  std::vector<uint32_t> numbers;
  std::vector<std::string> damaged;
};

inline Records records_of(const std::string& file) {
  Records r;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    if (line[0] != '#') {
      if (line.find("SampNum") == std::string::npos) r.damaged.push_back(line);   // column titles
      continue;
    }
    r.numbers.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + 1, nullptr, 10)));
  }
  return r;
}

// Numbers given twice or out of order, and numbers skipped, across a run's records.
struct NumberFindings {
  size_t duplicates = 0;
  size_t missing = 0;
};

inline NumberFindings number_findings(const std::vector<uint32_t>& n) {
  NumberFindings f;
  for (size_t i = 1; i < n.size(); ++i) {
    if (n[i] <= n[i - 1])
      ++f.duplicates;
    else
      f.missing += n[i] - n[i - 1] - 1;
  }
  return f;
}

// "" when the records are numbered 0 to n-1 in order, with at most `maybe` (the record in
// flight at a cut) missing and nothing damaged; else what they show.
inline std::string numbering_fault(const Records& rec, uint32_t n, uint32_t maybe) {
  if (!rec.damaged.empty()) return "a damaged line: " + rec.damaged.front();
  std::vector<uint32_t> want;
  bool there = false;
  for (uint32_t v : rec.numbers) there = there || v == maybe;
  for (uint32_t i = 0; i < n; ++i)
    if (i != maybe || there) want.push_back(i);
  if (rec.numbers == want) return {};
  std::string got = "numbers";
  for (uint32_t v : rec.numbers) got += " " + std::to_string(v);
  return got + " (0 to " + std::to_string(n - 1) + " wanted, " + std::to_string(maybe) + " may be missing)";
}

}  // namespace cutcheck

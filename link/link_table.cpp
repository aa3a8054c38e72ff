// The link dispatcher's command table: ordered rows of prefixes and exact one-letter lines, and
// the rules that pick a row's form (set, get, test...) from the rest of the line.
#include "link/link_table.h"

#include <cstring>

namespace {

using A = LinkAction;
using F = LinkFlag;
using R = LinkRule;

// Works at compile time, so the table's lengths are constants. The count is a uint8_t, so a word
// must stay below 256 characters.
constexpr uint8_t word_len(const char* w) {
  uint8_t n = 0;
  while (w[n] != 0) ++n;
  return n;
}

// Matches each line that begins with the word, whatever follows it. There is one form, and rule
// One always picks form 0.
constexpr LinkRow prefix(const char* word, uint8_t code, A action) {
  return {word, false, R::One, word_len(word), F::None, {{code, action}}};
}

// Matches only when the line ends right after the word, so "s" does not catch "ss" or "sl".
constexpr LinkRow exact(const char* word, uint8_t code, A action) {
  return {word, true, R::One, word_len(word), F::None, {{code, action}}};
}

// A flag row: `word` is the prefix tested, `command` the whole command word whose length places
// the selector and the value.
constexpr LinkRow flag(const char* word, const char* command, F f, uint8_t setCode,
                       uint8_t getCode, uint8_t testCode) {
  // The order set, get, test is fixed by pick_form, which returns 0, 1 or 2 for them.
  return {word, false, R::Flag, word_len(command), f,
          {{setCode, A::FlagSet}, {getCode, A::FlagGet}, {testCode, A::FlagTest}}};
}

constexpr LinkRow flag(const char* word, F f, uint8_t setCode, uint8_t getCode,
                       uint8_t testCode) {
  // For words that are tested in full, where the prefix and the command have the same length.
  return flag(word, word, f, setCode, getCode, testCode);
}

// Set when the line is longer than `len`, else get.
constexpr LinkRow longer(const char* word, uint8_t len, uint8_t setCode, A set, uint8_t getCode,
                         A get) {
  // `len` is a length of the whole line and not of the word: "file" uses 10, so "filename" (8)
  // reads the name and "filename a.txt" (14) sets it.
  return {word, false, R::LongerThan, len, F::None, {{setCode, set}, {getCode, get}}};
}

constexpr LinkRow ruled(const char* word, R rule, LinkForm f0, LinkForm f1 = {},
                        LinkForm f2 = {}, LinkForm f3 = {}) {
  // The order of the forms must agree with the indices that pick_form returns for the rule; forms
  // not given stay at their defaults.
  return {word, false, rule, word_len(word), F::None, {f0, f1, f2, f3}};
}

// The order matters: longer words come before the shorter words they begin with.
constexpr LinkRow kRows[] = {
    prefix("bake", 100, A::BakeLamp),
    flag("biasneg", F::BiasNeg, 27, 26, 28),
    flag("biaspos", F::BiasPos, 30, 29, 31),
    exact("c", 101, A::GetCfg),
    prefix("c1", 103, A::PrintOrvoHeader),
    prefix("c2", 102, A::PrintDuraHeader),
    prefix("cal", 104, A::GetCal),
    ruled("config", R::Config, {77, A::HelpConfig}, {82, A::SetConfig}, {81, A::PrintConfig}),
    prefix("ctd,?", 106, A::GetCtd),
    prefix("ctd", 105, A::SetCtd),
    prefix("dev", 148, A::DevStatus),
    prefix("dbg", 151, A::Debug),
    exact("e", 107, A::GetErr),
    prefix("ec", 7, A::ExportCalCoeff),
    longer("file", 10, 19, A::SetFilename, 18, A::GetFilename),
    prefix("getfil", 18, A::GetFilename),
    prefix("fit,?", 109, A::GetFit),
    prefix("fit", 108, A::SetFit),
    prefix("gc", 6, A::GetCalCoeff),
    prefix("getper", 14, A::GetPeriod),
    prefix("gh1", 154, A::ApfOrvoHeader),
    prefix("gh2", 155, A::ApfDuraHeader),
    prefix("gh", 8, A::GetHeader),
    prefix("gm", 9, A::MetadataHeader),
    ruled("hh", R::BigHelp, {149, A::BigHelp}),
    prefix("help", 13, A::Help),
    prefix("h2", 132, A::StepTermTime),
    exact("h", 132, A::ApfHelp),
    flag("ik", F::Ik, 36, 35, 37),
    flag("ib", F::Ib, 33, 32, 34),
    prefix("init", 110, A::InitPersistent),
    prefix("ls", 136, A::ListFiles),
    longer("microsd", 7, 85, A::SetStore, 84, A::GetStore),
    prefix("mode,?", 112, A::GetMode),
    prefix("mode", 111, A::SetMode),
    prefix("m2", 133, A::MachineTermTime),
    exact("m", 83, A::MainMenu),
    prefix("off", 113, A::Off),
    exact("p", 114, A::GetPc),
    ruled("per", R::Period, {15, A::SetPeriod}, {14, A::GetPeriod}),
    exact("q", 115, A::GetSensorType),
    prefix("rtc,?", 117, A::GetRtc),
    prefix("rtc", 116, A::SetRtc),
    ruled("sample", R::Sample, {93, A::TestSample}),
    {"sampnum", false, R::Sampnum, 7, F::None,
     {{23, A::SetCfgSampnum}, {22, A::GetCfgSampnum}, {90, A::ResetSampnum},
      {90, A::TestSampnum}}},
    exact("s", 118, A::GetSc),
    prefix("setfil", 19, A::SetFilename),
    prefix("setper", 15, A::SetPeriod),
    prefix("setti", 12, A::SetTime),
    prefix("se,?", 120, A::GetSe),
    exact("se", 119, A::XferSe),
    prefix("sleep", 10, A::EndCommandMode),
    prefix("nap", 10, A::EndCommandMode),
    prefix("zz", 10, A::EndCommandMode),
    prefix("quit", 10, A::EndCommandMode),
    prefix("stop", 10, A::EndCommandMode),
    prefix("exit", 10, A::EndCommandMode),
    prefix("slp", 121, A::Slp),
    prefix("sl", 5, A::SendLast),
    prefix("spectra,?", 123, A::GetSpectra),
    prefix("spectra", 122, A::SetSpectra),
    prefix("stat", 148, A::DevStatus),
    prefix("ss", 4, A::SampleNoTx),
    prefix("s1", 152, A::SampleOrvo),
    prefix("s2", 153, A::SampleDura),
    longer("store", 5, 85, A::SetStore, 84, A::GetStore),
    prefix("sys", 134, A::SystemInfo),
    exact("t", 124, A::GetAcqTime),
    flag("tempc", F::TempC, 51, 50, 52),
    flag("timestamp", F::Timestamp, 25, 24, 89),
    longer("time", 6, 12, A::SetTime, 11, A::GetTime),
    prefix("getti", 11, A::GetTime),
    prefix("tint,?", 126, A::GetIntTime),
    prefix("tint", 125, A::SetIntTime),
    prefix("ts", 3, A::SampleTx),
    prefix("type", 150, A::SetSensorType),
    prefix("t0", 145, A::SampleDataloggerTx),
    prefix("t1", 128, A::SampleOrvoTx),
    prefix("t2", 129, A::SampleDuraTx),
    flag("vbat", F::Vbat, 70, 69, 71),
    prefix("ver", 80, A::Version),
    flag("vk_std", F::VkStd, 44, 43, 91),
    flag("vk", F::Vk, 41, 40, 42),
    flag("vrsi_s", "vrsi_std", F::VrsiStd, 57, 56, 87),
    flag("vrse_s", "vrse_std", F::VrseStd, 65, 64, 88),
    flag("vrsi", F::Vrsi, 54, 53, 55),
    flag("vrse", F::Vrse, 62, 61, 63),
    flag("vtherm_st", "vtherm_std", F::VthermStd, 49, 48, 92),
    flag("vtherm", F::Vtherm, 46, 45, 47),
    exact("w", 127, A::Ping),
    prefix("wdog", 146, A::WatchdogStatus),
    prefix("ys", 143, A::YmodemSend),
    prefix("yr", 144, A::YmodemReceive),
};

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// The loop stops at the end of s as well, because its terminator differs from the next character
// of p. An empty p is a prefix of any s.
constexpr bool starts_with(const char* s, const char* p) {
  size_t i = 0;
  while (p[i] != 0 && s[i] == p[i]) ++i;
  return p[i] == 0;
}

// No row may be unreachable: behind an earlier prefix row its word begins with, or behind an
// earlier exact row of the same word.
constexpr bool every_row_reachable() {
  // Compares each row with the ones after it, since link_match takes the first row that fits. With
  // "vrsi" placed before "vrsi_s" the build would fail here, as the shorter word would take both
  // lines.
  for (size_t i = 0; i < kRowCount; ++i) {
    for (size_t j = i + 1; j < kRowCount; ++j) {
      const LinkRow& a = kRows[i];
      const LinkRow& b = kRows[j];
      const bool same = starts_with(a.word, b.word) && starts_with(b.word, a.word);
      // An exact row takes one line only, so "c" may stand before "c1". It hides a later row just
      // when that one is exact too and has the same word; a prefix row of that word would still
      // get the longer lines.
      const bool hidden = a.exact ? (b.exact && same) : starts_with(b.word, a.word);
      if (hidden) return false;
    }
  }
  return true;
}
static_assert(every_row_reachable(), "a longer word must come before the prefix it begins with");

// The receiver's line: characters by position, 0 past the buffer.
struct Line {
  // Borrowed from the caller of link_match and not copied, so it must stay valid during the call.
  const uint8_t* buf;
  size_t size;
  uint8_t at(size_t i) const { return i < size ? buf[i] : 0; }
  // Ends at the first zero byte or at the buffer's end, so a full buffer without a terminator is
  // counted correctly.
  size_t len() const {
    size_t n = 0;
    while (n < size && buf[n] != 0) ++n;
    return n;
  }
  // Compares byte for byte, so the line must have the table's lower case. A line shorter than the
  // word fails at its terminator, and an exact row also needs a 0 right behind the word.
  bool matches(const LinkRow& row) const {
    const size_t w = strlen(row.word);
    for (size_t i = 0; i < w; ++i) {
      if (at(i) != static_cast<uint8_t>(row.word[i])) return false;
    }
    return !row.exact || at(w) == 0;
  }
};

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The form index a row's rule picks, and the argument it reads from the line.
int pick_form(const LinkRow& row, const Line& line, uint8_t* arg) {
  // For a flag row this is the length of the whole command word, which can be longer than the
  // prefix that matched: "vrsi_s" matches but L is 8 for "vrsi_std".
  const size_t L = row.len;
  switch (row.rule) {
    case R::One:
      return 0;
    case R::Flag:
    case R::Sampnum: {
      // The selector is the first letter after one separator, and the value follows "set" and a
      // blank. In "ik set 1" L is 2, so the selector is at 3 and the value at 7. The argument is
      // the character '1', not the number 1.
      const uint8_t sel = line.at(L + 1);
      if (sel == 's') {
        *arg = line.at(L + 5);
        return 0;
      }
      if (sel == 'g') return 1;
      if (row.rule == R::Flag) return 2;
      // Without a selector, "sampnum 5" is longer than the word and picks form 2, while "sampnum"
      // alone picks form 3.
      return line.len() > L ? 2 : 3;
    }
    case R::LongerThan:
      return line.len() > L ? 0 : 1;
    case R::Config:
      // "config" alone prints the settings (form 2). With more text the character at 7 decides:
      // "config help" picks form 0, other text form 1.
      if (line.len() > 6) return line.at(7) == 'h' ? 0 : 1;
      return 2;
    case R::Period:
      // A blank and a digit two places on ("per 20"), or a longer word ("period 5"), set it.
      return ((line.at(3) == ' ' && is_digit(line.at(5))) || line.len() > 7) ? 0 : 1;
    case R::Sample:
      *arg = is_digit(line.at(8)) ? static_cast<uint8_t>(line.at(7) & 0x0Fu) : 5u;
      return 0;
    case R::BigHelp: {
      // The count of h letters chooses the argument: "hhh" gives 2, "hhhh" gives 3 and five or
      // more give 4. Other text at position 3 leaves the 0 that link_match put there.
      const uint8_t c3 = line.at(3), c4 = line.at(4);
      if (c3 == 0) {
        *arg = 2;
      } else if (c3 == 'h' && c4 == 0) {
        *arg = 3;
      } else if (c3 == 'h' && c4 == 'h') {
        *arg = 4;
      }
      return 0;
    }
  }
  return 0;
}

}  // namespace

// The rows are static constants, so the pointer stays valid and the caller must not free it.
const LinkRow* link_rows(size_t* count) {
  *count = kRowCount;
  return kRows;
}

// Walks the rows in table order and stops at the first match. For "ik set 1" the "ik" row's form 0
// gives code 36, action FlagSet, flag Ik and argument '1'.
LinkMatch link_match(const uint8_t* buf, size_t size) {
  const Line line{buf, size};
  for (size_t i = 0; i < kRowCount; ++i) {
    const LinkRow& row = kRows[i];
    if (!line.matches(row)) continue;
    LinkMatch m{static_cast<int>(i), 0, A::None, row.flag, 0};
    // pick_form also writes m.arg, but only for rules that read an argument; for the others it
    // keeps the 0 set above.
    const LinkForm& f = row.forms[pick_form(row, line, &m.arg)];
    m.code = f.code;
    m.action = f.action;
    return m;
  }
  // Row index -1 marks a line that no row accepts; an empty line ends here too, as the table has
  // no empty word.
  return {-1, 0, A::None, F::None, 0};
}

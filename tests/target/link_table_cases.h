// Command lines and the row, code and argument the link table gives each: one table for the
// host test and the target test, so both builds are shown to dispatch alike.
#pragma once
#include <cstdint>
#include <cstring>

#include "link/link_table.h"

namespace link_cases {

// One command line with everything the match must yield. The fields are checked together because
// none of them settles the result alone: "gettime" and "time" share code 11 and GetTime and differ
// only in the word, while "timestamp" stays on one word but gives 24, 25 or 89 by what follows it.
struct Case {
  // The text is passed on as written, with no folding to lower case here, so a case has to be
  // typed in lower case itself.
  const char* line;  // as the receiver holds it: lower case
  // This is the row's own spelling, which may be shorter than the command: "vrsi_std" is found
  // through "vrsi_s" and "filename" through "file". Compare it by content, not by pointer, and
  // test for nullptr first, because the cases for unknown lines hold no string.
  const char* word;  // the matching row's word, nullptr when none matches
  // A code is not unique to a row or to an action. "microsd" and "store" both give 84, and 132
  // stands for ApfHelp on "h" but for StepTermTime on "h2m". It is 0 when nothing matches.
  uint8_t code;
  // The flag actions are shared by many words, so the code tells which flag is meant: "timestamp
  // get" and "vk get" are both FlagGet, with codes 24 and 40.
  LinkAction action;
  // The meaning depends on the action. FlagSet and SetCfgSampnum carry the typed character, so "vk
  // set 0" gives '0' and not the number 0. TestSample carries a number: "sample 30" has '3' at
  // index 7 and a digit at index 8, which gives 3, while "sample 9" has no digit at index 8 and
  // gives 5. BigHelp carries its multiplier, and the remaining cases hold 0.
  uint8_t arg;
};

using A = LinkAction;

// Many cases come in pairs that stand on both sides of a limit, so keep both halves when editing.
// "timest" with 6 characters reads the time and "timesta" with 7 sets it; "filename12" with 10
// reads the name and "filename123" with 11 sets it. A new word that begins with an existing one
// needs a case for each, as "vk_std" and "vk" have, to show that the shorter row does not take the
// longer line.
constexpr Case kCases[] = {
    // Longer words before the shorter words they begin with.
    {"timestamp g", "timestamp", 24, A::FlagGet, 0},
    {"timestamp get", "timestamp", 24, A::FlagGet, 0},
    {"timestamp set 2", "timestamp", 25, A::FlagSet, '2'},
    {"timestamp", "timestamp", 89, A::FlagTest, 0},
    {"time", "time", 11, A::GetTime, 0},
    {"timest", "time", 11, A::GetTime, 0},
    {"timesta", "time", 12, A::SetTime, 0},
    {"time 01/02/24 10:00:00", "time", 12, A::SetTime, 0},
    {"ctd,?", "ctd,?", 106, A::GetCtd, 0},
    {"ctd", "ctd", 105, A::SetCtd, 0},
    {"ctd,1,2,3,4", "ctd", 105, A::SetCtd, 0},
    {"gh1", "gh1", 154, A::ApfOrvoHeader, 0},
    {"gh2", "gh2", 155, A::ApfDuraHeader, 0},
    {"gh", "gh", 8, A::GetHeader, 0},
    {"gh3", "gh", 8, A::GetHeader, 0},
    {"vk_std get", "vk_std", 43, A::FlagGet, 0},
    {"vk_std set 1", "vk_std", 44, A::FlagSet, '1'},
    {"vk_std", "vk_std", 91, A::FlagTest, 0},
    {"vk get", "vk", 40, A::FlagGet, 0},
    {"vk set 0", "vk", 41, A::FlagSet, '0'},
    {"vk", "vk", 42, A::FlagTest, 0},
    {"vrsi_std set 1", "vrsi_s", 57, A::FlagSet, '1'},
    {"vrsi_std", "vrsi_s", 87, A::FlagTest, 0},
    {"vrsi get", "vrsi", 53, A::FlagGet, 0},
    {"vrse_std get", "vrse_s", 64, A::FlagGet, 0},
    {"vrse_std", "vrse_s", 88, A::FlagTest, 0},
    {"vrse set 1", "vrse", 62, A::FlagSet, '1'},
    {"vtherm_std get", "vtherm_st", 48, A::FlagGet, 0},
    {"vtherm_std set 1", "vtherm_st", 49, A::FlagSet, '1'},
    {"vtherm get", "vtherm", 45, A::FlagGet, 0},
    {"vtherm", "vtherm", 47, A::FlagTest, 0},
    {"mode,?", "mode,?", 112, A::GetMode, 0},
    {"mode", "mode", 111, A::SetMode, 0},
    {"mode,1", "mode", 111, A::SetMode, 0},
    {"tint,?", "tint,?", 126, A::GetIntTime, 0},
    {"tint,100", "tint", 125, A::SetIntTime, 0},
    {"spectra,?", "spectra,?", 123, A::GetSpectra, 0},
    {"spectra,217,250", "spectra", 122, A::SetSpectra, 0},
    {"rtc,?", "rtc,?", 117, A::GetRtc, 0},
    {"rtc,123", "rtc", 116, A::SetRtc, 0},
    {"fit,?", "fit,?", 109, A::GetFit, 0},
    {"fit", "fit", 108, A::SetFit, 0},
    {"se,?", "se,?", 120, A::GetSe, 0},
    {"slp", "slp", 121, A::Slp, 0},
    {"sl", "sl", 5, A::SendLast, 0},
    {"slx", "sl", 5, A::SendLast, 0},
    // Exact one-letter rows (and "se"): a longer line is not theirs.
    {"c", "c", 101, A::GetCfg, 0},
    {"cx", nullptr, 0, A::None, 0},
    {"c1", "c1", 103, A::PrintOrvoHeader, 0},
    {"c2", "c2", 102, A::PrintDuraHeader, 0},
    {"e", "e", 107, A::GetErr, 0},
    {"ex", nullptr, 0, A::None, 0},
    {"h", "h", 132, A::ApfHelp, 0},
    {"hx", nullptr, 0, A::None, 0},
    {"m", "m", 83, A::MainMenu, 0},
    {"mx", nullptr, 0, A::None, 0},
    {"p", "p", 114, A::GetPc, 0},
    {"px", nullptr, 0, A::None, 0},
    {"q", "q", 115, A::GetSensorType, 0},
    {"qx", nullptr, 0, A::None, 0},
    {"s", "s", 118, A::GetSc, 0},
    {"sx", nullptr, 0, A::None, 0},
    {"se", "se", 119, A::XferSe, 0},
    {"sex", nullptr, 0, A::None, 0},
    {"t", "t", 124, A::GetAcqTime, 0},
    {"tx", nullptr, 0, A::None, 0},
    {"w", "w", 127, A::Ping, 0},
    {"wx", nullptr, 0, A::None, 0},
    // "per": a blank and a digit two places on, or a line longer than 7, sets.
    {"per 20", "per", 15, A::SetPeriod, 0},
    {"per 5", "per", 14, A::GetPeriod, 0},
    {"per", "per", 14, A::GetPeriod, 0},
    {"period", "per", 14, A::GetPeriod, 0},
    {"periodx", "per", 14, A::GetPeriod, 0},
    {"period 5", "per", 15, A::SetPeriod, 0},
    {"period 12", "per", 15, A::SetPeriod, 0},
    {"getperiod", "getper", 14, A::GetPeriod, 0},
    {"setperiod 9", "setper", 15, A::SetPeriod, 0},
    // "sample": the interval is character 7 when character 8 is a digit, else 5.
    {"sample", "sample", 93, A::TestSample, 5},
    {"sample 5", "sample", 93, A::TestSample, 5},
    {"sample 9", "sample", 93, A::TestSample, 5},
    {"sample 30", "sample", 93, A::TestSample, 3},
    {"sample 15", "sample", 93, A::TestSample, 1},
    {"sampnum", "sampnum", 90, A::TestSampnum, 0},
    {"sampnum 5", "sampnum", 90, A::ResetSampnum, 0},
    {"sampnum get", "sampnum", 22, A::GetCfgSampnum, 0},
    {"sampnum set 1", "sampnum", 23, A::SetCfgSampnum, '1'},
    // Words whose form depends on the length of the line.
    {"config", "config", 81, A::PrintConfig, 0},
    {"config h", "config", 77, A::HelpConfig, 0},
    {"config 3", "config", 82, A::SetConfig, 0},
    {"filename", "file", 18, A::GetFilename, 0},
    {"filename12", "file", 18, A::GetFilename, 0},
    {"filename123", "file", 19, A::SetFilename, 0},
    {"filename abc.txt", "file", 19, A::SetFilename, 0},
    {"getfilename", "getfil", 18, A::GetFilename, 0},
    {"setfilename x.txt", "setfil", 19, A::SetFilename, 0},
    {"microsd", "microsd", 84, A::GetStore, 0},
    {"microsd 1", "microsd", 85, A::SetStore, 0},
    {"store", "store", 84, A::GetStore, 0},
    {"store 1", "store", 85, A::SetStore, 0},
    {"settime 01/02/24 10:00:00", "setti", 12, A::SetTime, 0},
    {"gettime", "getti", 11, A::GetTime, 0},
    // Term-time words: "hh" carries the multiplier, 0 leaves the term time.
    {"hh", "hh", 149, A::BigHelp, 2},
    {"hhh", "hh", 149, A::BigHelp, 2},
    {"hhhh", "hh", 149, A::BigHelp, 3},
    {"hhhhh", "hh", 149, A::BigHelp, 4},
    {"hhx1", "hh", 149, A::BigHelp, 0},
    {"help", "help", 13, A::Help, 0},
    {"h2m", "h2", 132, A::StepTermTime, 0},
    {"m2m", "m2", 133, A::MachineTermTime, 0},
    // Words that end command mode.
    {"sleep", "sleep", 10, A::EndCommandMode, 0},
    {"nap", "nap", 10, A::EndCommandMode, 0},
    {"zz", "zz", 10, A::EndCommandMode, 0},
    {"zzz", "zz", 10, A::EndCommandMode, 0},
    {"quit", "quit", 10, A::EndCommandMode, 0},
    {"stop", "stop", 10, A::EndCommandMode, 0},
    {"exit", "exit", 10, A::EndCommandMode, 0},
    {"off", "off", 113, A::Off, 0},
    // Samples.
    {"ts", "ts", 3, A::SampleTx, 0},
    {"ss", "ss", 4, A::SampleNoTx, 0},
    {"s1", "s1", 152, A::SampleOrvo, 0},
    {"s2", "s2", 153, A::SampleDura, 0},
    {"t0", "t0", 145, A::SampleDataloggerTx, 0},
    {"t1", "t1", 128, A::SampleOrvoTx, 0},
    {"t2", "t2", 129, A::SampleDuraTx, 0},
    // The other rows.
    {"bake,5", "bake", 100, A::BakeLamp, 0},
    {"biasneg get", "biasneg", 26, A::FlagGet, 0},
    {"biasneg set 1", "biasneg", 27, A::FlagSet, '1'},
    {"biasneg", "biasneg", 28, A::FlagTest, 0},
    {"biaspos", "biaspos", 31, A::FlagTest, 0},
    {"cal", "cal", 104, A::GetCal, 0},
    {"dev", "dev", 148, A::DevStatus, 0},
    {"dbg", "dbg", 151, A::Debug, 0},
    {"ec", "ec", 7, A::ExportCalCoeff, 0},
    {"gc", "gc", 6, A::GetCalCoeff, 0},
    {"gm", "gm", 9, A::MetadataHeader, 0},
    {"ik get", "ik", 35, A::FlagGet, 0},
    {"ib set 0", "ib", 33, A::FlagSet, '0'},
    {"init", "init", 110, A::InitPersistent, 0},
    {"ls", "ls", 136, A::ListFiles, 0},
    {"stat", "stat", 148, A::DevStatus, 0},
    {"sys", "sys", 134, A::SystemInfo, 0},
    {"tempc get", "tempc", 50, A::FlagGet, 0},
    {"tempc set 1", "tempc", 51, A::FlagSet, '1'},
    {"type,3", "type", 150, A::SetSensorType, 0},
    {"vbat", "vbat", 71, A::FlagTest, 0},
    {"vbat set 1", "vbat", 70, A::FlagSet, '1'},
    {"ver", "ver", 80, A::Version, 0},
    {"version", "ver", 80, A::Version, 0},
    {"wdog", "wdog", 146, A::WatchdogStatus, 0},
    {"ys", "ys", 143, A::YmodemSend, 0},
    {"yr", "yr", 144, A::YmodemReceive, 0},
    // Unknown lines.
    {"", nullptr, 0, A::None, 0},
    {"a", nullptr, 0, A::None, 0},
    {"x", nullptr, 0, A::None, 0},
    {"bak", nullptr, 0, A::None, 0},
    {"hello", nullptr, 0, A::None, 0},
    {"tempx", nullptr, 0, A::None, 0},
    {"c ", nullptr, 0, A::None, 0},
};

// The last byte is kept for the closing zero, so a line can hold 63 characters. The longest case,
// "settime 01/02/24 10:00:00", has 25 and is passed whole.
constexpr size_t kLineBuffer = 64;  // the receiver's line buffer

// Matches a line as the receiver holds it: zero behind the text.
inline LinkMatch match(const char* line) {
  // Clearing the whole buffer matters for rules that look at fixed places behind a word. For
  // "sample 5" index 8 must read as zero; a digit left there would turn the default interval into
  // the typed one.
  uint8_t buf[kLineBuffer] = {};
  // The line must be a terminated string and not nullptr; an empty one is allowed and leaves the
  // buffer all zero.
  const size_t n = strlen(line);
  // A longer line is cut to its first 63 characters, which leaves the zero in the last byte.
  memcpy(buf, line, n < kLineBuffer - 1 ? n : kLineBuffer - 1);
  // The size given is that of the whole buffer, 64, and not the length of the text, so only the
  // zero behind the text marks where it ends.
  return link_match(buf, sizeof buf);
}

// The word of the row a match names, nullptr for none.
inline const char* row_word(const LinkMatch& m) {
  size_t count = 0;
  const LinkRow* rows = link_rows(&count);
  // A negative row means no match. It is tested before the cast, which would turn it into a huge
  // unsigned number, and the second test keeps the index inside the table.
  if (m.row < 0 || static_cast<size_t>(m.row) >= count) return nullptr;
  // The pointer is the table's own, not a copy, so the caller must not free it.
  return rows[m.row].word;
}

}  // namespace link_cases

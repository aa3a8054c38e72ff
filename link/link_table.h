// The link dispatcher's command table and line matching, without the handlers: which row a
// command line matches, the command code it stores and what it runs. serial_link.cpp maps the
// action to the handler; tests ask the table directly.
#pragma once
#include <cstddef>
#include <cstdint>

// What a matched line runs. serial_link.cpp calls the handler of each.
enum class LinkAction : uint8_t {
  None,
  BakeLamp,
  FlagSet,   // the row's flag word; value character in LinkMatch::arg
  FlagGet,
  FlagTest,
  GetCfg,
  PrintOrvoHeader,
  PrintDuraHeader,
  GetCal,
  HelpConfig,
  SetConfig,
  PrintConfig,
  GetCtd,
  SetCtd,
  DevStatus,
  Debug,
  GetErr,
  ExportCalCoeff,
  SetFilename,
  GetFilename,
  GetFit,
  SetFit,
  GetCalCoeff,
  GetPeriod,
  SetPeriod,
  ApfOrvoHeader,
  ApfDuraHeader,
  GetHeader,
  MetadataHeader,
  BigHelp,   // term-time multiplier in LinkMatch::arg, 0 leaves it
  Help,
  StepTermTime,
  ApfHelp,
  InitPersistent,
  ListFiles,
  GetStore,
  SetStore,
  GetMode,
  SetMode,
  MachineTermTime,
  MainMenu,  // stores no code; the dispatcher returns kCmdMenu
  Off,
  GetPc,
  GetSensorType,
  GetRtc,
  SetRtc,
  TestSample,  // interval in seconds in LinkMatch::arg
  SetCfgSampnum,  // value character in LinkMatch::arg
  GetCfgSampnum,
  ResetSampnum,
  TestSampnum,
  GetSc,
  SetTime,
  GetTime,
  GetSe,
  XferSe,
  EndCommandMode,
  Slp,  // the handler leaves kCmdEnd as the code
  SendLast,
  GetSpectra,
  SetSpectra,
  SampleNoTx,  // by the sample mode
  SampleTx,
  SampleOrvo,
  SampleDura,
  SystemInfo,
  GetAcqTime,
  GetIntTime,
  SetIntTime,
  SetSensorType,
  SampleDataloggerTx,
  SampleOrvoTx,
  SampleDuraTx,
  Version,
  Ping,
  WatchdogStatus,
  YmodemSend,
  YmodemReceive,
  Count
};

// The words of the datalogger flag rows, each with a setter, a getter and a test measurement.
enum class LinkFlag : uint8_t {
  None,
  BiasNeg,
  BiasPos,
  Ik,
  Ib,
  TempC,
  Timestamp,
  Vbat,
  VkStd,
  Vk,
  VrsiStd,
  VrseStd,
  Vrsi,
  Vrse,
  VthermStd,
  Vtherm,
  Count
};

// How a row picks one of its forms from the line (n = line length, L = the row's word length).
enum class LinkRule : uint8_t {
  One,         // form 0
  Flag,        // character L + 1: "s" form 0 (value at L + 5), "g" form 1, else form 2
  Sampnum,     // as Flag, except "else": form 2 when n > L, form 3 when exactly the word
  LongerThan,  // form 0 when n > L, else form 1
  Config,      // n > 6 and character 7 "h": form 0; n > 6: form 1; else form 2
  Period,      // character 3 blank and character 5 a digit, or n > 7: form 0; else form 1
  Sample,      // form 0; interval: low four bits of character 7 when character 8 is a digit, else 5
  BigHelp,     // form 0; term-time multiplier from characters 3 and 4
};

struct LinkForm {
  uint8_t code;
  LinkAction action;
};

struct LinkRow {
  const char* word;  // prefix, or the whole line when exact
  bool exact;
  LinkRule rule;
  uint8_t len;  // L of the rule (may be longer than the prefix: "vrsi_s" is the word "vrsi_std")
  LinkFlag flag;
  LinkForm forms[4];
};

struct LinkMatch {
  int row;  // index into link_rows(), -1 when no row matched
  uint8_t code;  // 0 when no row matched
  LinkAction action;
  LinkFlag flag;
  uint8_t arg;  // see LinkAction
};

// The ordered table: the first matching row wins.
const LinkRow* link_rows(size_t* count);

// Matches a line held in a buffer of `size` bytes: lower-case, NUL-terminated, zero behind the
// NUL (as the receiver keeps it). Characters are read by position up to `size`, 0 beyond.
LinkMatch link_match(const uint8_t* buf, size_t size);

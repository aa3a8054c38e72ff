// Help pages of the command link: the datalogger help ("help"), the command summary ("hh") and
// the development status page ("stat", "dev").
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "link/apf.h"

namespace {

// The rows carry no line ends; print_cmd_help adds CR LF to each. They are printed through "%s",
// so a row may contain a percent sign.
constexpr const char* kDataloggerHelp[] = {
    "** datalogger setup:  0 for off, 1 for on",
    " time, gettime",
    " time MM/DD/YY HH:MM:SS, settime MM/DD/YY HH:MM:SS",
    " per, period, getperiod",
    " per 20, period 20, setperiod 20",
    " config, getconfig ",
    " config, setconfig",
    " config help",
    " filename, getfilename",
    " filename filename.ext, setfilename filename.ext",
};
// Kept apart from the setup rows because print_cmd_help puts the "microsd, store align" line
// between the two tables.
constexpr const char* kDataloggerCommands[] = {
    "** commands:", " help", " sleep", " deploy", " ts", " ss ", " sl", " gc", " ec", " gh", " eh",
    " stop, exit, quit, <ctrl-c>",
};

// The board clock counts seconds since 1900-01-01 (not Unix seconds): the RTC example says so.
constexpr const char* kBigHelp[] = {
    "                 Ping:  W          ACK",
    "                 Menu:  M          <menu launches>",
    "         Error Counts:  E          ACK,E,3,3033",
    "  PwrOn, SysRst, Evnt:  P          ACK,P,03,3937292061",
    "       Sample Counter:  S          ACK",
    "             Acq Time:  T          ACK",
    "       Get QAL Config:  C          H, Datalogger Serial Num , SN:49024...",
    "      Initialize Vars:  INIT       ACK,INIT",
    "     Integration Time:  TINT,400   ACK,TINT,400",
    "  Dura=2 Orvo=1  Mode:  MODE,1     ACK,MODE,1",
    "   Start Sample Modal:  SS     ",
    "    Start Orvo Sample:  S1     ",
    " Start pH Dura Sample:  S2     ",
    "    Take Sample Modal:  TS     ",
    "     Take Orvo Sample:  T1     ",
    "  Take pH Dura Sample:  T2     ",
    "     Send Last sample:  SL     ",
    "  Send QAL error msgs:  SE     ",
    "                Sleep:  SLP    ",
    " Prepare for PowerOff:  OFF    ",
    "              Set RTC:  RTC,3936453226    (seconds since 1900-01-01)",
    "              Get RTC:  RTC,?  ",
    "                 Ping:  FIT    ",
    "              Set CTD:  CTD,1727464446,20.0000,35.0000,-5.00    ",
    "              Get CTD:  CTD,?    ",
    "             Bake,sec:  BAKE,10   ACK,BAKE,CMD,10",
    "            Send last:  SL     ",
    "    Get QAL Error msg:  SE     ",
    "",
    " get (Query) QAL type:  Q          ACK,Q,4   Types: 1=NONE, 2=Orvo, 3=Dura, 4=Orvo+Dura",
};
// Number of rows after which print_cmd_big_help waits for the console once in mid-page. The table
// has 30 rows, so the wait falls after the T2 row and 14 more follow; a table shorter than 16 rows
// would not reach it.
constexpr int kBigHelpDrainAfter = 16;

// Fixed text that is not derived from the handlers or the command table, so it has to be edited by
// hand when a command changes.
constexpr const char* kDevStatus[] = {
    "Commands implemented: ",
    "  W - ping for ACK",
    "  M - menu",
    "  T2 - needs data checked, CTD values need init and then set by command.  pHext should use "
    "apf.ctd values",
    "  BAKE is half baked",
    "  MODE - set get MODE values",
    "  INIT - initialize QAL values",
    "  TINT - set get integration",
    "  C - get Config settings for QAL",
    "  H - Help.  Sets time term for H2M",
    "  SYS - new, Display CF2 power on status",
    "Commands partial: ",
    "  T1 - nitrate in progress, working on ",
    "  SL - send last, needs work, store in FRAM?  T1, T2, TS etc",
    "  TS - mode governed: 0 for legacy pH, 1 for nitrate, 2 for pH.  use T1 or T2",
    "Commands not yet: ",
    "  E - get Error counter",
    "  P - get PowerOn counter",
    "  S - get Sample counter",
    "  T - get Time for last sample conversion",
    "  Q - get supported QAL sensors",
    "  SE - get QAL error log",
    "  SLP - hibernate",
    "  OFF - hibernate sent by APF to prep for power off",
    "  RTC - set get rtc epoch time",
    "  FIT - set get orvo fit window",
    "  CTD - set get CTD values",
    "  SPECTRA - set get ORVO spectra window values",
    "Commands not planned: ",
};

}  // namespace

void print_cmd_help(void) {
  for (const char* t : kDataloggerHelp) uprintf("%s\r\n", t);
  // These two calls make one line, " microsd, store align"; only the second one ends it.
  uprintf(" microsd, store");
  uprintf(" align\r\n");
  for (const char* t : kDataloggerCommands) uprintf("%s\r\n", t);
  prn_nl();
  // The page's last line is left without a line end, so whatever is printed next continues on it.
  uprintf("vrsi set 1    vrsi get    vrsi    vrsi 0   vrsi 2000");
}

void print_cmd_big_help(void) {
  int n = 0;
  for (const char* t : kBigHelp) {
    uprintf("%s", t);
    prn_nl();
    // n is raised before the comparison, so it counts the rows already printed, the current one
    // included.
    if (++n == kBigHelpDrainAfter) wait_consoleTx();
  }
  // The time is read when the page is printed, so it shows the current setting and not a fixed
  // text.
  uprintf("term time = %u msec", static_cast<unsigned>(apf_get_h2m_timeout()));
  prn_nl();
  wait_consoleTx();
}

void apf_print_devStatus(void) {
  prn_nl();
  // The count follows from the table's size, so rows can be added or removed without touching the
  // loop.
  const size_t count = sizeof kDevStatus / sizeof kDevStatus[0];
  for (size_t i = 0; i < count; ++i) {
    uprintf("%s", kDevStatus[i]);
    prn_nl();
    // A blank line separates the entries; the test leaves it out after the last one.
    if (i + 1 < count) prn_nl();
    // Waits after each entry, unlike print_cmd_big_help, so at most one entry and its line ends
    // are queued here at a time.
    wait_consoleTx();
  }
}

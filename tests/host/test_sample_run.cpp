// One sample on the simulated board: front end, board sensors, instruments, the record on the
// console and in the data file, and the file errors.
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driverlib.h"
#include "ads1248_model.h"
#include "instruments.h"
#include "sd_card_model.h"
#include "card_fixture.h"
#include "settings_image.h"
#include "shell.h"
#include "sim_fixture.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "sampling/data_header.h"
#include "sampling/ph.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

namespace {

using simtest::sh_text;
using simtest::has;

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

// The record lines of a console or file text: lines that begin with "#".
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> r;
  size_t pos = 0;
  while ((pos = text.find('#', pos)) != std::string::npos) {
    if (pos > 0 && text[pos - 1] != '\n') {
      ++pos;
      continue;
    }
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) break;
    r.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return r;
}

class SampleRun : public simtest::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    init_sys_data_default();
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
  }
  // The settings as stored in EEPROM, for init to load; the tail carries a mark init must load.
  void store_settings() {
    simtest::mark_tail(sys_data);
    simtest::place_settings(sim::eeprom_bytes(), sys_data);
  }
  // init, then the given work, as a boot does.
  sim::BootEnd boot(void (*work)()) {
    store_settings();
    static void (*w)();
    w = work;
    return run_boot([] {
      i2c0_initFlg = 0;   // the bus is new on every in-process board
      init();
      EXPECT_STREQ(sys_data.qa.tester, "tail-check") << "the record's tail was not loaded";
      sys_samp.current_sample = 0;
      w();
      wait_consoleTxIdle();
    });
  }
  std::string mtype(const std::string& name) { return card.file(name); }
  std::string header_titles() {
    char buf[kPrnbufSize];
    format_data_header(buf, sizeof buf, sys_data.data_cfg, sys_data.pump_seq_type);
    std::string t(buf);
    return t.substr(0, t.size() - 2);
  }
};

TEST_F(SampleRun, FactoryDefaultSampleMatchesItsHeaderAndTheWater) {
  double start = 0, end = 0;
  static double* s0;
  static double* s1;
  s0 = &start;
  s1 = &end;
  ASSERT_EQ(boot([] {
              *s0 = sim::now_seconds();
              get_sample(1, 1);
              *s1 = sim::now_seconds();
            }),
            sim::kBootReturned);
  const std::vector<std::string> recs = records(output());
  ASSERT_EQ(recs.size(), 1u) << output();
  const std::vector<std::string> f = split_tabs(recs[0]);
  const std::vector<std::string> titles = split_tabs(header_titles());
  ASSERT_EQ(f.size(), titles.size()) << recs[0];
  EXPECT_EQ(f[0], "#0000000");
  EXPECT_EQ(sys_samp.current_sample, 1u);

  auto col = [&](const char* title) {
    for (size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return std::strtod(f[i].c_str(), nullptr);
    ADD_FAILURE() << title;
    return 0.0;
  };
  // The water of the simulated world: about 15 C and pH 8; the housing air 16 C, 35 %.
  const double vtherm = col("  Vtherm");
  const double tc = col(" TC_Dfet");
  EXPECT_NEAR(tc, 15.0, 0.2);
  EXPECT_NEAR(tc, DuraFET_temp(static_cast<float>(vtherm), 0.0f), 0.002);
  const double ph = col("pHintEst");
  EXPECT_NEAR(ph, 8.0, 0.05);
  EXPECT_NEAR(ph, calc_pHint(static_cast<float>(col("    Vrsi")), static_cast<float>(tc)), 0.002);
  EXPECT_NEAR(col(" TC_cont"), 16.0, 0.05) << "the board temperature is measured";
  EXPECT_NEAR(col("Humidity"), 35.0, 1.0) << "the board humidity is measured";
  EXPECT_GT(col("VbiasPos"), 0.0);
  EXPECT_LT(col("VbiasNeg"), 0.0);

  // The same line in the file; the headers' position is not moved by a record.
  EXPECT_EQ(mtype("NONAME.TXT"), recs[0] + "\r\n");
  EXPECT_EQ(sys_samp.next_gdata_fptr, 0u);
  // Not longer than the conversions and waits it is made of (see bench/).
  EXPECT_LT(end - start, 2.6);
}

TEST_F(SampleRun, ExternalPhSalinity) {
  sys_data.data_cfg[CFG_CALC_PH_VRSE] = 1;
  sys_data.default_sal = 33.0f;
  struct Case {
    uint8_t ctd;
    float sensor_sal;
    float used;
  };
  const Case cases[] = {{5, 30.0f, 33.0f}, {0, 30.0f, 30.0f}, {0, 0.0f, 33.0f}};
  for (const Case& c : cases) {
    console.reset();
    sys_data.data_cfg[CFG_UART4_INST] = c.ctd;
    static float sal;
    sal = c.sensor_sal;
    ASSERT_EQ(boot([] {
                sys_samp.sensor_sal = sal;
                get_sample(1, 0);
              }),
              sim::kBootReturned);
    EXPECT_NEAR(sampl.pHext, calc_pHext(sampl.fVrse, sampl.fTempC, c.used), 1e-5) << int(c.ctd);
    EXPECT_TRUE(std::isfinite(sampl.pHext));
    EXPECT_NEAR(sampl.pHext, 8.0, 0.1);
  }
}

// A computed column is computed from measured channels even when their own columns are off;
// the record keeps only the columns the data-field list switches on, and a channel no column
// needs is not read.
TEST_F(SampleRun, ComputedColumnsMeasureTheChannelsTheyNeed) {
  struct Case {
    const char* name;
    uint8_t field;          // the one column switched on
    const char* title;      // its header title
    double want, tol;       // its value in the simulated water (15 C, pH 8)
    bool vtherm, vrsi, vrse;  // channels read
  };
  const Case cases[] = {
      {"TC_Dfet alone", CFG_CALC_TEMP, " TC_Dfet", 15.0, 0.2, true, false, false},
      {"pHintEst alone", CFG_CALC_PH_VRSI, "pHintEst", 8.0, 0.05, true, true, false},
      {"pHextEst alone", CFG_CALC_PH_VRSE, "pHextEst", 8.0, 0.1, true, false, true},
      {"Vrsi alone", CFG_VRSI, "    Vrsi", 0.07, 0.05, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.reset();
    memset(sys_data.data_cfg, 0, sizeof sys_data.data_cfg);
    sys_data.data_cfg[c.field] = 1;
    ASSERT_EQ(boot([] {
                memset(&sampl, 0, sizeof sampl);
                get_sample(1, 0);
              }),
              sim::kBootReturned);
    const std::vector<std::string> recs = records(output());
    ASSERT_EQ(recs.size(), 0u) << "no number column, so no '#' line";
    const std::string titles = header_titles();
    EXPECT_EQ(titles, c.title);
    const std::string line = reinterpret_cast<const char*>(prnBuf);
    EXPECT_EQ(split_tabs(line.substr(0, line.find('\r'))).size(), 1u) << line;
    EXPECT_NEAR(std::strtod(line.c_str(), nullptr), c.want, c.tol) << line;
    EXPECT_EQ(sampl.fVtherm != 0.0f, c.vtherm) << sampl.fVtherm;
    EXPECT_EQ(sampl.fVrsi != 0.0f, c.vrsi) << sampl.fVrsi;
    EXPECT_EQ(sampl.fVrse != 0.0f, c.vrse) << sampl.fVrse;
  }
}

TEST_F(SampleRun, AllFieldsOffGivesALoneLineFeed) {
  memset(sys_data.data_cfg, 0, sizeof sys_data.data_cfg);
  ASSERT_EQ(boot([] {
              const uint32_t before = sys_samp.current_sample;
              get_sample(1, 1);
              EXPECT_EQ(sys_samp.current_sample, before + 1);
            }),
            sim::kBootReturned);
  EXPECT_EQ(output().substr(output().size() - 1), "\n");
  EXPECT_EQ(mtype("NONAME.TXT"), "\n");
}

TEST_F(SampleRun, LoggingOffFilesNothing) {
  sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
  ASSERT_EQ(boot([] { get_sample(1, 1); }), sim::kBootReturned);
  EXPECT_EQ(records(output()).size(), 1u);
  EXPECT_FALSE(simtest::has_nocase(output(), "error")) << output();
  EXPECT_TRUE(mtype("NONAME.TXT").empty());
}

// A front end whose converter does not answer: the samples still give their records, and the
// reason is said once in the boot, on the console and in the error log. (A boot of its own, in a
// child process: the once-a-boot note lives in the firmware's statics.)
TEST_F(SampleRun, SilentFrontEndIsSaidOnceABootOnTheConsoleAndInTheErrorLog) {
  const std::string notice = "pH front end: the ADS1248 converter does not answer; its readings are 0";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sim::set_ads1248_present(false);
    const sim::BootEnd how = boot([] {
      get_sample(1, 1);
      get_sample(1, 1);
    });
    EXPECT_EQ(how, sim::kBootReturned);
    EXPECT_EQ(records(output()).size(), 2u);
    EXPECT_EQ(simtest::count_of(output(), "\r\n" + notice + "\r\n"), 1u) << output();
    sim::card_slot_close();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "failures reported by the child above";
  const std::string log = mtype("ERROR.TXT");
  EXPECT_EQ(simtest::count_of(log, notice), 1u) << log;
  EXPECT_EQ(records(mtype("NONAME.TXT")).size(), 2u);

  // With the converter answering nothing is said.
  ASSERT_EQ(boot([] { get_sample(1, 0); }), sim::kBootReturned);
  EXPECT_FALSE(has(output(), "does not answer")) << output();
}

TEST_F(SampleRun, FileErrorsAreReportedAndTheSampleGoesOn) {
  struct Case {
    const char* name;
    void (*fault)();
    const char* message;
  };
  const Case cases[] = {
      {"no card", [] { sim::card_slot().set_inserted(false); }, "f_open error: "},
      {"rejected writes", [] { sim::card_slot().faults.reject_writes_after = 0; }, "error: "},
  };
  for (const Case& c : cases) {
    console.reset();
    static void (*fault)();
    fault = c.fault;
    ASSERT_EQ(boot([] {
                fault();
                get_sample(1, 1);
                EXPECT_EQ(sys_samp.current_sample, 1u);
              }),
              sim::kBootReturned);
    EXPECT_TRUE(has(output(), c.message)) << c.name << output();
    EXPECT_EQ(records(output()).size(), 1u) << c.name;
    sim::card_slot().set_inserted(true);
    sim::card_slot().faults.reject_writes_after = -1;
  }
}

TEST_F(SampleRun, DiagnosticsAndLastSample) {
  sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 1;
  ASSERT_EQ(boot([] {
              get_sample(1, 0);
              fram_last_samp_store();
            }),
            sim::kBootReturned);
  const std::vector<std::string> recs = records(output());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(has(recs[0], " msec)")) << recs[0];
  EXPECT_EQ(recs[0].back(), ')');
  EXPECT_TRUE(has(output(), "\r\nPwr on, init = "));
  EXPECT_TRUE(has(output(), "\r\nVrsi         = "));
  EXPECT_TRUE(has(output(), "\r\nwait TX      = "));

  console.reset();
  sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 0;
  ASSERT_EQ(boot([] {
              sys_samp.current_sample = 1;
              send_last_sample();
            }),
            sim::kBootReturned);
  const std::string& out = output();
  const size_t at = out.rfind("#0000001\t");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.back(), '\t') << "no line end after the last sample";
}

// Instruments on both ports: their replies in the record; silent ones end within their limits.
TEST_F(SampleRun, InstrumentRepliesAndSilentInstruments) {
  struct Case {
    const char* aux;
    const char* ctd;
    double max_seconds;
  };
  const Case cases[] = {{"optode", "sbe37", 8.0}, {"optode:silent", "sbe37:silent", 16.0}};
  for (const Case& c : cases) {
    console.reset();
    std::string err;
    std::unique_ptr<sim::InstrumentPeer> aux = sim::make_instrument(c.aux, err);
    std::unique_ptr<sim::InstrumentPeer> ctd = sim::make_instrument(c.ctd, err);
    ASSERT_TRUE(aux && ctd) << err;
    aux->attach(3);
    ctd->attach(4);
    sys_data.data_cfg[CFG_UART3_INST] = kInstOptode;
    sys_data.data_cfg[CFG_UART4_INST] = kInstSbe37;
    static double took;
    ASSERT_EQ(boot([] {
                const double t = sim::now_seconds();
                get_sample(1, 1);
                took = sim::now_seconds() - t;
              }),
              sim::kBootReturned);
    const std::vector<std::string> recs = records(output());
    ASSERT_EQ(recs.size(), 1u) << output();
    EXPECT_LT(took, c.max_seconds) << c.aux;
    const std::string aux_text(reinterpret_cast<const char*>(uart3_prn_buf));
    const std::string ctd_text(reinterpret_cast<const char*>(uart4_prn_buf));
    EXPECT_FALSE(aux_text.empty());
    EXPECT_FALSE(ctd_text.empty());
    EXPECT_TRUE(has(recs[0], "\t" + aux_text + "\t" + ctd_text)) << recs[0];
    if (std::string(c.aux) == "optode") {
      EXPECT_TRUE(has(recs[0], aux->reply().substr(0, 10))) << recs[0];
    }
    EXPECT_EQ(mtype("NONAME.TXT").substr(mtype("NONAME.TXT").size() - recs[0].size() - 2),
              recs[0] + "\r\n");
    sim::card_slot().faults.reject_writes_after = -1;
    sim::attach_serial_peer(3, nullptr);
    sim::attach_serial_peer(4, nullptr);
  }
}

}  // namespace

namespace {

// The unfinished snapshot operation: without a snapshot file it files one sample, reports the
// missing file and stops.
TEST_F(SampleRun, SnapshotWithoutItsFileFilesOneSample) {
  ASSERT_EQ(boot([] { sendlast_takesample(); }), sim::kBootReturned);
  EXPECT_TRUE(has(output(), "YARL TODO:  Sendlast_takesample is not done yet\r\n"));
  EXPECT_TRUE(has(output(), "f_open error snapshot.txt: ")) << output();
  EXPECT_EQ(records(output()).size(), 0u) << "the sample is not printed";
  const std::string file = mtype("NONAME.TXT");
  EXPECT_EQ(records("\n" + file).size(), 1u) << file;
  EXPECT_EQ(sys_samp.current_sample, 1u);
}

}  // namespace

namespace {

// A card that takes no data does not get a deployment; the note typed at the start reaches the
// metadata header.
TEST_F(SampleRun, DeploymentStartNeedsACardThatTakesData) {
  sys_data.sampling_period = 60;
  console.reply_on("Enter Deployment Note [ ]: ", "first note\r");
  ASSERT_EQ(boot([] {
              sim::card_slot().faults.reject_writes_after = 0;
              deploy_start();
            }),
            sim::kBootHibernated);
  EXPECT_TRUE(has(output(), "\r\nfirst note\r\n")) << output();
  EXPECT_TRUE(has(output(), "// Deploy note:   \tfirst note\r\n"));
  EXPECT_TRUE(has(output(), "File system error, check SD Card, Aborting deployment")) << output();
  EXPECT_EQ(sys_samp.state, IDLE);
}

TEST_F(SampleRun, DeploymentNoteTimesOutToABlank) {
  sys_data.sampling_period = 60;
  ASSERT_EQ(boot([] {
              wake_handler();   // the clock runs from a cold start
              deploy_start();
            }),
            sim::kBootHibernated);
  EXPECT_TRUE(has(output(), "Enter Deployment Note [ ]: \r\n \r\n")) << output();
  EXPECT_TRUE(has(output(), "// Deploy note:   \t \r\n"));
  EXPECT_TRUE(has(output(), "Starting deployment..."));
  EXPECT_EQ(sys_samp.state, DEPLOYED);
  EXPECT_TRUE(has(mtype("NONAME.TXT"), "// Deploy note:   \t \r\n"));
}

}  // namespace

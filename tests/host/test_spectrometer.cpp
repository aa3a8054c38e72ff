// The spectrometer driver against the simulated spectrometer: power-up handshake, scans, lamp,
// faults with their error counters and error-log lines, and the nitrate sample's record.
#include <fstream>
#include <sstream>
#include <string>

#include "board_setup.h"
#include "instruments.h"
#include "sim_fixture.h"
#include "spectrometer_model.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/fram_images.h"
#include "sampling/spectral.h"
#include "sampling/spectrometer.h"
#include "sampling/upcalls.h"

namespace {

class Spectrometer : public simtest::BroughtUpBoard {
 protected:
  void TearDown() override {
    sim::set_instrument_port(3, "none");
    BroughtUpBoard::TearDown();
  }
  // Runs fn with the spectrometer (spec as for --port3) on the auxiliary port, in a boot of its
  // own (a peer attaches once per boot).
  void with_spec(const char* spec, const std::function<void()>& fn) {
    ASSERT_EQ(sim::set_instrument_port(3, spec), "");
    reopen(cfg);
    run([&] {
      pcal6416_init();
      apf = apfGlobals{};
      apf.orvo_spec_period = 1000;
      apf.orvo_ref_limit = 5000;
      apf.orvo_datpixel_beg = 17;
      apf.orvo_datpixel_end = 87;
      qemDbgFlg = 0;
      sim::attach_instrument_ports();
      fn();
    });
  }
  std::string host_file(const char* name) {
    std::ifstream f(dir + "/host/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

TEST_F(Spectrometer, DarkScanThroughThePeer) {
  int r = 0;
  with_spec("spectrometer", [&] {
    r = qem_scanSpectra(kScanToNowhere, 5, DarkData, kScanDark);
  });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(apf.orvo_spec_pwr, 1u);
  EXPECT_EQ(DarkData[255], 0);
  // Dark current of 1 s: about 860 counts.
  EXPECT_NEAR(DataMean, 869.0, 15.0);
  EXPECT_GT(DataStdDev, 0.0f);
}

TEST_F(Spectrometer, ScanArgumentsAndNoScan) {
  int bad = 0, none = 0;
  with_spec("spectrometer", [&] {
    bad = qem_scanSpectra(kScanToNowhere, 1, DarkData, 2);
    DarkData[0] = 4242;
    none = qem_scanSpectra(kScanToNowhere, 0, DarkData, kScanDark);
  });
  EXPECT_EQ(bad, -1);
  EXPECT_EQ(none, 1);
  EXPECT_EQ(DarkData[0], 4242);   // no scan: the data stays
}

TEST_F(Spectrometer, LampSpectrumFollowsTheLamp) {
  int lamp = 0;
  uint16_t dark = 0;
  with_spec("spectrometer", [&] {
    qem_specPwrOn();
    lamp = qem_lampPwrOnUsingSpec(SpecData, 0);
    qem_scanSpectra(kScanToNowhere, 1, SpecData, kScanLamp);
    qem_lampPwrOff();
    qem_scanSpectra(kScanToNowhere, 1, DarkData, kScanDark);
    dark = DarkData[80];
  });
  EXPECT_EQ(lamp, 1);
  EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
  EXPECT_GT(SpecData[80], 10 * dark);
}

TEST_F(Spectrometer, FaultsGiveTheirCodesAndLogLines) {
  struct Case {
    const char* spec;
    int powerUp;
    int scan;
    uint32_t orvoErrors;
    int lastError;
  };
  const Case cases[] = {
      {"spectrometer:silent", -2, -1, 0, 0},
      {"spectrometer:deadcts", -2, -1, 0, 0},
      {"spectrometer:noend", 1, -2, 1, -208},
  };
  for (const Case& c : cases) {
    int p = 0, s = 0;
    with_spec(c.spec, [&] {
      p = qem_specPwrOn();
      s = qem_scanSpectra(kScanToNowhere, 1, DarkData, kScanDark);
    });
    EXPECT_EQ(p, c.powerUp) << c.spec;
    EXPECT_EQ(s, c.scan) << c.spec;
    EXPECT_EQ(apf.orvo_error_ctr, c.orvoErrors) << c.spec;
    EXPECT_EQ(static_cast<int32_t>(apf.orvo_last_error), c.lastError) << c.spec;
  }
  EXPECT_NE(host_file("ERROR.LOG").find(", -208, Data Timeout, Data Byte Read\n"),
            std::string::npos);
}

// A short scan of the lamp warm-up waits out its whole integration time, past the handshake's
// own time limit.
TEST_F(Spectrometer, ShortScanWaitsItsIntegrationTime) {
  int r = 0;
  double took = 0;
  with_spec("spectrometer", [&] {
    ASSERT_EQ(qem_specPwrOn(), 1);
    const double start = sim::now_seconds();
    r = qem_singleScanSpectra(2000, DarkData);
    took = sim::now_seconds() - start;
  });
  EXPECT_EQ(r, 1);
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(apf.orvo_error_ctr, 0u);
  // Dark current of 2 s.
  const sim::SpectrometerPeer peer;
  EXPECT_NEAR(DarkData[50], peer.counts(51, 2000, false), 40.0);
}

// The warm-up judges only what its own scans read: scans that fail (the pixel stream stops
// short) never count as the lamp reaching its reference, whatever the array held before.
TEST_F(Spectrometer, LampWarmUpJudgesItsOwnScans) {
  int r = 0;
  with_spec("spectrometer:noend", [&] {
    ASSERT_EQ(qem_specPwrOn(), 1);
    for (uint16_t& v : SpecData) v = 60000;   // a bright spectrum of an earlier scan
    r = qem_lampPwrOnUsingSpec(SpecData, 0);
  });
  EXPECT_EQ(r, -2);
  EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
  EXPECT_EQ(static_cast<int32_t>(apf.orvo_last_error), -202);
  const std::string log = host_file("ERROR.LOG");
  EXPECT_NE(log.find(", -208, Data Timeout, Data Byte Read\n"), std::string::npos) << log;
  EXPECT_NE(log.find(", -202, Powerup Failure, Du Lamp could not turn on, RefLimit = 5000, VSYS = "),
            std::string::npos)
      << log;
}

// A scan line for the debugger's standard output is written whole on the console and the host,
// all 256 pixels (far past the formatter's 255 characters).
TEST_F(Spectrometer, ScanLineIsWrittenWhole) {
  with_spec("spectrometer", [&] {
    ASSERT_EQ(qem_specPwrOn(), 1);
    ASSERT_EQ(qem_scanSpectra(kScanToStdout, 1, DarkData, kScanDark), 1);
  });
  std::string pixels;
  for (int i = 0; i < 256; ++i) pixels += std::to_string(DarkData[i]) + (i < 255 ? "," : "");
  ASSERT_GT(pixels.size(), 700u);
  for (const std::string& where : {output(), host_file("stdout.txt")}) {
    const size_t at = where.find("D,");
    ASSERT_NE(at, std::string::npos) << where;
    const size_t eol = where.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    std::string line = where.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // D,<date>,<temp>,<mean>,<sd>, then the pixels.
    size_t p = 0;
    for (int f = 0; f < 5; ++f) p = line.find(',', p) + 1;
    EXPECT_EQ(line.substr(p), pixels);
  }
}

TEST_F(Spectrometer, VersionQuery) {
  int good = 0, none = 0;
  with_spec("spectrometer", [&] { good = qem_check_qemDig_version(); });
  EXPECT_EQ(good, 3);
  EXPECT_NE(output().find("rx 15: QEM-DIG V2.10\r"), std::string::npos);
  with_spec("spectrometer:noend", [&] { none = qem_check_qemDig_version(); });
  EXPECT_EQ(none, -3);
  EXPECT_NE(output().find("rx timed out\r\n"), std::string::npos);
}

TEST_F(Spectrometer, NitrateSampleRecordFollowsTheSpectra) {
  int r = 0;
  float atime = 0;
  with_spec("spectrometer", [&] {
    apf.sys_por_ctr = 12;
    apf.orvo_reset_flag = 1;
    r = qem_takeOrvoSample(&atime, 0, 15.0f, 35.0f, 100.0f, 0);
  });
  ASSERT_EQ(r, 0);
  EXPECT_FLOAT_EQ(atime, -1.0f);
  EXPECT_EQ(apf.orvo_sample_ctr, 1u);
  EXPECT_EQ(apf.orvo_spec_pwr, 0u);
  EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
  const std::string rec(reinterpret_cast<const char*>(fram() + kFramDbufAddr), apf.sendlast_byteCnt);
  EXPECT_EQ(rec.substr(0, 9), "0xFFFF,A,");
  EXPECT_EQ(fram()[kFramDbufAddr + apf.sendlast_byteCnt], 0);   // kept with its terminator
  // 71 words of the data window between "17,87," and the dark-pixel mean.
  const size_t w = rec.find(",17,87,");
  ASSERT_NE(w, std::string::npos);
  const size_t end = rec.rfind(',');
  EXPECT_EQ(end - (w + 7), 284u);
  // The words are the lamp spectrum.
  EXPECT_EQ(std::stoul(rec.substr(w + 7, 4), nullptr, 16), SpecData[16]);
  EXPECT_GT(SpecData[16], 2000);
  // Both scan lines and the status report went to the profile log.
  const std::string log = host_file("PROF0012.log");
  EXPECT_NE(log.find("H, Datalogger Serial Num"), std::string::npos);
  EXPECT_NE(log.find("\nD,"), std::string::npos);
  EXPECT_NE(log.find("\nS,"), std::string::npos);
}

// The data window comes from the float record in FRAM: one outside the table's 256 pixels (a
// damaged record) gives a record without words, never a read past the spectrum.
TEST_F(Spectrometer, RecordWindowIsBoundedToThePixels) {
  struct Case {
    uint32_t beg, end;
    size_t words;
  };
  const Case cases[] = {{1, 256, 256}, {250, 256, 7}, {0, 10, 0}, {200, 400, 0}, {90, 80, 0},
                        {0xFFFFFFFFu, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.beg) + "-" + std::to_string(c.end));
    int r = 0;
    float atime = 0;
    with_spec("spectrometer", [&] {
      apf.orvo_datpixel_beg = c.beg;
      apf.orvo_datpixel_end = c.end;
      r = qem_takeOrvoSample(&atime, 0, 15.0f, 35.0f, 100.0f, 0);
    });
    ASSERT_EQ(r, 0);
    const std::string rec(reinterpret_cast<const char*>(fram() + kFramDbufAddr), apf.sendlast_byteCnt);
    const std::string window = "," + std::to_string(static_cast<int>(c.beg)) + "," +
                               std::to_string(static_cast<int>(c.end)) + ",";
    const size_t w = rec.rfind(window);
    ASSERT_NE(w, std::string::npos) << rec;
    const size_t end = rec.rfind(',');
    EXPECT_EQ(end - (w + window.size()), 4 * c.words) << rec;
  }
}

TEST_F(Spectrometer, NitrateFollowsTheWater) {
  uint16_t clear = 0, nitrate = 0;
  float atime = 0;
  for (double no3 : {0.0, 40.0}) {
    cfg.world.water_nitrate = no3;
    with_spec("spectrometer", [&] { qem_takeOrvoSample(&atime, 0, 15.0f, 35.0f, 100.0f, 0); });
    (no3 == 0.0 ? clear : nitrate) = SpecData[20];   // about 206 nm
  }
  EXPECT_LT(nitrate, clear * 0.97);   // 40 umol/kg absorbs about 0.024 more over 1 cm
}

TEST_F(Spectrometer, FailedSampleKeepsTheLastRecord) {
  int r = 0;
  float atime = 0;
  with_spec("spectrometer:noend", [&] {
    apf.sendlast_byteCnt = 5;
    r = qem_takeOrvoSample(&atime, 0, 15.0f, 35.0f, 100.0f, 1);
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(apf.sendlast_byteCnt, 5u);
  EXPECT_EQ(apf.orvo_sample_ctr, 0u);
  EXPECT_EQ(apf.orvo_spec_pwr, 0u);
}

TEST_F(Spectrometer, LampTestWithoutACardSaysSoAndEnds) {
  double took = 0;
  with_spec("spectrometer", [&] {
    const double start = sim::now_seconds();
    qem_OrvoLampTest();
    took = sim::now_seconds() - start;
  });
  EXPECT_NE(output().find("\n  Can't open C:\\ORVO\\LAMPTEST.DAT! ("), std::string::npos) << output();
  // Spectrometer and lamp off; no question about a table that is not there.
  EXPECT_EQ(apf.orvo_spec_pwr, 0u);
  EXPECT_EQ(apf.orvo_lamp_pwr, 0u);
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(host_file("stdout.txt").find("Output C:"), std::string::npos);
}

}  // namespace

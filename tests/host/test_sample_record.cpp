// The record line of a sample and its last-sample form.
#include <cstring>
#include <string>

#include "sim_fixture.h"
#include "board/records/system.h"
#include "sampling/sample.h"

namespace {

class RecordTest : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    init_sys_data_default();
    memcpy(cfg, sys_data.data_cfg, sizeof cfg);
    s = sampData{};
    s.sampNum = 12;
    s.timestamp = 3786825600u;   // 2020-01-01 00:00:00
    s.fVbat_main = 12.5f;
    s.fBiasPos = 3.1f;
    s.fBiasNeg = -3.2f;
    s.fBrdTempC = 16.25f;
    s.uiHumidity = 35;
    s.fVtherm = 1.2f;
    s.fVtherm_std = 0.00001f;
    s.fTempC = 18.585f;
    s.fVrsi = 0.07f;
    s.fVrsi_std = 0.000002f;
    s.pHint = 7.986f;
    s.fVrse = -0.85f;
    s.fVrse_std = 0.000003f;
    s.pHext = 7.023f;
    s.fVk = -0.5f;
    s.fVk_std = 0.0001f;
    s.fIk = 12.34f;
    s.fIb = 0.123f;
    x = RecordExtras{};
    x.fVrsiB = 0.1f;
    x.fVrsiB_std = 0.0f;
    x.auxText = "AUX\t1";
    x.ctdText = "CTD";
    x.pumpText = "PumpSeq=02\t";
    x.pumpSeqType = 1;
  }
  std::string rec(const RecordExtras* e) {
    memset(buf, 'x', sizeof buf);
    const size_t n = format_record(buf, sizeof buf, s, cfg, e);
    std::string r(reinterpret_cast<char*>(buf));
    EXPECT_EQ(n, r.size());
    return r;
  }
  uint8_t cfg[CFG_COUNT];
  sampData s;
  RecordExtras x;
  unsigned char buf[kPrnbufSize];
};

TEST_F(RecordTest, FactoryDefaultFieldsInRecordOrder) {
  // Epoch-millisecond type so the line does not depend on the calendar text.
  cfg[CFG_TIMESTAMP] = 2;
  EXPECT_EQ(rec(&x),
            "#0000012\t1577861998000\t   12.50\t    3.10\t   -3.20\t   16.25\t      35\t"
            "1.200000\t0.000010\t  18.585\t0.070000\t0.000002\t   7.986\t-0.850000\t"
            "0.000003\t0.100000\t-0.500000\t0.000100\t   12.34\t   0.123\r\n");
}

TEST_F(RecordTest, DateTextAndOtherTimestampTypes) {
  cfg[CFG_TIMESTAMP] = 1;
  EXPECT_EQ(rec(&x).substr(0, 29), "#0000012\t01/01/2020 00:00:00\t");
  // Types the editors never produce carry no time field (nor does the column header).
  cfg[CFG_TIMESTAMP] = 3;
  EXPECT_EQ(rec(&x).substr(0, 18), "#0000012\t   12.50\t");
}

TEST_F(RecordTest, AllFieldsOffIsALoneLineFeed) {
  memset(cfg, 0, sizeof cfg);
  EXPECT_EQ(rec(&x), "\n");
  // The last-sample form leaves the buffer as it was.
  memcpy(buf, "kept", 5);
  EXPECT_EQ(format_record(buf, sizeof buf, s, cfg, nullptr), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "kept");
}

TEST_F(RecordTest, InstrumentPumpAndTimingFields) {
  memset(cfg, 0, sizeof cfg);
  cfg[CFG_SAMPLE_NUM] = 1;
  struct Case {
    uint8_t aux, ctd;
    uint32_t pump;
    bool diag;
    const char* expected;
  };
  const Case cases[] = {
      {1, 6, 1, false, "#0000012\tAUX\t1\tCTD\r\n"},
      {0, 7, 1, false, "#0000012\tCTD\r\n"},
      {4, 5, 1, false, "#0000012\tAUX\t1\r\n"},
      {0, 0, 1, false, "#0000012\r\n"},
      // The pump text ends in its own TAB: an empty field follows, the last TAB is the line end.
      {0, 5, 2, false, "#0000012\tPumpSeq=02\t\r\n"},
      {0, 5, 2, true, "#0000012\tPumpSeq=02\t\t(1234 msec)\r\n"},
  };
  for (const Case& c : cases) {
    cfg[CFG_UART3_INST] = c.aux;
    cfg[CFG_UART4_INST] = c.ctd;
    x.pumpSeqType = c.pump;
    x.diag = c.diag;
    x.diagMsec = 1234;
    EXPECT_EQ(rec(&x), c.expected);
  }
}

TEST_F(RecordTest, LastSampleFormOmitsRecordOnlyFields) {
  cfg[CFG_TIMESTAMP] = 2;
  cfg[CFG_VRSE_BIASED] = 1;
  cfg[CFG_UART3_INST] = 1;
  x.pumpSeqType = 2;
  const std::string r = rec(nullptr);
  EXPECT_EQ(r,
            "#0000012\t1577861998000\t   12.50\t    3.10\t   -3.20\t   16.25\t      35\t"
            "1.200000\t0.000010\t  18.585\t0.070000\t0.000002\t   7.986\t-0.850000\t"
            "0.000003\t-0.500000\t0.000100\t   12.34\t   0.123\t");
}

TEST_F(RecordTest, WidestRecordFitsTheLineBuffer) {
  memset(cfg, 1, sizeof cfg);
  cfg[CFG_TIMESTAMP] = 1;
  cfg[CFG_UART3_INST] = 1;
  cfg[CFG_UART4_INST] = 6;
  float* f = &s.fBiasNeg;
  for (int i = 0; i < 18; ++i) f[i] = -3.4e38f;
  s.fBrdTempC = -3.4e38f;
  s.fVbat_main = -3.4e38f;
  s.fsysAmp = -3.4e38f;
  s.uiHumidity = 0xFFFFFFFFu;
  s.sampNum = 0xFFFFFFFFu;
  x.fVrsiB = x.fVrsiB_std = x.fVrseB = x.fVrseB_std = -3.4e38f;
  std::string aux(159, 'a'), ctd(95, 'c');
  x.auxText = aux.c_str();
  x.ctdText = ctd.c_str();
  x.pumpSeqType = 2;
  x.diag = true;
  x.diagMsec = 0xFFFFFFFFu;
  const std::string r = rec(&x);
  ASSERT_LT(r.size(), kPrnbufSize);
  EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
  EXPECT_NE(r.find(aux + "\t" + ctd + "\tPumpSeq=02\t\t(4294967295 msec)\r\n"), std::string::npos);
}

// An instrument reply with line ends or other control characters inside stays on the record's
// line: each becomes a blank, and the record ends with its one line end.
TEST_F(RecordTest, ControlCharactersOfARepliesDoNotBreakTheLine) {
  cfg[CFG_UART3_INST] = kInstOptode;
  cfg[CFG_UART4_INST] = kInstSbe37;
  x.auxText = "48\n31\t12\x1b";
  x.ctdText = "15.1\r\x7f" "34";
  const std::string r = rec(&x);
  EXPECT_NE(r.find("48 31\t12 \t15.1  34\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find('\n'), r.size() - 1);
  EXPECT_EQ(r.find('\r'), r.size() - 2);
}

}  // namespace

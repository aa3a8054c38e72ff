// One sample: front-end channels, serial instruments and board sensors, temperature and pH,
// and the record line on the console and in the data file.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu_poll.h"
#include "driverlib.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/bme280.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/drivers/serial.h"
#include "board/records/system.h"
#include "board/storage/file_viewer.h"
#include "board/upcalls.h"
#include "sampling/data_header.h"
#include "sampling/ph.h"
#include "sampling/sample.h"

unsigned char prnBuf[kPrnbufSize];
char pumpBuf[kPumpbufSize];
float fBiasPos;
float fBiasNeg;

namespace {

// ---- Record line ----------------------------------------------------------------------------

constexpr size_t kTimeTextSize = 50;
// Widest text of one float in the record's formats (FLT_MAX has 39 digits).
constexpr size_t kWidestFloat = 1 + 39 + 1 + 6;
constexpr size_t kFloatFields = 22;
// Upper bound of a full record: float fields, sample number, humidity, time, instrument and
// pump texts with their TABs, the timing field, the line end.
constexpr size_t kRecordMax = kFloatFields * (kWidestFloat + 1) + 12 + 11 + kTimeTextSize +
                              kUart3PrnBufSize + kUart4PrnBufSize + kPumpbufSize + 20 + 3;
static_assert(kRecordMax <= kPrnbufSize, "a full record must fit the line buffer");

// Appends whole fields to a buffer, keeping room for the line end.
class FieldWriter {
 public:
  FieldWriter(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char field[kWidestFloat + 16];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(field, sizeof field, format, ap);
    va_end(ap);
    if (n > 0) put(field, static_cast<size_t>(n) < sizeof field ? static_cast<size_t>(n) : sizeof field - 1);
  }
  // A text field: the text and a TAB.
  void text(const char* t) {
    put(t, strlen(t));
    put("\t", 1);
  }
  // An instrument's reply as a field: a control character other than the record's own TAB
  // becomes a blank, so no reply breaks the record's line.
  void reply(const char* t) {
    const size_t start = n_;
    put(t, strlen(t));
    for (size_t i = start; i < n_; ++i) {
      const unsigned char c = static_cast<unsigned char>(buf_[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) buf_[i] = ' ';
    }
    put("\t", 1);
  }
  size_t len() const { return n_; }

 private:
  void put(const char* p, size_t k) {
    if (n_ + k > cap_) k = cap_ - n_;
    memcpy(buf_ + n_, p, k);
    n_ += k;
  }
  char* buf_;
  size_t cap_;
  size_t n_ = 0;
};

void time_text(const sampData& s, uint8_t type, char* out, size_t size) {
  out[0] = '\0';
  if (type == 2) {
    snprintf(out, size, "%13llu", static_cast<unsigned long long>(bt_epoch_msec(s.timestamp)));
  } else if (type == 1) {
    bt_tm tm;
    bt_localtime_r(s.timestamp, &tm);
    bt_strftime(out, size, "%m/%d/%Y %H:%M:%S", &tm);
  }
}

double d(float f) { return static_cast<double>(f); }

}  // namespace

size_t format_record(unsigned char* buf, size_t size, const sampData& s, const uint8_t* cfg,
                     const RecordExtras* x) {
  if (size < 4) return 0;
  // Built in place: nothing is written before the first field, so the last-sample form leaves
  // a buffer without fields as it was. Three bytes stay free for the line end and the NUL.
  char* line = reinterpret_cast<char*>(buf);
  FieldWriter w(line, size - 3);

  if (cfg[CFG_SAMPLE_NUM]) w.add("#%07u\t", static_cast<unsigned>(s.sampNum));
  const uint8_t ts = cfg[CFG_TIMESTAMP];
  if (ts == 1 || ts == 2) {
    char t[kTimeTextSize];
    time_text(s, ts, t, sizeof t);
    w.text(t);
  }
  if (cfg[CFG_VIN_BAT_VOLT]) w.add("%8.2f\t", d(s.fVbat_main));
  if (cfg[CFG_BIAS_BAT_POS]) w.add("%8.2f\t", d(s.fBiasPos));
  if (cfg[CFG_BIAS_BAT_NEG]) w.add("%8.2f\t", d(s.fBiasNeg));
  if (cfg[CFG_BRD_TEMP]) w.add("%8.2f\t", d(s.fBrdTempC));
  if (cfg[CFG_BRD_HUMIDITY]) w.add("%8u\t", static_cast<unsigned>(s.uiHumidity));
  if (cfg[CFG_V_THERMISTOR]) w.add("%8.6f\t", d(s.fVtherm));
  if (cfg[CFG_V_THERMISTOR_STD]) w.add("%8.6f\t", d(s.fVtherm_std));
  if (cfg[CFG_CALC_TEMP]) w.add("%8.3f\t", d(s.fTempC));
  if (cfg[CFG_VRSI]) w.add("%8.6f\t", d(s.fVrsi));
  if (cfg[CFG_VRSI_STD]) w.add("%8.6f\t", d(s.fVrsi_std));
  if (cfg[CFG_CALC_PH_VRSI]) w.add("%8.3f\t", d(s.pHint));
  if (cfg[CFG_VRSE]) w.add("%8.6f\t", d(s.fVrse));
  if (cfg[CFG_VRSE_STD]) w.add("%8.6f\t", d(s.fVrse_std));
  if (cfg[CFG_CALC_PH_VRSE]) w.add("%8.3f\t", d(s.pHext));
  if (x != nullptr) {
    if (cfg[CFG_VRSI_BIASED]) w.add("%8.6f\t", d(x->fVrsiB));
    if (cfg[CFG_VRSI_BIASED_STD]) w.add("%8.6f\t", d(x->fVrsiB_std));
    if (cfg[CFG_VRSE_BIASED]) w.add("%8.6f\t", d(x->fVrseB));
    if (cfg[CFG_VRSE_BIASED_STD]) w.add("%8.6f\t", d(x->fVrseB_std));
  }
  if (cfg[CFG_V_COUNTER_ELECT]) w.add("%8.6f\t", d(s.fVk));
  if (cfg[CFG_V_COUNTER_ELECT_STD]) w.add("%8.6f\t", d(s.fVk_std));
  if (cfg[CFG_I_COUNTER]) w.add("%8.2f\t", d(s.fIk));
  if (cfg[CFG_I_SUBSTRATE]) w.add("%8.3f\t", d(s.fIb));

  size_t n = w.len();
  if (x == nullptr) {
    if (n == 0) return 0;
    line[n] = '\0';
    return n;
  }

  if (cfg[CFG_UART3_INST] != 0 && x->auxText != nullptr) w.reply(x->auxText);
  if (cfg[CFG_UART4_INST] >= kInstSbe37 && x->ctdText != nullptr) w.reply(x->ctdText);
  if (x->pumpSeqType == 2 && x->pumpText != nullptr) w.text(x->pumpText);
  if (x->diag) w.add("(%u msec)\t", static_cast<unsigned>(x->diagMsec));

  n = w.len();
  if (n == 0) {
    buf[0] = '\n';
    buf[1] = '\0';
    return 1;
  }
  // The last field's TAB becomes the line end.
  if (line[n - 1] == '\t') {
    line[n - 1] = '\r';
  } else {
    line[n++] = '\r';
  }
  line[n++] = '\n';
  line[n] = '\0';
  return n;
}

namespace {

// ---- Sample ----------------------------------------------------------------------------------

// Biased reference readings, carried by the record only.
float s_vrsiB, s_vrsiB_std, s_vrseB, s_vrseB_std;

// Timing diagnostics: milliseconds since the previous mark and since the start.
class Diagnostics {
 public:
  explicit Diagnostics(bool on) : on_(on) {}
  void mark(const char* label) {
    if (!on_) return;
    const uint32_t now = Timer_1ms(0);
    uprintf("\r\n%s = %5u,   %5u", label, static_cast<unsigned>(now - mark_),
            static_cast<unsigned>(now));
    mark_ = now;
  }
  // Only when more than 1 ms has passed since the mark.
  void mark_if_slow(const char* label) {
    if (on_ && Timer_1ms(0) - mark_ > 1) mark(label);
  }
  bool on() const { return on_; }

 private:
  bool on_;
  uint32_t mark_ = 0;
};

enum class Store : uint8_t { Ib, Ik, Vk, Vtherm, VrsiB, Vrsi, VrseB, Vrse };

struct Channel {
  uint8_t field;   // data_cfg switch
  int8_t mux;      // ADG1609 channel, -1 none
  uint8_t pos, neg;
  uint32_t systemData::*trials;
  uint32_t systemData::*sps;
  Store store;
  const char* label;
};

// Front-end channels in the order a sample reads them.
constexpr Channel kChannels[] = {
    {CFG_I_SUBSTRATE, 2, 1, 6, &systemData::Ib_trials, &systemData::Ib_sps, Store::Ib,
     "Ib Substrate"},
    {CFG_I_COUNTER, 1, 1, 5, &systemData::Ik_trials, &systemData::Ik_sps, Store::Ik,
     "Ik Cntr E   "},
    {CFG_V_COUNTER_ELECT, 1, 1, 6, &systemData::Vk_trials, &systemData::Vk_sps, Store::Vk,
     "Vk Cntr E   "},
    {CFG_V_THERMISTOR, -1, 0, 6, &systemData::Vtherm_trials, &systemData::Vtherm_sps,
     Store::Vtherm, "Vtherm      "},
    {CFG_VRSI_BIASED, 3, 1, 5, &systemData::Vrsi_trials, &systemData::Vrsi_sps, Store::VrsiB,
     "Vrsi_B      "},
    {CFG_VRSI, 3, 1, 6, &systemData::Vrsi_trials, &systemData::Vrsi_sps, Store::Vrsi,
     "Vrsi        "},
    {CFG_VRSE_BIASED, 0, 1, 5, &systemData::Vrse_trials, &systemData::Vrse_sps, Store::VrseB,
     "Vrse_B      "},
    {CFG_VRSE, 0, 1, 6, &systemData::Vrse_trials, &systemData::Vrse_sps, Store::Vrse,
     "Vrse        "},
};

constexpr double kIkScale = 66666.667;
constexpr uint32_t kMuxSettleMs = 10;
constexpr uint32_t kFrontEndWarmMs = 100;
constexpr uint32_t kBoardSensorsAfterMs = 151;
constexpr uint32_t kBoardSensorsStepMs = 5;
// A reader that has not finished after this long is abandoned (its own limits are far shorter).
constexpr uint32_t kReaderLimitMs = 60000;
// Longest wait for the environment sensor's measurement to finish.
constexpr uint32_t kBme280WaitMs = kBme280StatusWaitMs;

// A channel is read when its column is on, or when a computed column is on that is computed
// from it: the temperature and both pH values from the thermistor, each pH from its reference.
bool channel_needed(uint8_t field, const uint8_t* cfg) {
  if (cfg[field]) return true;
  const bool phExt = cfg[CFG_CALC_PH_VRSE] != 0;
  const bool phInt = cfg[CFG_CALC_PH_VRSI] != 0;
  switch (field) {
    case CFG_V_THERMISTOR: return cfg[CFG_CALC_TEMP] != 0 || phExt || phInt;
    case CFG_VRSE: return phExt;
    case CFG_VRSI: return phInt;
    default: return false;
  }
}

void read_channel(const Channel& c) {
  if (c.mux >= 0) {
    ADS1248_gpio_ADG1609_mux(static_cast<uint32_t>(c.mux));
    delay_msec(kMuxSettleMs);
  }
  if (c.store == Store::Vrse) sampl.fVrse = 0.0f;
  const float v = pollADS1248_iso(c.pos, c.neg, static_cast<int>(sys_data.*c.trials), 1,
                                  static_cast<int>(sys_data.*c.sps));
  const float sd = sys_samp.AD24_std;
  switch (c.store) {
    case Store::Ib:
      sampl.fIb = v * 1000.0f;
      break;
    case Store::Ik:
      sampl.fIk = static_cast<float>((v - static_cast<float>(sys_data.offset_Ik)) * kIkScale);
      sampl.fIk_std = static_cast<float>(sd * kIkScale);
      break;
    case Store::Vk:
      sampl.fVk = v;
      sampl.fVk_std = sd;
      break;
    case Store::Vtherm:
      sampl.fVtherm = v;
      sampl.fVtherm_std = sd;
      break;
    case Store::VrsiB:
      s_vrsiB = v;
      s_vrsiB_std = sd;
      break;
    case Store::Vrsi:
      sampl.fVrsi = v;
      sampl.fVrsi_std = sd;
      break;
    case Store::VrseB:
      s_vrseB = v;
      s_vrseB_std = sd;
      break;
    case Store::Vrse:
      sampl.fVrse = v;
      sampl.fVrse_std = sd;
      break;
  }
}

float read_bias(uint32_t polarity) {
  ADS1248_gpio3(polarity);
  delay_msec(kMuxSettleMs);
  return 2.0f * pollADS1248_iso(7, 6, static_cast<int>(sys_data.Vbias_trials), 1,
                                static_cast<int>(sys_data.Vbias_sps));
}

bool aux_configured() { return sys_data.data_cfg[CFG_UART3_INST] != 0; }
bool ctd_configured() { return sys_data.data_cfg[CFG_UART4_INST] >= kInstSbe37; }

// Runs a reader to completion, within an overall limit.
int finish_reader(int (*step)(int), int state) {
  const uint32_t start = uptime_ms();
  while (state != 0 && uptime_ms() - start < kReaderLimitMs) {
    state = step(state);
    CPUPoll();
  }
  return 0;
}

// Salinity for the external-reference pH: the CTD's last one, or the configured default when
// no CTD is fitted or no positive salinity is at hand.
float ph_salinity() {
  float sal = sys_data.data_cfg[CFG_UART4_INST] == kInstCtdNone ? sys_data.default_sal
                                                                  : sys_samp.sensor_sal;
  if (!(sal > 0.0f)) sal = sys_data.default_sal;
  return sal;
}

// The settings record's file name as a C string (the stored field need not hold a NUL).
void data_file_name(char (&name)[sizeof(sys_data.fileName) + 1]) {
  const int n = text_len(sys_data.fileName);
  memcpy(name, sys_data.fileName, static_cast<size_t>(n));
  name[n] = '\0';
}

void file_record(const unsigned char* rec, size_t len) {
  char name[sizeof(sys_data.fileName) + 1];
  data_file_name(name);
  FIL fil;
  FRESULT fr = f_open(&fil, name, FA_READ | FA_WRITE | FA_OPEN_ALWAYS);
  if (fr != FR_OK) {
    uprintf("f_open error: %s\r\n", StringFromFresult(fr));
    error_store("f_open error");
    return;
  }
  fr = f_lseek(&fil, f_size(&fil));
  if (fr != FR_OK) {
    uprintf("f_lseek error: %s\r\n", StringFromFresult(fr));
  } else {
    UINT written = 0;
    fr = f_write(&fil, rec, static_cast<UINT>(len), &written);
    // A card that takes fewer bytes than asked (full volume) has not stored the record.
    if (fr == FR_OK && written != len) fr = FR_DENIED;
    if (fr != FR_OK) uprintf("f_write error: %s\r\n", StringFromFresult(fr));
  }
  fr = f_close(&fil);
  if (fr != FR_OK) {
    uprintf("f_close error: %s\r\n", StringFromFresult(fr));
    error_store("f_close error");
  }
}

// A converter that does not answer leaves every front-end value 0 and the temperature and pH
// from them meaningless. The records still go out; the reason is said once a boot, on the
// console and in the error log.
constexpr char kFrontEndSilent[] = "pH front end: the ADS1248 converter does not answer; its readings are 0";

void report_silent_front_end() {
  static bool reported = false;
  if (reported || ADS1248_unanswered_readings() == 0) return;
  reported = true;
  uprintf("\r\n%s\r\n", kFrontEndSilent);
  if (microsd_logging_on()) error_store(kFrontEndSilent);
}

// The front end's warm-up, which leaves the processor idle. A sample that files its record
// brings the card up meanwhile: its identification takes tens of milliseconds of the card's
// own, and the look-up of the data file leaves the directory in the file system's window for
// the append.
void warm_up_front_end(bool card) {
  if (!card) {
    delay_msec(kFrontEndWarmMs);
    return;
  }
  const uint32_t start = uptime_ms();
  char name[sizeof(sys_data.fileName) + 1];
  data_file_name(name);
  FILINFO info;
  (void)f_stat(name, &info);   // the append reports what fails
  // The ticks counted may be one more than the time passed.
  const uint32_t ticks = uptime_ms() - start;
  if (ticks < kFrontEndWarmMs + 1) delay_msec(kFrontEndWarmMs + 1 - ticks);
}

}  // namespace

void get_sample(int printFlg, int writeFlg) {
  Timer_1ms(1);
  Diagnostics diag(sys_data.app_cfg[APPCFG_SAMPLING_DIAG] == 1);
  const uint8_t* cfg = sys_data.data_cfg;
  if (sys_data.test_mode == 1) uprintf("\r\nSampling...");
  wdog_pet();

  const uint8_t ts = cfg[CFG_TIMESTAMP];
  if (ts == 1 || ts == 2) sampl.timestamp = HibernateRTCGet();

  openADS1248_iso();
  warm_up_front_end(microsd_logging_on() && writeFlg == 1);
  wdog_pet();
  ADS1248_gpio_init();
  pwr_env_mon_on();
  // The environment sensor measures while the front end works; read where the board sensors
  // are read, so the sample is no longer for it.
  const bool boardSensors = cfg[CFG_BRD_TEMP] != 0 || cfg[CFG_BRD_HUMIDITY] != 0;
  if (boardSensors) bme280_start_forced();
  diag.mark("Pwr on, init");
  const uint32_t t0 = Timer_1ms(0);

  int auxState = 0;
  int ctdState = 0;
  if (aux_configured()) auxState = uart3_stateMachine(1);
  diag.mark("Uart3 St8Ma");
  if (ctd_configured()) ctdState = uart4_stateMachine(1);
  diag.mark("CTD    St8Ma");

  auto step_readers = [&] {
    if (aux_configured()) {
      auxState = uart3_stateMachine(auxState);
      diag.mark_if_slow("Uart3 St8Ma");
    }
    if (ctd_configured()) {
      ctdState = uart4_stateMachine(ctdState);
      diag.mark_if_slow("CTD    St8Ma");
    }
  };

  if (cfg[CFG_BIAS_BAT_NEG]) {
    fBiasNeg = 0.0f;
    fBiasNeg = read_bias(0);
    sampl.fBiasNeg = fBiasNeg;
  }
  wdog_pet();
  step_readers();
  if (cfg[CFG_BIAS_BAT_POS]) {
    fBiasPos = read_bias(1);
    sampl.fBiasPos = fBiasPos;
  }
  wdog_pet();
  step_readers();
  if (cfg[CFG_BIAS_BAT_NEG] || cfg[CFG_BIAS_BAT_POS]) diag.mark_if_slow("Bias Bat    ");

  auxState = finish_reader(uart3_stateMachine, auxState);
  diag.mark("Uart3 Inst  ");
  wdog_pet();
  ctdState = finish_reader(uart4_stateMachine, ctdState);
  diag.mark("Uart4 Inst  ");

  for (const Channel& c : kChannels) {
    if (!channel_needed(c.field, cfg)) continue;
    wdog_pet();
    read_channel(c);
    diag.mark(c.label);
  }

  wdog_pet();
  while (Timer_1ms(0) - t0 < kBoardSensorsAfterMs) delay_msec(kBoardSensorsStepMs);
  wdog_pet();

  ina260_system_voltageCurrent(&sampl.fVbat_main, &sampl.fsysAmp);
  if (boardSensors) bme280_read_forced(kBme280WaitMs);
  if (cfg[CFG_BRD_TEMP]) sampl.fBrdTempC = bme280_get_fTemperature();
  if (cfg[CFG_BRD_HUMIDITY]) sampl.uiHumidity = bme280_get_uiHumidity();
  wdog_pet();
  diag.mark("Onchip ADC  ");

  pwr_vbat_mon_off();
  pwr_env_mon_off();
  closeADS1248_iso();
  report_silent_front_end();

  if (cfg[CFG_CALC_TEMP] || cfg[CFG_CALC_PH_VRSE] || cfg[CFG_CALC_PH_VRSI]) {
    sampl.fTempC = DuraFET_temp(sampl.fVtherm, sys_data.TCOffset);
    diag.mark("Calc TempC  ");
  }
  if (cfg[CFG_CALC_PH_VRSE]) {
    sampl.pHext = calc_pHext(sampl.fVrse, sampl.fTempC, ph_salinity());
    diag.mark("Calc pH Ext ");
  }
  if (cfg[CFG_CALC_PH_VRSI]) {
    sampl.pHint = calc_pHint(sampl.fVrsi, sampl.fTempC);
    diag.mark("Calc pH Int ");
  }

  sampl.sampNum = sys_samp.current_sample;
  RecordExtras extras{};
  extras.fVrsiB = s_vrsiB;
  extras.fVrsiB_std = s_vrsiB_std;
  extras.fVrseB = s_vrseB;
  extras.fVrseB_std = s_vrseB_std;
  extras.auxText = reinterpret_cast<const char*>(uart3_prn_buf);
  extras.ctdText = reinterpret_cast<const char*>(uart4_prn_buf);
  extras.pumpText = pumpBuf;
  extras.pumpSeqType = sys_data.pump_seq_type;
  extras.diag = diag.on();
  extras.diagMsec = Timer_1ms(0);
  // The instrument texts are the readers'; make sure each ends inside its buffer.
  uart3_prn_buf[kUart3PrnBufSize - 1] = '\0';
  uart4_prn_buf[kUart4PrnBufSize - 1] = '\0';
  const size_t len = format_record(prnBuf, sizeof prnBuf, sampl, cfg, &extras);
  if (diag.on()) {
    diag.mark("format data ");
    prn_nl();
  }

  if (printFlg == 1) UARTwrite(prnBuf, static_cast<uint32_t>(len));

  sys_samp.current_sample += 1;
  if (microsd_logging_on() && writeFlg == 1) {
    // The next number is stored before the record goes to the card, so a number that reached
    // the card is never given again; a cut during the write costs at most this record.
    storeSysSampFRAMVariables();
    file_record(prnBuf, len);
  }
  diag.mark("uSD writes  ");

  wait_consoleTx();
  diag.mark("wait TX     ");

  led_red_off();
}

int pump_and_sample(int printFlg, int writeFlg) {
  // Pump sequencing is not part of this build: the sample alone.
  get_sample(printFlg, writeFlg);
  return 0;
}

void pump_and_sample_start(void) { sys_samp.pump_seq_state = 1; }

void pump_var_init(void) {
  snprintf(pumpBuf, sizeof pumpBuf, "PumpSeq=%02d\t", static_cast<int>(sys_data.pump_seq_type));
}

void print_sampl(void) {
  sampl.sampNum = sys_samp.current_sample;
  format_record(prnBuf, sizeof prnBuf, sampl, sys_data.data_cfg, nullptr);
}

void send_last_sample(void) {
  fram_last_samp_retrieve();
  print_sampl();
  UARTwrite(prnBuf, static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(prnBuf), sizeof prnBuf)));
}

// ---- Test loops ----------------------------------------------------------------------------------

void test_get_sample_timing(void) {
  print_config_data_fields();
  print_data_header();
  get_sample(1, 0);
  uprintf("\r\r\n ---  Sample Timing (msec) ---\r\r\n");
  sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 1;
  get_sample(1, 0);
  sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 0;
}

void test_get_sample_loop(void) {
  pump_off();
  pwr_aux_pwr2_off();
  print_config_data_fields();
  uprintf("\r\r\n1 to toggle pump1, 2 to toggle pump2\r\r\n");
  print_data_header();
  bool pump1 = false;
  bool pump2 = false;
  for (;;) {
    get_sample(1, 0);
    if (UARTRxBytesAvail() == 0) continue;
    const int key = UARTgetc();
    if (key == '1') {
      pump1 = !pump1;
      if (pump1) {
        pump_on();
        uprintf(" pump1 on \r\n");
      } else {
        pump_off();
        uprintf(" pump1 off \r\n");
      }
    } else if (key == '2') {
      pump2 = !pump2;
      if (pump2) {
        pwr_aux_pwr2_on();
        uprintf(" pump2 on \r\n");
      } else {
        pwr_aux_pwr2_off();
        uprintf(" pump2 off \r\n");
      }
    } else {
      pump_off();
      pwr_aux_pwr2_off();
      return;
    }
  }
}

void pump_and_sample_loop_test(void) {
  print_config_data_fields();
  print_data_header();
  if (sys_data.pump1_ontime != 0) {
    uprintf("\r\r\nHit Ctrl-X to terminate pump cycle followed by any key to terminate sample "
            "loop\r\r\n");
  } else {
    uprintf("\r\r\nHit any key to terminate sample loop\r\r\n");
  }
  int writeFlg = 0;
  if (yesOrNoMenuChoice("    Write to File? (Y/N) [N]? ", 0)) {
    writeFlg = 1;
    uprintf("\r\nWrite to file %.*s, activated\r\n", TEXT_ARG(sys_data.fileName));
  }
  pump_and_sample_start();
  while (UARTRxBytesAvail() == 0) pump_and_sample(1, writeFlg);
  get_key();
}

void pump_and_sample_timing_test(void) {
  uprintf("Feature not available in this release (test_pump_and_sample_timing)\r\n");
}

void exercise_iso(void) {
  openADS1248_iso();
  ADS1248_gpio_init();
  pwr_vbat_mon_on();
  pwr_env_mon_on();
  delay_msec(1);
  adc_onchip_init();
  delay_msec(100);
  const float v = pollADS1248_iso(0, 6, static_cast<int>(sys_data.Vtherm_trials), 1,
                                  static_cast<int>(sys_data.Vtherm_sps));
  uprintf("\r\nThermistor = %.6f\r\n", static_cast<double>(v));
  delay_msec(900);
  pwr_vbat_mon_off();
  pwr_env_mon_off();
  closeADS1248_iso();
  report_silent_front_end();
}

// ---- Unreferenced helpers ------------------------------------------------------------------------

void read_bias_bat(void) {
  pwr_iso_on();
  openADS1248_iso();
  delay_msec(100);
  for (int i = 0; i < 2; ++i) {
    fBiasNeg = 2.0f * pollADS1248_iso(7, 6, 5, 1, 20);
    delay_msec(100);
  }
  for (int i = 0; i < 2; ++i) {
    fBiasPos = 2.0f * pollADS1248_iso(7, 6, 5, 1, 20);
    delay_msec(100);
  }
  closeADS1248_iso();
  pwr_iso_off();
}

void print_bias_volt_iso(void) {
  for (int i = 0; i < 5; ++i) {
    read_bias_bat();
    uprintf("Iso Bat Bias- %7.3F,  Bias+ %7.3F\r\n", static_cast<double>(fBiasNeg),
            static_cast<double>(fBiasPos));
    delay_msec(500);
  }
}

void get_groundfault(void) {
  ADS1248_gpio_ADG1609_mux(0);
  (void)pollADS1248_iso(0, 4, 10, 1, 20);
}

float controller_temp(void) {
  const float v = pollADS1248_noniso(0, 1, 1);
  return (1000.0f * v - 480.0f) / 15.6f;
}

float pressure(void) { return 0.0f; }
void pump_stateMachine_init(void) { sys_samp.pump_seq_state = 0; }
int pump_stateMachine(void) { return 0; }
void batt_volt_iso(void) {}
void batt_volt(void) {}

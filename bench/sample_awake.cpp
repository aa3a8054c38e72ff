// Awake time of one deployed clock wake on the simulated board with the factory-default
// settings and no instruments, beside the conversions and waits the sample is made of.
//
//   sample_awake BOARD_DIR            measure (BOARD_DIR is created; it gets a new card)
//   sample_awake --eeprom FILE        write the factory-default settings as an eeprom.bin
//
// Built and run by bench/year_benchmark.sh against the sim-fast libraries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driverlib.h"
#include "sd_card_model.h"
#include "sim.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/records/system.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

int firmware_main(void);
extern "C" void (*const g_pfnVectors[155])(void);

namespace {

// Counts the bytes the board prints, and when the line went quiet.
class CountingConsole : public sim::ConsoleLine {
 public:
  int poll_rx(double) override { return -1; }
  double next_rx_time(double) override { return sim::kNoRx; }
  void tx(uint8_t, double now) override {
    ++bytes;
    last_tx = now;
  }
  size_t bytes = 0;
  double last_tx = 0.0;
};

std::string settings_image() {
  sim::BoardConfig cfg;
  CountingConsole console;
  sim::board_open(cfg, &console);
  sys_data.baud_rate = kDefaultBaudRate;
  init_sys_data_default();
  sim::board_close();
  std::string e(2048, '\xFF');
  const char* p = reinterpret_cast<const char*>(&sys_data);
  e.replace(kSysDataEepromAddr, kSysDataEepromHead, p, kSysDataEepromHead);
  e.replace(kSysDataEepromTailAddr, kSysDataEepromTail, p + kSysDataEepromHead,
            kSysDataEepromTail);
  return e;
}

// Conversion time of one reading: n conversions at sps samples per second (the converter
// settles in a single cycle), seconds.
double reading_s(uint32_t n, uint32_t sps) { return sps == 0 ? 0.0 : double(n) / double(sps); }

// What the sample of the settings is made of: converter start-up and warm-up, settling waits,
// conversions (Part of the sample's order), seconds.
double prescribed_sample_s(const systemData& s) {
  const uint8_t* c = s.data_cfg;
  double t = 0.002 + 0.00001 + 0.020;   // converter power-up, reset pulse, SSI settle
  t += 0.100;                          // front end warm-up
  auto reading = [&](uint32_t n, uint32_t sps, bool settle) {
    t += (settle ? 0.010 : 0.0) + reading_s(n, sps);
  };
  if (c[CFG_BIAS_BAT_NEG]) reading(s.Vbias_trials, s.Vbias_sps, true);
  if (c[CFG_BIAS_BAT_POS]) reading(s.Vbias_trials, s.Vbias_sps, true);
  if (c[CFG_I_SUBSTRATE]) reading(s.Ib_trials, s.Ib_sps, true);
  if (c[CFG_I_COUNTER]) reading(s.Ik_trials, s.Ik_sps, true);
  if (c[CFG_V_COUNTER_ELECT]) reading(s.Vk_trials, s.Vk_sps, true);
  if (c[CFG_V_THERMISTOR]) reading(s.Vtherm_trials, s.Vtherm_sps, false);
  if (c[CFG_VRSI_BIASED]) reading(s.Vrsi_trials, s.Vrsi_sps, true);
  if (c[CFG_VRSI]) reading(s.Vrsi_trials, s.Vrsi_sps, true);
  if (c[CFG_VRSE_BIASED]) reading(s.Vrse_trials, s.Vrse_sps, true);
  if (c[CFG_VRSE]) reading(s.Vrse_trials, s.Vrse_sps, true);
  // The board sensors wait for 151 ms after the warm-up; the channels take longer already.
  return t;
}

int measure(const std::string& dir) {
  std::string err;
  if (!sim::make_card_image(dir + "/card.img", sim::kNewCardBytes, err)) {
    fprintf(stderr, "card: %s\n", err.c_str());
    return 1;
  }
  const std::string eeprom = settings_image();
  const systemData defaults = sys_data;

  sim::BoardConfig cfg;
  cfg.dir = dir;
  CountingConsole console;
  // Boot 1: state records as a deployment start leaves them.
  sim::board_open(cfg, &console);
  memcpy(sim::eeprom_bytes(), eeprom.data(), eeprom.size());
  systemSamplingData samp{};
  samp.state = DEPLOYED;
  samp.nextWakeUp = sim::kNewBoardClock + 60;
  samp.initNum = kSysSampValid;
  memcpy(sim::fram_bytes(), "\x55\xAA\x55\xAA", 4);
  memcpy(sim::fram_bytes() + kFramSysSampAddr, &samp, sizeof samp);
  sim::board_close();
  sim::HibernationState st;
  sim::load_hibernation(dir, st);
  st.active = true;
  st.rtc_enabled = true;
  st.rtc_seconds = sim::kNewBoardClock + 60;
  st.match0 = st.rtc_seconds;
  st.wake_flags = HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC;
  st.raw_status |= HIBERNATE_INT_RTC_MATCH_0;
  sim::save_hibernation(dir, st);

  // Boot 2: the clock wake of a deployed board, from reset to hibernation.
  sim::board_open(cfg, &console);
  sim::card_slot_open(cfg);
  sim::BootEnd how = sim::kBootReturned;
  try {
    firmware_main();
  } catch (const sim::BootEnded& e) {
    how = e.how;
  }
  const double awake = sim::now_seconds();
  const size_t printed = console.bytes;
  sim::card_slot_close();
  sim::board_close();

  // The sample alone, in a boot of its own after the start-up sequence.
  sim::board_open(cfg, &console);
  sim::card_slot_open(cfg);
  double sample = 0.0;
  try {
    init();
    const double t0 = sim::now_seconds();
    get_sample(1, 1);
    sample = sim::now_seconds() - t0;
  } catch (const sim::BootEnded&) {
  }
  sim::card_slot_close();
  sim::board_close();

  const double prescribed = prescribed_sample_s(defaults);
  // The boot also sends what it prints (10 bit times a byte at 115200 baud) before it sleeps.
  const double console_s = printed * 10.0 / 115200.0;
  const double sample_ratio = sample / prescribed;
  const double boot_ratio = awake / prescribed;
  printf("one deployed clock wake (factory defaults, no instruments):\n");
  printf("  boot ended: %s\n", how == sim::kBootHibernated ? "hibernated" : "NOT hibernated");
  printf("  prescribed waits:    %8.4f s (warm-up, settling waits, conversions)\n", prescribed);
  printf("  get_sample:          %8.4f s virtual, %.4f of the waits (goal <= 1.01: %s)\n", sample,
         sample_ratio, sample_ratio <= 1.01 ? "met" : "NOT met");
  printf("  whole boot awake:    %8.4f s virtual, %.4f of the waits (goal < 1.03: %s)\n", awake,
         boot_ratio, boot_ratio < 1.03 ? "met" : "NOT met");
  printf("  (the boot printed %zu bytes: %.4f s of line time at 115200 baud)\n", printed, console_s);
  return how == sim::kBootHibernated && sample / prescribed <= 1.05 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::set_vector_table(g_pfnVectors);
  if (argc == 3 && std::string(argv[1]) == "--eeprom") {
    const std::string e = settings_image();
    FILE* f = fopen(argv[2], "wb");
    if (!f || fwrite(e.data(), 1, e.size(), f) != e.size()) return 1;
    fclose(f);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: %s BOARD_DIR | --eeprom FILE\n", argv[0]);
    return 2;
  }
  return measure(argv[1]);
}

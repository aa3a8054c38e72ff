// Awake time of one deployed clock wake on the simulated board with the factory-default
// settings and no instruments, beside the conversions and waits the sample is made of.
//
//   sample_awake BOARD_DIR            measure (BOARD_DIR is created; it gets a new card)
//   sample_awake --eeprom FILE        write the factory-default settings as an eeprom.bin
//   sample_awake --profile BOARD_DIR  also: where the boot's virtual time goes, sampled at each
//                                     SysTick (1 ms) by the firmware's call path (best from a
//                                     build without inlining)
//
// Built and run by bench/year_benchmark.sh against the sim-fast libraries.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <algorithm>
#include <unistd.h>

#include "driverlib.h"
#include "sd_card_model.h"
#include "sim.h"
#include "board/console_io/uartstdio.h"
#include "board/drivers/ads1248.h"
#include "board/drivers/board_util.h"
#include "board/drivers/fram.h"
#include "board/drivers/i2c0.h"
#include "board/records/system.h"
#include "sampling/sample.h"
#include "sampling/sampling.h"

int firmware_main(void);
extern "C" void (*const g_pfnVectors[155])(void);

namespace {

// ---- Virtual-time profile: the call path at each SysTick, one sample a millisecond ----------

bool g_profile = false;
sim::Vector g_systick = nullptr;
std::map<std::vector<void*>, int> g_paths;
const char* g_phase = "";
std::map<std::vector<void*>, std::string> g_path_phase;

void profiled_systick() {
  void* frames[48];
  const int n = backtrace(frames, 48);
  std::vector<void*> path(frames + 1, frames + n);
  ++g_paths[path];
  g_path_phase.emplace(path, g_phase);
  g_systick();
}

// Call after board_open (which takes the vector table afresh).
void profile_start(const char* phase) {
  g_phase = phase;
  if (!g_profile) return;
  if (g_systick == nullptr) g_systick = g_pfnVectors[FAULT_SYSTICK];
  sim::set_handler(FAULT_SYSTICK, profiled_systick);
}

// Function names of the firmware frames (the simulator's own frames left out), outermost first.
std::vector<std::string> symbolize(const std::vector<void*>& path) {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&firmware_main), &info);
  const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string cmd = "addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe";
  for (void* a : path) {
    char hex[32];
    snprintf(hex, sizeof hex, " %#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a) - base - 1));
    cmd += hex;
  }
  std::vector<std::string> names;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[1024];
  bool name = true;
  while (fgets(line, sizeof line, p) != nullptr) {
    if (name) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      const size_t paren = s.find('(');
      if (paren != std::string::npos) s.resize(paren);
      names.push_back(s);
    }
    name = !name;
  }
  pclose(p);
  std::vector<std::string> kept;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& s = *it;
    if (s.rfind("sim::", 0) == 0 || s.rfind("std::", 0) == 0 || s == "??" || s == "main" ||
        s.rfind("(anonymous namespace)::profiled", 0) == 0 || s.rfind("__", 0) == 0 ||
        s.rfind("(anonymous namespace)::measure", 0) == 0)
      continue;
    kept.push_back(s);
  }
  return kept;
}

void profile_report() {
  if (!g_profile) return;
  std::map<std::string, int> folded;
  for (const auto& [path, n] : g_paths) {
    std::string line = g_path_phase[path];
    for (const std::string& f : symbolize(path)) line += ";" + f;
    folded[line] += n;
  }
  std::vector<std::pair<int, std::string>> rows;
  for (const auto& [k, n] : folded) rows.emplace_back(n, k);
  std::sort(rows.rbegin(), rows.rend());
  printf("virtual ms by call path (phase;outermost;...;innermost):\n");
  for (const auto& [n, k] : rows) printf("%6d %s\n", n, k.c_str());
}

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
// conversions (in the order the sample takes them), seconds.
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

  // A clock wake of the deployed board, from reset to hibernation; returns the awake time.
  size_t printed = 0;
  sim::BootEnd how = sim::kBootReturned;
  auto clock_wake = [&](uint32_t at, const char* phase) {
    sim::HibernationState st;
    sim::load_hibernation(dir, st);
    st.active = true;
    st.rtc_enabled = true;
    st.rtc_seconds = at;
    st.match0 = st.rtc_seconds;
    st.wake_flags = HIBERNATE_WAKE_PIN | HIBERNATE_WAKE_RTC;
    st.raw_status |= HIBERNATE_INT_RTC_MATCH_0;
    sim::save_hibernation(dir, st);
    sim::board_open(cfg, &console);
    sim::card_slot_open(cfg);
    i2c0_initFlg = 0;   // firmware statics are not reset between boots in one process
    if (phase != nullptr) profile_start(phase);
    console.bytes = 0;
    how = sim::kBootReturned;
    try {
      firmware_main();
    } catch (const sim::BootEnded& e) {
      how = e.how;
    }
    const double t = sim::now_seconds();
    printed = console.bytes;
    sim::card_slot_close();
    sim::board_close();
    return t;
  };
  // Boot 2: the first wake leaves the records as every later one finds them; boot 3 is the
  // one measured.
  clock_wake(sim::kNewBoardClock + 60, nullptr);
  const double awake = clock_wake(sim::kNewBoardClock + 120, "boot");

  // The sample alone, in a boot of its own after the start-up sequence.
  sim::board_open(cfg, &console);
  sim::card_slot_open(cfg);
  i2c0_initFlg = 0;
  double sample = 0.0;
  profile_start("sample");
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
  profile_report();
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
  if (argc == 3 && std::string(argv[1]) == "--profile") {
    g_profile = true;
    return measure(argv[2]);
  }
  if (argc != 2) {
    fprintf(stderr, "usage: %s BOARD_DIR | --eeprom FILE\n", argv[0]);
    return 2;
  }
  return measure(argv[1]);
}

// One boot of the chip model: the board state it starts from and leaves behind, the device
// models on its buses, the bus services those models call (bus.h), and the debugger host.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board_devices.h"
#include "mapped_file.h"
#include "model_life.h"
#include "peripherals.h"
#include "power_cut.h"

namespace chip {
namespace {

sim::BoardConfig g_cfg;
void (*g_end_handler)(sim::BootEnd) = nullptr;
bool g_ended = false;

// Debugger-host files under the board directory's host/ folder, as on the simulated board;
// names are reduced to a plain file name so nothing lands outside it.
constexpr int kHostFiles = 16;
FILE* g_host[kHostFiles] = {};
FILE* g_host_stdout = nullptr;

std::string host_dir() {
  const std::string d = sim::detail::board_path("host");
  if (!d.empty()) mkdir(d.c_str(), 0755);
  return d;
}

std::string plain_name(std::string s) {
  const size_t cut = s.find_last_of("/\\:");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.empty() || s == "." || s == "..") s = "unnamed";
  return s;
}

FILE* host_stdout() {
  if (!g_host_stdout) {
    const std::string d = host_dir();
    if (!d.empty()) g_host_stdout = std::fopen((d + "/stdout.txt").c_str(), "a");
  }
  return g_host_stdout;
}

std::string read_string(uint32_t addr, uint32_t max) {
  std::string s;
  for (uint32_t i = 0; i < max; ++i) {
    char c = 0;
    if (!g_chip.read_mem(addr + i, &c, 1) || c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

void set_boot_end_handler(void (*handler)(sim::BootEnd)) { g_end_handler = handler; }

void open_board(const sim::BoardConfig& cfg, sim::ConsoleLine* console) {
  g_cfg = cfg;
  if (!cfg.dir.empty()) mkdir(cfg.dir.c_str(), 0755);
  make_sysctl_gpio(g_chip, cfg);
  make_hib_eeprom(g_chip, cfg);
  make_uarts(g_chip, console);
  make_ssi_i2c(g_chip);
  make_adc(g_chip);
  sim::detail::reset_power_cut();
  // The device models and the card slot, as the simulated board opens them.
  sim::open_models(sim::ModelStage::kDevices, cfg, console);
  sim::open_models(sim::ModelStage::kSlots, cfg, console);
}

void close_board() {
  if (!g_ended) save_board_state();
  g_ended = true;
  sim::close_models(sim::ModelStage::kSlots);
  sim::close_models(sim::ModelStage::kDevices);
  for (FILE*& f : g_host)
    if (f) std::fclose(f), f = nullptr;
  if (g_host_stdout) std::fclose(g_host_stdout), g_host_stdout = nullptr;
}

[[noreturn]] void hibernate_request() { sim::end_boot(sim::kBootHibernated); }

// Semihosting operations by number: open, close, write a string, write, read.
uint32_t host_call(uint32_t op, uint32_t arg) {
  uint32_t a[3] = {};
  g_chip.read_mem(arg, a, sizeof a);
  switch (op) {
    case 0x01: {
      static constexpr const char* kModes[12] = {"r", "rb", "r+", "r+b", "w", "wb", "w+", "w+b", "a", "ab", "a+", "a+b"};
      if (a[1] >= 12) return 0xFFFFFFFFu;
      const std::string name = read_string(a[0], std::min<uint32_t>(a[2] + 1, 256));
      if (name == ":tt") return 0x100;   // the host's console
      const std::string d = host_dir();
      if (d.empty()) return 0xFFFFFFFFu;
      for (int h = 0; h < kHostFiles; ++h) {
        if (g_host[h]) continue;
        g_host[h] = std::fopen((d + "/" + plain_name(name)).c_str(), kModes[a[1]]);
        return g_host[h] ? uint32_t(h + 1) : 0xFFFFFFFFu;
      }
      return 0xFFFFFFFFu;
    }
    case 0x02:
      if (a[0] >= 1 && a[0] <= kHostFiles && g_host[a[0] - 1]) {
        std::fclose(g_host[a[0] - 1]);
        g_host[a[0] - 1] = nullptr;
        return 0;
      }
      return a[0] == 0x100 ? 0 : 0xFFFFFFFFu;
    case 0x04: {
      const std::string text = read_string(arg, 4096);
      if (FILE* f = host_stdout()) std::fwrite(text.data(), 1, text.size(), f), std::fflush(f);
      return 0;
    }
    case 0x05: {
      FILE* f = a[0] == 0x100 ? host_stdout() : (a[0] >= 1 && a[0] <= kHostFiles ? g_host[a[0] - 1] : nullptr);
      if (!f || a[2] > 65536) return a[2];
      std::string buf(a[2], '\0');
      g_chip.read_mem(a[1], buf.data(), a[2]);
      const size_t n = std::fwrite(buf.data(), 1, a[2], f);
      std::fflush(f);
      return a[2] - uint32_t(n);
    }
    case 0x06: {
      FILE* f = a[0] >= 1 && a[0] <= kHostFiles ? g_host[a[0] - 1] : nullptr;
      if (!f || a[2] > 65536) return a[2];
      std::string buf(a[2], '\0');
      const size_t n = std::fread(buf.data(), 1, a[2], f);
      g_chip.write_mem(a[1], buf.data(), n);
      return a[2] - uint32_t(n);
    }
    default:
      g_chip.report("debugger-host operation 0x%X is not served", op);
      return 0xFFFFFFFFu;
  }
}

}  // namespace chip

// ---- Bus services for the device models ------------------------------------------------------------

namespace sim {

const BoardConfig& board_config() { return chip::g_cfg; }
uint64_t now_cycles() { return chip::g_chip.now(); }
double now_seconds() { return chip::g_chip.seconds(); }
void schedule(Timer* t, uint64_t at_cycles) { chip::g_chip.schedule(t, at_cycles); }
void cancel(Timer* t) { chip::g_chip.cancel(t); }

void end_boot(BootEnd how) {
  chip::close_board();
  if (chip::g_end_handler) chip::g_end_handler(how);
  std::fflush(nullptr);
  std::_Exit(how);
}

}  // namespace sim

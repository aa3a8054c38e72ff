#include "power_cut.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace sim {
namespace {

CutPlan g_next;       // set for the next boot
CutPlan g_plan;       // the boot in progress
uint64_t g_count[5];  // writes of each kind this boot

class CutTimer : public Timer {
 public:
  void fire() override { end_boot(kBootPowerCut); }
};
CutTimer g_timer;

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool parse_count(const char* s, uint64_t& out, const char** end_out) {
  if (*s < '0' || *s > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno || v == 0) return false;
  out = v;
  *end_out = end;
  return true;
}

}  // namespace

void set_power_cut(const CutPlan& plan) { g_next = plan; }

const CutPlan& power_cut_plan() { return g_plan; }

uint64_t power_cut_writes(CutKind kind) { return g_count[static_cast<int>(kind)]; }

void power_cut_check(CutKind kind, uint32_t byte_in_write) {
  const int k = static_cast<int>(kind);
  if (byte_in_write == 0) ++g_count[k];
  if (g_plan.kind != kind || g_count[k] != g_plan.n) return;
  if (kind == CutKind::Fram && byte_in_write < g_plan.bytes) return;
  g_plan.kind = CutKind::None;   // the cut happens once
  end_boot(kBootPowerCut);
}

namespace detail {
void reset_power_cut() {
  for (uint64_t& c : g_count) c = 0;
  g_plan = g_next;
  g_next = CutPlan{};
  cancel(&g_timer);
  if (g_plan.kind == CutKind::Time) schedule(&g_timer, cycles_at(g_plan.seconds));
}
}  // namespace detail

bool parse_cut_plan(const std::string& text, CutPlan& plan, std::string& error) {
  plan = CutPlan{};
  const char* s = text.c_str();
  const char* end = nullptr;
  struct Kind {
    const char* prefix;
    CutKind kind;
  };
  static constexpr Kind kKinds[] = {
      {"card:", CutKind::Card}, {"eeprom:", CutKind::Eeprom}, {"fram:", CutKind::Fram}};
  for (const Kind& k : kKinds) {
    const std::string p = k.prefix;
    if (text.compare(0, p.size(), p) != 0) continue;
    if (!parse_count(s + p.size(), plan.n, &end)) {
      error = "expects a write number from 1 after " + p;
      return false;
    }
    plan.kind = k.kind;
    if (k.kind == CutKind::Fram && *end == '+') {
      char* e2 = nullptr;
      const unsigned long b = std::strtoul(end + 1, &e2, 10);
      if (e2 == end + 1 || b > 65535) {
        error = "expects fram:N+B with B the bytes of the write stored before the cut";
        return false;
      }
      plan.bytes = static_cast<uint32_t>(b);
      end = e2;
    }
    if (*end != '\0') {
      error = "has trailing text in " + text;
      return false;
    }
    return true;
  }
  char* e = nullptr;
  errno = 0;
  const double v = std::strtod(s, &e);
  if (e == s || errno || !std::isfinite(v) || v < 0.0 || (*e != '\0' && std::string(e) != "s")) {
    error = "expects SECONDS, card:N, eeprom:N or fram:N[+B]";
    return false;
  }
  plan.kind = CutKind::Time;
  plan.seconds = v;
  return true;
}

std::string describe_cut(const CutPlan& plan) {
  char buf[64];
  switch (plan.kind) {
    case CutKind::Time: std::snprintf(buf, sizeof buf, "at %.3f s", plan.seconds); break;
    case CutKind::Card: std::snprintf(buf, sizeof buf, "card write %llu", (unsigned long long)plan.n); break;
    case CutKind::Eeprom: std::snprintf(buf, sizeof buf, "EEPROM write %llu", (unsigned long long)plan.n); break;
    case CutKind::Fram:
      std::snprintf(buf, sizeof buf, "FRAM write %llu after %u bytes", (unsigned long long)plan.n, plan.bytes);
      break;
    default: return "none";
  }
  return buf;
}

CutPlan random_cut_plan(uint64_t seed, uint64_t boot, uint32_t percent) {
  uint64_t s = seed * 0x2545F4914F6CDD1Dull + boot;
  CutPlan p;
  if (splitmix(s) % 100 >= percent) return p;
  // Ranges that cover what one boot writes: a sample's record and header blocks, a settings
  // save's words, the sampling-state and float-record stores.
  switch (splitmix(s) % 4) {
    case 0:
      p.kind = CutKind::Time;
      p.seconds = double(splitmix(s) % 8000) / 1000.0;
      break;
    case 1:
      p.kind = CutKind::Card;
      p.n = 1 + splitmix(s) % 24;
      break;
    case 2:
      p.kind = CutKind::Eeprom;
      p.n = 1 + splitmix(s) % 40;
      break;
    default:
      p.kind = CutKind::Fram;
      p.n = 1 + splitmix(s) % 8;
      // Stores send the changed runs of a record, mostly 4 to 8 bytes (a sample boot: the
      // probe, the journal's runs, the float record's changed words, the last sample): three
      // cuts in four fall in a write's first bytes, the others anywhere in its first 64.
      p.bytes = static_cast<uint32_t>(splitmix(s) % (splitmix(s) % 4 != 0 ? 4 : 64));
      break;
  }
  return p;
}

}  // namespace sim

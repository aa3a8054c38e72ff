// SSI0-3 as SPI masters with a pluggable device per port, and ADC0 (internal temperature sensor
// and fixed channel codes).
#include <algorithm>
#include <array>
#include <cmath>

#include "core.h"
#include "driverlib.h"
#include "model_life.h"

namespace sim::detail {
namespace {

constexpr int kFifo = 8;
constexpr uint32_t kSsiBase[4] = {SSI0_BASE, SSI1_BASE, SSI2_BASE, SSI3_BASE};

struct Ssi {
  bool enabled = false;
  uint32_t width = 8;
  uint64_t frame_cycles = 8 * kCpuHz / 1'000'000;
  SpiDevice* dev = nullptr;
  uint32_t cs_port = 0;
  uint8_t cs_pin = 0;
  // Frames on their way: completion time and the frame read back.
  uint64_t done[kFifo] = {};
  uint32_t result[kFifo] = {};
  int fly_head = 0, fly_count = 0;
  uint64_t last_done = 0;
  uint32_t rx[kFifo] = {};
  int rx_head = 0, rx_count = 0;
};
Ssi g_ssi[4];

int ssi_index(uint32_t base) {
  for (int i = 0; i < 4; ++i)
    if (kSsiBase[i] == base) return i;
  bus_fault();
}

// Frames whose last bit has gone move to the receive FIFO. The ports raise no interrupts, so
// nothing happens at a frame's end that a later look cannot do: frames are settled lazily at
// each call on the port, and no event is scheduled per frame (a byte exchange with a card would
// otherwise cost a trip through the event schedule).
void catch_up(Ssi& s) {
  while (s.fly_count && s.done[s.fly_head] <= g_sched.now) {
    if (s.rx_count < kFifo) {
      s.rx[(s.rx_head + s.rx_count) % kFifo] = s.result[s.fly_head];
      ++s.rx_count;
    }
    s.fly_head = (s.fly_head + 1) % kFifo;
    --s.fly_count;
  }
}

// A poll of the port that found its frame still on the line: time moves on as a waiting poll
// does (wait_step), stopping at the end of the oldest frame as it would at an event of its own.
void wait_frame(Ssi& s) {
  if (g_nvic.in_handler || !s.fly_count) {
    wait_step();
  } else {
    const uint64_t now = g_sched.now;
    uint64_t target = std::min({s.done[s.fly_head], next_event(), now + kIdleStep});
    if (target < now + kPollCost) target = now + kPollCost;
    if (target < next_event() && !deliverable()) g_sched.now = target;   // nothing else due first
    else advance_to(target);
  }
  catch_up(s);
}

uint32_t exchange(Ssi& s, uint32_t out) {
  uint32_t mask = s.width >= 32 ? 0xFFFFFFFFu : ((1u << s.width) - 1);
  if (!s.dev || !s.cs_pin) return 0xFFFFFFFFu & mask;
  if (pin_is_alternate(s.cs_port, s.cs_pin)) {
    // The SSI's own frame signal selects the device around each frame.
    s.dev->select(true);
    uint32_t in = s.dev->transfer(out & mask, int(s.width)) & mask;
    s.dev->select(false);
    return in;
  }
  if (gpio_level(s.cs_port, s.cs_pin)) return mask;   // not selected: the line idles high
  return s.dev->transfer(out & mask, int(s.width)) & mask;
}

// ---- ADC0 -----------------------------------------------------------------------------------------
struct Adc {
  uint32_t steps[4][8] = {};
  int nsteps[4] = {};
  bool done[4] = {};
  uint32_t fifo[4][8] = {};
  int fifo_count[4] = {};
  int pending_seq = -1;
  uint32_t oversample = 1;
  uint16_t channel[12] = {};
  double die_c = 25.0;
};
Adc g_adc;

uint32_t convert(uint32_t step) {
  if (step & ADC_CTL_TS) {
    double code = (147.5 - g_adc.die_c) * 4096.0 / 247.5;
    return uint32_t(std::clamp(std::lround(code), 0L, 4095L));
  }
  uint32_t ch = step & 0x0F;
  return ch < 12 ? g_adc.channel[ch] : 0;
}

}  // namespace

void ssi_cs_changed(uint32_t port_base, uint8_t changed, uint8_t levels) {
  for (Ssi& s : g_ssi)
    if (s.dev && s.cs_port == port_base && (changed & s.cs_pin)) s.dev->select((levels & s.cs_pin) == 0);
}

void fire_adc() {
  int q = g_adc.pending_seq;
  g_adc.pending_seq = -1;
  if (q < 0) return;
  g_adc.fifo_count[q] = 0;
  for (int i = 0; i < g_adc.nsteps[q]; ++i) g_adc.fifo[q][g_adc.fifo_count[q]++] = convert(g_adc.steps[q][i]);
  g_adc.done[q] = true;
}

void reset_ssi_adc() {
  for (auto& s : g_ssi) s = Ssi{};
  g_adc = Adc{};
}

const ModelLife kSsiAdcLife{"ssi and adc", ModelStage::kPeripherals,
                            [](const BoardConfig&, ConsoleLine*) { reset_ssi_adc(); }, nullptr};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

void SSIConfigSetExpClk(uint32_t base, uint32_t clk, uint32_t, uint32_t, uint32_t rate, uint32_t width) {
  Ssi& s = g_ssi[ssi_index(base)];
  double eff = double(rate ? rate : 1) * double(sysclk()) / double(clk ? clk : sysclk());
  s.width = std::clamp<uint32_t>(width, 4, 16);
  s.frame_cycles = std::max<uint64_t>(1, uint64_t(double(s.width) * double(kCpuHz) / eff + 0.5));
  tick(3 * kCallCost);
}

void SSIEnable(uint32_t base) {
  g_ssi[ssi_index(base)].enabled = true;
  tick();
}

void SSIDisable(uint32_t base) {
  g_ssi[ssi_index(base)].enabled = false;
  tick();
}

void SSIDataPut(uint32_t base, uint32_t data) {
  Ssi& s = g_ssi[ssi_index(base)];
  catch_up(s);
  while (s.fly_count >= kFifo) wait_frame(s);
  uint32_t in = exchange(s, data);
  if (!s.enabled) {
    tick();
    return;   // nothing is clocked out of a disabled port
  }
  uint64_t start = std::max(g_sched.now, s.last_done);
  s.last_done = start + s.frame_cycles;
  int slot = (s.fly_head + s.fly_count) % kFifo;
  s.done[slot] = s.last_done;
  s.result[slot] = in;
  ++s.fly_count;
  tick();
}

void SSIDataGet(uint32_t base, uint32_t* data) {
  Ssi& s = g_ssi[ssi_index(base)];
  catch_up(s);
  while (!s.rx_count) wait_frame(s);
  *data = s.rx[s.rx_head];
  s.rx_head = (s.rx_head + 1) % kFifo;
  --s.rx_count;
  tick(kPollCost);
}

int32_t SSIDataGetNonBlocking(uint32_t base, uint32_t* data) {
  Ssi& s = g_ssi[ssi_index(base)];
  tick(kPollCost);
  catch_up(s);
  if (!s.rx_count) return 0;
  *data = s.rx[s.rx_head];
  s.rx_head = (s.rx_head + 1) % kFifo;
  --s.rx_count;
  return 1;
}

// The same frames and the same virtual time as SSIDataPut then SSIDataGet for each byte. While
// the port is in its simple state (enabled, 8-bit frames, nothing in flight, a device selected by
// its GPIO line) the bytes that end before the next event move in one go: each costs what the
// pair of calls would (the put, the wait for the frame, the get), and nothing can happen between
// them. Near an event, and whenever the device wants the clock, a byte takes the ordinary path.
void SSIDataExchange(uint32_t base, const uint8_t* out, uint8_t* in, uint32_t count) {
  Ssi& s = g_ssi[ssi_index(base)];
  static const auto ones = [] {
    std::array<uint8_t, 1024> a;
    a.fill(0xFF);
    return a;
  }();
  static std::array<uint8_t, 1024> scratch;
  uint32_t i = 0;
  while (i < count) {
    catch_up(s);
    const bool simple = s.enabled && s.width == 8 && s.fly_count == 0 && s.rx_count == 0 && s.dev &&
                        s.cs_pin && s.frame_cycles <= kIdleStep && !g_nvic.in_handler &&
                        !pin_is_alternate(s.cs_port, s.cs_pin) && sim::gpio_level(s.cs_port, s.cs_pin) == 0 &&
                        !deliverable();
    const uint64_t per_byte =
        kCallCost + std::max<uint64_t>(s.frame_cycles > kCallCost ? s.frame_cycles - kCallCost : 0, kPollCost) +
        kPollCost;
    const uint64_t now = g_sched.now, ne = next_event();
    uint64_t k = simple && ne > now ? (ne - now - 1) / per_byte : 0;
    k = std::min<uint64_t>(k, count - i);
    size_t m = 0;
    if (k) {
      size_t n = size_t(k);
      if (!out || !in) n = std::min(n, ones.size());   // the stand-in buffers' length
      m = s.dev->transfer_bulk(out ? out + i : ones.data(), in ? in + i : scratch.data(), n);
    }
    if (m) {
      s.last_done = now + (m - 1) * per_byte + s.frame_cycles;
      g_sched.now = now + m * per_byte;
      i += uint32_t(m);
      continue;
    }
    SSIDataPut(base, out ? out[i] : 0xFFu);
    uint32_t v = 0;
    SSIDataGet(base, &v);
    if (in) in[i] = uint8_t(v);
    ++i;
  }
}

bool SSIBusy(uint32_t base) {
  Ssi& s = g_ssi[ssi_index(base)];
  catch_up(s);
  if (s.fly_count) wait_frame(s);
  else tick(kPollCost);
  catch_up(s);
  return s.fly_count > 0;
}

// ---- ADC -----------------------------------------------------------------------------------------

static void check_adc(uint32_t base, uint32_t seq) {
  if ((base != ADC0_BASE && base != ADC1_BASE) || seq > 3) bus_fault();
}

void ADCSequenceConfigure(uint32_t base, uint32_t seq, uint32_t, uint32_t) {
  check_adc(base, seq);
  tick();
}

void ADCSequenceStepConfigure(uint32_t base, uint32_t seq, uint32_t step, uint32_t cfg) {
  check_adc(base, seq);
  static constexpr int kSteps[4] = {8, 4, 4, 1};
  if (int(step) < kSteps[seq]) {
    g_adc.steps[seq][step] = cfg;
    if (cfg & ADC_CTL_END) g_adc.nsteps[seq] = int(step) + 1;
    else g_adc.nsteps[seq] = std::max(g_adc.nsteps[seq], int(step) + 1);
  }
  tick();
}

void ADCSequenceEnable(uint32_t base, uint32_t seq) {
  check_adc(base, seq);
  tick();
}

void ADCSequenceDisable(uint32_t base, uint32_t seq) {
  check_adc(base, seq);
  tick();
}

void ADCProcessorTrigger(uint32_t base, uint32_t seq) {
  check_adc(base, seq);
  g_adc.pending_seq = int(seq);
  g_adc.done[seq] = false;
  // About 1 us a sample, times the hardware averaging, per step.
  uint64_t t = uint64_t(std::max(1, g_adc.nsteps[seq])) * g_adc.oversample * (kCpuHz / 1'000'000);
  schedule_ev(EV_ADC, g_sched.now + t);
  tick();
}

uint32_t ADCIntStatus(uint32_t base, uint32_t seq, bool) {
  check_adc(base, seq);
  if (!g_adc.done[seq] && g_adc.pending_seq == int(seq)) wait_step();
  else tick(kPollCost);
  return g_adc.done[seq] ? 1u << seq : 0;
}

void ADCIntClear(uint32_t base, uint32_t seq) {
  check_adc(base, seq);
  g_adc.done[seq] = false;
  tick();
}

int32_t ADCSequenceDataGet(uint32_t base, uint32_t seq, uint32_t* buf) {
  check_adc(base, seq);
  int n = g_adc.fifo_count[seq];
  for (int i = 0; i < n; ++i) buf[i] = g_adc.fifo[seq][i];
  g_adc.fifo_count[seq] = 0;
  tick(kCallCost + 2 * uint32_t(n));
  return n;
}

void ADCHardwareOversampleConfigure(uint32_t base, uint32_t factor) {
  check_adc(base, 0);
  g_adc.oversample = std::max<uint32_t>(1, factor);
  tick();
}

namespace sim {

void attach_spi_device(int n, SpiDevice* dev, uint32_t cs_port_base, uint8_t cs_pin) {
  if (n < 0 || n > 3) return;
  Ssi& s = g_ssi[n];
  s.dev = dev;
  s.cs_port = cs_port_base;
  s.cs_pin = cs_pin;
  register_ssi_cs(cs_port_base, cs_pin);
}

void set_adc_channel(int ch, uint16_t code) {
  if (ch >= 0 && ch < 12) g_adc.channel[ch] = code & 0xFFF;
}

void set_die_temperature(double c) { g_adc.die_c = c; }

}  // namespace sim

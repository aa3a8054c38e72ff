// SSI0-3 as SPI masters with a device per port behind its chip select (a GPIO line, or the
// port's own frame signal), and the I2C masters with the board's devices on I2C0.
#include <algorithm>

#include "peripherals.h"

namespace chip {
namespace {

// ---- SSI --------------------------------------------------------------------------------------------

constexpr int kSsiFifo = 8;
constexpr uint32_t kCr1Sse = 1u << 1, kCr1Ms = 1u << 2;
constexpr uint32_t kSrTfe = 1u << 0, kSrTnf = 1u << 1, kSrRne = 1u << 2, kSrRff = 1u << 3, kSrBsy = 1u << 4;
const char* const kSsiNames[4] = {"SSI0", "SSI1", "SSI2", "SSI3"};

// A frame is exchanged with the device at the moment it is written, but its answer waits in a
// queue until virtual time reaches the end of the frame. catch_up() then moves it to the receive
// FIFO, so the image sees realistic timing while the device model works at once.
class Ssi : public Block, public Resettable {
 public:
  explicit Ssi(int i) : Block(kSsiNames[i], 0x40008000u + 0x1000u * uint32_t(i), 0x1C, i) {}
  sim::SpiDevice* dev = nullptr;
  uint32_t cs_port = 0;
  uint8_t cs_pin = 0;
  uint32_t cr0 = 0, cr1 = 0, cpsr = 0, im = 0, cc = 0;
  // These two arrays form one ring, indexed alike from fly_head. End times rise from head to tail
  // because a frame cannot start before the previous one ends, so checking the head is enough.
  uint64_t done[kSsiFifo] = {};
  uint32_t result[kSsiFifo] = {};
  int fly_head = 0, fly_count = 0;
  uint64_t last_done = 0;
  uint32_t rx[kSsiFifo] = {};
  int rx_head = 0, rx_count = 0;

  // The device pointer and its select line stay as they are: they are the board's wiring, not
  // register state.
  void reset() override {
    cr0 = cr1 = cpsr = im = cc = 0;
    fly_head = fly_count = rx_head = rx_count = 0;
    last_done = 0;
  }
  // The field holds the width less one, so 7 means 8-bit frames.
  uint32_t width() const { return (cr0 & 0xFu) + 1; }
  uint64_t frame_ticks() const {
    // A prescaler of 2 and a rate field of 4 divide by 2 x 5 = 10, so an 8-bit frame lasts 80
    // system clocks. A prescaler still at zero counts as 2, which keeps the time from collapsing
    // to nothing.
    const uint64_t div = uint64_t(cpsr ? cpsr : 2) * (((cr0 >> 8) & 0xFFu) + 1);
    return std::max<uint64_t>(1, uint64_t(width()) * div * kHz / g_chip.sysclk());
  }
  // Has to run before the FIFO state is used, since frames finish through the passing of time and
  // not through an event. When the receive FIFO is full, the newly finished frame is dropped and
  // the eight older ones stay.
  void catch_up() {
    while (fly_count && done[fly_head] <= g_chip.now()) {
      if (rx_count < kSsiFifo) {
        rx[(rx_head + rx_count) % kSsiFifo] = result[fly_head];
        ++rx_count;
      } else {
        g_chip.report("%s: receive FIFO overrun, a frame read back is lost", name());
      }
      fly_head = (fly_head + 1) % kSsiFifo;
      --fly_count;
    }
    if (fly_count) g_chip.note_time_read(done[fly_head]);
  }
  uint32_t exchange(uint32_t out) {
    const uint32_t w = width();
    const uint32_t mask = w >= 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    // With no device wired, the image reads all ones, as from an idle line.
    if (!dev || !cs_pin) return mask;
    // When the port drives its own frame signal, the device is selected and released around each
    // frame. With a plain GPIO select it stays selected across frames, and ssi_cs_changed() tells
    // it about the edges.
    if (sim::pin_is_alternate(cs_port, cs_pin)) {
      dev->select(true);
      const uint32_t in = dev->transfer(out & mask, int(w)) & mask;
      dev->select(false);
      return in;
    }
    if (sim::gpio_level(cs_port, cs_pin)) return mask;   // not selected: the line idles high
    return dev->transfer(out & mask, int(w)) & mask;
  }

  uint32_t read(uint32_t off, unsigned) override {
    switch (off) {
      case 0x000: return cr0;
      case 0x004: return cr1;
      case 0x008: {
        catch_up();
        // Reading an empty FIFO gives zero and leaves the ring as it was.
        if (!rx_count) return 0;
        const uint32_t v = rx[rx_head];
        rx_head = (rx_head + 1) % kSsiFifo;
        --rx_count;
        return v;
      }
      case 0x00C: {
        catch_up();
        uint32_t sr = 0;
        // A frame being shifted still counts as queued here, so transmit-empty and busy are exact
        // opposites.
        if (fly_count == 0) sr |= kSrTfe;
        if (fly_count < kSsiFifo) sr |= kSrTnf;
        if (rx_count) sr |= kSrRne;
        if (rx_count == kSsiFifo) sr |= kSrRff;
        if (fly_count) sr |= kSrBsy;
        return sr;
      }
      case 0x010: return cpsr;
      case 0x014: return im;
      case 0x018: return fly_count < kSsiFifo / 2 ? 0x8u : 0u;
      case 0x01C: return (fly_count < kSsiFifo / 2 ? 0x8u : 0u) & im;
      case 0x024: return 0;
      case 0xFC8: return cc;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    switch (off) {
      case 0x000:
        reserved_bits(off, v, 0xFFFFu);
        if (cr1 & kCr1Sse) g_chip.report("%s: CR0 written while the port is enabled", name());
        cr0 = v & 0xFFFFu;
        if (width() < 4) g_chip.report("%s: a frame width of %u bits is reserved", name(), width());
        return;
      case 0x004:
        reserved_bits(off, v, 0x1Fu);
        if ((v & kCr1Ms) && dev) g_chip.report("%s: slave mode is not modelled", name());
        cr1 = v & 0x1Fu;
        return;
      case 0x008: {
        // Frames that have ended leave the queue first; otherwise a write could be refused for
        // lack of a slot that is already free.
        catch_up();
        if (fly_count >= kSsiFifo) {
          g_chip.report("%s: a frame written to a full transmit FIFO is lost", name());
          return;
        }
        if (!(cr1 & kCr1Sse)) {
          g_chip.report("%s: a frame written while the port is disabled goes nowhere", name());
          return;
        }
        const uint32_t in = exchange(v);
        // Queued frames run back to back. With the time at 100, the last frame ending at 130 and
        // 40 ticks per frame, this one ends at 170; on an idle port it would start at once and end
        // at 140.
        const uint64_t start = std::max(g_chip.now(), last_done);
        last_done = start + frame_ticks();
        const int slot = (fly_head + fly_count) % kSsiFifo;
        done[slot] = last_done;
        result[slot] = in;
        ++fly_count;
        return;
      }
      case 0x010:
        if (v & 1u || v == 0 || v > 254) g_chip.report("%s: CPSR 0x%X is not an even divisor of 2 to 254", name(), v);
        cpsr = v & 0xFFu;
        return;
      case 0x014: im = v & 0xFu; if (im) g_chip.report("%s: interrupts are not modelled", name()); return;
      case 0x020: return;
      case 0x024: return;
      case 0xFC8: cc = v & 0xFu; return;
      default: absent(off, true);
    }
  }
};

// Filled by make_ssi_i2c(). attach_spi_device() dereferences an entry without a check, so
// construction has to come first.
Ssi* g_ssi[4];

// ---- I2C master ---------------------------------------------------------------------------------------

constexpr uint32_t kRun = 0x01, kStart = 0x02, kStop = 0x04;
constexpr uint32_t kMcsBusy = 1u << 0, kMcsError = 1u << 1, kMcsAdrAck = 1u << 2, kMcsDatAck = 1u << 3;
constexpr uint32_t kMcsIdle = 1u << 5, kMcsBusBsy = 1u << 6;
constexpr uint32_t kMcrMfe = 1u << 4;
const char* const kI2cNames[4] = {"I2C0", "I2C1", "I2C2", "I2C3"};

// Presence is separate from the pointer, so a device can drop off the bus and come back without
// being attached again.
struct Slot {
  sim::I2cDevice* dev = nullptr;
  bool present = true;
};
Slot g_slots[128];

// A command acts on the device at once, and busy_until then hides the outcome for as long as the
// bits would take on the bus. The image is expected to poll MCS between commands, since one issued
// while busy is reported and lost.
class I2c : public Block, public Resettable {
 public:
  explicit I2c(int i) : Block(kI2cNames[i], 0x40020000u + 0x1000u * uint32_t(i), 0x20, i), index(i) {}
  int index;
  uint32_t msa = 0, mdr = 0, mtpr = 1, mimr = 0, mcr = 0, mclkocnt = 0, mcr2 = 0;
  // Holds the MCS acknowledge-error bit of the last failure. It lasts until the next START and
  // blocks further data bytes until then.
  uint32_t err = 0;
  // True from START to STOP, even when no device answered the address, so the image still has to
  // issue a STOP to free the bus.
  bool owned = false;
  sim::I2cDevice* cur = nullptr;
  uint64_t busy_until = 0;

  void reset() override {
    msa = mdr = mimr = mcr = mclkocnt = mcr2 = err = 0;
    mtpr = 1;
    owned = false;
    cur = nullptr;
    busy_until = 0;
  }
  // With a timer period of 7 one bit takes 20 x 8 = 160 system clocks, which is 100 kHz on a 16
  // MHz clock.
  uint64_t bit_ticks() const {
    // SCL period: 2 x (1 + TPR) x (SCL_LP 6 + SCL_HP 4) system clocks.
    return std::max<uint64_t>(1, uint64_t(20) * (1 + (mtpr & 0x7Fu)) * kHz / g_chip.sysclk());
  }
  bool busy() {
    if (g_chip.now() < busy_until) {
      g_chip.note_time_read(busy_until);
      return true;
    }
    return false;
  }

  void command(uint32_t cmd) {
    if (!(mcr & kMcrMfe)) {
      g_chip.report("%s: a command while the master is disabled", name());
      return;
    }
    if (busy()) {
      g_chip.report("%s: a command while the master is busy is lost", name());
      return;
    }
    const uint8_t addr = uint8_t((msa >> 1) & 0x7Fu);
    const bool receive = msa & 1u;
    uint32_t bits = 0;
    if (cmd & kStart) {
      err = 0;
      // One bit time for the start condition and nine for the address byte with its acknowledge. A
      // single-byte START, RUN and STOP command comes to 10 + 9 + 1 = 20 bit times.
      bits += 1 + 9;
      const Slot& s = g_slots[addr];
      // The board's devices sit on port 0, so an address on another port goes unanswered just as
      // an empty or absent slot does.
      cur = (index == 0 && s.present) ? s.dev : nullptr;
      owned = true;
      if (!cur || !cur->start(receive)) {
        cur = nullptr;
        err = kMcsAdrAck;
      }
    }
    // The error test also protects the pointer: cur is null while the bus is owned only after a
    // failed START, and that sets err.
    if ((cmd & kRun) && owned && !err) {
      bits += 9;
      // Command bit 3 is the master's acknowledge, passed on so the device knows whether another
      // byte is wanted.
      if (receive) mdr = cur->read((cmd & 0x08u) != 0);
      else if (!cur->write(uint8_t(mdr))) err = kMcsDatAck;
    }
    // Runs after a failed address or data byte too. The device hears the stop only if it had
    // answered, but the bus is released either way.
    if ((cmd & kStop) && owned) {
      bits += 1;
      if (cur) cur->stop();
      cur = nullptr;
      owned = false;
    }
    if (bits) busy_until = g_chip.now() + bits * bit_ticks();
  }

  uint32_t read(uint32_t off, unsigned) override {
    switch (off) {
      case 0x000: return msa;
      case 0x004: {
        // While busy, the error bits are held back; the image learns of a missing acknowledge once
        // the transfer time has passed.
        if (busy()) return kMcsBusy | (owned ? kMcsBusBsy : 0);
        uint32_t v = 0;
        // An unanswered address reads 0x46 while the bus is still held (error, address
        // acknowledge, bus busy) and 0x26 after a STOP, when idle replaces bus busy.
        if (err) v |= kMcsError | err;
        if (!owned) v |= kMcsIdle;
        else v |= kMcsBusBsy;
        return v;
      }
      case 0x008: return mdr & 0xFFu;
      case 0x00C: return mtpr;
      case 0x010: return mimr;
      // The raw status is derived from the busy state and not latched, so a write to the clear
      // register has nothing to do.
      case 0x014: return busy() ? 0u : 1u;
      case 0x018: return (busy() ? 0u : 1u) & mimr;
      case 0x020: return mcr;
      case 0x024: return mclkocnt;
      case 0x02C: return 0x3;   // both lines high
      case 0x038: return mcr2;
      case 0xFC0: return 0;
      case 0xFC4: return 0;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    switch (off) {
      case 0x000: msa = v & 0xFFu; return;
      case 0x004: reserved_bits(off, v, 0x3Fu); command(v); return;
      case 0x008: mdr = v & 0xFFu; return;
      case 0x00C: mtpr = v & 0xFFu; return;
      case 0x010: mimr = v & 0x3u; if (mimr) g_chip.report("%s: interrupts are not modelled", name()); return;
      case 0x01C: return;
      case 0x020:
        reserved_bits(off, v, 0x31u);
        mcr = v & 0x31u;
        if (mcr & 0x20u) g_chip.report("%s: slave mode is not modelled", name());
        return;
      case 0x024: mclkocnt = v & 0xFFu; return;
      case 0x038: mcr2 = v & 0x70u; return;
      case 0xFC4: return;
      default: absent(off, true);
    }
  }
};

}  // namespace

// Chip selects are active low: a level of 0 selects the device. Ports whose pin is not among the
// changed ones are passed over, so a device hears edges and not repeated levels.
void ssi_cs_changed(uint32_t port_base, uint8_t changed, uint8_t levels) {
  for (Ssi* s : g_ssi)
    if (s && s->dev && s->cs_port == port_base && (changed & s->cs_pin)) s->dev->select((levels & s->cs_pin) == 0);
}

// The blocks are allocated once and kept for the life of the process. Each is registered twice,
// for bus access and for system control's software reset.
void make_ssi_i2c(Chip& c) {
  for (int i = 0; i < 4; ++i) {
    g_ssi[i] = new Ssi(i);
    c.add_block(g_ssi[i]);
    add_resettable(g_ssi[i], g_ssi[i]);
    I2c* m = new I2c(i);
    c.add_block(m);
    add_resettable(m, m);
  }
  // Clears earlier attachments, so the board's I2C devices have to be attached after this call.
  for (auto& s : g_slots) s = Slot{};
}

}  // namespace chip

namespace sim {

// The select pin is a bit mask within its port, not a pin number: pin 3 is 0x08. An SSI number
// outside 0 to 3 is ignored without a report.
void attach_spi_device(int n, SpiDevice* dev, uint32_t cs_port_base, uint8_t cs_pin) {
  if (n < 0 || n > 3) return;
  chip::Ssi& s = *chip::g_ssi[n];
  s.dev = dev;
  s.cs_port = cs_port_base;
  s.cs_pin = cs_pin;
  // Without this registration the GPIO model would not pass on the line's changes, and a device on
  // a plain GPIO select would miss its select and release.
  chip::register_ssi_cs(cs_port_base, cs_pin);
}

void attach_i2c_device(uint8_t addr7, I2cDevice* dev) {
  // Replaces whatever held the address and marks it present. The top bit is masked off to stay
  // inside the 128 slots, so 0xC8 lands on 0x48.
  chip::g_slots[addr7 & 0x7F] = {dev, true};
}

// Presence is looked at when a START is issued, so a transfer already under way carries on with
// its device.
void set_i2c_present(uint8_t addr7, bool present) { chip::g_slots[addr7 & 0x7F].present = present; }

}  // namespace sim

// The hibernation module (battery-backed RTC with its sub-second counter, match 0, trim, wake
// sources, status, write-complete timing on the 32.768 kHz clock, HIBREQ as power-off), the
// EEPROM controller (2 KiB in 32 blocks of 16 words, EEDONE/WORKING timing) and ADC0's
// sample sequencers with the internal temperature sensor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mapped_file.h"
#include "peripherals.h"
#include "power_cut.h"
#include "sim.h"

namespace chip {
namespace {

constexpr uint64_t kRtcHz = 32768;
// A write to the battery domain completes after three 32.768 kHz clocks; the first one after
// a cold start waits for the oscillator as well.
constexpr uint64_t kWriteTicks = 3 * kHz / kRtcHz + 1;
constexpr uint64_t kOscStartTicks = kHz / 200;   // 5 ms
constexpr uint32_t kCtlRtcEn = 1u << 0, kCtlHibReq = 1u << 1, kCtlRtcWen = 1u << 3, kCtlPinWen = 1u << 4;
constexpr uint32_t kCtlClk32En = 1u << 6, kCtlVdd3On = 1u << 8, kCtlOscBits = 3u << 16, kCtlWrc = 1u << 31;
// HIBCTL bits of this part: RTCEN, HIBREQ, RTCWEN, PINWEN, LOWBATEN, CLK32EN, VABORT, VDD3ON,
// BATWKEN, BATCHK, VBATSEL, OSCBYP, OSCDRV.
constexpr uint32_t kCtlValid = 0x000367FBu;
constexpr uint32_t kRisRtcAlt0 = 0x01, kRisWc = 0x10;
constexpr uint32_t kDataFirst = 0x030, kDataEnd = 0x070;   // HIBDATA: 16 battery-backed words
constexpr uint32_t kRisValid = 0x1Du;

// The registers that can be kept as they stand live in st; ctl and the time base hold the running
// part. load() unpacks st into them and snapshot() packs them back, so while the board runs st
// alone is out of date for the clock and the control bits.
class Hib : public Block {
 public:
  Hib() : Block("HIB", 0x400FC000u, 0x14, 0) {}
  sim::HibernationState st;
  uint32_t ctl = 0, rtcss_match = 0;
  uint64_t base_ticks = 0, base_cycle = 0;   // RTC 1/32768 s at base_cycle
  uint64_t write_done = 0;                    // tick at which the write in progress completes
  // One-shot: set when a match still lies ahead, cleared when it is hit. Without it, a status bit
  // cleared through HIBIC would come straight back for as long as the clock stands past match 0.
  bool match_armed = false;
  bool hibernate_fails = false;
  // Set by a HIBCTL write that carries HIBREQ, and acted on only when that write completes, in
  // WriteTimer::fire().
  bool request = false;

  struct MatchTimer : sim::Timer {
    void fire() override;
  } match_timer;
  struct WriteTimer : sim::Timer {
    void fire() override;
  } write_timer;

  // Without its oscillator the clock stands and no battery-domain write ever completes.
  bool dead() const { return g_chip.opts.rtc_osc_dead; }
  // Code that changes either of these bits must take ticks() before the change and rebase() after
  // it, or the time gone by is counted under the new setting.
  bool running() const { return (ctl & kCtlRtcEn) && (ctl & kCtlClk32En) && !dead(); }
  uint64_t ticks() const {
    if (!running()) return base_ticks;
    return base_ticks + (g_chip.now() - base_cycle) * kRtcHz / kHz;
  }
  void rebase(uint64_t t) {
    base_ticks = t;
    base_cycle = g_chip.now();
  }
  // Books the match event for the first tick at which ticks() has reached the match second. The
  // division rounds up, for an event one tick early would find the second not yet reached and be
  // spent. A match already passed gives dt 0, and the event is due at once. Calling this again
  // moves the event, as schedule() keeps one slot per timer.
  void schedule_match() {
    if (!running() || !match_armed) {
      g_chip.cancel(&match_timer);
      return;
    }
    const uint64_t want = uint64_t(st.match0) * kRtcHz, now_t = ticks();
    const uint64_t dt = want > now_t ? want - now_t : 0;
    g_chip.schedule(&match_timer, g_chip.now() + (dt * kHz + kRtcHz - 1) / kRtcHz);
  }
  // Compares whole seconds. The interrupt line is set on each call, hit or not, so code that
  // changes raw_status or int_enable calls this afterwards to bring the line into step.
  void check_match() {
    if (match_armed && running() && ticks() / kRtcHz >= st.match0) {
      match_armed = false;
      st.raw_status |= kRisRtcAlt0;
    }
    g_chip.irq_line(59, (st.raw_status & st.int_enable) != 0);
  }
  bool writing() const { return g_chip.now() < write_done; }

  // Takes the state from the configuration if it is given there, else from the board directory,
  // else starts a new one with the configured clock. The wake status is added to the stored status
  // bits and does not replace them.
  void load(const sim::BoardConfig& cfg) {
    if (cfg.hibernation) {
      st = *cfg.hibernation;   // as the supervisor holds it
    } else if (cfg.dir.empty() || !sim::load_hibernation(cfg.dir, st)) {
      st = sim::HibernationState{};
      st.rtc_seconds = cfg.new_board_clock;
      if (!cfg.dir.empty()) sim::save_hibernation(cfg.dir, st);
    }
    st.raw_status |= cfg.wake_status;
    st.hibernating = false;   // awake from here on, until a request that takes
    hibernate_fails = cfg.hibernate_fails;
    // A domain that was running keeps its control bits; a cold one starts from reset.
    ctl = 0;
    if (st.active) {
      ctl |= kCtlClk32En | (st.clock_config & kCtlOscBits) | (st.wake_flags & (kCtlPinWen | kCtlRtcWen));
      if (st.rtc_enabled) ctl |= kCtlRtcEn;
      if (st.gpio_retention) ctl |= kCtlVdd3On;
    }
    rebase(uint64_t(st.rtc_seconds) * kRtcHz + (st.rtc_subseconds % kRtcHz));
    // Loading arms no match: the image first has to write match 0, set the counter or switch the
    // RTC on.
    match_armed = false;
  }

  // check_match() comes first, so that a match already due is in the status handed out. The count
  // is split back into its parts: 163841 becomes 5 s and 1 count.
  sim::HibernationState snapshot() {
    check_match();
    sim::HibernationState s = st;
    s.active = (ctl & kCtlClk32En) != 0;
    s.rtc_enabled = (ctl & kCtlRtcEn) != 0;
    s.wake_flags = ctl & (kCtlPinWen | kCtlRtcWen);
    s.gpio_retention = (ctl & kCtlVdd3On) != 0;
    s.clock_config = ctl & kCtlOscBits;
    const uint64_t t = ticks();
    s.rtc_seconds = uint32_t(t / kRtcHz);
    s.rtc_subseconds = uint32_t(t % kRtcHz);
    return s;
  }

  // A write to the battery domain: refused while the previous one is still in progress.
  bool begin_write(uint32_t off) {
    if (writing()) {
      g_chip.report("write to HIB+0x%03X before the previous write completed (WRC clear): lost", off);
      return false;
    }
    // HIBCTL (0x010) is let through with the clock off, since it is the register that switches the
    // clock on.
    if (!(ctl & kCtlClk32En) && off != 0x010) {
      g_chip.report("write to HIB+0x%03X while the 32.768 kHz clock is off: lost", off);
      return false;
    }
    return true;
  }
  void end_write(uint64_t duration) {
    // With a dead oscillator write_done lies out of reach: WRC stays clear, later battery-domain
    // writes are refused, and no write timer is booked, so a hibernation request never takes
    // effect.
    if (dead()) {
      write_done = UINT64_MAX;
      return;
    }
    write_done = g_chip.now() + duration;
    g_chip.schedule(&write_timer, write_done);
  }

  uint32_t read(uint32_t off, unsigned) override {
    switch (off) {
      case 0x000: {
        const uint64_t t = ticks();
        if (running()) {
          // Counts left to the next whole second: at 163841 the next one is 196608, so 32767. The
          // tick noted is when the value just read will change, rounded up so that it does not
          // fall before the change.
          const uint64_t to_next = (t / kRtcHz + 1) * kRtcHz - t;
          g_chip.note_time_read(g_chip.now() + (to_next * kHz + kRtcHz - 1) / kRtcHz);
        }
        return uint32_t(t / kRtcHz);
      }
      case 0x004: return st.match0;
      case 0x00C: return 0;
      case 0x010:
        // With a dead oscillator write_done is not a real time, so none is noted.
        if (writing() && !dead()) g_chip.note_time_read(write_done);
        return ctl | (writing() ? 0u : kCtlWrc);
      case 0x014: return st.int_enable;
      case 0x018: check_match(); return st.raw_status;
      case 0x01C: check_match(); return st.raw_status & st.int_enable;
      case 0x024: return st.trim;
      case 0x028: {
        if (running()) g_chip.note_time_read(g_chip.now() + kHz / kRtcHz);
        return uint32_t(ticks() % kRtcHz) | (rtcss_match << 16);
      }
      default:
        if (off >= kDataFirst && off < kDataEnd) return st.data[(off - kDataFirst) / 4];
        return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    if (off == 0x020) {   // HIBIC: clearing status is not a battery-domain write on this part
      st.raw_status &= ~v;
      check_match();
      return;
    }
    if (!begin_write(off)) return;
    uint64_t duration = kWriteTicks;
    switch (off) {
      case 0x004:
        st.match0 = v;
        // Armed only if the match second is still to come: with the clock in second 100, a match
        // at 101 is armed and one at 100 is not.
        match_armed = ticks() / kRtcHz < v;
        schedule_match();
        break;
      case 0x00C:
        rebase(uint64_t(v) * kRtcHz);
        match_armed = ticks() / kRtcHz < st.match0;
        schedule_match();
        break;
      case 0x010: {
        reserved_bits(off, v, kCtlValid | kCtlWrc);
        const uint32_t old = ctl;
        // The count is taken while ctl still holds the old bits and becomes the new base below.
        // Taken after the change, a clock just switched on would jump ahead by the time it stood,
        // and one just switched off would fall back to its old base.
        const uint64_t t = ticks();
        ctl = v & kCtlValid;
        if (!(old & kCtlClk32En) && (ctl & kCtlClk32En)) duration += kOscStartTicks;
        rebase(t);
        if (!(old & kCtlRtcEn) && (ctl & kCtlRtcEn)) match_armed = t / kRtcHz < st.match0;
        schedule_match();
        request = (ctl & kCtlHibReq) != 0;
        break;
      }
      case 0x014:
        reserved_bits(off, v, kRisValid);
        st.int_enable = v & kRisValid;
        check_match();
        break;
      case 0x024: st.trim = v & 0xFFFFu; break;
      case 0x028: rtcss_match = (v >> 16) & 0x7FFFu; break;
      default:
        if (off < kDataFirst || off >= kDataEnd) {
          // Returning here skips end_write(), so a write to an absent register starts no
          // completion time.
          absent(off, true);
          return;
        }
        st.data[(off - kDataFirst) / 4] = v;
        break;
    }
    end_write(duration);
  }
};

Hib g_hib;

void Hib::MatchTimer::fire() { g_hib.check_match(); }

// Runs when a battery-domain write completes. HIBREQ is cleared even when the board is set up to
// fail to hibernate; the image then runs on with the bit gone. st.hibernating is set before the
// call, so a snapshot taken from there on shows it.
void Hib::WriteTimer::fire() {
  g_hib.st.raw_status |= kRisWc;
  g_hib.check_match();
  if (g_hib.request) {
    g_hib.request = false;
    g_hib.ctl &= ~kCtlHibReq;
    if (!g_hib.hibernate_fails) {
      g_hib.st.hibernating = true;
      hibernate_request();
    }
  }
}

// ---- EEPROM ---------------------------------------------------------------------------------------------

constexpr size_t kEepromSize = 2048;
constexpr uint32_t kDoneWorking = 1u << 0, kDoneWrBusy = 1u << 5, kDoneNoPerm = 1u << 4;
// The controller raises WORKING a few clocks after a write reaches it; programming one word
// takes about 110 us.
constexpr uint64_t kWorkingDelayTicks = 8;
constexpr uint64_t kProgramTicks = kHz / 1'000'000 * 110;
constexpr uint64_t kResetTicks = kHz / 1'000'000 * 20;

// One stretch of busy time is kept, from working_from to working_until. Before it the controller
// has the word but does not show WORKING yet; after it done_bits tells the outcome. The words
// themselves live in the mapped file and are reached through word_index().
class Eeprom : public Block, public Resettable {
 public:
  Eeprom() : Block("EEPROM", 0x400AF000u, 0x58, 0) {}
  sim::detail::MappedFile file;
  uint32_t block = 0, offset = 0, done_bits = 0;
  uint64_t working_from = 0, working_until = 0;
  bool fails = false;
  uint32_t fail_code = kDoneNoPerm;
  bool early_reported = false;

  // A reset has its own 20 us of busy time, so a word written too soon after it is refused as
  // well. The stored words and the configured failure stay.
  void reset() override {
    block = offset = done_bits = 0;
    working_from = g_chip.now();
    working_until = g_chip.now() + kResetTicks;
  }
  // Block 3, offset 5 is word 53, at byte 212 of the file. The remainder folds block numbers past
  // 31 back into the 512 words, and offset is kept below 16 where it is set, so the index stays
  // inside the file.
  uint32_t word_index() const { return (block % 32) * 16 + offset; }
  bool working() const { return g_chip.now() >= working_from && g_chip.now() < working_until; }

  // A refused word leaves the file, the offset and the busy time as they were. A word that fails
  // leaves the file alone too, but it takes the full programming time and moves the offset on.
  void program(uint32_t v, bool increment) {
    if (working() || g_chip.now() < working_from) {
      done_bits |= kDoneWrBusy;
      g_chip.report("EEPROM: a word written while the controller is still working is refused (WRBUSY)");
      return;
    }
    done_bits = 0;
    working_from = g_chip.now() + kWorkingDelayTicks;
    working_until = working_from + kProgramTicks;
    if (fails) {
      done_bits = fail_code;
    } else {
      // The check stands before the copy, so a cut taken here leaves the old word in place.
      sim::power_cut_check(sim::CutKind::Eeprom);
      std::memcpy(file.data + 4 * word_index(), &v, 4);
    }
    // Wraps inside the block: 15 is followed by 0 of the same block, and the image has to select
    // the next block itself.
    if (increment) offset = (offset + 1) % 16;
  }

  uint32_t read(uint32_t off, unsigned) override {
    switch (off) {
      case 0x000: return 0x00200200u;   // 32 blocks, 512 words
      case 0x004: return block;
      case 0x008: return offset;
      case 0x010:
      case 0x014: {
        uint32_t v = 0;
        std::memcpy(&v, file.data + 4 * word_index(), 4);
        if (off == 0x014) offset = (offset + 1) % 16;
        return v;
      }
      case 0x018: {
        // In this gap WORKING is not shown yet, so an image that polls at once can take the write
        // for finished. The report is made once, however often that happens.
        if (g_chip.now() < working_from) {
          g_chip.note_time_read(working_from);
          if (!early_reported) {
            early_reported = true;
            g_chip.report("EEPROM: EEDONE read before the controller could raise WORKING for the last write");
          }
          return done_bits;
        }
        if (working()) {
          g_chip.note_time_read(working_until);
          return kDoneWorking;
        }
        return done_bits;
      }
      case 0x01C: return 0;
      case 0x020: return 0;
      case 0x030: return 0;
      case 0x040: return 0;
      case 0x050: return 0;
      case 0xFC0: return 0x1F;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    switch (off) {
      case 0x004:
        if (v >= 32) g_chip.report("EEPROM: block %u does not exist", v);
        block = v & 0xFFFFu;
        return;
      case 0x008:
        reserved_bits(off, v, 0xFu);
        offset = v & 0xFu;
        return;
      case 0x010: program(v, false); return;
      case 0x014: program(v, true); return;
      case 0x01C: return;
      case 0x020: return;
      case 0x040: return;
      default: absent(off, true);
    }
  }
};

Eeprom g_ee;

// ---- ADC0 ---------------------------------------------------------------------------------------------

constexpr int kSteps[4] = {8, 4, 4, 1};

// A trigger only books a time, worked out from the number of steps and the averaging. When it has
// passed, Conv::fire() fills the FIFO and sets the raw interrupt bit. die_c is the temperature the
// sensor steps see.
class Adc : public Block, public Resettable {
 public:
  Adc() : Block("ADC0", 0x40038000u, 0x38, 0) {}
  uint32_t actss = 0, ris = 0, im = 0, emux = 0, sspri = 0x3210, sac = 0;
  uint32_t ssmux[4] = {}, ssctl[4] = {};
  uint32_t fifo[4][8] = {};
  int fifo_count[4] = {};
  double die_c = 25.0;
  struct Conv : sim::Timer {
    int seq = 0;
    void fire() override;
  } conv;

  void reset() override {
    actss = ris = im = emux = sac = 0;
    sspri = 0x3210;
    for (int i = 0; i < 4; ++i) ssmux[i] = ssctl[i] = 0, fifo_count[i] = 0;
  }
  // Only reports; the caller stores the new value all the same.
  void configured(uint32_t off, int seq, const char* what) {
    if (actss & (1u << seq))
      g_chip.report("ADC0: %s of sequencer %d written while the sequencer is enabled", what, seq);
  }
  uint32_t convert(int seq, int step) const {
    const uint32_t ctl = (ssctl[seq] >> (4 * step)) & 0xFu;
    if (ctl & 0x8u) {   // TS: internal temperature sensor
      // At 25 degrees this is 122.5 * 4096 / 247.5 = 2027.3, read as 2027. The code falls as the
      // die gets warmer, and the clamp keeps it within 12 bits.
      const double code = (147.5 - die_c) * 4096.0 / 247.5;
      return uint32_t(std::clamp(std::lround(code), 0L, 4095L));
    }
    return 0;
  }

  uint32_t read(uint32_t off, unsigned) override {
    if (off >= 0x040 && off < 0x0C0) {
      // Each sequencer has 0x20 bytes of registers: offset 0x068 is 0x28 past the start, so it is
      // register 0x08 of sequencer 1, its FIFO.
      const int seq = int((off - 0x040) / 0x20);
      switch ((off - 0x040) % 0x20) {
        case 0x00: return ssmux[seq];
        case 0x04: return ssctl[seq];
        case 0x08: {
          if (!fifo_count[seq]) return 0;
          const uint32_t v = fifo[seq][0];
          for (int i = 1; i < fifo_count[seq]; ++i) fifo[seq][i - 1] = fifo[seq][i];
          --fifo_count[seq];
          return v;
        }
        case 0x0C: return fifo_count[seq] ? uint32_t(fifo_count[seq]) << 4 : 0x100u;
        default: return 0;
      }
    }
    switch (off) {
      case 0x000: return actss;
      case 0x004:
        if (conv_pending) g_chip.note_time_read();
        return ris;
      case 0x008: return im;
      case 0x00C: return ris & im;
      case 0x010: return 0;
      case 0x014: return emux;
      case 0x018: return 0;
      case 0x020: return sspri;
      case 0x024: return 0;
      case 0x028: return 0;
      case 0x030: return sac;
      case 0x034: return 0;
      case 0x038: return 0;
      case 0xFC0: return 0x00B020C7u;
      case 0xFC4: return 0;
      case 0xFC8: return 0;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    if (off >= 0x040 && off < 0x0C0) {
      const int seq = int((off - 0x040) / 0x20);
      switch ((off - 0x040) % 0x20) {
        case 0x00: configured(off, seq, "the input multiplexer"); ssmux[seq] = v; return;
        case 0x04: configured(off, seq, "the sample control"); ssctl[seq] = v; return;
        default: absent(off, true); return;
      }
    }
    switch (off) {
      case 0x000: actss = v & 0xFu; return;
      case 0x008: im = v & 0xFu; return;
      case 0x00C: ris &= ~(v & 0xFu); return;
      case 0x014:
        // This has to run before emux is replaced: the sequencers whose four bits differ between
        // the old and the new value are the ones looked at.
        for (int s = 0; s < 4; ++s)
          if (((v ^ emux) >> (4 * s)) & 0xFu) configured(off, s, "the trigger");
        emux = v;
        return;
      case 0x020:
        for (int s = 0; s < 4; ++s)
          if (((v ^ sspri) >> (4 * s)) & 0x3u) configured(off, s, "the priority");
        sspri = v & 0x3333u;
        return;
      case 0x028: {
        for (int s = 0; s < 4; ++s) {
          if (!(v & (1u << s))) continue;
          if (!(actss & (1u << s))) {
            g_chip.report("ADC0: sequencer %d triggered while disabled", s);
            continue;
          }
          // Counts the steps up to and including the first with END, or all that the sequencer
          // has. The time is n * 2^sac us: 4 steps with sac at 3 take 32 us.
          int n = 0;
          for (int i = 0; i < kSteps[s]; ++i) {
            ++n;
            if ((ssctl[s] >> (4 * i)) & 0x2u) break;   // END
          }
          conv.seq = s;
          conv_pending = true;
          g_chip.schedule(&conv, g_chip.now() + uint64_t(n) * (1u << sac) * (kHz / 1'000'000));
        }
        return;
      }
      case 0x030: sac = v & 0x7u; return;
      case 0x034: case 0x038: return;
      case 0xFC4: case 0xFC8: return;
      default: absent(off, true);
    }
  }
  bool conv_pending = false;
};

Adc g_adc;

// The count goes to 0 first, so samples not yet read are replaced and not added to. The steps are
// walked up to END as at the trigger, but with the control bits as they stand now.
void Adc::Conv::fire() {
  Adc& a = g_adc;
  a.conv_pending = false;
  a.fifo_count[seq] = 0;
  for (int i = 0; i < kSteps[seq]; ++i) {
    if (a.fifo_count[seq] < 8) a.fifo[seq][a.fifo_count[seq]++] = a.convert(seq, i);
    if ((a.ssctl[seq] >> (4 * i)) & 0x2u) break;
  }
  a.ris |= 1u << seq;
}

}  // namespace

// Only the EEPROM joins the resettable blocks here. The hibernation block has no reset(), so the
// battery domain keeps its state.
void make_hib_eeprom(Chip& c, const sim::BoardConfig& cfg) {
  g_hib.load(cfg);
  c.add_block(&g_hib);
  g_ee.file.open(sim::detail::board_path("eeprom.bin"), kEepromSize, 0xFF);
  g_ee.fails = cfg.eeprom_fails;
  g_ee.fail_code = cfg.eeprom_fail_code;
  c.add_block(&g_ee);
  add_resettable(&g_ee, &g_ee);
}

void make_adc(Chip& c) {
  c.add_block(&g_adc);
  add_resettable(&g_adc, &g_adc);
}

sim::HibernationState hibernation_now() { return g_hib.snapshot(); }

// Without a board directory nothing is kept.
void save_board_state() {
  const sim::BoardConfig& cfg = sim::board_config();
  if (!cfg.dir.empty()) sim::save_hibernation(cfg.dir, g_hib.snapshot());
}

}  // namespace chip

namespace sim {
uint32_t board_clock() { return uint32_t(chip::g_hib.ticks() / chip::kRtcHz); }

// The battery domain now, for the supervisor at the end of a boot.
const HibernationState& hibernation() {
  // One object serves every call, so a reference obtained earlier shows the new values after the
  // next call.
  static HibernationState view;
  view = chip::g_hib.snapshot();
  return view;
}
}  // namespace sim

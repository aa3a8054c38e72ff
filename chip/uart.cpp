// UART0-7: 16-byte FIFOs (one-byte holding registers with FEN clear), the baud-rate divisor and
// line control latched by LCRH, characters moving at their byte times, receive, receive
// time-out, transmit and overrun interrupts at the FIFO trigger levels. The far end of each
// UART is a sim::SerialPeer: the console on UART0, the instruments on their ports.
#include <algorithm>
#include <cmath>

#include "peripherals.h"

namespace chip {
namespace {

// Moves characters between the program's register accesses and a peer at line speed, using three
// timers per UART. A data write queues a byte, start_shift takes it into the shifter, and one
// character time later TxTimer gives it to the peer and starts the next. For input, resched_rx
// picks a tick to ask the peer; RxTimer fetches a byte, waits a character time and hands it to
// receive, which restarts the time-out. Events set bits in ris, and update_irq passes on the
// masked result. The divisor must be written before line control, which latches it.
constexpr int kDepth = 16;
constexpr int kIrq[8] = {21, 22, 49, 75, 76, 77, 78, 79};
// Bytes at which the FIFO interrupts trigger, by IFLS code; codes 5-7 act like code 4. The start
// value 0x12 holds code 2 in both halves, so both levels are 8.
constexpr uint8_t kLevels[8] = {2, 4, 8, 12, 14, 14, 14, 14};
constexpr uint32_t kIntRx = 1u << 4, kIntTx = 1u << 5, kIntRt = 1u << 6, kIntOe = 1u << 10;
constexpr uint32_t kIntValid = 0x17F2u;
constexpr uint32_t kFrBusy = 1u << 3, kFrRxfe = 1u << 4, kFrTxff = 1u << 5, kFrRxff = 1u << 6, kFrTxfe = 1u << 7;
constexpr uint32_t kCtlEn = 1u << 0, kCtlEot = 1u << 4, kCtlHse = 1u << 5, kCtlTxe = 1u << 8, kCtlRxe = 1u << 9;
constexpr uint32_t kCtlValid = 0xFFBFu;
constexpr uint32_t kLcrhFen = 1u << 4;
constexpr uint64_t kPollStep = kHz / 1000;   // a peer that cannot say when it sends: look every 1 ms

class Uart;
struct RxTimer : sim::Timer {
  Uart* u;
  void fire() override;
};
struct TxTimer : sim::Timer {
  Uart* u;
  void fire() override;
};
struct RtTimer : sim::Timer {
  Uart* u;
  void fire() override;
};

const char* const kNames[8] = {"UART0", "UART1", "UART2", "UART3", "UART4", "UART5", "UART6", "UART7"};

class Uart : public Block, public Resettable {
 public:
  explicit Uart(int i) : Block(kNames[i], 0x4000C000u + 0x1000u * uint32_t(i), 0x18, i), n(i) {
    rx_timer.u = tx_timer.u = rt_timer.u = this;
  }
  int n;
  sim::SerialPeer* peer = nullptr;
  uint32_t ibrd = 0, fbrd = 0, lcrh = 0, ctl = 0x300, ifls = 0x12, im = 0, ris = 0, cc = 0, ilpr = 0;
  uint32_t baud = 0, latched_ibrd = 0, latched_fbrd = 0;
  uint64_t char_ticks = kHz * 10 / 115200, bit_ticks = kHz / 115200;
  uint8_t rx[kDepth] = {}, tx[kDepth] = {};
  int rx_head = 0, rx_count = 0, tx_head = 0, tx_count = 0;
  bool shifting = false, rx_shifting = false;
  uint8_t shift_byte = 0, rx_shift = 0;
  uint64_t line_free = 0;
  uint64_t rx_at = UINT64_MAX;
  RxTimer rx_timer;
  TxTimer tx_timer;
  RtTimer rt_timer;

  bool fifo() const { return lcrh & kLcrhFen; }
  int depth() const { return fifo() ? kDepth : 1; }
  bool on() const { return ctl & kCtlEn; }
  uint8_t tx_trig() const { return kLevels[ifls & 7u]; }
  uint8_t rx_trig() const { return kLevels[(ifls >> 3) & 7u]; }

  // The peer stays attached. rx_shifting has to be false before resched_rx, which otherwise
  // returns at once and would leave reception without a timer after the cancel.
  void reset() override {
    g_chip.cancel(&rx_timer);
    g_chip.cancel(&tx_timer);
    g_chip.cancel(&rt_timer);
    ibrd = fbrd = lcrh = im = ris = cc = ilpr = 0;
    ctl = 0x300;
    ifls = 0x12;
    rx_count = tx_count = rx_head = tx_head = 0;
    shifting = rx_shifting = false;
    update_irq();
    resched_rx();
  }

  void update_irq() { g_chip.irq_line(kIrq[n], (ris & im) != 0); }

  // Works from the latched divisor; a zero divisor keeps the earlier timing. At 16 MHz with 8 and
  // 44 latched, div is 8.6875 and the rate 16000000 / 16 / 8.6875, about 115108 baud. LCRH 0x60
  // gives 8 data bits, one stop bit and no parity, so a character is 10 bits.
  void timing() {
    const uint32_t clk = (cc & 0xFu) == 5 ? 16'000'000u : g_chip.sysclk();
    const double div = double(latched_ibrd) + double(latched_fbrd) / 64.0;
    if (div <= 0) return;
    const double rate = double(clk) / ((ctl & kCtlHse) ? 8.0 : 16.0) / div;
    baud = uint32_t(rate + 0.5);
    const uint32_t wlen = 5 + ((lcrh >> 5) & 3u);
    const uint32_t bits = 1 + wlen + ((lcrh & 8u) ? 2 : 1) + ((lcrh & 2u) ? 1 : 0);
    bit_ticks = std::max<uint64_t>(1, uint64_t(double(kHz) / rate + 0.5));
    char_ticks = bit_ticks * bits;
  }

  // Sets the next time to ask the peer for a byte. A negative answer means the peer cannot tell:
  // it is asked again as soon as the line is free after a byte, otherwise in 1 ms. Infinity stops
  // the asking until another call re-arms it. keep_earlier leaves an earlier pending poll in
  // place.
  void resched_rx(bool got_byte = false, bool keep_earlier = false) {
    // rx_timer is now timing a character on the line. Moving it would alter that byte's arrival,
    // and its end calls this method again.
    if (rx_shifting) return;
    if (!peer) {
      g_chip.cancel(&rx_timer);
      rx_at = UINT64_MAX;
      return;
    }
    const uint64_t now = g_chip.now();
    const double nr = peer->next_rx_time(g_chip.seconds());
    uint64_t t;
    if (nr < 0) t = got_byte ? line_free : now + kPollStep;
    else if (std::isinf(nr)) t = UINT64_MAX;
    else t = sim::cycles_at(nr);
    if (t != UINT64_MAX) t = std::max({t, line_free, now});
    if (keep_earlier) t = std::min(t, rx_at);
    rx_at = t;
    if (t == UINT64_MAX) g_chip.cancel(&rx_timer);
    else g_chip.schedule(&rx_timer, t);
  }

  void start_shift() {
    if (shifting || tx_count == 0 || !on() || !(ctl & kCtlTxe)) return;
    const int before = tx_count;
    shift_byte = tx[tx_head];
    tx_head = (tx_head + 1) % kDepth;
    --tx_count;
    shifting = true;
    g_chip.schedule(&tx_timer, g_chip.now() + char_ticks);
    // The interrupt marks the fall to the trigger level, not the state of being below it: with
    // trigger 8, going from 9 to 8 raises it and 8 to 7 does not. With EOT set, TxTimer::fire
    // raises it instead.
    const int trig = fifo() ? tx_trig() : 0;
    if (!(ctl & kCtlEot) && before > trig && tx_count <= trig) {
      ris |= kIntTx;
      update_irq();
    }
  }

  void receive(uint8_t b) {
    if (!on() || !(ctl & kCtlRxe)) return;
    if (rx_count >= depth()) {
      ris |= kIntOe;
    } else {
      rx[(rx_head + rx_count) % kDepth] = b;
      ++rx_count;
      if (!fifo() || rx_count >= rx_trig()) ris |= kIntRx;
    }
    // Each arrival pushes the time-out 32 bit times ahead, so it fires after a pause rather than
    // during a steady stream.
    g_chip.schedule(&rt_timer, g_chip.now() + 32 * bit_ticks);
    update_irq();
  }

  uint32_t read(uint32_t off, unsigned) override {
    switch (off) {
      case 0x000: {
        if (rx_count == 0) return 0;
        const uint8_t b = rx[rx_head];
        rx_head = (rx_head + 1) % kDepth;
        --rx_count;
        if (fifo() ? rx_count < rx_trig() : rx_count == 0) {
          ris &= ~kIntRx;
          update_irq();
        }
        return b;
      }
      case 0x004: return 0;
      case 0x018: {
        uint32_t fr = 0;
        if (shifting || tx_count) fr |= kFrBusy;
        if (rx_count == 0) fr |= kFrRxfe;
        if (tx_count >= depth()) fr |= kFrTxff;
        if (rx_count >= depth()) fr |= kFrRxff;
        if (tx_count == 0) fr |= kFrTxfe;
        return fr;
      }
      case 0x020: return ilpr;
      case 0x024: return ibrd;
      case 0x028: return fbrd;
      case 0x02C: return lcrh;
      case 0x030: return ctl;
      case 0x034: return ifls;
      case 0x038: return im;
      case 0x03C: return ris;
      case 0x040: return ris & im;
      case 0x048: return 0;
      case 0xFC0: return 0x3;   // UARTPP: smart card and 9-bit modes
      case 0xFC8: return cc;
      default: return absent(off, false);
    }
  }

  void write(uint32_t off, uint32_t v, unsigned) override {
    switch (off) {
      case 0x000:
        if (tx_count >= depth()) {
          g_chip.report("%s: a byte written to a full transmit FIFO is lost", name());
          return;
        }
        tx[(tx_head + tx_count) % kDepth] = uint8_t(v);
        ++tx_count;
        // The flag is cleared before start_shift because that may raise it again at once: without
        // FIFOs, a byte written to an idle, enabled transmitter goes straight to the shifter and
        // leaves the holding register empty.
        if (fifo() ? tx_count > tx_trig() : true) {
          ris &= ~kIntTx;
          update_irq();
        }
        start_shift();
        return;
      case 0x004: return;
      case 0x020: ilpr = v & 0xFFu; return;
      case 0x024:
        reserved_bits(off, v, 0xFFFFu);
        ibrd = v & 0xFFFFu;
        return;
      case 0x028:
        reserved_bits(off, v, 0x3Fu);
        fbrd = v & 0x3Fu;
        return;
      case 0x02C: {
        reserved_bits(off, v, 0xFFu);
        const bool fifo_was = fifo();
        if (on() && (((lcrh ^ v) & ~kLcrhFen & 0xFFu) || latched_ibrd != ibrd || latched_fbrd != fbrd))
          g_chip.report("%s: the line format changed while the UART is enabled", name());
        lcrh = v & 0xFFu;
        latched_ibrd = ibrd;
        latched_fbrd = fbrd;
        // The one byte kept is the oldest, since the heads do not move.
        if (fifo_was && !fifo()) {
          rx_count = std::min(rx_count, 1);
          tx_count = std::min(tx_count, 1);
        }
        timing();
        return;
      }
      case 0x030: {
        reserved_bits(off, v, kCtlValid);
        const bool was = on();
        ctl = v & kCtlValid;
        if (!was && on()) {
          timing();
          // The mask 0xEE strips the break and FIFO bits, which are not part of the frame format.
          // start_shift then sends bytes queued while the UART was off.
          if (peer && baud) peer->line_config(baud, lcrh & 0xEEu);
          start_shift();
        }
        return;
      }
      case 0x034: reserved_bits(off, v, 0x3Fu); ifls = v & 0x3Fu; return;
      case 0x038:
        reserved_bits(off, v, kIntValid);
        im = v & kIntValid;
        update_irq();
        return;
      case 0x044:
        ris &= ~v;
        update_irq();
        return;
      case 0x048: return;
      case 0xFC8: cc = v & 0xFu; return;
      default: absent(off, true);
    }
  }
};

Uart* g_uarts[8];

// One timer serves two steps: the start of a character, when a byte is taken from the peer, and
// its end one character time later, when receive gets it.
void RxTimer::fire() {
  Uart& x = *u;
  if (x.rx_shifting) {
    x.rx_shifting = false;
    x.receive(x.rx_shift);
    x.resched_rx(true);
    return;
  }
  // This poll is used up, so a later keep_earlier call must not compare against its tick.
  x.rx_at = UINT64_MAX;
  if (!x.peer) return;
  const int b = x.peer->poll_rx(g_chip.seconds());
  if (b >= 0) {
    x.rx_shifting = true;
    x.rx_shift = uint8_t(b);
    x.line_free = g_chip.now() + x.char_ticks;
    g_chip.schedule(this, x.line_free);
    return;
  }
  x.resched_rx(false);
}

void TxTimer::fire() {
  Uart& x = *u;
  if (!x.shifting) return;
  x.shifting = false;
  // Copied because start_shift below overwrites shift_byte with the next character.
  const uint8_t b = x.shift_byte;
  if ((x.ctl & kCtlEot) && x.tx_count == 0) {
    x.ris |= kIntTx;
    x.update_irq();
  }
  x.start_shift();
  if (x.peer) {
    x.peer->tx(b, g_chip.seconds());
    // The byte may have prompted a reply, so the peer is asked anew when it will send.
    x.resched_rx(false, true);
  }
}

void RtTimer::fire() {
  if (u->rx_count > 0) {
    u->ris |= kIntRt;
    u->update_irq();
  }
}

}  // namespace

void make_uarts(Chip& c, sim::ConsoleLine* console) {
  for (int i = 0; i < 8; ++i) {
    g_uarts[i] = new Uart(i);
    c.add_block(g_uarts[i]);
    add_resettable(g_uarts[i], g_uarts[i]);
  }
  g_uarts[0]->peer = console;
  g_uarts[0]->resched_rx();
}

}  // namespace chip

namespace sim {

// Null detaches: resched_rx then cancels the poll. A character already on the line still arrives.
void attach_serial_peer(int uart, SerialPeer* peer) {
  if (uart < 0 || uart > 7) return;
  chip::g_uarts[uart]->peer = peer;
  chip::g_uarts[uart]->resched_rx();
}

// For a peer whose next byte is due sooner than it last said; a poll already set for an earlier
// tick stays.
void serial_peer_rearm(int uart) {
  if (uart < 0 || uart > 7) return;
  chip::g_uarts[uart]->resched_rx(false, true);
}

}  // namespace sim

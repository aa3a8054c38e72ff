// UART0 to UART7: 16-byte receive and transmit FIFOs, characters moving at the configured rate,
// receive, receive-time-out, transmit and overrun interrupts. Each UART's line is a SerialPeer.
#include <algorithm>
#include <cmath>

#include "core.h"
#include "driverlib.h"
#include "model_life.h"

namespace sim::detail {
namespace {

constexpr int kDepth = 16;
constexpr int kIrq[8] = {INT_UART0, INT_UART1, INT_UART2, INT_UART3, INT_UART4, INT_UART5, INT_UART6, INT_UART7};
constexpr uint8_t kLevels[8] = {2, 4, 8, 12, 14, 14, 14, 14};   // FIFO trigger levels in bytes

// State of one port. A sent byte goes from the tx ring to shift_byte and, at its stop bit, to out
// and the peer. A received byte goes from the peer to rx_shift and, at its stop bit, to the rx
// ring. Each direction has one event slot per port.
struct Uart {
  bool enabled = false;
  bool fifo = false;
  uint32_t baud = 0;          // effective
  uint32_t config = UART_CONFIG_WLEN_8;
  uint32_t clock_source = UART_CLOCK_SYSTEM;
  uint64_t char_cycles = kCpuHz * 10 / 115200;
  uint64_t bit_cycles = kCpuHz / 115200;
  uint8_t rx[kDepth] = {};
  int rx_head = 0, rx_count = 0;
  uint8_t tx[kDepth] = {};
  int tx_head = 0, tx_count = 0;
  bool shifting = false;
  uint8_t shift_byte = 0;
  uint32_t ris = 0, im = 0;
  uint8_t tx_trig = 2, rx_trig = 2;
  SerialPeer* peer = nullptr;
  uint64_t line_free = 0;     // earliest time the next character can start on the line
  bool rx_shifting = false;   // a character is coming in (enters the FIFO at its stop bit)
  uint8_t rx_shift = 0;
  std::string out;
  uint32_t overruns = 0;
};
Uart g_u[8];

int depth(const Uart& u) { return u.fifo ? kDepth : 1; }

// The interrupt line follows ris & im as a level, so code that changes either field must call this
// afterwards or the controller keeps the old state.
void update_irq(int n) {
  const Uart& u = g_u[n];
  irq_line(kIrq[n], (u.ris & u.im) != 0);
}

// Port bases lie 0x1000 apart, so UART0_BASE + 0x3000 gives index 3. An address outside the range
// or with low bits set goes to bus_fault().
Uart& uart(uint32_t base, int* idx) {
  if (base < UART0_BASE || base > UART7_BASE || (base & 0xFFF)) bus_fault();
  int n = int((base - UART0_BASE) >> 12);
  *idx = n;
  return g_u[n];
}

// Ask the peer when its next byte comes; never faster than the line rate.
void resched_rx(int n, bool got_byte = false, bool keep_earlier = false) {
  Uart& u = g_u[n];
  if (u.rx_shifting) return;   // the character's stop bit is already scheduled
  if (!u.peer) {
    unschedule_ev(EV_UART_RX0 + n);
    return;
  }
  uint64_t now = g_sched.now;
  double nr = u.peer->next_rx_time(secs(now));
  uint64_t t;
  // A negative answer means the peer cannot name a time. After a byte it is asked again as soon as
  // the line is free, otherwise after an idle step.
  if (nr < 0) t = got_byte ? u.line_free : now + kIdleStep;
  else if (std::isinf(nr)) t = kNever;
  else t = cycles_at(nr);
  if (t != kNever) t = std::max({t, u.line_free, now});
  // With keep_earlier a poll already due sooner stays: one set for cycle 5000 is not pushed back
  // by an answer of 9000. An early poll costs little, since fire_uart_rx then asks again.
  if (keep_earlier) t = std::min(t, g_sched.t[EV_UART_RX0 + n]);
  schedule_ev(EV_UART_RX0 + n, t);
}

// Moves the oldest waiting byte into the shifter. It does nothing while a byte is shifting, the
// FIFO is empty or the port is disabled, so callers need not check first.
void start_shift(int n) {
  Uart& u = g_u[n];
  if (u.shifting || u.tx_count == 0 || !u.enabled) return;
  int before = u.tx_count;
  u.shift_byte = u.tx[u.tx_head];
  u.tx_head = (u.tx_head + 1) % kDepth;
  --u.tx_count;
  u.shifting = true;
  schedule_ev(EV_UART_TX0 + n, g_sched.now + u.char_cycles);
  // The transmit interrupt fires as the FIFO drains through its trigger level.
  int trig = u.fifo ? u.tx_trig : 0;
  // Only the crossing raises the flag: with a trigger of 2 the step from 3 to 2 does, while a lone
  // byte passing through does not. With the FIFO off the step is 1 to 0.
  if (before > trig && u.tx_count <= trig) {
    u.ris |= UART_INT_TX;
    update_irq(n);
  }
}

void receive(int n, uint8_t b) {
  Uart& u = g_u[n];
  if (!u.enabled) return;
  // On overflow the new character is lost and the stored ones stay.
  if (u.rx_count >= depth(u)) {
    ++u.overruns;
    u.ris |= UART_INT_OE;
  } else {
    u.rx[(u.rx_head + u.rx_count) % kDepth] = b;
    ++u.rx_count;
    if (!u.fifo || u.rx_count >= u.rx_trig) u.ris |= UART_INT_RX;
  }
  // Each arrival moves the receive time-out to 32 bit times from now, about 278 us at 115200 baud,
  // so it expires only once the line goes quiet.
  schedule_ev(EV_UART_RT0 + n, g_sched.now + 32 * u.bit_cycles);
  update_irq(n);
}

void recompute_timing(int n, uint32_t given_clk, uint32_t baud) {
  Uart& u = g_u[n];
  // The divisor comes from the clock the caller named; the rate from the clock really used.
  uint32_t real_clk = u.clock_source == UART_CLOCK_PIOSC ? 16'000'000u : sysclk();
  // Example: a caller naming 120 MHz and 115200 baud while the port runs from the 16 MHz
  // oscillator gets 15360 baud.
  double eff = given_clk ? double(baud) * double(real_clk) / double(given_clk) : double(baud);
  u.baud = uint32_t(std::max(1.0, eff + 0.5));
  // Start bit, data bits, stop bits and parity bit: 8N1 gives 1 + 8 + 1 + 0 = 10, and seven data
  // bits with parity and two stop bits give 11.
  uint32_t bits = 1 + ((u.config & 0x60) == UART_CONFIG_WLEN_7 ? 7 : (u.config & 0x60) == 0x20 ? 6 : (u.config & 0x60) == 0 ? 5 : 8) +
                  ((u.config & UART_CONFIG_STOP_TWO) ? 2 : 1) + ((u.config & 0x02) ? 1 : 0);
  u.bit_cycles = std::max<uint64_t>(1, uint64_t(double(kCpuHz) / eff + 0.5));
  u.char_cycles = u.bit_cycles * bits;
}

}  // namespace

// One event slot serves both ends of a character: rx_shifting tells whether the event is a stop
// bit or the moment to ask the peer for a byte.
void fire_uart_rx(int n) {
  Uart& u = g_u[n];
  if (u.rx_shifting) {
    // Stop bit of the character on the line: into the FIFO; the next may start right away.
    u.rx_shifting = false;
    receive(n, u.rx_shift);
    resched_rx(n, true);
    return;
  }
  if (!u.peer) return;
  int b = u.peer->poll_rx(secs(g_sched.now));
  if (b >= 0) {
    u.rx_shifting = true;
    u.rx_shift = uint8_t(b);
    u.line_free = g_sched.now + u.char_cycles;
    schedule_ev(EV_UART_RX0 + n, u.line_free);
    return;
  }
  resched_rx(n, false);
}

void fire_uart_tx(int n) {
  Uart& u = g_u[n];
  if (!u.shifting) return;
  u.shifting = false;
  // Copied first, because start_shift overwrites shift_byte when another character follows without
  // a gap.
  uint8_t b = u.shift_byte;
  u.out.push_back(char(b));
  start_shift(n);
  if (u.peer) {
    u.peer->tx(b, secs(g_sched.now));
    // The byte may have prompted an answer, so the peer is asked again for its next send time.
    resched_rx(n, false, true);
  }
}

void fire_uart_rt(int n) {
  Uart& u = g_u[n];
  // Reading the FIFO empty does not cancel the timer, so a late expiry with nothing stored is
  // ignored here.
  if (u.rx_count > 0) {
    u.ris |= UART_INT_RT;
    update_irq(n);
  }
}

// This also drops the attached peers, so ports other than the console's need attach_serial_peer
// again after a reset.
void reset_uarts(ConsoleLine* console) {
  for (int n = 0; n < 8; ++n) g_u[n] = Uart{};
  g_u[0].peer = console;
  if (console) resched_rx(0);
}

const ModelLife kUartLife{"uarts", ModelStage::kPeripherals,
                          [](const BoardConfig&, ConsoleLine* console) { reset_uarts(console); },
                          [] { reset_uarts(nullptr); }};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

void UARTConfigSetExpClk(uint32_t base, uint32_t clk, uint32_t baud, uint32_t config) {
  int n;
  Uart& u = uart(base, &n);
  u.config = config;
  recompute_timing(n, clk, baud);
  // As the driver library does: the UART ends up enabled with its FIFOs on.
  u.enabled = true;
  u.fifo = true;
  if (u.peer) u.peer->line_config(u.baud, config);
  tick(4 * kCallCost);
  // Bytes put into the FIFO while the port was disabled start moving now.
  start_shift(n);
}

// The rate stays as it was until the next UARTConfigSetExpClk, which is where the timing is
// computed from this source.
void UARTClockSourceSet(uint32_t base, uint32_t src) {
  int n;
  Uart& u = uart(base, &n);
  u.clock_source = src;
  tick();
}

// The receive level code sits in bits 3 to 5: an rx argument of 0x10 is code 2, a trigger of 8
// bytes.
void UARTFIFOLevelSet(uint32_t base, uint32_t tx, uint32_t rx) {
  int n;
  Uart& u = uart(base, &n);
  u.tx_trig = kLevels[tx & 7];
  u.rx_trig = kLevels[(rx >> 3) & 7];
  tick();
}

void UARTFIFOEnable(uint32_t base) {
  int n;
  uart(base, &n).fifo = true;
  tick();
}

void UARTFIFODisable(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  u.fifo = false;
  // The heads do not move, so the one character kept in each direction is the oldest.
  u.rx_count = std::min(u.rx_count, 1);
  u.tx_count = std::min(u.tx_count, 1);
  tick();
}

void UARTEnable(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  u.enabled = true;
  u.fifo = true;
  tick();
  start_shift(n);
}

void UARTDisable(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  // The character on the line finishes; the FIFO is flushed.
  u.enabled = false;
  u.fifo = false;
  // Only waiting output is dropped; received characters can still be read.
  u.tx_count = 0;
  tick();
}

bool UARTCharsAvail(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  // A poll that finds nothing lets virtual time run on, otherwise a polling loop would never reach
  // the event that brings the byte. The count is read again afterwards to catch it.
  if (u.rx_count == 0) wait_step();
  else tick(kPollCost);
  return u.rx_count > 0;
}

bool UARTSpaceAvail(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  if (u.tx_count >= depth(u)) wait_step();
  else tick(kPollCost);
  return u.tx_count < depth(u);
}

int32_t UARTCharGetNonBlocking(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  if (u.rx_count == 0) {
    wait_step();
    if (u.rx_count == 0) return -1;
  }
  uint8_t b = u.rx[u.rx_head];
  u.rx_head = (u.rx_head + 1) % kDepth;
  --u.rx_count;
  if (u.fifo && u.rx_count < u.rx_trig) u.ris &= ~UART_INT_RX;
  if (!u.fifo) u.ris &= ~UART_INT_RX;
  // The time-out flag holds until the last character is read, whereas the receive flag falls once
  // the count is below the trigger.
  if (u.rx_count == 0) u.ris &= ~UART_INT_RT;
  update_irq(n);
  tick(kPollCost);
  return b;
}

int32_t UARTCharGet(uint32_t base) {
  for (;;) {
    int32_t c = UARTCharGetNonBlocking(base);
    if (c >= 0) return c;
  }
}

bool UARTCharPutNonBlocking(uint32_t base, unsigned char c) {
  int n;
  Uart& u = uart(base, &n);
  // A refused character is not stored, so the caller must offer it again, as UARTCharPut does.
  if (u.tx_count >= depth(u)) {
    wait_step();
    return false;
  }
  u.tx[(u.tx_head + u.tx_count) % kDepth] = c;
  ++u.tx_count;
  int trig = u.fifo ? u.tx_trig : 0;
  if (u.tx_count > trig && (u.ris & UART_INT_TX)) {
    u.ris &= ~UART_INT_TX;
    update_irq(n);
  }
  // An idle transmitter takes the byte at once, so with FIFOs on 17 characters fit before a put is
  // refused: one shifting and 16 waiting.
  start_shift(n);
  tick();
  return true;
}

void UARTCharPut(uint32_t base, unsigned char c) {
  while (!UARTCharPutNonBlocking(base, c)) {
  }
}

// Counts the character in the shifter too, so false means that the last stop bit has gone out.
bool UARTBusy(uint32_t base) {
  int n;
  Uart& u = uart(base, &n);
  if (u.shifting || u.tx_count) wait_step();
  else tick(kPollCost);
  return u.shifting || u.tx_count;
}

void UARTIntEnable(uint32_t base, uint32_t flags) {
  int n;
  Uart& u = uart(base, &n);
  u.im |= flags;
  // A flag already raised in ris interrupts as soon as it is unmasked.
  update_irq(n);
  tick();
}

void UARTIntDisable(uint32_t base, uint32_t flags) {
  int n;
  Uart& u = uart(base, &n);
  u.im &= ~flags;
  update_irq(n);
  tick();
}

uint32_t UARTIntStatus(uint32_t base, bool masked) {
  int n;
  Uart& u = uart(base, &n);
  tick(kPollCost);
  return masked ? (u.ris & u.im) : u.ris;
}

// Clears flags only, not data. The receive flag rises again with a later character, even if the
// FIFO is still above its trigger.
void UARTIntClear(uint32_t base, uint32_t flags) {
  int n;
  Uart& u = uart(base, &n);
  u.ris &= ~flags;
  update_irq(n);
  tick();
}

namespace sim {

void attach_serial_peer(int n, SerialPeer* peer) {
  if (n < 0 || n > 7) return;
  g_u[n].peer = peer;
  // A baud of 0 means the port was never set up; otherwise the new peer learns the present line
  // format at once.
  if (peer && g_u[n].baud) peer->line_config(g_u[n].baud, g_u[n].config);
  resched_rx(n);
}

// For a peer that has new output without having been sent a byte; a poll already due sooner is
// kept.
void serial_peer_rearm(int n) {
  if (n < 0 || n > 7 || !g_u[n].peer) return;
  resched_rx(n, false, true);
}

std::string uart_output(int n) { return (n >= 0 && n < 8) ? g_u[n].out : std::string(); }
uint32_t uart_overruns(int n) { return (n >= 0 && n < 8) ? g_u[n].overruns : 0; }
uint32_t uart_baud(int n) { return (n >= 0 && n < 8) ? g_u[n].baud : 0; }
std::string console_output() { return g_u[0].out; }

}  // namespace sim

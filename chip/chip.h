// The TM4C123GH6PM model: a Cortex-M4F core on the unicorn engine, the chip's memory map, and
// the peripheral blocks behind it. One chip per process (one boot); the peripherals reach it
// through g_chip.
//
// Time: 50 MHz ticks counted from the instructions the core runs (each translated block costs
// its instructions plus one for the branch that ends it, so a SysCtlDelay count is 3 ticks),
// scaled while the core runs from a slower clock. A loop that polls and provably changes
// nothing (the same registers, the same SRAM, the same peripheral values) is fast-forwarded to
// the next event in whole iterations.
#pragma once
#include <cstdarg>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"

struct uc_struct;
typedef struct uc_struct uc_engine;

namespace chip {

constexpr uint64_t kHz = sim::kCpuHz;
constexpr uint32_t kFlashSize = 256 * 1024;
constexpr uint32_t kSramBase = 0x20000000u;
constexpr uint32_t kSramSize = 32 * 1024;
constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kPeriphSpan = 0x00100000u;   // 0x40000000..0x400FFFFF
constexpr uint32_t kScsBase = 0xE000E000u;
constexpr int kExceptions = 155;

// System exception numbers.
constexpr int kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6;
constexpr int kSvcall = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16;

// A peripheral block of 4 KiB in the peripheral region. Registers are read and written whole
// (a narrower access reaches the word it lies in); `size` is the access width in bytes.
class Block {
 public:
  Block(const char* name, uint32_t base, int gate_offset = -1, int gate_bit = 0)
      : name_(name), base_(base), gate_offset_(gate_offset), gate_bit_(gate_bit) {}
  virtual ~Block() = default;
  virtual uint32_t read(uint32_t off, unsigned size) = 0;
  virtual void write(uint32_t off, uint32_t value, unsigned size) = 0;
  // A read that could return something else later only through time (a status the core polls).
  // A write that only sets output levels, which the block itself reports when anything hears
  // them (the idle check compares the levels).
  virtual bool level_write(uint32_t off) const { return false; }
  const char* name() const { return name_; }
  uint32_t base() const { return base_; }
  int gate_offset() const { return gate_offset_; }   // RCGC/PR register offset in its group
  int gate_bit() const { return gate_bit_; }

 protected:
  // Reports an access to an offset the block does not have and raises a bus fault.
  uint32_t absent(uint32_t off, bool write);
  // Reports bits written that the register does not have.
  void reserved_bits(uint32_t off, uint32_t value, uint32_t valid);

 private:
  const char* name_;
  uint32_t base_;
  int gate_offset_;
  int gate_bit_;
};

struct Options {
  bool debugger = false;       // a debugger serves debugger-host calls
  bool debug_enabled = true;   // C_DEBUGEN as left by the flash programmer (cleared by a power-on)
  bool rtc_osc_dead = false;   // the 32.768 kHz oscillator does not run
};

class Chip {
 public:
  // Loads the image (an ELF file) into flash; false with a message when it cannot.
  bool load(const std::string& elf_path, std::string& err);
  // Reset and run until the boot ends (sim::end_boot never returns).
  [[noreturn]] void run();

  // ---- Time and events -------------------------------------------------------------------------
  uint64_t now() const { return now_; }
  double seconds() const { return double(now_) / double(kHz); }
  void schedule(sim::Timer* t, uint64_t at);
  void cancel(sim::Timer* t);
  uint32_t sysclk() const { return sysclk_; }
  void set_sysclk(uint32_t hz);
  // Ask the core to stop at the next block so events and interrupts are looked at.
  void kick() { stop_at_ = now_; }

  // ---- Interrupts ------------------------------------------------------------------------------
  void irq_line(int exception, bool level);
  void set_pending(int exception);
  bool pending(int exception) const { return pend_[exception]; }
  bool enabled(int exception) const { return enabled_[exception]; }

  // ---- Faults and reports --------------------------------------------------------------------
  void report(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void bus_fault(uint32_t addr, bool write, const char* why);
  uint32_t reports() const { return reports_; }
  uint32_t pc();   // current instruction (precise inside an access)

  // ---- Registration --------------------------------------------------------------------------
  void add_block(Block* b);
  bool clocked(const Block* b) const;
  uint32_t rcgc(int offset) const;   // system control's run-mode clock gate register

  // Memory for the debugger host and tests.
  bool read_mem(uint32_t addr, void* out, size_t n);
  bool write_mem(uint32_t addr, const void* in, size_t n);
  uint32_t symbol(const std::string& name) const;   // 0 when absent

  Options opts;
  uc_engine* uc = nullptr;

  // Internal (hooks).
  void on_block(uint32_t addr, uint32_t size);
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, unsigned size, uint64_t value);
  uint64_t scs_read(uint32_t off, unsigned size);
  void scs_write(uint32_t off, unsigned size, uint64_t value);
  void on_interrupt(uint32_t intno);
  bool on_unmapped(int type, uint64_t addr, int size, int64_t value);

 private:
  struct BlockInfo {
    uint16_t cost = 0;       // ticks at 50 MHz; 0: not decoded yet
    uint8_t flags = 0;
  };
  struct Slot {
    sim::Timer* t;
    uint64_t at;
  };
  BlockInfo& info(uint32_t addr, uint32_t size);
  void run_events();
  uint64_t next_event() const;
  void update_stop();
  bool service(uint32_t at);
  int exec_priority() const;
  int best_pending(int* prio) const;
  bool take_exception(int n, uint32_t at);
  void exception_return(uint32_t exc_return);
  void raise_fault(int n, uint32_t at);
  void poll_point(uint32_t addr);
  bool delay_loop(uint32_t addr);
  void semihost();
  uint8_t priority(int n) const;
  [[noreturn]] void stall_end(const char* why);

  uint64_t now_ = 0;
  uint64_t stop_at_ = 0;
  uint32_t sysclk_ = 16'000'000;
  uint32_t scale_q16_ = 0;     // ticks per core cycle, 16.16
  uint32_t frac_ = 0;
  std::vector<Slot> slots_;
  std::vector<BlockInfo> binfo_;
  Block* blocks_[kPeriphSpan >> 12] = {};
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> sram_;
  std::vector<std::pair<std::string, uint32_t>> symbols_;
  uint32_t entry_sp_ = 0, entry_pc_ = 0;
  std::vector<uint32_t> poll_addrs_;   // the image's wait-loop calls, where it has them
  bool trace_ = false;
  uint64_t trace_from_ = UINT64_MAX;
  uint64_t stat_blocks_ = 0, stat_polls_ = 0, stat_skips_ = 0, stat_skipped_ = 0;     // the image's idle poll point, if it has one

  // Interrupt controller and system control block.
  bool enabled_[kExceptions] = {};
  bool pend_[kExceptions] = {};
  bool line_[kExceptions] = {};
  bool active_[kExceptions] = {};
  uint8_t prio_[kExceptions] = {};
  std::vector<int> active_stack_;
  bool watch_primask_ = false;
  uint32_t shcsr_ = 0, cpacr_ = 0, fpccr_ = 0xC0000000u, ccr_ = 0x200, vtor_ = 0;
  uint32_t cfsr_ = 0, hfsr_ = 0, bfar_ = 0, aircr_ = 0;
  uint64_t fault_start_ = 0;
  // SysTick.
  struct SysTickTimer : sim::Timer {
    void fire() override;
  } systick_timer_;
  friend struct SysTickTimer;
  uint32_t st_ctrl_ = 0, st_load_ = 0;
  uint64_t st_base_ = 0;        // tick of the last reload
  uint32_t st_frozen_ = 0;
  bool st_countflag_ = false;
  uint64_t st_period_ticks() const;
  uint32_t st_current();
  void st_restart();

  // Pending work after the core stopped.
  int fault_pending_ = 0;
  uint32_t exc_return_ = 0;
  bool exc_return_pending_ = false;
  uint32_t reports_ = 0;

  // Idle fast-forward: snapshots at the poll points, one per calling site.
  struct PollState {
    uint32_t addr = 0;
    uint64_t at = 0;
    uint64_t epoch = 0;
    uint32_t regs[17] = {};
    uint8_t gpio[6] = {};
    std::vector<uint8_t> sram;
    bool have = false;
  };
  static constexpr int kPollSites = 6;
  PollState poll_[kPollSites];
  int poll_next_ = 0;
  uint32_t main_addr_ = 0;
  uint64_t epoch_ = 1;             // moves on whenever something happens that a loop could see
  uint64_t horizon_ = UINT64_MAX;  // the earliest time a value read since then may change

 public:
  // Something a polling loop did changed state (a write that is not a plain GPIO level): no
  // turn of it is idle.
  void note_change() { ++epoch_; }
  // A value read that stays as it is until `until` (a tick count); now_: changes all the time.
  void note_time_read(uint64_t until) {
    if (until <= now_) ++epoch_;
    else horizon_ = std::min(horizon_, until);
  }
  void note_time_read() { ++epoch_; }
  // GPIO output levels for the idle check (peripherals.cpp).
  void gpio_levels(uint8_t out[6]) const;
};

extern Chip g_chip;

// The peripheral blocks, created and registered by make_peripherals (peripherals.cpp).
void make_peripherals(Chip& c);
// Board state at the start and end of a boot (board.cpp).
void open_board(const sim::BoardConfig& cfg, sim::ConsoleLine* console);
void close_board();   // saves the battery domain (once), releases the board files
void set_boot_end_handler(void (*handler)(sim::BootEnd));
[[noreturn]] void hibernate_request();
// Debugger-host calls with a debugger attached (hostio.cpp): op, argument block; returns r0.
uint32_t host_call(uint32_t op, uint32_t arg);

}  // namespace chip

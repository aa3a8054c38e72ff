// What one long-lived process would give in place of a fresh process per boot (a measurement
// only: sensorctl-sim keeps the fresh start). The sample boots of a deployed board run in this
// process, each from a snapshot of the program's writable data (.data and .bss) and of its heap,
// taken before the first boot and copied back before every boot, as a restored snapshot would
// start them. The heap is a bump arena (nothing is freed; the copy-back resets it).
//
//   snapshot_boots BOARD_DIR N     BOARD_DIR: a deployed board left hibernating (year_benchmark.sh
//                                  makes one); prints the cost of a boot
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "hibernate.h"
#include "sd_card_model.h"
#include "sim.h"

int firmware_main(void);
extern "C" void (*const g_pfnVectors[155])(void);
// The program's writable data, from the start of .data to the end of .bss.
extern "C" char __data_start[];
extern "C" char _end[];

namespace {

constexpr size_t kArenaBytes = size_t(1) << 30;
char* g_arena = nullptr;   // in .bss: restored with the snapshot
size_t g_arena_used = 0;

void* arena_alloc(size_t n, size_t align) {
  if (!g_arena) {
    void* p = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    g_arena = static_cast<char*>(p);
  }
  size_t at = (g_arena_used + align - 1) & ~(align - 1);
  if (at + n > kArenaBytes) std::abort();
  g_arena_used = at + n;
  return g_arena + at;
}

}  // namespace

void* operator new(size_t n) { return arena_alloc(n ? n : 1, alignof(std::max_align_t)); }
void* operator new[](size_t n) { return arena_alloc(n ? n : 1, alignof(std::max_align_t)); }
void* operator new(size_t n, std::align_val_t a) { return arena_alloc(n ? n : 1, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return arena_alloc(n ? n : 1, size_t(a)); }
void operator delete(void*) noexcept {}
void operator delete[](void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
void operator delete[](void*, size_t) noexcept {}
void operator delete(void*, std::align_val_t) noexcept {}
void operator delete[](void*, std::align_val_t) noexcept {}
void operator delete(void*, size_t, std::align_val_t) noexcept {}
void operator delete[](void*, size_t, std::align_val_t) noexcept {}

namespace {

class NullConsole : public sim::ConsoleLine {
 public:
  int poll_rx(double) override { return -1; }
  double next_rx_time(double) override { return sim::kNoRx; }
  void tx(uint8_t, double) override {}
};

// The supervisor's clock wake: the clock at the match, the match bit set.
bool wake_by_clock(const std::string& dir) {
  sim::HibernationState st;
  if (!sim::load_hibernation(dir, st) || !st.hibernating || !st.rtc_enabled) return false;
  st.rtc_seconds = st.match0;
  st.rtc_subseconds = 0;
  st.hibernating = false;
  return sim::save_hibernation(dir, st);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BOARD_DIR N\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  if (n <= 0) return 2;
  sim::set_vector_table(g_pfnVectors);
  sim::BoardConfig cfg;
  cfg.dir = dir;
  cfg.wake_status = HIBERNATE_INT_RTC_MATCH_0;
  static NullConsole console;

  // The snapshot: writable data and the heap so far (the locals of this function are on the stack).
  const size_t data_bytes = size_t(_end - __data_start);
  char* const data_copy = static_cast<char*>(
      mmap(nullptr, data_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  (void)arena_alloc(1, 1);
  const size_t heap_bytes = g_arena_used;
  char* const heap_copy = static_cast<char*>(
      mmap(nullptr, heap_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (data_copy == MAP_FAILED || heap_copy == MAP_FAILED) return 1;
  std::memcpy(data_copy, __data_start, data_bytes);
  char* const arena = g_arena;
  std::memcpy(heap_copy, arena, heap_bytes);

  long ended = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    std::memcpy(__data_start, data_copy, data_bytes);
    std::memcpy(arena, heap_copy, heap_bytes);
    if (!wake_by_clock(dir)) {
      std::fprintf(stderr, "boot %ld: the board in %s is not hibernating on its clock\n", i + 1, dir.c_str());
      return 1;
    }
    sim::board_open(cfg, &console);
    sim::card_slot_open(cfg);
    try {
      firmware_main();
    } catch (const sim::BootEnded& e) {
      if (e.how == sim::kBootHibernated) ++ended;
    }
    sim::card_slot_close();
    sim::board_close();
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f s for %ld boots in one process (%.3f ms a boot; %zu bytes of data and %zu of heap "
              "restored each), %ld ended in hibernation\n",
              s, n, s * 1000.0 / double(n), data_bytes, heap_bytes, ended);
  return ended == n ? 0 : 1;
}

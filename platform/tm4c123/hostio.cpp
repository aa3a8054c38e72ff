// Text and files for the debugger host, by ARM semihosting. A semihosting call is a BKPT 0xAB
// that the attached debugger serves. With no debugger the BKPT halts the core for good while
// halting debug is enabled, and a flash programmer leaves C_DEBUGEN set until the next power-on
// reset, so that bit says nothing about a debugger being there now. The calls are made only
// once the debugger has said so in this boot, by setting g_debugger_host (after the start-up
// clears it, e.g. from gdb at main: "set var g_debugger_host = 1"); until then every request is
// dropped. The C library's stdout (printf, putchar) goes the same way.
#include "hostio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tm4c123_regs.h"

struct HostFile {
  int handle;   // semihosting handle, -1 when the slot is free
  uint8_t rpos;
  uint8_t rlen;
  char rbuf[30];   // with the two bytes above, a 36-byte slot
};

// Set to non-zero by an attached debugger that serves semihosting (see above).
extern "C" volatile uint8_t g_debugger_host;
volatile uint8_t g_debugger_host = 0;

namespace {

enum SemihostOp : int {
  kSysOpen = 0x01,
  kSysClose = 0x02,
  kSysWrite0 = 0x04,
  kSysWrite = 0x05,
  kSysRead = 0x06,
};

constexpr int kConsole = -1;   // chunk target: the debugger's console (SYS_WRITE0)
constexpr unsigned kChunk = 56;
constexpr unsigned kMaxFiles = 3;

HostFile g_files[kMaxFiles] = {{-1, 0, 0, {}}, {-1, 0, 0, {}}, {-1, 0, 0, {}}};

bool debugger_attached() { return g_debugger_host != 0; }

int semihost(int op, const void* arg) {
  register int r0 __asm("r0") = op;
  register const void* r1 __asm("r1") = arg;
  __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void write_out(int handle, const char* data, unsigned n) {
  if (n == 0 || !debugger_attached()) return;
  if (handle == kConsole) {
    char text[kChunk + 1];
    memcpy(text, data, n);
    text[n] = '\0';
    semihost(kSysWrite0, text);
  } else {
    const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(data), n};
    semihost(kSysWrite, args);
  }
}

// A C-library stream that gathers formatted output in chunks for one semihosting call each.
struct ChunkStream {
  FILE file;
  int handle;
  unsigned n;
  char buf[kChunk];
};

int chunk_flush(FILE* f) {
  auto* s = reinterpret_cast<ChunkStream*>(f);
  write_out(s->handle, s->buf, s->n);
  s->n = 0;
  return 0;
}

int chunk_put(char c, FILE* f) {
  auto* s = reinterpret_cast<ChunkStream*>(f);
  s->buf[s->n++] = c;
  if (s->n == kChunk || (s->handle == kConsole && c == '\n')) chunk_flush(f);
  return static_cast<unsigned char>(c);
}

int format_to(int handle, const char* fmt, va_list ap) {
  ChunkStream s{FDEV_SETUP_STREAM(chunk_put, nullptr, chunk_flush, _FDEV_SETUP_WRITE), handle, 0, {}};
  const int n = vfprintf(&s.file, fmt, ap);
  chunk_flush(&s.file);
  return n;
}

ChunkStream g_stdout{FDEV_SETUP_STREAM(chunk_put, nullptr, chunk_flush, _FDEV_SETUP_WRITE), kConsole, 0, {}};

int no_input(FILE*) { return EOF; }
FILE g_stdin = FDEV_SETUP_STREAM(nullptr, no_input, nullptr, _FDEV_SETUP_READ);

// Semihosting open mode of a C mode string: r, w or a (0, 4, 8), plus 2 for "+" and 1 for "b",
// each at most once and in either order.
int open_mode(const char* mode) {
  static constexpr char kBase[] = "rwa";
  const char* b = strchr(kBase, mode[0]);
  if (mode[0] == '\0' || b == nullptr) return -1;
  int m = static_cast<int>(b - kBase) * 4;
  for (const char* p = mode + 1; *p; ++p) {
    const int bit = *p == '+' ? 2 : *p == 'b' ? 1 : 0;
    if (bit == 0 || (m & bit)) return -1;
    m |= bit;
  }
  return m;
}

bool refill(HostFile* f) {
  const uint32_t args[3] = {static_cast<uint32_t>(f->handle), reinterpret_cast<uint32_t>(f->rbuf),
                            sizeof(f->rbuf)};
  const int not_read = debugger_attached() ? semihost(kSysRead, args) : static_cast<int>(sizeof(f->rbuf));
  f->rpos = 0;
  f->rlen = (not_read >= 0 && not_read <= static_cast<int>(sizeof(f->rbuf)))
                ? static_cast<uint8_t>(sizeof(f->rbuf) - not_read)
                : 0;
  return f->rlen != 0;
}

bool valid(const HostFile* f) { return f != nullptr && f->handle >= 0; }

}  // namespace

// The C library's standard streams (declared by its stdio.h, defined by the system).
FILE* const stdin = &g_stdin;
FILE* const stdout = &g_stdout.file;
FILE* const stderr = &g_stdout.file;

int host_vprintf(const char* fmt, va_list ap) { return format_to(kConsole, fmt, ap); }

int host_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = host_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int host_putchar(int c) {
  const char ch = static_cast<char>(c);
  write_out(kConsole, &ch, 1);
  return static_cast<unsigned char>(ch);
}

// No debugger, no host file system: the open fails.
HostFile* host_fopen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr || !debugger_attached()) return nullptr;
  const int m = open_mode(mode);
  if (m < 0) return nullptr;
  for (HostFile& f : g_files) {
    if (f.handle >= 0) continue;
    const uint32_t args[3] = {reinterpret_cast<uint32_t>(name), static_cast<uint32_t>(m),
                              static_cast<uint32_t>(strlen(name))};
    const int h = semihost(kSysOpen, args);
    if (h < 0) return nullptr;
    f.handle = h;
    f.rpos = f.rlen = 0;
    return &f;
  }
  return nullptr;
}

int host_fprintf(HostFile* f, const char* fmt, ...) {
  if (!valid(f)) return -1;
  va_list ap;
  va_start(ap, fmt);
  const int n = format_to(f->handle, fmt, ap);
  va_end(ap);
  return n;
}

char* host_fgets(char* buf, int size, HostFile* f) {
  if (!valid(f) || buf == nullptr || size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    if (f->rpos == f->rlen && !refill(f)) break;
    const char c = f->rbuf[f->rpos++];
    buf[n++] = c;
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n == 0 ? nullptr : buf;
}

size_t host_fwrite(const void* buf, size_t size, size_t count, HostFile* f) {
  if (!valid(f) || size == 0 || count == 0 || !debugger_attached()) return 0;
  const size_t total = size * count;
  const uint32_t args[3] = {static_cast<uint32_t>(f->handle), reinterpret_cast<uint32_t>(buf),
                            static_cast<uint32_t>(total)};
  const int not_written = semihost(kSysWrite, args);
  if (not_written < 0 || static_cast<size_t>(not_written) > total) return 0;
  return (total - static_cast<size_t>(not_written)) / size;
}

int host_fclose(HostFile* f) {
  if (!valid(f)) return EOF;
  int rc = 0;
  if (debugger_attached()) {
    const uint32_t args[1] = {static_cast<uint32_t>(f->handle)};
    rc = semihost(kSysClose, args) == 0 ? 0 : EOF;
  }
  f->handle = -1;
  return rc;
}

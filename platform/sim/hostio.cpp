// Debugger-host text and files: under the board directory's host/ folder (standard output in
// host/stdout.txt). Names are reduced to a plain file name so nothing lands outside host/.
#include "hostio.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core.h"
#include "model_life.h"

// Gives the simulated program formatted output and files on the host. A handle points into a fixed
// pool of sixteen slots, where a null f marks a free slot; standard output has a slot of its own,
// opened for appending on first use. Calls charge simulated time before they touch a file, and
// close_hostio() frees the slots again.
struct HostFile {
  FILE* f = nullptr;
};

namespace sim::detail {
namespace {

// A fixed pool: nothing is allocated per open, and a stale handle from an earlier boot only
// finds a closed file.
HostFile g_files[16];
HostFile g_stdout;

std::string host_dir() {
  std::string d = board_path("host");
  // The result is ignored because the folder usually exists already; a real failure shows when a
  // file in it is opened.
  if (!d.empty()) mkdir(d.c_str(), 0755);
  return d;
}

std::string plain_name(const char* name) {
  std::string s = name ? name : "";
  // Cuts at the last separator of either style or a drive colon: "a/b\c.txt" gives "c.txt", while
  // "a/" and a null name give "unnamed".
  size_t cut = s.find_last_of("/\\:");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.empty() || s == "." || s == "..") s = "unnamed";
  return s;
}

FILE* out_file() {
  if (!g_stdout.f) {
    std::string d = host_dir();
    if (d.empty()) return nullptr;
    // A failed open leaves f null, so the next output call tries again.
    g_stdout.f = std::fopen((d + "/stdout.txt").c_str(), "a");
  }
  return g_stdout.f;
}

}  // namespace

void close_hostio() {
  for (HostFile& h : g_files) {
    if (h.f) std::fclose(h.f);
    h.f = nullptr;
  }
  if (g_stdout.f) std::fclose(g_stdout.f);
  g_stdout.f = nullptr;
}

const ModelLife kHostIoLife{"debugger host files", ModelStage::kPeripherals, nullptr, close_hostio};

}  // namespace sim::detail

using namespace sim::detail;
using sim::kCpuHz;
using sim::advance_cycles;

int host_vprintf(const char* fmt, va_list ap) {
  tick(200);
  FILE* f = out_file();
  if (!f) {
    // Without a file the text is only measured, so the caller still gets the usual printf length.
    va_list cp;
    va_copy(cp, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    return n;
  }
  int n = std::vfprintf(f, fmt, ap);
  // Flushed per call so the text is in the file even if the process ends abruptly.
  std::fflush(f);
  return n;
}

int host_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = host_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int host_putchar(int c) {
  tick(50);
  FILE* f = out_file();
  if (f) {
    std::fputc(c, f);
    std::fflush(f);
  }
  return c & 0xFF;
}

HostFile* host_fopen(const char* name, const char* mode) {
  tick(500);
  std::string d = host_dir();
  if (d.empty() || !mode) return nullptr;
  for (HostFile& h : g_files) {
    if (h.f) continue;
    h.f = std::fopen((d + "/" + plain_name(name)).c_str(), mode);
    // A failed open leaves the slot free for the next call.
    return h.f ? &h : nullptr;
  }
  return nullptr;
}

int host_fprintf(HostFile* h, const char* fmt, ...) {
  tick(200);
  if (!h || !h->f) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vfprintf(h->f, fmt, ap);
  va_end(ap);
  return n;
}

char* host_fgets(char* buf, int size, HostFile* h) {
  tick(200);
  if (!h || !h->f) return nullptr;
  return std::fgets(buf, size, h->f);
}

size_t host_fwrite(const void* buf, size_t size, size_t count, HostFile* h) {
  tick(200);
  if (!h || !h->f) return 0;
  return std::fwrite(buf, size, count, h->f);
}

int host_fclose(HostFile* h) {
  tick(200);
  if (!h || !h->f) return -1;
  int r = std::fclose(h->f);
  h->f = nullptr;
  return r;
}

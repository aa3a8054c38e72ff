// Wavelength coefficients of the spectrometer from ZCOEFDAT.CAL on the debugger host.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostio.h"
#include "board/console_io/user_io.h"
#include "link/apf.h"

namespace {
constexpr int kZcoefLine = 150;
constexpr int kZcoefMax = 5;
}  // namespace

// Lines holding "/" or "*" are comments; a value stands three characters past a line's first
// "C" ("C0 = 189.757"). Non-zero values are kept in order, up to five; missing terms are 0.0.
int LoadOrvoZCoefs(double* zeissCoefs) {
  if (qemDbgFlg == 1) {
    uprintf("TODO: support subdirs in LoadOrvoZCoefs, apf_util");
    prn_nl();
  }
  HostFile* f = host_fopen("ZCOEFDAT.CAL", "r");
  if (f == nullptr) {
    if (qemDbgFlg == 1) {
      prn_nl();
      uprintf("  Can't open ZCOEFDAT.CAL!");
      prn_nl();
    }
    return -1;
  }
  if (qemDbgFlg == 1) {
    prn_nl();
    uprintf("DBG: apf_util  Opened ZCOEFDAT.CAL!");
    prn_nl();
  }
  double found[kZcoefMax] = {};
  int n = 0;
  char line[kZcoefLine + 1];
  while (n < kZcoefMax && host_fgets(line, sizeof line, f) != nullptr) {
    if (strchr(line, '/') != nullptr || strchr(line, '*') != nullptr) continue;
    const char* c = strchr(line, 'C');
    if (c == nullptr || strnlen(c, 3) < 3) continue;
    const double v = strtod(c + 3, nullptr);
    if (v != 0.0) found[n++] = v;
  }
  host_fclose(f);
  for (int i = 0; i < kZcoefMax; ++i) zeissCoefs[i] = found[i];
  return n > 0 ? n : -1;
}

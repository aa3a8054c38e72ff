// The console's ring rules and newline rules, one source for the target and the host builds.
#include <cstdint>
#include <cstring>

#include "tt.h"
#include "board/console_io/uartstdio.h"
#include "board/console_io/user_io.h"

namespace {

void ring_rules() {
  constexpr uint32_t kSize = 8;
  volatile uint32_t rd = 0, wr = 0;
  TT_CHECK(IsBufferEmpty(&rd, &wr));
  TT_CHECK(!IsBufferFull(&rd, &wr, kSize));
  TT_EQ_U(GetBufferCount(&rd, &wr, kSize), 0);

  // One slot always stays free: a ring of 8 holds 7.
  for (uint32_t i = 0; i < kSize - 1; ++i) {
    TT_CHECK(!IsBufferFull(&rd, &wr, kSize));
    wr = ADVANCE_RING_INDEX(wr, kSize);
  }
  TT_CHECK(IsBufferFull(&rd, &wr, kSize));
  TT_EQ_U(GetBufferCount(&rd, &wr, kSize), kSize - 1);

  // Across the wrap: read 5, write 3 (write index wraps past the end).
  for (int i = 0; i < 5; ++i) rd = ADVANCE_RING_INDEX(rd, kSize);
  for (int i = 0; i < 3; ++i) wr = ADVANCE_RING_INDEX(wr, kSize);
  TT_EQ_U(wr, 2);
  TT_EQ_U(rd, 5);
  TT_EQ_U(GetBufferCount(&rd, &wr, kSize), 5);
  TT_CHECK(!IsBufferEmpty(&rd, &wr));
  while (!IsBufferEmpty(&rd, &wr)) rd = ADVANCE_RING_INDEX(rd, kSize);
  TT_EQ_U(GetBufferCount(&rd, &wr, kSize), 0);

  // Read and write indices anywhere in rings of the console's size and smaller ones.
  struct Case {
    uint32_t read, write, size;
    bool empty, full;
    uint32_t count;
  };
  static const Case cases[] = {
      {0, 0, 2048, true, false, 0},        {0, 2047, 2048, false, true, 2047},
      {5, 4, 2048, false, true, 2047},     {2047, 0, 2048, false, false, 1},
      {100, 50, 2048, false, false, 1998}, {10, 20, 64, false, false, 10},
      {63, 62, 64, false, true, 63},
  };
  for (const Case& c : cases) {
    volatile uint32_t r = c.read, w = c.write;
    TT_CHECK(IsBufferEmpty(&r, &w) == c.empty);
    TT_CHECK(IsBufferFull(&r, &w, c.size) == c.full);
    TT_EQ_U(GetBufferCount(&r, &w, c.size), c.count);
  }

  // The console's own size.
  volatile uint32_t crd = 10, cwr = 9;
  TT_CHECK(IsBufferFull(&crd, &cwr, kUartRxBufferSize));
  TT_EQ_U(GetBufferCount(&crd, &cwr, kUartRxBufferSize), kUartRxBufferSize - 1);
  TT_EQ_U(ADVANCE_RING_INDEX(kUartTxBufferSize - 1, kUartTxBufferSize), 0);
}

void newline_rules() {
  struct Case {
    int mode;
    const char* in;
    const char* out;
  };
  static const Case cases[] = {
      {0, "Done\r", "Done\r\n"}, {0, "\r", "\r"},           {0, "\r\n", "\r\n"},
      {0, "\rAB", "\r\nAB"},     {0, "\r\nAB", "\r\nAB"},   {0, "\rAB\r", "\r\nAB\r\n"},
      {0, "A\rB", "A\rB"},       {1, "\r\nAB\r\n", "\rAB\r"}, {1, "AB\n", "AB"},
      {1, "\rAB\r", "\rAB\r"},   {1, "\n", "\n"},           {2, "\rAB\r", "\rAB\r"},
  };
  for (const Case& c : cases) {
    unsigned char buf[256] = {};
    const uint32_t len = static_cast<uint32_t>(strlen(c.in));
    memcpy(buf, c.in, len);
    const uint32_t n = uprintf_newline_rules(buf, len, c.mode);
    TT_EQ_U(n, strlen(c.out));
    TT_CHECK(memcmp(buf, c.out, strlen(c.out)) == 0);
  }

  // The longest text: a trailing CR gets no LF once the text is at its limit.
  unsigned char full[256];
  memset(full, 'x', sizeof full);
  full[kUprintfMaxLen - 1] = '\r';
  full[kUprintfMaxLen] = 0;
  TT_EQ_U(uprintf_newline_rules(full, kUprintfMaxLen, 0), kUprintfMaxLen);

  unsigned char buf[8];
  memset(buf, '.', sizeof buf);
  TT_EQ_U(sprintf_newline(buf, 2, 0), 2);
  TT_CHECK(memcmp(buf, "..\r\n.", 5) == 0);
  memset(buf, '.', sizeof buf);
  TT_EQ_U(sprintf_newline(buf, 1, 1), 1);
  TT_CHECK(memcmp(buf, ".\n.", 3) == 0);
  memset(buf, '.', sizeof buf);
  TT_EQ_U(sprintf_newline(buf, 5, 7), 0);
  TT_CHECK(memcmp(buf, "........", 8) == 0);
}

}  // namespace

int main() {
  ring_rules();
  newline_rules();
  return tt::finish();
}

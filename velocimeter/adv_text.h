// Text the velocimeter unit builds in the shared line buffer prnBuf and writes in one piece.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "ff.h"
#include "board/console_io/user_io.h"
#include "board/storage/file_viewer.h"
#include "sampling/sample.h"

// Appends to prnBuf at `n` and returns the new length; text past the buffer's end is cut.
__attribute__((format(printf, 2, 3))) inline size_t adv_add(size_t n, const char* format, ...) {
  if (n >= kPrnbufSize) return n;
  va_list ap;
  va_start(ap, format);
  const int r = std::vsnprintf(reinterpret_cast<char*>(prnBuf) + n, kPrnbufSize - n, format, ap);
  va_end(ap);
  if (r < 0) return n;
  return n + static_cast<size_t>(r) < kPrnbufSize ? n + static_cast<size_t>(r) : kPrnbufSize - 1;
}

// One FatFs write of prnBuf's first `n` bytes; 1 (with "f_write error: ...") when it fails.
inline int adv_write_buf(FIL* file, size_t n) {
  UINT written = 0;
  const FRESULT fr = f_write(file, prnBuf, static_cast<UINT>(n), &written);
  if (fr == FR_OK) return 0;
  uprintf("f_write error: %s\n", StringFromFresult(fr));
  return 1;
}

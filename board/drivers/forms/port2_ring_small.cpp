// The velocimeter port's rings where no velocimeter is driven: 16 bytes each.
#include "board/drivers/serial.h"

namespace {
unsigned char rx2[kUart2BufferSize], tx2[kUart2BufferSize];
}  // namespace

const PortRing kUart2Ring{rx2, kUart2BufferSize, tx2, kUart2BufferSize};

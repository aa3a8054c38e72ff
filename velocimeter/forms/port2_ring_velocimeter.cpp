// The velocimeter port's rings in the velocimeter build. The receive ring holds what arrives
// while the run writes a row to the card: 2048 bytes are about 180 ms of a saturated line at
// 115200 baud, several times the longest card write measured with a slow card (tests/builds).
// Commands are two letters, so the transmit ring stays small.
#include "board/drivers/serial.h"

namespace {
constexpr uint32_t kRxSize = 2048;
constexpr uint32_t kTxSize = 16;
unsigned char rx2[kRxSize], tx2[kTxSize];
}  // namespace

const PortRing kUart2Ring{rx2, kRxSize, tx2, kTxSize};

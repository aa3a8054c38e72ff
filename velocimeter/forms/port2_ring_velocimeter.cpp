// The velocimeter port's rings in the velocimeter build. The receive ring holds what arrives
// while a row goes to the card: the card layer gives up on a write after 500 ms, and at the
// instrument's fastest rate (64 velocity records a second, 24 bytes each, and a 28-byte system
// record a second) half a second brings about 800 bytes. With a slow card that stalls 250 ms
// the worst fill measured is about 410 bytes (tests/builds/test_build_velocimeter.cpp).
// Commands are two letters, so the transmit ring stays small.
#include "board/drivers/serial.h"

namespace {
constexpr uint32_t kRxSize = 1024;
constexpr uint32_t kTxSize = 16;
unsigned char rx2[kRxSize], tx2[kTxSize];
}  // namespace

const PortRing kUart2Ring{rx2, kRxSize, tx2, kTxSize};

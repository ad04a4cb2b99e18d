#include "platform/chips/sim/usb_alaw.h"

#include <array>
#include <cstddef>

namespace quelltap::sim {
namespace {

uint8_t Compress(int16_t sample) {
  // Work on the 13-bit value; negative samples use the one's complement so
  // that -1 and 0 fall into the same step, as G.711 does.
  int value = sample >> 3;
  uint8_t sign_mask = 0xD5;  // sign bit set for positive values, then the even-bit inversion
  if (value < 0) {
    sign_mask = 0x55;
    value = -value - 1;
  }
  // Segment: position of the highest set bit above the 5-bit first segment.
  int segment = 0;
  for (int limit = 0x1F; segment < 8 && value > limit; limit = (limit << 1) | 1) ++segment;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ sign_mask);
  const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
  return static_cast<uint8_t>(((segment << 4) | mantissa) ^ sign_mask);
}

}  // namespace

// By table: a box compresses every sample of every block.
uint8_t LinearToAlaw(int16_t sample) {
  static const std::array<uint8_t, 8192> table = [] {
    std::array<uint8_t, 8192> t{};
    for (int v = -4096; v < 4096; ++v)
      t[static_cast<std::size_t>(v + 4096)] = Compress(static_cast<int16_t>(v * 8));
    return t;
  }();
  return table[static_cast<std::size_t>((sample >> 3) + 4096)];
}

}  // namespace quelltap::sim

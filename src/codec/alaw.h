// G.711 A-law expansion to 16-bit linear samples.
#ifndef QUELLTAP_CODEC_ALAW_H_
#define QUELLTAP_CODEC_ALAW_H_

#include <array>
#include <cstdint>

namespace quelltap::codec {

// The G.711 reconstruction value of one A-law byte, in 16-bit scale.
constexpr int16_t AlawValue(uint8_t byte) {
  const int a = byte ^ 0x55;
  const int segment = (a >> 4) & 7;
  const int mantissa = a & 15;
  const int magnitude = segment == 0 ? mantissa * 16 + 8 : (mantissa * 2 + 33) << (segment + 2);
  return static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
}

// Built by the compiler: every reader (a WAV file read before any card
// starts, too) finds it complete.
inline constexpr std::array<int16_t, 256> kAlawTable = [] {
  std::array<int16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = AlawValue(static_cast<uint8_t>(byte));
  return table;
}();

// Kept for the start-up sequence, which names this step; the table needs no building.
inline void BuildAlawTable() {}
inline int16_t ExpandAlaw(uint8_t code) { return kAlawTable[code]; }

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_ALAW_H_

#include "codec/alaw.h"

namespace quelltap::codec {

int16_t g_alaw_table[256];

void BuildAlawTable() {
  for (int byte = 0; byte < 256; ++byte) {
    const int a = byte ^ 0x55;
    const int segment = (a >> 4) & 7;
    const int mantissa = a & 15;
    const int magnitude = segment == 0 ? mantissa * 16 + 8 : (mantissa * 2 + 33) << (segment + 2);
    g_alaw_table[byte] = static_cast<int16_t>((a & 0x80) != 0 ? magnitude : -magnitude);
  }
}

}  // namespace quelltap::codec

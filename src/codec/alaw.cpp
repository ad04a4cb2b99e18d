#include "codec/alaw.h"

namespace quelltap::codec {

static_assert(kAlawTable[0xD5] == 8 && kAlawTable[0x55] == -8);
static_assert(kAlawTable[0xAA] == 32256 && kAlawTable[0x2A] == -32256);
static_assert(kAlawTable[0x00] == -5504 && kAlawTable[0x01] == -5248);

}  // namespace quelltap::codec

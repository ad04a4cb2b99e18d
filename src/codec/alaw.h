// G.711 A-law expansion to 16-bit linear samples.
#ifndef QUELLTAP_CODEC_ALAW_H_
#define QUELLTAP_CODEC_ALAW_H_

#include <cstdint>

namespace quelltap::codec {

// Built by Kv_InitialCard before any card starts; read-only afterwards.
extern int16_t g_alaw_table[256];
void BuildAlawTable();
inline int16_t ExpandAlaw(uint8_t code) { return g_alaw_table[code]; }

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_ALAW_H_

// Voice activity and silence: process-wide tables and the per-block rules.
#ifndef QUELLTAP_PIPELINE_VOICE_H_
#define QUELLTAP_PIPELINE_VOICE_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::pipeline {

// Bits set in every 16-, 8- and 4-bit value (Kv_InitialCard step 4).
extern uint8_t g_bits16[65536];
extern uint8_t g_bits8[256];
extern uint8_t g_bits4[16];
void BuildBitCountTables();

// Entry k = 2^(k+1) - 1: the silence window mask of k seconds.
extern uint32_t g_silence_masks[32];
void BuildMaskTable();

// Bits set in a 32-bit word, through the 16-bit table.
inline uint32_t CountBits(uint32_t v) { return g_bits16[v & 0xFFFFu] + g_bits16[v >> 16]; }

// End of a voice period (every 51st pass of the card), for every line:
// voice_history takes voice_seen as its newest bit, voice_seen starts again.
void VoiceTick(CardRecord& card);

// Kv_CheckSilenceDelay for a found line: true when the line counts as silent
// over the newest seconds + 1 completed voice periods (seconds limited to 30).
bool IsSilent(const LineRecord& line, uint8_t seconds);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_VOICE_H_

// Voice activity and silence: process-wide tables and the per-block rules.
#ifndef QUELLTAP_PIPELINE_VOICE_H_
#define QUELLTAP_PIPELINE_VOICE_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::pipeline {

// Entry k = 2^(k+1) - 1: the silence window mask of k seconds.
extern uint32_t g_silence_masks[32];
void BuildMaskTable();

// End of a voice period (every 51st pass of the card), for every line:
// voice_history takes voice_seen as its newest bit, voice_seen starts again.
void VoiceTick(CardRecord& card);

// Kv_CheckSilenceDelay for a found line: true when the line counts as silent
// over the newest seconds + 1 completed voice periods (seconds limited to 30).
bool IsSilent(const LineRecord& line, uint8_t seconds);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_VOICE_H_

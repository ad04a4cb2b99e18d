// Floating-point automatic gain stage run over decoded frames.
#ifndef QUELLTAP_CODEC_GAIN_STAGE_H_
#define QUELLTAP_CODEC_GAIN_STAGE_H_

#include <cstdint>

namespace quelltap::codec {

struct GainStageState {
  float gain = 1.0f;
  float power = 0.0f;
  float outPower = 0.0f;
};

// Runs the stage `passes` times over `count` samples in place, each pass on the
// previous one's output, carrying `state` through. 0 passes touch nothing.
void RunGainStage(GainStageState& state, int16_t* samples, uint32_t count, uint32_t passes);

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GAIN_STAGE_H_

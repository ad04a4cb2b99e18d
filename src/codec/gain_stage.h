// Floating-point automatic gain stage run over decoded frames.
#ifndef QUELLTAP_CODEC_GAIN_STAGE_H_
#define QUELLTAP_CODEC_GAIN_STAGE_H_

namespace quelltap::codec {

struct GainStageState {
  float gain = 1.0f;
  float power = 0.0f;
  float outPower = 0.0f;
};

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GAIN_STAGE_H_

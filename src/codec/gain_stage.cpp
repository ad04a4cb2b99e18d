// The gain stage: constants and store points as the reference stage has
// them; products are formed in double and rounded where a value is stored.
#include "codec/gain_stage.h"

namespace quelltap::codec {

void RunGainStage(GainStageState& state, int16_t* samples, uint32_t count, uint32_t passes) {
  if (passes == 0 || samples == nullptr) return;
  float gain = state.gain;
  float power = state.power;
  float out_power = state.outPower;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < count; ++i) {
      const float x = static_cast<float>(samples[i]);
      const double xn = static_cast<double>(x) * 3.0517578e-5;
      const float new_power = static_cast<float>(0.8 * xn * xn + 0.2 * power);
      float new_gain = static_cast<float>(gain * (1.0 + 0.8 * new_power * (0.3 - out_power)));
      if (new_gain > 20.0f) new_gain = 20.0f;
      float new_out_power =
          static_cast<float>(static_cast<double>(new_gain) * new_gain * new_power);
      if (new_out_power > 10.0f) new_out_power = 10.0f;
      float y = static_cast<float>(0.8 * new_gain * x);
      if (y > 32767.0f) {
        y = 32767.0f;
      } else if (y < -32768.0f) {
        y = -32768.0f;
      }
      samples[i] = static_cast<int16_t>(static_cast<int32_t>(y));
      power = new_power;
      gain = new_gain;
      out_power = new_out_power;
    }
  }
  state.gain = gain;
  state.power = power;
  state.outPower = out_power;
}

}  // namespace quelltap::codec

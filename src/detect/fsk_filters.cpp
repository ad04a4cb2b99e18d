#include "detect/fsk_filters.h"

#include <algorithm>

namespace quelltap::detect {

// First the running average (the ring read oldest first from a straight
// copy, then the chunk itself), then the scaling, which is independent from
// sample to sample.
void FskLevelNormaliser::Process(const FskKernels& kernels, const int16_t* samples, uint32_t count,
                                 int16_t* out) {
  constexpr uint32_t kMask = kFskLevelRing - 1;
  static_assert((kFskLevelRing & kMask) == 0);
  // in[i] leaves the ring as in[i + 32] enters.
  int16_t in[kFskLevelRing + kFskChunkSamples];
  for (uint32_t j = 0; j < kFskLevelRing; ++j) in[j] = ring[(ring_pos + j) & kMask];
  std::memcpy(in + kFskLevelRing, samples, count * sizeof *samples);
  alignas(16) int16_t averages[kFskChunkSamples];
  ring_abs_sum = kernels.level_averages(in, count, ring_abs_sum, averages, out);
  const uint32_t first = count > kFskLevelRing ? count - kFskLevelRing : 0;
  for (uint32_t j = first; j < count; ++j) ring[(ring_pos + j) & kMask] = samples[j];
  ring_pos = static_cast<uint8_t>((ring_pos + count) & kMask);

  std::fill(out + count, out + FskPadded(count), int16_t{0});
  kernels.scale_to_average(averages, out, count);
}

void FskDiscriminator::Process(const FskKernels& kernels, int16_t* u_in, uint32_t count,
                               int16_t* products) {
  u_in[-2] = u[1];
  u_in[-1] = u[0];
  alignas(16) int16_t forward[kFskPaddedChunk];  // the three products of u, summed
  kernels.all_pass_forward(u_in, count, forward);
  int16_t s1 = s[0], s2 = s[1];
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t rest = forward[i] + ((kFskAllPass[4] * s2) >> 15);
    const int16_t out = static_cast<int16_t>(rest + ((kFskAllPass[3] * s1) >> 15));
    s2 = s1;
    s1 = out;
    products[i] = static_cast<int16_t>((out * u_in[i]) >> 15);
  }
  std::fill(products + count, products + FskPadded(count), int16_t{0});
  const int16_t* end = u_in + count;  // count 1 takes u(n-2) from the room in front
  u[0] = end[-1];
  u[1] = end[-2];
  s[0] = s1;
  s[1] = s2;
}

}  // namespace quelltap::detect

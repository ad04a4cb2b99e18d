// The filter stages of the FSK demodulator, each with its own state and a
// Process over one chunk (1 to kFskChunkSamples samples): level normaliser,
// 31-tap band-pass, all-pass delay-and-multiply discriminator, 15-tap
// low-pass. A stage's input buffer keeps room in front of the chunk for the
// history the stage puts there, and every output is padded with room up to
// whole groups of 8 for the vector kernels (see FskKernels).
#ifndef QUELLTAP_DETECT_FSK_FILTERS_H_
#define QUELLTAP_DETECT_FSK_FILTERS_H_

#include <cstdint>
#include <cstring>

#include "detect/fsk_kernels.h"

namespace quelltap::detect {

inline constexpr int16_t kFskLevelRingReset = 2056;

// Scales each sample towards an average magnitude of 2048 over the last 32
// inputs (the ring starts as if full of 2056), where that average is below
// 2048.
struct FskLevelNormaliser {
  int16_t ring[kFskLevelRing] = {kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset, kFskLevelRingReset,
                                 kFskLevelRingReset, kFskLevelRingReset};  // oldest at ring_pos
  uint32_t ring_abs_sum = kFskLevelRing * kFskLevelRingReset;              // sum of |ring[i]|
  uint8_t ring_pos = 0;

  // samples[0..count) normalised into out[0..count), zeros after that up to
  // whole groups.
  void Process(const FskKernels& kernels, const int16_t* samples, uint32_t count, int16_t* out);

  bool operator==(const FskLevelNormaliser&) const = default;
};

// A FIR stage: its input history, the taps being its kernel's.
template <int kTaps>
struct FskFir {
  using Kernel = void (*)(const int16_t* in, uint32_t count, int16_t* out);
  static constexpr int kHistory = kTaps - 1;

  int16_t history[kHistory] = {};  // the last inputs, oldest first

  // in[0..count) with kHistory samples of room in front, zeros after up to
  // whole groups; out[0..count) and room up to whole groups.
  void Process(Kernel kernel, int16_t* in, uint32_t count, int16_t* out) {
    std::memcpy(in - kHistory, history, sizeof history);
    std::memcpy(history, in + count - kHistory, sizeof history);
    kernel(in, count, out);
  }

  bool operator==(const FskFir&) const = default;
};

// s(n), the all-pass of the band-pass output u(n); the stage's output is
// the product s(n) * u(n), whose sign follows the tone's frequency. The
// all-pass is recursive, so it runs one sample at a time; of its products
// only the one of s(n-1) lies on the chain from sample to sample.
struct FskDiscriminator {
  int16_t u[2] = {};  // u(n-1), u(n-2) of the next sample
  int16_t s[2] = {};  // s(n-1), s(n-2)

  // u_in[0..count) with 2 samples of room in front and room up to whole
  // groups; products[0..count), zeros after that up to whole groups.
  void Process(const FskKernels& kernels, int16_t* u_in, uint32_t count, int16_t* products);

  bool operator==(const FskDiscriminator&) const = default;
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_FILTERS_H_

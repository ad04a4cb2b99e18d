// The data-parallel steps of the FSK demodulator, in plain C++ and
// in SSE2 kernels that give the same results bit for bit. Which set runs is
// fixed by the build: SSE2 wherever the compiler targets it (every x86-64
// build, and the 32-bit Windows build's -msse2), else plain. The plain set
// stays callable everywhere so that tests check one against the other.
#ifndef QUELLTAP_DETECT_FSK_KERNELS_H_
#define QUELLTAP_DETECT_FSK_KERNELS_H_

#include <cstdint>

namespace quelltap::detect {

inline constexpr int kFskBandPassTaps = 31;
inline constexpr int kFskLowPassTaps = 15;
inline constexpr int kFskAllPassTaps = 5;
inline constexpr int kFskLevelRing = 32;
// Samples per call of the block form; longer calls are split. No kernel is
// given more.
inline constexpr uint32_t kFskChunkSamples = 160;
// The vector kernels run whole groups of 8 samples.
inline constexpr uint32_t kFskLanes = 8;
constexpr uint32_t FskPadded(uint32_t count) {
  return (count + kFskLanes - 1) / kFskLanes * kFskLanes;
}
inline constexpr uint32_t kFskPaddedChunk = FskPadded(kFskChunkSamples);

// Q15 taps, tap k applied to the input k samples old. Pass band about
// 1000-2400 Hz.
inline constexpr int16_t kFskBandPass[kFskBandPassTaps] = {
    139,  516,   -62,   -396, 150,   -574, -1563, 666,   2397, 306, 482,
    1876, -4287, -8446, 2744, 12394, 2744, -8446, -4287, 1876, 482, 306,
    2397, 666,   -1563, -574, 150,   -396, -62,   516,   139};
// Applied to u(n), u(n-1), u(n-2), s(n-1), s(n-2).
inline constexpr int16_t kFskAllPass[kFskAllPassTaps] = {5240, 18536, 32767, -18536, -5240};
inline constexpr int16_t kFskLowPass[kFskLowPassTaps] = {-1011, -1835, -1948, -201,  3762,
                                                         9009,  13544, 15338, 13544, 9009,
                                                         3762,  -201,  -1948, -1835, -1011};

// All but scale_to_average take at most kFskChunkSamples. Where it says "whole
// groups", the vector kernels read their inputs and write their outputs up
// to `count` rounded up to 8; the caller provides that room (inputs there
// readable) and uses no result past `count`.
struct FskKernels {
  const char* name;
  // The level ring's running magnitude sum: in[i] leaves the ring as
  // in[i + kFskLevelRing] enters (in[0..kFskLevelRing + count)), `sum` the
  // sum of |in[0..kFskLevelRing)| (|-32768| as 32768). averages[i] is the
  // sum after sample i, >> 5 and cast to 16 bits, 0 read as 1. Returns the
  // sum after the last sample. The entering samples are copied to
  // copy[0..count) on the way, for the scaling to work on in place (a
  // separate copy costs more than the loop's stores).
  uint32_t (*level_averages)(const int16_t* in, uint32_t count, uint32_t sum, int16_t* averages,
                             int16_t* copy);
  // Each samples[i] scaled by averages[i] where that is below 2048: |x| >> 4
  // of the average or more becomes full scale, less floor((|x| >> 4) *
  // 32768 / average). In place; any length.
  void (*scale_to_average)(const int16_t* averages, int16_t* samples, uint32_t count);
  // out[i] = (int16) sum over k of (taps[k] * in[i - k]) >> 15, in[-1] the
  // newest sample of the history in front of `in`; the taps kFskBandPass
  // and kFskLowPass. Whole groups.
  void (*band_pass)(const int16_t* in, uint32_t count, int16_t* out);
  void (*low_pass)(const int16_t* in, uint32_t count, int16_t* out);
  // forward[i] = the all-pass products of u(n), u(n-1), u(n-2) for u(n) =
  // u[i] (u[-2], u[-1] in front), summed in 16 bits. Whole groups, forward
  // 16-byte aligned.
  void (*all_pass_forward)(const int16_t* u, uint32_t count, int16_t* forward);
  // out[i] = |z[i]| cast to 16 bits (-32768 stays -32768). Whole groups,
  // z and out 16-byte aligned.
  void (*magnitudes)(const int16_t* z, uint32_t count, int16_t* out);
};

// The set FskChannel::Process uses: SSE2 where the build has it.
const FskKernels& BuildFskKernels();
const FskKernels& PlainFskKernels();
const FskKernels* Sse2FskKernels();  // nullptr when not built

// floor(t * 32768 / m) for 0 <= t < m <= 2047, as the 15-step restoring
// division gives it, by a reciprocal multiply.
int16_t FskLevelQuotient(int t, int m);

// The normaliser's scaling over a block (scale_to_average of the build's
// set, and of the plain set).
void FskScaleToAverage(const int16_t* averages, int16_t* samples, uint32_t count);
void FskScaleToAveragePortable(const int16_t* averages, int16_t* samples, uint32_t count);

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_KERNELS_H_

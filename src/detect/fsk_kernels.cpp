// Plain C++ kernels of the FSK demodulator and the build's choice of set.
#include "detect/fsk_kernels.h"

#include <array>

namespace quelltap::detect {
namespace {

constexpr int kQuotientMaxDen = 2047;  // normalisation applies below 2048
constexpr int kReciprocalShift = 37;   // t * 32768 < 2^26, den < 2^11

// ceil(2^37 / m): for numerators below 2^26 the product's error stays below
// 1/m, so the shifted product is exactly the floor quotient.
constexpr std::array<uint64_t, kQuotientMaxDen + 1> MakeReciprocals() {
  std::array<uint64_t, kQuotientMaxDen + 1> r{};
  for (uint64_t m = 1; m <= kQuotientMaxDen; ++m) {
    r[m] = ((uint64_t{1} << kReciprocalShift) + m - 1) / m;
  }
  return r;
}
constexpr auto kReciprocals = MakeReciprocals();

inline int Abs(int16_t v) { return v < 0 ? -static_cast<int>(v) : v; }

uint32_t LevelAveragesPlain(const int16_t* in, uint32_t count, uint32_t sum, int16_t* averages,
                            int16_t* copy) {
  for (uint32_t i = 0; i < count; ++i) {
    sum += static_cast<uint32_t>(Abs(in[kFskLevelRing + i])) - static_cast<uint32_t>(Abs(in[i]));
    const int16_t m = static_cast<int16_t>(sum >> 5);
    averages[i] = m == 0 ? int16_t{1} : m;
    copy[i] = in[kFskLevelRing + i];
  }
  return sum;
}

void ScaleToAveragePlain(const int16_t* averages, int16_t* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t m = averages[i];
    if (m >= 2048) continue;
    const int16_t x = samples[i];
    const int t = Abs(x) >> 4;
    int16_t q = 0;
    // m is negative only for a ring full of -32768, where t is 2048.
    if (t != 0) q = t >= m ? int16_t{32767} : FskLevelQuotient(t, m);
    samples[i] = x < 0 ? static_cast<int16_t>(-q) : q;
  }
}

template <int kTaps>
void FirPlain(const int16_t (&taps)[kTaps], const int16_t* in, uint32_t count, int16_t* out) {
  int32_t acc[kFskChunkSamples];
  for (uint32_t i = 0; i < count; ++i) acc[i] = 0;
  for (int k = 0; k < kTaps; ++k) {
    const int32_t tap = taps[k];
    const int16_t* x = in - k;
    for (uint32_t i = 0; i < count; ++i) acc[i] += (tap * x[i]) >> 15;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(acc[i]);
}

void BandPassPlain(const int16_t* in, uint32_t count, int16_t* out) {
  FirPlain(kFskBandPass, in, count, out);
}

void LowPassPlain(const int16_t* in, uint32_t count, int16_t* out) {
  FirPlain(kFskLowPass, in, count, out);
}

void AllPassForwardPlain(const int16_t* u, uint32_t count, int16_t* forward) {
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t* un = u + i;
    forward[i] =
        static_cast<int16_t>(((kFskAllPass[0] * un[0]) >> 15) + ((kFskAllPass[1] * un[-1]) >> 15) +
                             ((kFskAllPass[2] * un[-2]) >> 15));
  }
}

void MagnitudesPlain(const int16_t* z, uint32_t count, int16_t* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(Abs(z[i]));
}

constexpr FskKernels kPlain = {"plain",        LevelAveragesPlain, ScaleToAveragePlain,
                               BandPassPlain,  LowPassPlain,       AllPassForwardPlain,
                               MagnitudesPlain};

}  // namespace

const FskKernels& PlainFskKernels() { return kPlain; }

const FskKernels& BuildFskKernels() {
  const FskKernels* sse2 = Sse2FskKernels();
  return sse2 != nullptr ? *sse2 : kPlain;
}

int16_t FskLevelQuotient(int t, int m) {
  const uint64_t num = static_cast<uint64_t>(t) << 15;
  return static_cast<int16_t>((num * kReciprocals[static_cast<uint32_t>(m)]) >> kReciprocalShift);
}

void FskScaleToAverage(const int16_t* averages, int16_t* samples, uint32_t count) {
  BuildFskKernels().scale_to_average(averages, samples, count);
}

void FskScaleToAveragePortable(const int16_t* averages, int16_t* samples, uint32_t count) {
  ScaleToAveragePlain(averages, samples, count);
}

}  // namespace quelltap::detect

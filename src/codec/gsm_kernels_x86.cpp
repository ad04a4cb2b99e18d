// SSE2 and AVX2 kernels of the GSM 06.10 encoder. Integer sums are exact as
// in the plain kernels; the lag search adds its terms in single precision in
// the same order as the plain kernel (each product is exact: |wt| <= 512).
//
// Derived from libgsm 1.0:
//   Copyright 1992, 1993, 1994 by Jutta Degener and Carsten Bormann,
//   Technische Universitaet Berlin
//
//   Any use of this software is permitted provided that this notice is not
//   removed and that neither the authors nor the Technische Universitaet
//   Berlin are deemed to have made any representations as to the suitability
//   of this software for any purpose nor are held responsible for any
//   defects of this software.  THERE IS ABSOLUTELY NO WARRANTY FOR THIS
//   SOFTWARE.
//
//   Permission to use, copy, modify, and distribute this software for any
//   purpose with or without fee is hereby granted, provided that this notice
//   is not removed and that neither the authors nor the Technische
//   Universitaet Berlin are deemed to have made any representations as to
//   the suitability of this software for any purpose nor are held
//   responsible for any defects of this software.  THERE IS ABSOLUTELY NO
//   WARRANTY FOR THIS SOFTWARE.  (Berkeley/Bremen, 05.04.2009)
#include "codec/gsm_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define QUELLTAP_GSM_SSE2 1
#else
#define QUELLTAP_GSM_SSE2 0
#endif

#if QUELLTAP_GSM_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#define QUELLTAP_GSM_AVX2 1
#else
#define QUELLTAP_GSM_AVX2 0
#endif

namespace quelltap::codec::fr {

#if QUELLTAP_GSM_SSE2
namespace {

inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

void AutocorrelationSse2(const int16_t* s, int32_t* acf) {
  // s behind eight zeros, so every lag is a full-length dot product.
  alignas(16) int16_t padded[8 + 160];
  _mm_store_si128(reinterpret_cast<__m128i*>(padded), _mm_setzero_si128());
  for (int i = 0; i < 160; i += 8) {
    _mm_store_si128(reinterpret_cast<__m128i*>(padded + 8 + i),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  }
  const int16_t* base = padded + 8;
  for (int k = 0; k <= 8; ++k) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 160; i += 8) {
      const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(base + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i - k));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(a, b));
    }
    acf[k] = HorizontalSum(sum);
  }
}

// dp[-120..-1] as floats behind eight zeros (the lanes past lag 120 read them).
inline void DpToFloat(const int16_t* dp, float* out) {
  _mm_storeu_ps(out, _mm_setzero_ps());
  _mm_storeu_ps(out + 4, _mm_setzero_ps());
  for (int i = 0; i < 120; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp - 120 + i));
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(out + 8 + i, _mm_cvtepi32_ps(lo));
    _mm_storeu_ps(out + 12 + i, _mm_cvtepi32_ps(hi));
  }
}

// The first lag of the largest positive sum; sums[i] holds lag 40 + i.
inline int FirstLagOfMax(const float* sums, int32_t* l_max) {
  __m128 m = _mm_setzero_ps();
  for (int i = 0; i < 80; i += 4) m = _mm_max_ps(m, _mm_loadu_ps(sums + i));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  float best = _mm_cvtss_f32(m);
  if (sums[80] > best) best = sums[80];
  if (!(best > 0.0f)) {
    *l_max = 0;
    return 40;
  }
  int i = 0;
  while (sums[i] != best) ++i;
  *l_max = static_cast<int32_t>(best);
  return 40 + i;
}

// Lane j of the vector for lags b..b+3 holds lag b + 3 - j, so its terms are
// consecutive in memory: dp[k - lag] = f[8 + 120 + k - lag].
int LtpSearchSse2(const int16_t* wt, const int16_t* dp, int32_t* l_max) {
  float f[8 + 120];
  DpToFloat(dp, f);
  float w[40];
  for (int k = 0; k < 40; ++k) w[k] = wt[k];
  constexpr int kVectors = 21;  // lags 40..123
  constexpr int kGroup = 7;
  alignas(16) float lanes[kVectors * 4];
  for (int g = 0; g < kVectors; g += kGroup) {
    __m128 acc[kGroup];
    for (auto& a : acc) a = _mm_setzero_ps();
    for (int k = 0; k < 40; ++k) {
      const __m128 wk = _mm_set1_ps(w[k]);
      const float* p = f + 8 + 120 + k - 40 - 3 - 4 * g;
      for (int v = 0; v < kGroup; ++v)
        acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(wk, _mm_loadu_ps(p - 4 * v)));
    }
    for (int v = 0; v < kGroup; ++v) _mm_store_ps(lanes + 4 * (g + v), acc[v]);
  }
  float sums[84];
  for (int v = 0; v < kVectors; ++v) {
    for (int j = 0; j < 4; ++j) sums[4 * v + j] = lanes[4 * v + 3 - j];
  }
  return FirstLagOfMax(sums, l_max);
}

void WeightingSse2(const int16_t* e, int16_t* x) {
  // Taps in pairs (0,1) (2,3) (4,5) (6,7) (8,9), then tap 10 alone.
  constexpr int16_t h[12] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134, 0};
  __m128i pair[6];
  for (int p = 0; p < 6; ++p) {
    pair[p] = _mm_set1_epi32(
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(h[2 * p])) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(h[2 * p + 1])) << 16)));
  }
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 40; k += 8) {
    __m128i lo = _mm_set1_epi32(4096);
    __m128i hi = lo;
    for (int p = 0; p < 5; ++p) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k + 2 * p - 5));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k + 2 * p - 4));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair[p]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair[p]));
    }
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k + 5));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), pair[5]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), pair[5]));
    const __m128i out = _mm_packs_epi32(_mm_srai_epi32(lo, 13), _mm_srai_epi32(hi, 13));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k), out);
  }
}

int GridSse2(const int16_t* x) {
  alignas(16) int32_t sq[44];
  for (int k = 0; k < 40; k += 8) {
    const __m128i y = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), 2);
    const __m128i lo = _mm_mullo_epi16(y, y);
    const __m128i hi = _mm_mulhi_epi16(y, y);
    _mm_store_si128(reinterpret_cast<__m128i*>(sq + k), _mm_unpacklo_epi16(lo, hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(sq + k + 4), _mm_unpackhi_epi16(lo, hi));
  }
  // Lane m of the sum of sq[3i .. 3i + 3] is grid m's energy (m = 3 is grid 0 shifted).
  __m128i em = _mm_setzero_si128();
  for (int i = 0; i <= 12; ++i)
    em = _mm_add_epi32(em, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sq + 3 * i)));
  alignas(16) int32_t e[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(e), em);
  int mc = 0;
  for (int m = 1; m < 4; ++m) {
    if (e[m] > e[mc]) mc = m;
  }
  return mc;
}

// Lane masks: kLane[l] selects lane l, kPrefix[n] lanes 0..n-1.
struct LaneMasks {
  alignas(16) int16_t lane[8][8];
  alignas(16) int16_t prefix[9][8];
};
constexpr LaneMasks MakeLaneMasks() {
  LaneMasks m{};
  for (int l = 0; l < 8; ++l) {
    for (int j = 0; j < 8; ++j) {
      m.lane[l][j] = static_cast<int16_t>(j == l ? -1 : 0);
    }
  }
  for (int n = 0; n <= 8; ++n) {
    for (int j = 0; j < 8; ++j) m.prefix[n][j] = static_cast<int16_t>(j < n ? -1 : 0);
  }
  return m;
}
constexpr LaneMasks kMasks = MakeLaneMasks();

namespace lattice_sse2 {
// a is never -32768, so the rounded product fits.
inline __m128i MulR(__m128i a, __m128i b) {
  const __m128i lo = _mm_mullo_epi16(a, b);
  const __m128i hi = _mm_mulhi_epi16(a, b);
  const __m128i round = _mm_set1_epi32(0x4000);
  const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 15);
  const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 15);
  return _mm_packs_epi32(p0, p1);
}
#include "codec/gsm_lattice_x86.inc"
}  // namespace lattice_sse2

constexpr Kernels kSse2 = {"sse2",   AutocorrelationSse2,    LtpSearchSse2,          WeightingSse2,
                           GridSse2, lattice_sse2::Analysis, lattice_sse2::Synthesis};

#if QUELLTAP_GSM_AVX2

// Everything down to the pop is built for AVX2 and FMA (and so SSSE3) and
// runs only when the CPU has both.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

int LtpSearchAvx2(const int16_t* wt, const int16_t* dp, int32_t* l_max) {
  float f[8 + 120];
  DpToFloat(dp, f);
  constexpr int kVectors = 11;  // lags 40..127, lane j of lags b..b+7 holds b + 7 - j
  __m256 acc[kVectors];
  for (auto& a : acc) a = _mm256_setzero_ps();
  for (int k = 0; k < 40; ++k) {
    const __m256 wk = _mm256_set1_ps(static_cast<float>(wt[k]));
    const float* p = f + 8 + 120 + k - 40 - 7;
    for (int v = 0; v < kVectors; ++v) {
      // The product is exact, so fusing the rounding of the sum changes nothing.
      acc[v] = _mm256_fmadd_ps(wk, _mm256_loadu_ps(p - 8 * v), acc[v]);
    }
  }
  const __m256i reverse = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  float sums[88];
  for (int v = 0; v < kVectors; ++v)
    _mm256_storeu_ps(sums + 8 * v, _mm256_permutevar8x32_ps(acc[v], reverse));
  return FirstLagOfMax(sums, l_max);
}

void AutocorrelationAvx2(const int16_t* s, int32_t* acf) {
  alignas(32) int16_t padded[16 + 160];
  _mm256_store_si256(reinterpret_cast<__m256i*>(padded), _mm256_setzero_si256());
  for (int i = 0; i < 160; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(padded + 16 + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  }
  const int16_t* base = padded + 16;
  for (int k = 0; k <= 8; ++k) {
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < 160; i += 16) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(base + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i - k));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(a, b));
    }
    acf[k] =
        HorizontalSum(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
  }
}

namespace lattice_ssse3 {
inline __m128i MulR(__m128i a, __m128i b) { return _mm_mulhrs_epi16(a, b); }
#include "codec/gsm_lattice_x86.inc"
}  // namespace lattice_ssse3

// The synthesis lattice as a wavefront, where pmulhrsw makes the stage
// short: lane L is stage 7 - L and works on sample (t - L) / 2 at step t,
// so each lane is busy every other step. A stage reads the value of the
// stage above for the same sample (lane L - 1, one step before) and its
// v[] from the stage below for the sample before (lane L + 1, one step
// before); the idle lanes' results reach only idle lanes.
void SynthesisWavefront(int16_t* v_state, int16_t* msr_state, const int16_t (*rrp)[8],
                        const int16_t* wt, int16_t* sr) {
  const __m128i reverse = _mm_set_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  __m128i r_seg[4];
  for (int seg = 0; seg < 4; ++seg)
    r_seg[seg] = _mm_shuffle_epi8(lattice_ssse3::Load8(rrp[seg]), reverse);
  // Lane M of the stage below's output for "sample -1" is v[8 - M]; v[0]
  // comes in through lane 7 of the saved output.
  const __m128i v_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v_state + 1));  // v[1..8]
  const __m128i init = _mm_shuffle_epi8(v_hi, reverse);  // lane M: v[8 - M]
  const __m128i lane7 = lattice_ssse3::LaneMask(7);
  __m128i saved = _mm_slli_si128(_mm_cvtsi32_si128(static_cast<uint16_t>(v_state[0])), 14);
  __m128i s = _mm_setzero_si128();
  __m128i vv = init;
  __m128i r = r_seg[0];
  __m128i last = _mm_setzero_si128();  // lane L: stage 7 - L's v[] output for the last sample
  int16_t msr = *msr_state;
  auto step = [&](int t, int16_t input) {
    for (int seg = 1; seg < 4; ++seg) {
      const int lane = t - 2 * kSegmentStart[seg];
      if (lane >= 0 && lane < 8)
        r = lattice_ssse3::Select(lattice_ssse3::LaneMask(lane), r_seg[seg], r);
    }
    const __m128i s_in =
        _mm_or_si128(_mm_slli_si128(s, 2), _mm_cvtsi32_si128(static_cast<uint16_t>(input)));
    const __m128i v_in = _mm_or_si128(_mm_srli_si128(vv, 2), _mm_and_si128(saved, lane7));
    s = _mm_subs_epi16(s_in, _mm_mulhrs_epi16(r, v_in));
    vv = _mm_adds_epi16(v_in, _mm_mulhrs_epi16(r, s));
    if (t < 7) vv = lattice_ssse3::Select(lattice_ssse3::PrefixMask(t + 1), vv, init);
    const int final_lane = t - 2 * 159;
    if (final_lane >= 0)
      last = lattice_ssse3::Select(lattice_ssse3::LaneMask(final_lane), vv, last);
  };
  for (int m = 0; m < 163; ++m) {
    step(2 * m, m < 160 ? wt[m] : int16_t{0});
    step(2 * m + 1, 0);
    if (m >= 3) {  // lane 7 now holds the output of sample m - 3
      saved = s;
      sr[m - 3] = Postprocess(msr, static_cast<int16_t>(_mm_extract_epi16(s, 7)));
    }
  }
  // v[0] is the last output, v[8 - L] lane L's last v[] output.
  v_state[0] = static_cast<int16_t>(_mm_extract_epi16(saved, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v_state + 1), _mm_shuffle_epi8(last, reverse));
  *msr_state = msr;
}

constexpr Kernels kAvx2 = {"avx2",   AutocorrelationAvx2,     LtpSearchAvx2,     WeightingSse2,
                           GridSse2, lattice_ssse3::Analysis, SynthesisWavefront};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

#endif  // QUELLTAP_GSM_AVX2

}  // namespace

const Kernels* Sse2Kernels() { return &kSse2; }

#if QUELLTAP_GSM_AVX2
const Kernels* Avx2Kernels() {
  static const bool supported = CpuHasAvx2();
  return supported ? &kAvx2 : nullptr;
}
#else
const Kernels* Avx2Kernels() { return nullptr; }
#endif

#else  // !QUELLTAP_GSM_SSE2

const Kernels* Sse2Kernels() { return nullptr; }
const Kernels* Avx2Kernels() { return nullptr; }

#endif  // QUELLTAP_GSM_SSE2

}  // namespace quelltap::codec::fr

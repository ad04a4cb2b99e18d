// SSE2 kernels of the FSK demodulator, each giving the plain kernel's
// results bit for bit.
#include "detect/fsk_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUELLTAP_FSK_SSE2 1
#else
#define QUELLTAP_FSK_SSE2 0
#endif

namespace quelltap::detect {

#if QUELLTAP_FSK_SSE2
namespace {

constexpr uint32_t kLanes = kFskLanes;

// Differences of magnitudes (|-32768| as 32768) in 32-bit lanes,
// prefix-summed within the vector and carried from one to the next.
uint32_t LevelAveragesSse2(const int16_t* in, uint32_t count, uint32_t sum, int16_t* averages,
                           int16_t* copy) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = _mm_set1_epi32(static_cast<int32_t>(sum));
  uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kFskLevelRing + i));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i ax = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
    const __m128i ag = _mm_max_epi16(g, _mm_sub_epi16(zero, g));
    __m128i d_lo = _mm_sub_epi32(_mm_unpacklo_epi16(ax, zero), _mm_unpacklo_epi16(ag, zero));
    __m128i d_hi = _mm_sub_epi32(_mm_unpackhi_epi16(ax, zero), _mm_unpackhi_epi16(ag, zero));
    d_lo = _mm_add_epi32(d_lo, _mm_slli_si128(d_lo, 4));
    d_hi = _mm_add_epi32(d_hi, _mm_slli_si128(d_hi, 4));
    d_lo = _mm_add_epi32(d_lo, _mm_slli_si128(d_lo, 8));
    d_hi = _mm_add_epi32(d_hi, _mm_slli_si128(d_hi, 8));
    const __m128i s_lo = _mm_add_epi32(d_lo, carry);
    const __m128i s_hi = _mm_add_epi32(d_hi, _mm_shuffle_epi32(s_lo, 0xFF));
    carry = _mm_shuffle_epi32(s_hi, 0xFF);
    // (int16)(sum >> 5) for sums below 2^21, sign-extended, packed exactly.
    const __m128i m_lo = _mm_srai_epi32(_mm_slli_epi32(s_lo, 11), 16);
    const __m128i m_hi = _mm_srai_epi32(_mm_slli_epi32(s_hi, 11), 16);
    __m128i m = _mm_packs_epi32(m_lo, m_hi);
    m = _mm_sub_epi16(m, _mm_cmpeq_epi16(m, zero));  // 0 reads as 1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(averages + i), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + i), x);
  }
  sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  return PlainFskKernels().level_averages(in + i, count - i, sum, averages + i, copy + i);
}

// Whole groups of 8 by vector, the rest as the plain kernel. The quotient
// comes from a single-precision division: numerator (t << 15 with t < 2^11)
// and denominator are exact, and the rounded quotient of at most 2^15 is off
// by less than 2^-10, so its integer part is the floor quotient or one more,
// which happens only where k * m exceeds t << 15; the 32-bit product check
// takes the one back.
void ScaleToAverageSse2(const int16_t* ms, int16_t* y, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full_average = _mm_set1_epi16(2048);
  const __m128i full_scale = _mm_set1_epi16(32767);
  uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ms + i));
    const __m128i scaled = _mm_cmpgt_epi16(full_average, m);
    if (_mm_movemask_epi8(scaled) == 0) continue;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    // |x| >> 4, with |-32768| read as 32768.
    const __m128i t = _mm_srli_epi16(_mm_max_epi16(x, _mm_sub_epi16(zero, x)), 4);
    const __m128i n_lo = _mm_slli_epi32(_mm_unpacklo_epi16(t, zero), 15);
    const __m128i n_hi = _mm_slli_epi32(_mm_unpackhi_epi16(t, zero), 15);
    const __m128i m_lo = _mm_unpacklo_epi16(m, zero);
    const __m128i m_hi = _mm_unpackhi_epi16(m, zero);
    const __m128i k_lo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_lo), _mm_cvtepi32_ps(m_lo)));
    const __m128i k_hi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_hi), _mm_cvtepi32_ps(m_hi)));
    __m128i k = _mm_packs_epi32(k_lo, k_hi);  // below 32768 where t < m
    const __m128i prod_l = _mm_mullo_epi16(k, m);
    const __m128i prod_h = _mm_mulhi_epi16(k, m);
    const __m128i over_lo = _mm_cmpgt_epi32(_mm_unpacklo_epi16(prod_l, prod_h), n_lo);
    const __m128i over_hi = _mm_cmpgt_epi32(_mm_unpackhi_epi16(prod_l, prod_h), n_hi);
    k = _mm_add_epi16(k, _mm_packs_epi32(over_lo, over_hi));
    // t >= m: full scale (m negative only with t = 2048); t = 0 gave k = 0.
    const __m128i below = _mm_cmpgt_epi16(m, t);
    const __m128i q = _mm_or_si128(_mm_and_si128(below, k), _mm_andnot_si128(below, full_scale));
    const __m128i sign = _mm_srai_epi16(x, 15);
    const __m128i v = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
    const __m128i out = _mm_or_si128(_mm_and_si128(scaled, v), _mm_andnot_si128(scaled, x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), out);
  }
  PlainFskKernels().scale_to_average(ms + i, y + i, count - i);
}

// Each tap doubled and repeated over the lanes: for |tap| < 16384 the high
// half of (2 * tap) * x is exactly (tap * x) >> 15, and a 32-bit sum cast to
// 16 bits equals the 16-bit wrapping sum, so one multiply and one add per
// tap and lane give the literal result.
template <int kTaps>
struct LaneTaps {
  alignas(16) int16_t v[kTaps][kLanes];
};

template <int kTaps>
constexpr LaneTaps<kTaps> MakeLaneTaps(const int16_t (&taps)[kTaps]) {
  LaneTaps<kTaps> t{};
  for (int k = 0; k < kTaps; ++k) {
    for (uint32_t l = 0; l < kLanes; ++l) t.v[k][l] = static_cast<int16_t>(2 * taps[k]);
  }
  return t;
}

constexpr bool TapsFitDoubled(const int16_t* taps, int n) {
  for (int k = 0; k < n; ++k) {
    if (taps[k] >= 16384 || taps[k] < -16384) return false;
  }
  return true;
}
static_assert(TapsFitDoubled(kFskBandPass, kFskBandPassTaps));
static_assert(TapsFitDoubled(kFskLowPass, kFskLowPassTaps));

constexpr LaneTaps<kFskBandPassTaps> kBandPassLanes = MakeLaneTaps(kFskBandPass);
constexpr LaneTaps<kFskLowPassTaps> kLowPassLanes = MakeLaneTaps(kFskLowPass);

// Over whole groups, four at a time while they last.
template <int kTaps>
void FirSse2(const LaneTaps<kTaps>& taps, const int16_t* in, uint32_t count, int16_t* out) {
  const uint32_t padded = FskPadded(count);
  uint32_t i = 0;
  for (; i + 4 * kLanes <= padded; i += 4 * kLanes) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < kTaps; ++k) {
      const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.v[k]));
      const int16_t* x = in + i - k;
      a0 = _mm_add_epi16(a0,
                         _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x))));
      a1 = _mm_add_epi16(
          a1, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8))));
      a2 = _mm_add_epi16(
          a2, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 16))));
      a3 = _mm_add_epi16(
          a3, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 24))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), a2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 24), a3);
  }
  for (; i < padded; i += kLanes) {
    __m128i a = _mm_setzero_si128();
    for (int k = 0; k < kTaps; ++k) {
      const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.v[k]));
      a = _mm_add_epi16(
          a, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - k))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
  }
}

void BandPassSse2(const int16_t* in, uint32_t count, int16_t* out) {
  FirSse2(kBandPassLanes, in, count, out);
}

void LowPassSse2(const int16_t* in, uint32_t count, int16_t* out) {
  FirSse2(kLowPassLanes, in, count, out);
}

// 2 * 5240 fits; for 18536 and 32767 the doubled tap wraps by 65536, which
// the high half gives back as one u subtracted: add u again.
void AllPassForwardSse2(const int16_t* u, uint32_t count, int16_t* forward) {
  static_assert(kFskAllPass[0] < 16384 && kFskAllPass[1] >= 16384 && kFskAllPass[2] >= 16384);
  const __m128i t0 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[0]));
  const __m128i t1 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[1] - 65536));
  const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[2] - 65536));
  for (uint32_t i = 0; i < count; i += kLanes) {
    const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i - 1));
    const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i - 2));
    const __m128i f = _mm_add_epi16(_mm_mulhi_epi16(t0, u0),
                                    _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(t1, u1), u1),
                                                  _mm_add_epi16(_mm_mulhi_epi16(t2, u2), u2)));
    _mm_store_si128(reinterpret_cast<__m128i*>(forward + i), f);
  }
}

void MagnitudesSse2(const int16_t* z, uint32_t count, int16_t* out) {
  for (uint32_t i = 0; i < count; i += kLanes) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(z + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                    _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)));
  }
}

constexpr FskKernels kSse2 = {"sse2",      LevelAveragesSse2,  ScaleToAverageSse2, BandPassSse2,
                              LowPassSse2, AllPassForwardSse2, MagnitudesSse2};

}  // namespace

const FskKernels* Sse2FskKernels() { return &kSse2; }

#else

const FskKernels* Sse2FskKernels() { return nullptr; }

#endif  // QUELLTAP_FSK_SSE2

}  // namespace quelltap::detect

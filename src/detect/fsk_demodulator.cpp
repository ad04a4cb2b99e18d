#include "detect/fsk_demodulator.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUELLTAP_FSK_SSE2 1
#else
#define QUELLTAP_FSK_SSE2 0
#endif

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

constexpr int kBpHist = kFskBandPassTaps - 1;
constexpr int kLpHist = kFskLowPassTaps - 1;
// The vector kernels run whole groups of 8 samples; the samples past the
// end of a chunk are zeros whose results nobody reads.
constexpr uint32_t kLanes = 8;
constexpr uint32_t kPaddedChunk = (kFskChunkSamples + kLanes - 1) / kLanes * kLanes;

inline int Abs(int16_t v) { return v < 0 ? -static_cast<int>(v) : v; }

// out[i] = (int16) sum over k of (taps[k] * in[i - k]) >> 15, in[-1] being
// the newest history sample.
template <int kTaps>
void FirPortable(const int16_t (&taps)[kTaps], const int16_t* in, uint32_t count,
                 int16_t* out) {
  int32_t acc[kPaddedChunk];
  for (uint32_t i = 0; i < count; ++i) acc[i] = 0;
  for (int k = 0; k < kTaps; ++k) {
    const int32_t tap = taps[k];
    const int16_t* x = in - k;
    for (uint32_t i = 0; i < count; ++i) acc[i] += (tap * x[i]) >> 15;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(acc[i]);
}

#if QUELLTAP_FSK_SSE2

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

// As FirPortable over `padded` (a multiple of 8) outputs; in[0..padded)
// must be initialised.
template <int kTaps>
void FirSse2(const LaneTaps<kTaps>& taps, const int16_t* in, uint32_t padded, int16_t* out) {
  uint32_t i = 0;
  for (; i + 4 * kLanes <= padded; i += 4 * kLanes) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (int k = 0; k < kTaps; ++k) {
      const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.v[k]));
      const int16_t* x = in + i - k;
      a0 = _mm_add_epi16(a0, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(x))));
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
      a = _mm_add_epi16(a, _mm_mulhi_epi16(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                  in + i - k))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
  }
}

#endif  // QUELLTAP_FSK_SSE2

template <bool kVector, int kTaps>
void Fir(const int16_t (&taps)[kTaps], const int16_t* in, uint32_t count, int16_t* out) {
#if QUELLTAP_FSK_SSE2
  if constexpr (kVector) {
    const uint32_t padded = (count + kLanes - 1) / kLanes * kLanes;
    if constexpr (kTaps == kFskBandPassTaps) {
      FirSse2(kBandPassLanes, in, padded, out);
    } else {
      static_assert(kTaps == kFskLowPassTaps);
      FirSse2(kLowPassLanes, in, padded, out);
    }
    return;
  }
#endif
  FirPortable(taps, in, count, out);
}

// Scales each y[i] by the average magnitude m[i] below 2048: |y| >> 4 of
// m or more becomes full scale, less becomes floor((|y| >> 4) * 32768 / m).
void NormalisePortable(const int16_t* ms, int16_t* y, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t m = ms[i];
    if (m >= 2048) continue;
    const int16_t x = y[i];
    const int t = Abs(x) >> 4;
    int16_t q = 0;
    // m is negative only for a ring full of -32768, where t is 2048.
    if (t != 0) q = t >= m ? int16_t{32767} : FskLevelQuotient(t, m);
    y[i] = x < 0 ? static_cast<int16_t>(-q) : q;
  }
}

#if QUELLTAP_FSK_SSE2

// As NormalisePortable; whole groups of 8 by vector, the rest as there.
// The quotient comes from a single-precision division: numerator (t << 15
// with t < 2^11) and denominator are exact, and the rounded quotient of at
// most 2^15 is off by less than 2^-10, so its integer part is the floor
// quotient or one more, which happens only where k * m exceeds t << 15; the
// 32-bit product check takes the one back.
void NormaliseSse2(const int16_t* ms, int16_t* y, uint32_t count) {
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
    const __m128i k_lo =
        _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_lo), _mm_cvtepi32_ps(m_lo)));
    const __m128i k_hi =
        _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_hi), _mm_cvtepi32_ps(m_hi)));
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
  NormalisePortable(ms + i, y + i, count - i);
}

#endif  // QUELLTAP_FSK_SSE2

// In a chunk the padding past `count` (averages of 2048) is left as it is.
template <bool kVector>
void Normalise(const int16_t* ms, int16_t* y, uint32_t count) {
#if QUELLTAP_FSK_SSE2
  if constexpr (kVector) {
    NormaliseSse2(ms, y, (count + kLanes - 1) / kLanes * kLanes);
    return;
  }
#endif
  NormalisePortable(ms, y, count);
}

// forward[i] = the all-pass products of u(n), u(n-1), u(n-2) for u(n) =
// u[i], summed in 16 bits (the stage's sum is cast to 16 bits in the end).
template <bool kVector>
void AllPassForward(const int16_t* u, uint32_t count, int16_t* forward) {
#if QUELLTAP_FSK_SSE2
  if constexpr (kVector) {
    // 2 * 5240 fits; for 18536 and 32767 the doubled tap wraps by 65536,
    // which the high half gives back as one u subtracted: add u again.
    static_assert(kFskAllPass[0] < 16384 && kFskAllPass[1] >= 16384 && kFskAllPass[2] >= 16384);
    const __m128i t0 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[0]));
    const __m128i t1 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[1] - 65536));
    const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(2 * kFskAllPass[2] - 65536));
    for (uint32_t i = 0; i < count; i += kLanes) {
      const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
      const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i - 1));
      const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i - 2));
      const __m128i f = _mm_add_epi16(
          _mm_mulhi_epi16(t0, u0),
          _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(t1, u1), u1),
                        _mm_add_epi16(_mm_mulhi_epi16(t2, u2), u2)));
      _mm_store_si128(reinterpret_cast<__m128i*>(forward + i), f);
    }
    return;
  }
#endif
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t* un = u + i;
    forward[i] = static_cast<int16_t>(((kFskAllPass[0] * un[0]) >> 15) +
                                      ((kFskAllPass[1] * un[-1]) >> 15) +
                                      ((kFskAllPass[2] * un[-2]) >> 15));
  }
}

// out[i] = |z[i]| cast to 16 bits (-32768 stays -32768).
template <bool kVector>
void Magnitudes(const int16_t* z, uint32_t count, int16_t* out) {
#if QUELLTAP_FSK_SSE2
  if constexpr (kVector) {
    for (uint32_t i = 0; i < count; i += kLanes) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(z + i));
      _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                      _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)));
    }
    return;
  }
#endif
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(Abs(z[i]));
}

}  // namespace

void FskScaleToAverage(const int16_t* averages, int16_t* samples, uint32_t count) {
#if QUELLTAP_FSK_SSE2
  NormaliseSse2(averages, samples, count);
#else
  NormalisePortable(averages, samples, count);
#endif
}

void FskScaleToAveragePortable(const int16_t* averages, int16_t* samples, uint32_t count) {
  NormalisePortable(averages, samples, count);
}

int16_t FskLevelQuotient(int t, int m) {
  const uint64_t num = static_cast<uint64_t>(t) << 15;
  return static_cast<int16_t>((num * kReciprocals[static_cast<uint32_t>(m)]) >> kReciprocalShift);
}

uint32_t FskChannel::Process(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith<QUELLTAP_FSK_SSE2 != 0>(samples, count, bytes);
}

uint32_t FskChannel::ProcessPortable(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith<false>(samples, count, bytes);
}

template <bool kVector>
uint32_t FskChannel::ProcessWith(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  const uint32_t requested = reset_requests.load(std::memory_order_relaxed);
  if (requested != resets_applied) {
    state = FskState{};
    resets_applied = requested;
  }
  uint32_t appended = 0;
  uint32_t pos = 0;
  while (pos < count) {
    const uint32_t chunk = count - pos < kFskChunkSamples ? count - pos : kFskChunkSamples;
    pos += RunChunk<kVector>(samples + pos, chunk, bytes, &appended);
  }
  return appended;
}

// Runs the filter stages over the whole chunk, then the per-sample decisions.
// Returns the samples consumed: all of them, or up to and including the one
// whose carrier loss reset the channel (the rest start from the reset state).
template <bool kVector>
uint32_t FskChannel::RunChunk(const int16_t* samples, uint32_t count, uint8_t* bytes,
                              uint32_t* appended) {
  FskState& s = state;
  alignas(16) int16_t xs[kBpHist + kPaddedChunk];  // history, then normalised samples
  alignas(16) int16_t us[2 + kPaddedChunk];  // u(n-2), u(n-1), then band-pass output
  alignas(16) int16_t ps[kLpHist + kPaddedChunk];  // history, then products
  alignas(16) int16_t z[kPaddedChunk];             // low-pass output
  const uint32_t padded = (count + kLanes - 1) / kLanes * kLanes;

  // 1. Level normalisation towards an average magnitude of 2048: first the
  // running average (the ring is read oldest first from a straight copy,
  // later from `samples` itself), then the scaling, which is independent
  // from sample to sample.
  // Average magnitude at each sample (zeroed: GCC cannot see the loops below
  // fill every entry it reads).
  alignas(16) int16_t ms[kPaddedChunk] = {};
  {
    // The ring oldest first, then the chunk: lin[i] leaves as lin[i + 32] enters.
    int16_t lin[kFskLevelRing + kFskChunkSamples];
    const uint32_t ring_pos = s.ring_pos;
    for (uint32_t j = 0; j < kFskLevelRing; ++j) {
      lin[j] = s.ring[(ring_pos + j) & (kFskLevelRing - 1)];
    }
    std::memcpy(lin + kFskLevelRing, samples, count * sizeof *samples);
    uint32_t sum = s.ring_abs_sum;
    int16_t* y = xs + kBpHist;
    uint32_t i = 0;
#if QUELLTAP_FSK_SSE2
    if constexpr (kVector) {
      // Differences of magnitudes (|-32768| as 32768) in 32-bit lanes,
      // prefix-summed within the vector and carried from one to the next.
      const __m128i zero = _mm_setzero_si128();
      __m128i carry = _mm_set1_epi32(static_cast<int32_t>(sum));
      for (; i + kLanes <= count; i += kLanes) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lin + kFskLevelRing + i));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lin + i));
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
        _mm_store_si128(reinterpret_cast<__m128i*>(ms + i), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), x);
      }
      sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    }
#endif
    for (; i < count; ++i) {
      const int16_t x = lin[kFskLevelRing + i];
      sum += static_cast<uint32_t>(Abs(x)) - static_cast<uint32_t>(Abs(lin[i]));
      const int16_t m = static_cast<int16_t>(sum >> 5);
      ms[i] = m == 0 ? int16_t{1} : m;
      y[i] = x;
    }
    for (uint32_t j = count; j < padded; ++j) {
      ms[j] = 2048;
      y[j] = 0;
    }
    s.ring_abs_sum = sum;
    const uint32_t first = count > kFskLevelRing ? count - kFskLevelRing : 0;
    for (uint32_t j = first; j < count; ++j) {
      s.ring[(ring_pos + j) & (kFskLevelRing - 1)] = samples[j];
    }
    s.ring_pos = static_cast<uint8_t>((ring_pos + count) & (kFskLevelRing - 1));
    Normalise<kVector>(ms, y, count);
  }
  std::memcpy(xs, s.bp_history, sizeof s.bp_history);
  std::memcpy(s.bp_history, xs + count, sizeof s.bp_history);

  // 2. Band-pass, each product shifted on its own.
  us[0] = s.ap_u[1];
  us[1] = s.ap_u[0];
  Fir<kVector>(kFskBandPass, xs + kBpHist, count, us + 2);

  // 3. All-pass discriminator: recursive, so one sample at a time; of its
  // products only the one of s(n-1) lies on the chain from sample to sample.
  {
    std::memcpy(ps, s.lp_history, sizeof s.lp_history);
    alignas(16) int16_t forward[kPaddedChunk];  // the three products of u, summed
    AllPassForward<kVector>(us + 2, count, forward);
    int16_t s1 = s.ap_s[0], s2 = s.ap_s[1];
    int16_t* p = ps + kLpHist;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t rest = forward[i] + ((kFskAllPass[4] * s2) >> 15);
      const int16_t out = static_cast<int16_t>(rest + ((kFskAllPass[3] * s1) >> 15));
      s2 = s1;
      s1 = out;
      p[i] = static_cast<int16_t>((out * us[2 + i]) >> 15);
    }
    for (uint32_t i = count; i < padded; ++i) p[i] = 0;
    s.ap_u[0] = us[2 + count - 1];
    s.ap_u[1] = us[2 + count - 2];
    s.ap_s[0] = s1;
    s.ap_s[1] = s2;
    std::memcpy(s.lp_history, ps + count, sizeof s.lp_history);
  }

  // 4. Low-pass.
  Fir<kVector>(kFskLowPass, ps + kLpHist, count, z);

  // 5-11. Carrier, bit timing and framing. The carrier window is read
  // oldest first from a straight copy that the new magnitudes extend; its
  // running sum matters only while receiving and is otherwise formed from
  // the window when needed.
  alignas(16) int16_t mags[kFskCarrierWindow + 1 + kPaddedChunk];
  int16_t* const new_mags = mags + kFskCarrierWindow + 1;  // aligned
  int16_t* const window = new_mags - kFskCarrierWindow;    // window[i + 7] is sample i
  const uint32_t carrier_pos = s.carrier_pos;
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) {
    window[j] = s.carrier[(carrier_pos + j) % kFskCarrierWindow];
  }
  Magnitudes<kVector>(z, count, new_mags);
  auto window_sum = [window](uint32_t end) {  // of the 7 magnitudes before window[end]
    int32_t sum = 0;
    for (uint32_t j = end - kFskCarrierWindow; j < end; ++j) sum += window[j];
    return sum;
  };
  int32_t carrier_sum = s.carrier_sum;
  uint8_t receiving = s.receiving;
  uint32_t since = s.samples_since_crossing;
  uint32_t countdown = s.countdown;
  uint32_t bit_number = s.bit_number;
  int16_t previous = s.previous_output;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t zi = z[i];
    if (receiving) {
      carrier_sum += window[i + kFskCarrierWindow] - window[i];
      if (carrier_sum < kFskCarrierLossSum) {
        state = FskState{};
        return i + 1;
      }
    }
    // ((previous * zi) >> 15) < 0 exactly when the product is negative.
    if (previous * zi < 0) {
      since = 0;
      countdown = 4;
      bit_number = 1;
    }
    ++since;
    --countdown;
    previous = zi;
    if (countdown != 0) continue;

    countdown = 1;
    const int64_t dev = 20 * int64_t{bit_number} - 3 * int64_t{since};
    if (dev > 8 || dev < -8) continue;
    ++bit_number;
    countdown = 4;
    const uint32_t bit = zi > 0 ? 1 : 0;

    if (!s.seizure_seen) {
      if (bit != s.last_bit) {
        s.last_bit = bit;
        ++s.alternations;
      } else if (s.alternations >= kFskSeizureAlternations) {
        s.seizure_seen = 1;
      } else {
        s.alternations = 0;
      }
      continue;
    }
    if (!s.mark_seen) {
      if (bit) {
        ++s.marks;
      } else if (s.marks >= kFskMarkBits) {
        s.mark_seen = 1;
      } else {
        s.marks = 0;
      }
      continue;
    }
    if (!receiving) {
      receiving = 1;
      carrier_sum = window_sum(i + kFskCarrierWindow + 1);
    }
    const uint32_t j = ++s.bit_index;
    if (j == 1) {
      if (bit) s.bit_index = 0;  // idle mark between characters
    } else if (j <= 9) {
      s.shift_register = static_cast<uint16_t>((s.shift_register + (bit ? 0x200 : 0)) >> 1);
    } else {
      s.byte = static_cast<uint8_t>(s.shift_register >> 1);
      s.shift_register = 0;
      s.bit_index = 0;
      bytes[(*appended)++] = s.byte;
    }
  }
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) {
    s.carrier[(carrier_pos + count + j) % kFskCarrierWindow] = window[count + j];
  }
  if (!receiving) carrier_sum = window_sum(count + kFskCarrierWindow);
  s.carrier_pos = static_cast<uint8_t>((carrier_pos + count) % kFskCarrierWindow);
  s.carrier_sum = carrier_sum;
  s.receiving = receiving;
  s.samples_since_crossing = since;
  s.countdown = countdown;
  s.bit_number = bit_number;
  s.previous_output = previous;
  return count;
}

}  // namespace quelltap::detect

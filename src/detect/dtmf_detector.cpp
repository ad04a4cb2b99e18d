#include "detect/dtmf_detector.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUELLTAP_DTMF_SSE2 1
#else
#define QUELLTAP_DTMF_SSE2 0
#endif

namespace quelltap::detect {
namespace {

constexpr int kQuotientNum = 100;  // normalised average magnitude
// Up to here every doubled remainder stays below 32768, so the restoring
// steps give exactly floor(100 * 32768 / den).
constexpr int kQuotientTableMax = 16384;

constexpr std::array<int16_t, kQuotientTableMax + 1> MakeQuotientTable() {
  std::array<int16_t, kQuotientTableMax + 1> t{};
  for (int den = kQuotientNum + 1; den <= kQuotientTableMax; ++den) {
    t[den] = static_cast<int16_t>((kQuotientNum << 15) / den);
  }
  return t;
}
constexpr auto kQuotientTable = MakeQuotientTable();

inline int Abs(int16_t v) { return v < 0 ? -static_cast<int>(v) : v; }

struct Peak {
  int16_t max, second;
  int index;
};

// Largest and second value of one group of four; ties never replace the max.
inline Peak FindPeak(const int16_t* e) {
  Peak p{e[0], e[0], 0};
  for (int k = 1; k < 4; ++k) {
    if (e[k] > p.max) {
      p.second = p.max;
      p.max = e[k];
      p.index = k;
    } else if (e[k] > p.second || k == 1) {
      p.second = e[k];
    }
  }
  return p;
}

}  // namespace

int16_t DtmfLevelQuotientLiteral(int16_t den) {
  int32_t rem = kQuotientNum;
  int32_t quo = 0;
  for (int step = 0; step < 15; ++step) {
    rem *= 2;
    quo *= 2;
    if (static_cast<int16_t>(rem & 0xFFFF) >= den) {
      rem -= den;
      ++quo;
    }
  }
  return static_cast<int16_t>(quo);
}

int16_t DtmfLevelQuotient(int16_t den) {
  if (den <= kQuotientTableMax) return kQuotientTable[static_cast<uint16_t>(den)];
  return DtmfLevelQuotientLiteral(den);  // averages above 16384 only
}

uint8_t DtmfChannel::Evaluate(uint8_t detect_level, bool shape_tests) {
  for (int k = 0; k < kDtmfTones; ++k) {
    const int32_t av = a[k], bv = b[k];
    const int16_t sum = static_cast<int16_t>(((av * av) >> 15) + ((bv * bv) >> 15));
    const int16_t s = static_cast<int16_t>(sum >> 1);
    const int16_t p = static_cast<int16_t>((av * bv) >> 15);
    energy[k] = static_cast<int16_t>(2 * (s - ((p * kDtmfCoef[k]) >> 15)));
    a[k] = 0;
    b[k] = 0;
  }
  return Decide(detect_level, shape_tests);
}

uint8_t DtmfChannel::Decide(uint8_t detect_level, bool shape_tests) {
  const Peak low = FindPeak(&energy[0]);
  const Peak high = FindPeak(&energy[4]);

  const int threshold = detect_level == 100 ? 1000 : 2000;
  const int total = low.max + high.max;
  if (total > threshold) {
    if (armed != 1) return kNoDigit;
  } else {
    if (total <= 400 && armed != 1) ++armed;
    return kNoDigit;
  }

  if (shape_tests) {
    const int16_t smaller = low.max < high.max ? low.max : high.max;
    const int16_t larger = low.max < high.max ? high.max : low.max;
    if (!(smaller > ((larger * 4259) >> 15))) return kNoDigit;   // twist, 8.9 dB
    if (low.second > ((low.max * 4915) >> 15)) return kNoDigit;  // purity, 8.2 dB
    if (high.second > ((high.max * 4915) >> 15)) return kNoDigit;
  }

  const uint8_t code = kDtmfCode[low.index][high.index];
  if (code != candidate) {
    candidate = code;
    return kNoDigit;
  }
  candidate = kNoCandidate;
  armed = 0;
  return code;
}

uint8_t DtmfChannel::Process(const int16_t* samples, uint32_t count,
                             const std::atomic<uint8_t>& level, bool shape_tests) {
  return ProcessWith<QUELLTAP_DTMF_SSE2 != 0>(samples, count, level, shape_tests);
}

uint8_t DtmfChannel::ProcessPortable(const int16_t* samples, uint32_t count,
                                     const std::atomic<uint8_t>& level, bool shape_tests) {
  return ProcessWith<false>(samples, count, level, shape_tests);
}

template <bool kVector>
uint8_t DtmfChannel::ProcessWith(const int16_t* samples, uint32_t count,
                                 const std::atomic<uint8_t>& level, bool shape_tests) {
  uint8_t result = kNoDigit;
  uint32_t i = 0;
  while (i < count) {
    if (countdown == 0) {
      // The evaluation sample enters the level ring but not the filters.
      const int16_t x = samples[i++];
      ring_abs_sum += static_cast<uint32_t>(Abs(x)) - static_cast<uint32_t>(Abs(ring[ring_pos]));
      ring[ring_pos] = x;
      ring_pos = (ring_pos + 1) & (kDtmfLevelRing - 1);
      const uint8_t detect_level = level.load(std::memory_order_relaxed);
      countdown = detect_level;
      const uint8_t code = Evaluate(detect_level, shape_tests);
      if (code != kNoDigit) result = code;
      continue;
    }
    const uint32_t run = countdown < count - i ? countdown : count - i;
    countdown -= run;
    Filter<kVector>(samples + i, run);
    i += run;
  }
  return result;
}

// Normalises and filters `count` samples, none of them an evaluation sample.
template <bool kVector>
void DtmfChannel::Filter(const int16_t* samples, uint32_t count) {
  uint32_t sum = ring_abs_sum;
  uint32_t pos = ring_pos;
#if QUELLTAP_DTMF_SSE2
  if constexpr (kVector) {
    // One lane per tone. (coef * b) >> 15 is the high half of (2 * coef) *
    // b, and for coef >= 16384, where 2 * coef wraps to 2 * coef - 65536,
    // that high half plus b; the rest wraps in 16 bits as the casts do.
    alignas(16) static constexpr int16_t kDoubled[kDtmfTones] = {
        static_cast<int16_t>(2 * kDtmfCoef[0] - 65536),
        static_cast<int16_t>(2 * kDtmfCoef[1] - 65536),
        static_cast<int16_t>(2 * kDtmfCoef[2] - 65536),
        static_cast<int16_t>(2 * kDtmfCoef[3] - 65536),
        static_cast<int16_t>(2 * kDtmfCoef[4] - 65536),
        static_cast<int16_t>(2 * kDtmfCoef[5]),
        static_cast<int16_t>(2 * kDtmfCoef[6]),
        static_cast<int16_t>(2 * kDtmfCoef[7])};
    alignas(16) static constexpr int16_t kWrapped[kDtmfTones] = {-1, -1, -1, -1, -1, 0, 0, 0};
    static_assert(kDtmfCoef[4] >= 16384 && kDtmfCoef[5] < 16384, "lane split of the taps");
    const __m128i doubled = _mm_load_si128(reinterpret_cast<const __m128i*>(kDoubled));
    const __m128i wrapped = _mm_load_si128(reinterpret_cast<const __m128i*>(kWrapped));
    const __m128i not_one = _mm_set1_epi16(static_cast<int16_t>(~1));
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    for (uint32_t i = 0; i < count; ++i) {
      int16_t x = samples[i];
      sum += static_cast<uint32_t>(Abs(x)) - static_cast<uint32_t>(Abs(ring[pos]));
      ring[pos] = x;
      pos = (pos + 1) & (kDtmfLevelRing - 1);
      const int16_t m = static_cast<int16_t>(sum >> 5);
      if (m > 100) x = static_cast<int16_t>((x * DtmfLevelQuotient(m)) >> 15);
      // ((x - a) & ~1) + 2 * (b & wrapped) next to the multiply, which alone
      // lies on the chain from one sample to the next.
      const __m128i side =
          _mm_add_epi16(_mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(x), va), not_one),
                        _mm_slli_epi16(_mm_and_si128(vb, wrapped), 1));
      const __m128i high = _mm_mulhi_epi16(doubled, vb);
      va = vb;
      vb = _mm_add_epi16(side, _mm_add_epi16(high, high));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), va);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), vb);
    ring_abs_sum = sum;
    ring_pos = static_cast<uint8_t>(pos);
    return;
  }
#endif
  for (uint32_t i = 0; i < count; ++i) {
    int16_t x = samples[i];
    sum += static_cast<uint32_t>(Abs(x)) - static_cast<uint32_t>(Abs(ring[pos]));
    ring[pos] = x;
    pos = (pos + 1) & (kDtmfLevelRing - 1);
    const int16_t m = static_cast<int16_t>(sum >> 5);
    if (m > 100) x = static_cast<int16_t>((x * DtmfLevelQuotient(m)) >> 15);
    for (int k = 0; k < kDtmfTones; ++k) {
      const int32_t nb = ((x - a[k]) & ~1) + 2 * ((kDtmfCoef[k] * b[k]) >> 15);
      a[k] = b[k];
      b[k] = static_cast<int16_t>(nb);
    }
  }
  ring_abs_sum = sum;
  ring_pos = static_cast<uint8_t>(pos);
}

}  // namespace quelltap::detect

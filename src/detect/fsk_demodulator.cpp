#include "detect/fsk_demodulator.h"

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

}  // namespace

int16_t FskLevelQuotient(int t, int m) {
  const uint64_t num = static_cast<uint64_t>(t) << 15;
  return static_cast<int16_t>((num * kReciprocals[static_cast<uint32_t>(m)]) >> kReciprocalShift);
}

uint32_t FskChannel::Process(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  const uint32_t requested = reset_requests.load(std::memory_order_relaxed);
  if (requested != resets_applied) {
    state = FskState{};
    resets_applied = requested;
  }
  uint32_t appended = 0;
  uint32_t pos = 0;
  while (pos < count) {
    const uint32_t chunk = count - pos < kFskChunkSamples ? count - pos : kFskChunkSamples;
    pos += RunChunk(samples + pos, chunk, bytes, &appended);
  }
  return appended;
}

// Runs the filter stages over the whole chunk, then the per-sample decisions.
// Returns the samples consumed: all of them, or up to and including the one
// whose carrier loss reset the channel (the rest start from the reset state).
uint32_t FskChannel::RunChunk(const int16_t* samples, uint32_t count, uint8_t* bytes,
                              uint32_t* appended) {
  FskState& s = state;
  constexpr int kBpHist = kFskBandPassTaps - 1;
  constexpr int kLpHist = kFskLowPassTaps - 1;
  int16_t xs[kBpHist + kFskChunkSamples];
  int16_t ps[kLpHist + kFskChunkSamples];
  int32_t acc[kFskChunkSamples];
  int16_t z[kFskChunkSamples];

  // 1. Level normalisation towards an average magnitude of 2048.
  for (int k = 0; k < kBpHist; ++k) xs[k] = s.bp_history[k];
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t x = samples[i];
    s.ring_abs_sum +=
        static_cast<uint32_t>(Abs(x)) - static_cast<uint32_t>(Abs(s.ring[s.ring_pos]));
    s.ring[s.ring_pos] = x;
    s.ring_pos = (s.ring_pos + 1) & (kFskLevelRing - 1);
    int16_t m = static_cast<int16_t>(s.ring_abs_sum >> 5);
    if (m == 0) m = 1;
    int16_t y = x;
    if (m < 2048) {
      const int t = Abs(x) >> 4;
      int16_t q = 0;
      if (t != 0) q = t >= m ? int16_t{32767} : FskLevelQuotient(t, m);
      y = x < 0 ? static_cast<int16_t>(-q) : q;
    }
    xs[kBpHist + i] = y;
  }
  for (int k = 0; k < kBpHist; ++k) s.bp_history[k] = xs[count + k];

  // 2. Band-pass, each product shifted on its own.
  for (uint32_t i = 0; i < count; ++i) acc[i] = 0;
  for (int k = 0; k < kFskBandPassTaps; ++k) {
    const int32_t tap = kFskBandPass[k];
    const int16_t* in = xs + kBpHist - k;
    for (uint32_t i = 0; i < count; ++i) acc[i] += (tap * in[i]) >> 15;
  }

  // 3. All-pass discriminator: recursive, so one sample at a time.
  for (int k = 0; k < kLpHist; ++k) ps[k] = s.lp_history[k];
  int16_t u1 = s.ap_u[0], u2 = s.ap_u[1], s1 = s.ap_s[0], s2 = s.ap_s[1];
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t u0 = static_cast<int16_t>(acc[i]);
    const int16_t out = static_cast<int16_t>(
        ((kFskAllPass[0] * u0) >> 15) + ((kFskAllPass[1] * u1) >> 15) +
        ((kFskAllPass[2] * u2) >> 15) + ((kFskAllPass[3] * s1) >> 15) +
        ((kFskAllPass[4] * s2) >> 15));
    u2 = u1;
    u1 = u0;
    s2 = s1;
    s1 = out;
    ps[kLpHist + i] = static_cast<int16_t>((out * u0) >> 15);
  }
  s.ap_u[0] = u1;
  s.ap_u[1] = u2;
  s.ap_s[0] = s1;
  s.ap_s[1] = s2;
  for (int k = 0; k < kLpHist; ++k) s.lp_history[k] = ps[count + k];

  // 4. Low-pass.
  for (uint32_t i = 0; i < count; ++i) acc[i] = 0;
  for (int k = 0; k < kFskLowPassTaps; ++k) {
    const int32_t tap = kFskLowPass[k];
    const int16_t* in = ps + kLpHist - k;
    for (uint32_t i = 0; i < count; ++i) acc[i] += (tap * in[i]) >> 15;
  }
  for (uint32_t i = 0; i < count; ++i) z[i] = static_cast<int16_t>(acc[i]);

  // 5-11. Carrier, bit timing and framing.
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t zi = z[i];
    const int16_t mag = static_cast<int16_t>(Abs(zi));
    s.carrier_sum += mag - s.carrier[s.carrier_pos];
    s.carrier[s.carrier_pos] = mag;
    s.carrier_pos = s.carrier_pos == kFskCarrierWindow - 1 ? 0 : s.carrier_pos + 1;
    if (s.receiving && s.carrier_sum < kFskCarrierLossSum) {
      state = FskState{};
      return i + 1;
    }
    if (((s.previous_output * zi) >> 15) < 0) {
      s.samples_since_crossing = 0;
      s.countdown = 4;
      s.bit_number = 1;
    }
    ++s.samples_since_crossing;
    --s.countdown;
    s.previous_output = zi;
    if (s.countdown != 0) continue;

    s.countdown = 1;
    const int64_t dev = 20 * int64_t{s.bit_number} - 3 * int64_t{s.samples_since_crossing};
    if (dev > 8 || dev < -8) continue;
    ++s.bit_number;
    s.countdown = 4;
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
    s.receiving = 1;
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
  return count;
}

}  // namespace quelltap::detect

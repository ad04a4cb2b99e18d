// Per-line FSK demodulator for 1200 bit/s caller ID (mark 1200/1300 Hz,
// space 2200/2100 Hz): level normaliser, 31-tap band-pass, all-pass
// delay-and-multiply discriminator, 15-tap low-pass whose sign is the bit,
// bit timing from the zero crossings, then channel seizure, mark period and
// 8N1 character assembly.
//
// Runs on the card's acquisition thread. Other threads ask for a reset with
// RequestReset(); it takes effect at the start of the next Process() call,
// so a block is never demodulated half with old and half with new state.
#ifndef QUELLTAP_DETECT_FSK_DEMODULATOR_H_
#define QUELLTAP_DETECT_FSK_DEMODULATOR_H_

#include <atomic>
#include <cstdint>

namespace quelltap::detect {

inline constexpr int kFskBandPassTaps = 31;
inline constexpr int kFskLowPassTaps = 15;
inline constexpr int kFskAllPassTaps = 5;
inline constexpr int kFskCarrierWindow = 7;
inline constexpr int kFskLevelRing = 32;
inline constexpr int16_t kFskLevelRingReset = 2056;
inline constexpr int kFskCarrierLossSum = 140;
inline constexpr uint32_t kFskSeizureAlternations = 150;
inline constexpr uint32_t kFskMarkBits = 50;
// Samples per call of the block form; longer calls are split.
inline constexpr uint32_t kFskChunkSamples = 160;

// Q15 taps, tap k applied to the input k samples old. Pass band about
// 1000-2400 Hz.
inline constexpr int16_t kFskBandPass[kFskBandPassTaps] = {
    139,   516,  -62,  -396, 150,  -574,  -1563, 666,   2397, 306,  482,
    1876,  -4287, -8446, 2744, 12394, 2744,  -8446, -4287, 1876, 482,  306,
    2397,  666,  -1563, -574, 150,  -396,  -62,   516,   139};
// Applied to u(n), u(n-1), u(n-2), s(n-1), s(n-2).
inline constexpr int16_t kFskAllPass[kFskAllPassTaps] = {5240, 18536, 32767, -18536, -5240};
inline constexpr int16_t kFskLowPass[kFskLowPassTaps] = {
    -1011, -1835, -1948, -201, 3762, 9009, 13544, 15338,
    13544, 9009,  3762,  -201, -1948, -1835, -1011};

// floor(t * 32768 / m) for 0 <= t < m <= 2047, as the 15-step restoring
// division gives it, by a reciprocal multiply.
int16_t FskLevelQuotient(int t, int m);

// The normaliser's scaling over a block: each samples[i] is scaled by the
// ring's average magnitude averages[i] (already 1 for 0) where that is below
// 2048. Block form of the demodulator, and the plain C++ form.
void FskScaleToAverage(const int16_t* averages, int16_t* samples, uint32_t count);
void FskScaleToAveragePortable(const int16_t* averages, int16_t* samples, uint32_t count);

// Everything a reset restores; copyable so that a reset is one assignment.
struct FskState {
  uint8_t byte = 0;  // completed last
  int16_t carrier[kFskCarrierWindow] = {};  // |z| of the last 7 samples
  uint8_t carrier_pos = 0;
  int32_t carrier_sum = 0;
  int16_t bp_history[kFskBandPassTaps - 1] = {};  // normalised inputs, oldest first
  int16_t ap_u[2] = {};                           // u(n-1), u(n-2) of the next sample
  int16_t ap_s[2] = {};                           // s(n-1), s(n-2)
  int16_t lp_history[kFskLowPassTaps - 1] = {};   // products, oldest first
  uint8_t seizure_seen = 0;
  uint8_t mark_seen = 0;
  uint8_t receiving = 0;
  uint32_t last_bit = 0;
  uint32_t alternations = 0;
  uint32_t marks = 0;
  uint32_t samples_since_crossing = 0;
  uint32_t countdown = 4;
  uint32_t bit_number = 1;
  uint32_t bit_index = 1;
  int16_t previous_output = 0;
  uint16_t shift_register = 0;
  uint8_t ring_pos = 0;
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
                                 kFskLevelRingReset, kFskLevelRingReset};
  uint32_t ring_abs_sum = kFskLevelRing * kFskLevelRingReset;  // sum of |ring[i]|

  bool operator==(const FskState&) const = default;
};

struct FskChannel {
  FskState state;
  // Raised by any thread to ask for a reset; the acquisition thread applies
  // each new value once, at the start of a block.
  std::atomic<uint32_t> reset_requests{0};
  uint32_t resets_applied = 0;  // acquisition thread

  // Immediate reset; only while no block is being demodulated (card start).
  void Reset() {
    state = FskState{};
    resets_applied = reset_requests.load(std::memory_order_relaxed);
  }
  // From any thread: reset before the next block. Callers that also empty
  // the line's caller-ID bytes do so after this, with a release store.
  void RequestReset() { reset_requests.fetch_add(1, std::memory_order_relaxed); }
  // Acquisition thread: a reset was asked for since the current block began,
  // so the bytes of this block belong to a discarded transmission.
  bool ResetPending() const {
    return reset_requests.load(std::memory_order_relaxed) != resets_applied;
  }

  // Demodulates `count` samples, appending each completed byte to `bytes`
  // (room for count / 40 + 1 bytes suffices: bits
  // are at least 4 samples apart). Returns the number appended.
  uint32_t Process(const int16_t* samples, uint32_t count, uint8_t* bytes);
  // Same results by the plain C++ filter kernels, which builds without SSE2
  // use for Process; kept callable everywhere so that tests check both.
  uint32_t ProcessPortable(const int16_t* samples, uint32_t count, uint8_t* bytes);

 private:
  template <bool kVector>
  uint32_t ProcessWith(const int16_t* samples, uint32_t count, uint8_t* bytes);
  template <bool kVector>
  uint32_t RunChunk(const int16_t* samples, uint32_t count, uint8_t* bytes, uint32_t* appended);
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_DEMODULATOR_H_

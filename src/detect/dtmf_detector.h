// Per-line DTMF detector: a sample-by-sample level normaliser in front of a
// Q15 Goertzel bank over the eight DTMF frequencies, evaluated every
// `dtmf_detect_level` + 1 samples. A key is reported at the second valid
// analysis block showing it, then not again until a quiet block has passed.
//
// Runs on the card's acquisition thread only; owns no shared words.
#ifndef QUELLTAP_DETECT_DTMF_DETECTOR_H_
#define QUELLTAP_DETECT_DTMF_DETECTOR_H_

#include <atomic>
#include <cstdint>

namespace quelltap::detect {

inline constexpr int kDtmfTones = 8;
inline constexpr int kDtmfLevelRing = 32;
inline constexpr uint8_t kNoDigit = 0xFF;
inline constexpr uint8_t kNoCandidate = 16;

// 32768 * cos(2 pi f / 8000), rounded; 697, 770, 852, 941 | 1209, 1336, 1477, 1633 Hz.
inline constexpr int16_t kDtmfCoef[kDtmfTones] = {27980, 26956, 25701, 24219,
                                                  19073, 16325, 13085, 9315};
// Digit code of (row, column): 1 2 3 A / 4 5 6 B / 7 8 9 C / * 0 # D.
inline constexpr uint8_t kDtmfCode[4][4] = {
    {1, 2, 3, 10}, {4, 5, 6, 11}, {7, 8, 9, 12}, {14, 0, 15, 13}};

// Restoring Q15 division of 100 by `den` (100 < den <= 32767), 15 steps,
// with the remainder's low 16 bits compared as a signed value.
int16_t DtmfLevelQuotientLiteral(int16_t den);
// Same result; a table for den <= 16384, where the quotient is
// floor(100 * 32768 / den), and the literal steps above.
int16_t DtmfLevelQuotient(int16_t den);

struct DtmfChannel {
  uint32_t countdown = 100;  // samples to filter before the next evaluation
  uint8_t candidate = kNoCandidate;
  uint32_t armed = 1;  // 1: a new digit may be reported
  uint8_t ring_pos = 0;
  int16_t ring[kDtmfLevelRing] = {};  // samples before normalisation
  uint32_t ring_abs_sum = 0;          // sum of |ring[i]|, kept running
  int16_t a[kDtmfTones] = {};         // Goertzel s(n-2)
  int16_t b[kDtmfTones] = {};         // Goertzel s(n-1)
  int16_t energy[kDtmfTones] = {};    // of the last analysis block

  // Back to the start-up state.
  void Reset() { *this = DtmfChannel{}; }

  bool operator==(const DtmfChannel&) const = default;

  // Runs `count` samples through the detector. `level` is the line's
  // analysis block length, read at every evaluation; `shape_tests` false
  // skips twist and purity. Returns the code of the last digit reported,
  // or kNoDigit.
  uint8_t Process(const int16_t* samples, uint32_t count, const std::atomic<uint8_t>& level,
                  bool shape_tests);
  // Same results by the plain C++ filter bank, which builds without SSE2
  // use for Process; kept callable everywhere so that tests check both.
  uint8_t ProcessPortable(const int16_t* samples, uint32_t count, const std::atomic<uint8_t>& level,
                          bool shape_tests);

  // The evaluation at the end of an analysis block: energies from the
  // filter states (which it clears), then Decide.
  uint8_t Evaluate(uint8_t detect_level, bool shape_tests);
  // Peaks, energy, twist and purity tests and confirmation over `energy`.
  uint8_t Decide(uint8_t detect_level, bool shape_tests);

 private:
  template <bool kVector>
  uint8_t ProcessWith(const int16_t* samples, uint32_t count, const std::atomic<uint8_t>& level,
                      bool shape_tests);
  template <bool kVector>
  void Filter(const int16_t* samples, uint32_t count);
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_DTMF_DETECTOR_H_

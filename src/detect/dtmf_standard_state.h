// Per-line DTMF receiver to the published receiver limits (dtmf_standard_mode):
// frequency within +-(1.5 % + 2 Hz) accepted and beyond +-3.5 % rejected,
// twist, level window, tone and pause durations, noise and talk-off.
//
// The signal goes through a high-pass (120 Hz, for DC and mains hum) and is
// cut into sub-blocks of 53 samples (6.6 ms), each weighted by a Hann window
// and run through a single-precision Goertzel bank: the eight DTMF
// frequencies and the second harmonics of the four high-group tones. The
// strongest tone of each group form the sub-block's pair, fitted to the
// samples by weighted least squares (the short window's main lobe spans two
// neighbouring tones: each tone's leakage into the other's filter is taken
// out). A sub-block shows a key when
//  - each tone of the fitted pair is at least -30 dBm0,
//  - the high tone is at most 7.5 dB above and 11.5 dB below the low one,
//  - what the fitted pair leaves of the sub-block's energy is at most 0.8
//    of the weaker tone (other tones, speech, music, noise),
//  - the high tone's second harmonic is at least 10 dB below it.
// A key is reported once it has been shown for 4.3 sub-blocks (28.5 ms:
// the run's amplitudes summed against its largest, so that sub-blocks the
// tone covers in part count in part; one failing sub-block inside the run is
// bridged), each tone's phase advance has changed by at most 0.8 rad (19 Hz)
// from one sub-block to the next, the tones' powers summed over the run put
// the twist within +4.5 dB / -8.5 dB, what the pair leaves over the run
// (weighted by amplitude) is at most 0.27 of the weaker tone, and the
// advance summed over the run puts each tone within 30 % of the way from the
// accept limit to the reject limit (697 Hz: 16.0 Hz, 1633 Hz: 35.7 Hz). It
// is then held while its pair stays on looser terms (each tone at least
// -33 dBm0, twist +7.5 / -11.5 dB, leftover at most twice the weaker tone),
// until four sub-blocks in a row have not held it (26 ms): a 40 ms pause
// ends it, a break of 10 ms or noise inside a long key does not. A tone of
// 23 ms shows for at most 3.8 sub-blocks, one of 40 ms for at least 5.
//
// Runs on the card's acquisition thread only; fixed state, nothing allocated.
#ifndef QUELLTAP_DETECT_DTMF_STANDARD_STATE_H_
#define QUELLTAP_DETECT_DTMF_STANDARD_STATE_H_

#include <cstdint>

namespace quelltap::detect {

inline constexpr int kStdSubBlock = 53;  // samples per analysis sub-block
inline constexpr int kStdLanes = 12;     // 8 tones, 4 high-group second harmonics
inline constexpr int kStdTones = 8;

struct StandardDtmfReceiver {
  // Goertzel states, lanes 0-3 low group, 4-7 high group, 8-11 second
  // harmonics of 4-7. Kept in groups of four for the vector bank.
  alignas(16) float s1[kStdLanes] = {};
  alignas(16) float s2[kStdLanes] = {};
  float energy = 0;  // sum of the samples' squares, weighted by the window
  uint32_t pos = 0;  // samples of the current sub-block taken
  float hp_z1 = 0, hp_z2 = 0;  // high-pass state
  // The previous sub-block's fitted phasors of its strongest pair.
  float prev_re[2] = {};
  float prev_im[2] = {};
  // Key the candidate run shows, and its phase advances summed (both tones).
  uint8_t candidate = 16;
  uint8_t run = 0;        // sub-blocks that showed the candidate
  uint8_t gap = 0;        // failing sub-blocks since the candidate's last one
  uint8_t prev_key = 16;  // key the previous sub-block showed, 16 for none
  float amp_sum = 0;      // of the run's sub-blocks: sqrt of the pair's power
  float amp_max = 0;
  float residual_sum = 0;  // of the run's sub-blocks: energy the pair leaves
  float weaker_sum = 0;    // and the weaker tone's power, both weighted by it
  float low_sum = 0;       // the run's tone powers, for its twist
  float high_sum = 0;
  uint8_t lags = 0;        // advances summed
  float adv_re[2] = {};
  float adv_im[2] = {};
  float last_lag_re[2] = {};  // the latest advance of each tone
  float last_lag_im[2] = {};
  // The key last reported, until it has gone; 16 for none.
  uint8_t held = 16;
  uint8_t held_pair = 0;  // its tones: low * 4 + high
  uint8_t held_miss = 0;  // sub-blocks in a row that did not hold it

  void Reset() { *this = StandardDtmfReceiver{}; }
  bool operator==(const StandardDtmfReceiver&) const = default;

  // Runs `count` samples through the receiver. `input_shift` is the right
  // shift between the line and `samples` (negative for a gain), so that the
  // level limits stay in dBm0 of the line. Returns the code of the last key
  // reported (0..15), or kNoDigit.
  uint8_t Process(const int16_t* samples, uint32_t count, int input_shift);
  // Same results by the plain filter bank (the vector one where SSE is
  // there); kept callable everywhere so that tests check both.
  uint8_t ProcessPortable(const int16_t* samples, uint32_t count, int input_shift);

  // What one finished sub-block shows (for tests): the key, or 16.
  struct SubBlock {
    float tone[kStdTones];  // power per tone (a tone of amplitude A: A*A/2)
    float harmonic[4];      // power at twice each high-group tone
    float energy;           // power of the whole sub-block, same scale
    uint8_t key;
    bool operator==(const SubBlock&) const = default;
  };
  const SubBlock& last() const { return last_; }

 private:
  template <bool kVector>
  uint8_t ProcessWith(const int16_t* samples, uint32_t count, int input_shift);
  uint8_t EndSubBlock(float min_tone);

  SubBlock last_ = {};
};

// The right shift of the pipeline's DTMF work buffer for a gain code:
// code 0 doubles (-1), 1 passes, 2..7 divide by 2..64; above 7 as 7.
constexpr int DtmfWorkShift(uint8_t gain_code) { return (gain_code > 7 ? 7 : gain_code) - 1; }

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_DTMF_STANDARD_STATE_H_

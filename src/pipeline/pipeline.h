// The per-block line pass: gain-stepped copies for the detectors, the monitor
// feed, block level and voice flag, digit and caller-ID storage, record
// frames, and the voice-period tick.
#ifndef QUELLTAP_PIPELINE_PIPELINE_H_
#define QUELLTAP_PIPELINE_PIPELINE_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::pipeline {

// Room for the caller-ID bytes of one 160-sample block: a real signal at
// 1200 bit/s completes at most 3 characters, noise up to 5
// (detect::FskMaxBytes).
inline constexpr uint32_t kFskBytesPerBlock = 8;
// Passes per voice period: the tick runs when the counter exceeds 50.
inline constexpr uint32_t kVoicePeriodPasses = 51;

// The detectors a pass calls, as a narrow seam for tests.
struct PassStages {
  // Digit code 0..15 reported during the block, or detect::kNoDigit.
  uint8_t (*detect_dtmf)(CardRecord& card, uint32_t line, const int16_t* samples, uint32_t count);
  // Appends completed characters to `bytes` (room for kFskBytesPerBlock);
  // returns how many.
  uint32_t (*demodulate_fsk)(CardRecord& card, uint32_t line, const int16_t* samples,
                             uint32_t count, uint8_t* bytes);
};
// detect::DetectDtmfBlock and detect::DemodulateFskBlock.
extern const PassStages kDetectorStages;

// One pass over the card's lines; acquisition thread, once per block, after
// the block is in the input slots. Passes of one card must not overlap.
// Allocates nothing.
void RunPass(CardRecord& card);
void RunPass(CardRecord& card, const PassStages& stages);

// Block level: sum of |x| over 160 samples, times 3 / 512 (15/16 of the mean
// magnitude; at most 30720).
uint16_t BlockLevel(const int16_t* samples);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_PIPELINE_H_

// Block-level entry points of tone and caller-ID detection, called by the
// line pipeline on the acquisition thread.
#ifndef QUELLTAP_DETECT_DETECT_H_
#define QUELLTAP_DETECT_DETECT_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::detect {

// Room `bytes` needs for one call over `count` samples (5 for 160).
constexpr uint32_t FskMaxBytes(uint32_t count) { return count / 40 + 1; }

// Runs `count` samples through the DTMF detector of `line` (the standards
// receiver when dtmf_standard_mode is set). Returns the digit code of the
// last digit reported during the call, or 0xFF when none was.
uint8_t DetectDtmfBlock(CardRecord& card, uint32_t line, const int16_t* samples, uint32_t count);

// dtmf_standard_mode is set (read at start-up): the standards receiver
// detects, applies its own level limits instead of the digit thresholds,
// and Kv_GetDtmfStr hands out keys A..D as codes 10..13.
bool StandardDtmfMode();

// Runs `count` samples through the FSK demodulator of `line`, appending every
// completed character to `bytes`. Returns the number appended: 0..3 for 160
// samples of a real signal, but bits can be taken every 4 samples, so noise
// can complete a byte every 40: `bytes` must hold FskMaxBytes(count).
uint32_t DemodulateFskBlock(CardRecord& card, uint32_t line, const int16_t* samples, uint32_t count,
                            uint8_t* bytes);

// The caller-ID storage rule, for the pipeline: into an empty buffer nothing
// is stored before the first 0x04 or 0x80 byte; at most kCidCapacity bytes,
// each written before the count is raised (release, by compare-and-swap, so
// that the rest of the block is dropped when an application thread empties
// the buffer meanwhile). Bytes of a block during or after which a reset of
// the line's FskChannel was requested are not kept: they belong to the
// transmission the reset discarded.
void StoreCidBytes(LineDetectors& line, const uint8_t* bytes, uint32_t n);

// Empties the line's digits (a new read generation) and restarts the count of
// blocks since the last digit.
void RearmDtmf(LineDetectors& line);
// Asks the demodulator for a reset, then empties the caller-ID bytes.
void RearmCid(LineDetectors& line);

// Where a code sits in a line's digit buffer: the count's generation and
// the index within it.
struct DigitSlot {
  uint16_t generation = 0;
  uint16_t index = 0;
};

// The pass: stores `code` at the count and raises it (both release). A clear
// between the two sends the code into the emptied buffer. False when the
// buffer is full; `slot` (if given) receives where the code went.
bool AppendDigit(LineDetectors& line, uint8_t code, DigitSlot* slot = nullptr);

// Kv_GetDtmfStr: hands out the next unread code of the count's current
// generation, each exactly once even with several readers. False when none
// is left.
bool TakeDigit(LineDetectors& line, uint8_t* code, DigitSlot* slot = nullptr);

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_DETECT_H_

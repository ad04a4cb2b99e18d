// Line state analysis: hook, presence and ring from line voltages (USB boxes,
// ZQ5810 cards) and ADC codes (ADC-family cards).
#ifndef QUELLTAP_LINESTATE_LINESTATE_H_
#define QUELLTAP_LINESTATE_LINESTATE_H_

#include <atomic>
#include <cstdint>

#include "core/card.h"
#include "detect/detect.h"

namespace quelltap::linestate {

// Per-line words the analyses share with application threads and the pass:
// Kv_GetCidStr loads the caller-ID re-arm countdown, Kv_ReadyReceiveDtmf and
// the pass change the digit count. Every analysis (USB, ZQ5810, ADC) changes
// them only from the value it saw, so a store by another thread between the
// load and the write is never overwritten.

// One block of the re-arm countdown: true when it was running (and has been
// taken down by one).
inline bool StepCidRearmCountdown(std::atomic<uint16_t>& countdown) {
  uint16_t c = countdown.load(std::memory_order_relaxed);
  while (c != 0 && !countdown.compare_exchange_weak(c, static_cast<uint16_t>(c - 1),
                                                    std::memory_order_relaxed)) {
  }
  return c != 0;
}

// Restarts a running countdown at `blocks`; a stopped one stays stopped.
inline void RestartCidRearmCountdown(std::atomic<uint16_t>& countdown, uint16_t blocks) {
  uint16_t c = countdown.load(std::memory_order_relaxed);
  while (c != 0 && !countdown.compare_exchange_weak(c, blocks, std::memory_order_relaxed)) {
  }
}

// One block of the re-arm countdown of `line`: while it runs, each block takes
// it down by one and re-arms DTMF and caller ID.
inline void StepCidRearm(LineRecord& line) {
  if (!StepCidRearmCountdown(line.cid_rearm_countdown)) return;
  detect::RearmDtmf(line);
  detect::RearmCid(line);
}

// One step of the age of the newest digit: counted up from 1 to 3000. The
// pass (a digit stored: 1) and the re-arms (0) store it from other threads,
// so the step is a compare-and-swap from the value it read: a digit stored
// meanwhile is aged from 1, never given back its predecessor's age.
inline void AgeNewestDigit(std::atomic<uint32_t>& blocks_since_digit) {
  uint32_t since = blocks_since_digit.load(std::memory_order_relaxed);
  while (since > 0 && since < 3000 &&
         !blocks_since_digit.compare_exchange_weak(since, since + 1, std::memory_order_relaxed)) {
  }
}

// Drops a lone stored digit (a count below 2) older than 20 steps. The count
// is read before the age: the pass sets the age to 1 before it raises the
// count (release), so a digit stored before that read is seen as young, and
// one stored after it changes the count word and fails the exchange.
inline void DiscardLoneDigit(LineRecord& line) {
  uint32_t word = line.dtmf_digit_count.Word(std::memory_order_acquire);
  if (detect::DigitValue(word) >= 2) return;
  if (line.blocks_since_digit.load(std::memory_order_relaxed) <= 20) return;
  line.dtmf_digit_count.ClearWord(word);
}

// Card start: channel_type of every line from the card type.
void SetChannelTypes(CardRecord& card);
// One analysis window over voltage_stage columns 0..14 (status reader /
// interrupt thread).
void UsbWindow(CardRecord& card);
void Zq5810Window(CardRecord& card);
// ADC-family block analysis; codes in read order, 16 entries.
void AdcSingle(CardRecord& card, const uint8_t (&codes)[16]);
void AdcDual(CardRecord& card, const uint8_t (&codes)[16], const uint8_t (&second)[16]);

}  // namespace quelltap::linestate

#endif  // QUELLTAP_LINESTATE_LINESTATE_H_

// The hook machine of every line, run by both analyses once per line and step
// (a 15-sample voltage window of a USB box or ZQ5810 card, a block of an
// ADC-family card): hook and presence histories, the off-hook and on-hook
// messages with the re-arms they bring, the DTMF detect level, the lone-digit
// rule. What the two families do differently is a HookRules.
#ifndef QUELLTAP_LINESTATE_HOOK_MACHINE_H_
#define QUELLTAP_LINESTATE_HOOK_MACHINE_H_

#include <atomic>
#include <cstdint>

#include "config/settings.h"
#include "core/card.h"
#include "core/process.h"
#include "detect/detect.h"
#include "linestate/linestate.h"
#include "quelltap/quelltap.h"

namespace quelltap::linestate {

// The hook history holds one bit per step, newest in bit 0: 1 when the line
// voltage is above the off-hook threshold (the line rests on-hook).
struct HookRules {
  // `history & mask == pattern` posts QT_MSG_OFF_HOOK / QT_MSG_ON_HOOK.
  uint32_t off_hook_mask, off_hook_pattern;
  uint32_t on_hook_mask, on_hook_pattern;
  // All these bits set: resting on-hook, where a lone stored digit is dropped.
  uint32_t resting_mask;
  // The off-hook transition re-arms DTMF when fewer digits are stored.
  uint16_t rearm_dtmf_below;
  // The caller-ID re-arm countdown steps with the analysis (the USB block
  // reader steps its own; ZQ5810 cards have none).
  bool steps_cid_rearm;
  // A step measures a window of samples since the previous step (else one
  // sample, read with the step's block): where a step at the on-hook level
  // began, for the pick-up.
  bool steps_span_windows;
};

// USB boxes and ZQ5810 cards, one step per window: off-hook after 12 windows
// on-hook and 4 off-hook, on-hook after 4 and 4.
inline constexpr HookRules kWindowRules{.off_hook_mask = 0xFFFF,
                                        .off_hook_pattern = 0xFFF0,
                                        .on_hook_mask = 0xFF,
                                        .on_hook_pattern = 0x0F,
                                        .resting_mask = 0xFF,
                                        .rearm_dtmf_below = 3,
                                        .steps_cid_rearm = false,
                                        .steps_span_windows = true};
// ADC-family cards, one step per block: 8 blocks and 8 either way.
inline constexpr HookRules kAdcRules{.off_hook_mask = 0xFFFF,
                                     .off_hook_pattern = 0xFF00,
                                     .on_hook_mask = 0xFFFF,
                                     .on_hook_pattern = 0x00FF,
                                     .resting_mask = 0xFFFFFFFF,
                                     .rearm_dtmf_below = 2,
                                     .steps_cid_rearm = true,
                                     .steps_span_windows = false};

// What an analysis measured on a line in this step.
struct HookInputs {
  bool on_hook_level;  // above the off-hook threshold
  bool line_present;   // above the line-open threshold
  // The card's pass_serial when the step runs: the first block whose audio
  // may end after the samples the step measured.
  uint32_t block = kNoBlock;
};

// The off-hook transition with record_from_pickup: the rule of the re-arm
// applied to the digits stored up to the end of the latest on-hook-level
// step (`digits_then`, a count word: ringing, caller ID). Fewer than
// `below` of them are skipped by the reader; the keys after them stay, read
// in order with the ones that follow. A buffer emptied since holds only
// newer keys: nothing is skipped.
inline void DropDigitsBeforePickUp(LineRecord& l, uint32_t digits_then, uint16_t below) {
  const uint32_t now = l.dtmf_digit_count.Word(std::memory_order_acquire);
  if (detect::DigitGeneration(now) != detect::DigitGeneration(digits_then)) return;
  if (detect::DigitValue(digits_then) >= below) return;
  l.dtmf_read_index.SkipTo(detect::DigitGeneration(digits_then), detect::DigitValue(digits_then));
}

// Shifts `bit` into a history word and returns the new word.
template <typename Word>
inline Word ShiftIn(std::atomic<Word>& history, bool bit) {
  const Word word =
      static_cast<Word>((history.load(std::memory_order_relaxed) << 1) | (bit ? 1u : 0u));
  history.store(word, std::memory_order_relaxed);
  return word;
}

// One step of line `n` of the card `device`. Posts and re-arms come in this
// order: lone-digit drop, off-hook (message, DTMF re-arm), on-hook (message,
// DTMF and caller-ID re-arm), countdown re-arm.
inline void StepLine(LineRecord& l, const HookRules& rules, uint32_t device, uint32_t n,
                     HookInputs in) {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  const uint32_t hook = ShiftIn(l.hook_history, in.on_hook_level);
  ShiftIn(l.line_present_history, in.line_present);

  // Where this step began and, for an on-hook-level step, what the digit
  // buffer held at its end: the pick-up lies within the latest such step (a
  // window), or after it (one sample, read with the step's block).
  const uint32_t began =
      !rules.steps_span_windows || l.step_block == kNoBlock ? in.block : l.step_block;
  l.step_block = in.block;
  if (in.on_hook_level) {
    l.on_hook_step_start = began;
    l.on_hook_step_digits = l.dtmf_digit_count.Word(std::memory_order_acquire);
  }

  AgeNewestDigit(l.blocks_since_digit);
  if ((hook & rules.resting_mask) == rules.resting_mask) DiscardLoneDigit(l);

  const uint16_t windows = l.offhook_windows.load(kRelaxed);
  if (windows > 0 && windows < 5000) l.offhook_windows.store(windows + 1, kRelaxed);
  if (l.offhook_windows.load(kRelaxed) >= 500) l.dtmf_detect_level.store(160, kRelaxed);

  if ((hook & rules.off_hook_mask) == rules.off_hook_pattern) {
    // Known only when the line was seen on-hook since the card started.
    const bool from_pickup =
        config::g_settings.record_from_pickup != 0 && l.on_hook_step_start != kNoBlock;
    // Before the message: an application that attaches a record file on it
    // finds the pick-up in place.
    if (from_pickup) l.pickup_block.store(l.on_hook_step_start, std::memory_order_release);
    core::PostMessageToApp(QT_MSG_OFF_HOOK, device, n);
    l.ring_history.store(0, kRelaxed);
    l.offhook_windows.store(1, kRelaxed);
    if (from_pickup) {
      DropDigitsBeforePickUp(l, l.on_hook_step_digits, rules.rearm_dtmf_below);
    } else if (l.dtmf_digit_count.load(std::memory_order_acquire) < rules.rearm_dtmf_below) {
      detect::RearmDtmf(l);
    }
  }
  if ((hook & rules.on_hook_mask) == rules.on_hook_pattern) {
    l.pickup_block.store(kNoBlock, kRelaxed);
    l.ring_history.store(0, kRelaxed);
    core::PostMessageToApp(QT_MSG_ON_HOOK, device, n);
    detect::RearmDtmf(l);
    detect::RearmCid(l);
    l.offhook_windows.store(0, kRelaxed);
    l.dtmf_detect_level.store(100, kRelaxed);
  }

  if (rules.steps_cid_rearm) StepCidRearm(l);
}

}  // namespace quelltap::linestate

#endif  // QUELLTAP_LINESTATE_HOOK_MACHINE_H_

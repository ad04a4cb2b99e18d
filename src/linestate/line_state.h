// Per-line and per-card state of the line state analysis (owned by the
// linestate module): voltage windows, hook, presence and ring histories.
//
// Written by the analysis thread of the card: the USB status reader, the PCI
// interrupt thread (ZQ5810 windows, ADC single sample) or the ADC read timer
// (ADC dual sample). Words that the pass or application threads read are
// atomics, relaxed: a value one window old is harmless.
#ifndef QUELLTAP_LINESTATE_LINE_STATE_H_
#define QUELLTAP_LINESTATE_LINE_STATE_H_

#include <atomic>
#include <cstdint>

#include "core/limits.h"

namespace quelltap::linestate {

// Start-of-card values.
inline constexpr uint32_t kHookHistoryAtStart = 0xFFFFFFFFu;  // every window on-hook
inline constexpr uint32_t kPresenceHistoryAtStart = 1;
inline constexpr uint8_t kDtmfDetectLevelAtStart = 120;
inline constexpr uint8_t kDropLineThresholdAtStart = 10;
inline constexpr int16_t kAdcCodeAtRest = 127;  // 0 V
// No block: no pick-up since the latest hang-up, or no step yet.
inline constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

// Kv_PhoneIsPickUp of a hook history: on-hook level in each of the three
// newest windows.
constexpr bool IsPickUp(uint32_t hook_history) { return (hook_history & 7u) == 7u; }

struct LineState {
  // Card type for voltage-reporting cards, else 0. Written at card start,
  // read by application threads.
  std::atomic<uint8_t> channel_type{0};
  // Raw voltage codes of this stage row, written by the delivering thread
  // (USB status reader / PCI interrupt thread) and read by the window analysis
  // on the same thread.
  uint8_t voltage_stage[kVoltageStageBytes] = {};
  // Window analysis work fields (analysis thread only).
  uint8_t reordered_window[kVoltageStageBytes] = {};
  float voltage_min = 0, voltage_max = 0, voltage_abs_max = 0;

  // DTMF analysis block length (120, 160, 100): set by the hook analysis,
  // read by the line's DTMF detector on the acquisition thread.
  std::atomic<uint8_t> dtmf_detect_level{kDtmfDetectLevelAtStart};
  // Windows since the off-hook transition.
  std::atomic<uint16_t> offhook_windows{0};

  // ADC family: extremes since the last swing check.
  int16_t adc_max_code = kAdcCodeAtRest, adc_min_code = kAdcCodeAtRest;

  // Kv_SetDropLineDetectThreshold; read by nothing.
  std::atomic<uint8_t> drop_line_threshold{kDropLineThresholdAtStart};
  // Presence history, newest window in bit 0.
  std::atomic<uint32_t> line_present_history{kPresenceHistoryAtStart};

  // Hook history, newest window in bit 0; 1 = on-hook level. Read by the
  // pass, the detectors and application threads.
  std::atomic<uint32_t> hook_history{kHookHistoryAtStart};
  // Ring state.
  std::atomic<uint16_t> ring_history{0};
  std::atomic<uint32_t> audio_ring_history{0};
  std::atomic<uint16_t> audio_ring_flag{0};

  // Recording from the pick-up (record_from_pickup). The pass number (the
  // card's pass_serial) of the block where the current call's off-hook
  // pattern began: the start of the latest window at the on-hook level
  // before it, which holds the moment the handset was lifted (on an ADC
  // card the block of the latest on-hook sample, which the lift follows).
  // Stored by the off-hook transition before its message, cleared at the
  // hang-up; read by the pass when a record file or network listen is
  // attached.
  std::atomic<uint32_t> pickup_block{kNoBlock};
  // Analysis only: the pass number at the previous step; the pass number at
  // the start of the latest on-hook-level step and the digit count word at
  // its end (the digits stored before the pick-up).
  uint32_t step_block = kNoBlock;
  uint32_t on_hook_step_start = kNoBlock;
  uint32_t on_hook_step_digits = 0;

  // Card start (no analysis runs): histories and levels as a fresh line.
  // channel_type is set from the card type afterwards (SetChannelTypes); the
  // voltage stage and window work fields are overwritten by every window.
  void Init() {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    hook_history.store(kHookHistoryAtStart, kRelaxed);
    ring_history.store(0, kRelaxed);
    audio_ring_history.store(0, kRelaxed);
    audio_ring_flag.store(0, kRelaxed);
    offhook_windows.store(0, kRelaxed);
    line_present_history.store(kPresenceHistoryAtStart, kRelaxed);
    dtmf_detect_level.store(kDtmfDetectLevelAtStart, kRelaxed);
    drop_line_threshold.store(kDropLineThresholdAtStart, kRelaxed);
    pickup_block.store(kNoBlock, kRelaxed);
    step_block = kNoBlock;
    on_hook_step_start = kNoBlock;
    on_hook_step_digits = 0;
    adc_max_code = kAdcCodeAtRest;
    adc_min_code = kAdcCodeAtRest;
  }
};

struct CardState {
  // ADC family: blocks since the last swing check (analysis thread).
  uint8_t adc_block_count = 0;

  void Init() { adc_block_count = 0; }
};

}  // namespace quelltap::linestate

#endif  // QUELLTAP_LINESTATE_LINE_STATE_H_

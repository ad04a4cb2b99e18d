// Line state of ADC-family cards from one ADC code per line and block (and a
// second code 10 ms later in the dual-sample variant).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/card.h"
#include "config/settings.h"
#include "core/process.h"
#include "detect/detect.h"
#include "linestate/linestate.h"
#include "platform/wiring.h"

namespace quelltap::linestate {
namespace {

constexpr uint32_t kMsgOffHook = 0x8000;
constexpr uint32_t kMsgOnHook = 0x8001;
constexpr uint32_t kMsgRing = 0x8002;
constexpr double kVoltsPerCode = 2.42;
constexpr double kRingSwingVolts = 65.0;
constexpr uint16_t kAudioRingLevel = 600;
constexpr uint8_t kSwingBlocks = 15;

void Reorder(const uint8_t* order, const uint8_t (&codes)[16], int16_t (&out)[16]) {
  for (uint32_t k = 0; k < 16; ++k) out[order[k]] = codes[k];
}

double Magnitude(int16_t code) { return std::abs(code - 127) / kVoltsPerCode; }

void Post(uint32_t message, uint32_t device, uint32_t line) { core::PostMessageToApp(message, device, line); }

void Rearm(LineRecord& line) {
  detect::RearmDtmf(line);
  detect::RearmCid(line);
}

void ReloadCountdown(LineRecord& l) {
  RestartCidRearmCountdown(l.cid_rearm_countdown, config::g_settings.cid_rcv_time_interval);
}

// The block analysis; `second` is null in the single-sample variant.
void Analyse(CardRecord& card, const uint8_t (&codes)[16], const uint8_t (*second)[16]) {
  const uint8_t* order = wiring::AdcReads(card.card_type.load(std::memory_order_relaxed));
  // A card without a wiring table gets no analysis: its line values stay.
  if (order == nullptr) return;
  int16_t code1[16];
  int16_t code2[16];
  std::fill(std::begin(code1), std::end(code1), int16_t{127});
  std::fill(std::begin(code2), std::end(code2), int16_t{127});
  Reorder(order, codes, code1);
  if (second != nullptr) Reorder(order, *second, code2);

  const config::Settings& cfg = config::g_settings;
  const uint32_t device = card.DeviceHandle.load(std::memory_order_relaxed);
  const uint32_t lines = LineCount(card);
  constexpr auto kRelaxed = std::memory_order_relaxed;

  for (uint32_t n = 0; n < lines; ++n) {
    LineRecord& l = card.line[n];
    double v1 = Magnitude(code1[n]);
    double v2 = 0.0;
    if (second == nullptr) {
      if (v1 >= 2.5) v1 += 2.0;
    } else {
      v2 = Magnitude(code2[n]);
    }
    const bool two = second != nullptr;

    const uint32_t present = (v1 > cfg.line_open_thr || (two && v2 > cfg.line_open_thr)) ? 1u : 0u;
    l.line_present_history.store((l.line_present_history.load(kRelaxed) << 1) | present, kRelaxed);

    l.adc_max_code = std::max<int16_t>(l.adc_max_code, code1[n]);
    l.adc_min_code = std::min<int16_t>(l.adc_min_code, code1[n]);
    if (two) {
      l.adc_max_code = std::max<int16_t>(l.adc_max_code, code2[n]);
      l.adc_min_code = std::min<int16_t>(l.adc_min_code, code2[n]);
    }

    const uint32_t on_hook = (v1 > cfg.off_hook_thr || (two && v2 > cfg.off_hook_thr)) ? 1u : 0u;
    const uint32_t hook = (l.hook_history.load(kRelaxed) << 1) | on_hook;
    l.hook_history.store(hook, kRelaxed);

    const uint32_t since = l.blocks_since_digit.load(kRelaxed);
    if (since > 0 && since < 3000) l.blocks_since_digit.store(since + 1, kRelaxed);

    const uint16_t windows = l.offhook_windows.load(kRelaxed);
    if (windows > 0 && windows < 5000) l.offhook_windows.store(windows + 1, kRelaxed);
    if (l.offhook_windows.load(kRelaxed) >= 500) l.dtmf_detect_level.store(160, kRelaxed);

    if (hook == 0xFFFFFFFFu && l.blocks_since_digit.load(kRelaxed) > 20) {
      DiscardLoneDigit(l.dtmf_digit_count);
    }

    if ((hook & 0xFFFFu) == 0xFF00u) {
      Post(kMsgOffHook, device, n);
      l.ring_history.store(0, kRelaxed);
      l.offhook_windows.store(1, kRelaxed);
      if (l.dtmf_digit_count.load(std::memory_order_acquire) < 2) detect::RearmDtmf(l);
    }
    if ((hook & 0xFFFFu) == 0x00FFu) {
      l.ring_history.store(0, kRelaxed);
      Post(kMsgOnHook, device, n);
      Rearm(l);
      l.offhook_windows.store(0, kRelaxed);
      l.dtmf_detect_level.store(100, kRelaxed);
    }

    if (StepCidRearmCountdown(l.cid_rearm_countdown)) Rearm(l);
  }

  for (uint32_t n = 0; n < lines; ++n) {
    LineRecord& l = card.line[n];
    const uint32_t loud = (l.hook_history.load(kRelaxed) == 0xFFFFFFFFu &&
                           l.block_level.load(kRelaxed) > kAudioRingLevel) ? 1u : 0u;
    const uint32_t history = (l.audio_ring_history.load(kRelaxed) << 1) | loud;
    l.audio_ring_history.store(history, kRelaxed);
    if ((history & 0xFFu) == 0xFFu) {
      l.audio_ring_flag.store(1, kRelaxed);
      Post(kMsgRing, device, n);
      ReloadCountdown(l);
    } else {
      l.audio_ring_flag.store(0, kRelaxed);
    }
  }

  if (++card.adc_block_count >= kSwingBlocks) {
    for (uint32_t n = 0; n < lines; ++n) {
      LineRecord& l = card.line[n];
      if ((l.adc_max_code - l.adc_min_code) / kVoltsPerCode > kRingSwingVolts) {
        l.ring_history.store(1, kRelaxed);
        Post(kMsgRing, device, n);
        ReloadCountdown(l);
      } else {
        l.ring_history.store(0, kRelaxed);
      }
      l.adc_max_code = 127;
      l.adc_min_code = 127;
    }
    card.adc_block_count = 0;
  }
}

}  // namespace

void AdcSingle(CardRecord& card, const uint8_t (&codes)[16]) { Analyse(card, codes, nullptr); }

void AdcDual(CardRecord& card, const uint8_t (&codes)[16], const uint8_t (&second)[16]) {
  Analyse(card, codes, &second);
}

}  // namespace quelltap::linestate

// Line state of ADC-family cards from one ADC code per line and block (and a
// second code 10 ms later in the dual-sample variant): each line's step of the
// hook machine, then the audio ring rule, and every 15 blocks the swing check.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "config/settings.h"
#include "core/card.h"
#include "core/process.h"
#include "linestate/hook_machine.h"
#include "linestate/linestate.h"
#include "platform/wiring.h"

namespace quelltap::linestate {
namespace {

constexpr double kVoltsPerCode = 2.42;
constexpr double kRingSwingVolts = 65.0;
constexpr uint16_t kAudioRingLevel = 600;
constexpr uint8_t kSwingBlocks = 15;

void Reorder(const uint8_t* order, const uint8_t (&codes)[16], int16_t (&out)[16]) {
  for (uint32_t k = 0; k < 16; ++k) out[order[k]] = codes[k];
}

double Magnitude(int16_t code) { return std::abs(code - 127) / kVoltsPerCode; }

// A ring restarts a running caller-ID re-arm countdown.
void PostRing(LineRecord& l, uint32_t device, uint32_t n) {
  core::PostMessageToApp(QT_MSG_RING, device, n);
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
  const uint32_t block = card.pass_serial.load(kRelaxed);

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

    const bool present = v1 > cfg.line_open_thr || (two && v2 > cfg.line_open_thr);
    const bool on_hook = v1 > cfg.off_hook_thr || (two && v2 > cfg.off_hook_thr);

    l.adc_max_code = std::max<int16_t>(l.adc_max_code, code1[n]);
    l.adc_min_code = std::min<int16_t>(l.adc_min_code, code1[n]);
    if (two) {
      l.adc_max_code = std::max<int16_t>(l.adc_max_code, code2[n]);
      l.adc_min_code = std::min<int16_t>(l.adc_min_code, code2[n]);
    }

    StepLine(l, kAdcRules, device, n, {on_hook, present, block});
  }

  for (uint32_t n = 0; n < lines; ++n) {
    LineRecord& l = card.line[n];
    const bool loud = l.hook_history.load(kRelaxed) == 0xFFFFFFFFu &&
                      l.block_level.load(kRelaxed) > kAudioRingLevel;
    if ((ShiftIn(l.audio_ring_history, loud) & 0xFFu) == 0xFFu) {
      l.audio_ring_flag.store(1, kRelaxed);
      PostRing(l, device, n);
    } else {
      l.audio_ring_flag.store(0, kRelaxed);
    }
  }

  if (++card.adc_block_count >= kSwingBlocks) {
    for (uint32_t n = 0; n < lines; ++n) {
      LineRecord& l = card.line[n];
      if ((l.adc_max_code - l.adc_min_code) / kVoltsPerCode > kRingSwingVolts) {
        l.ring_history.store(1, kRelaxed);
        PostRing(l, device, n);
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

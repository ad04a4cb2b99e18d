// Window analysis of line voltage codes (USB boxes, ZQ5810 cards): ring,
// hook and presence histories, the hook messages and the re-arms they bring.
#include <cstdint>

#include "config/settings.h"
#include "core/process.h"
#include "detect/detect.h"
#include "linestate/linestate.h"
#include "platform/os.h"
#include "platform/wiring.h"

namespace quelltap::linestate {
namespace {

constexpr size_t kWindowSamples = 15;
constexpr uint32_t kOffHookMessage = 0x8000;
constexpr uint32_t kOnHookMessage = 0x8001;

static_assert(kMaxLines == 16, "a row table has one entry per line");
using RowTable = wiring::Table16;

void HookStep(CardRecord& card, uint32_t device, uint32_t n, float abs_max) {
  const config::Settings& s = config::g_settings;
  LineRecord& l = card.line[n];
  const uint32_t hook = (l.hook_history.load(std::memory_order_relaxed) << 1) |
                        (abs_max > s.off_hook_thr ? 1u : 0u);
  l.hook_history.store(hook, std::memory_order_relaxed);

  const uint32_t since = l.blocks_since_digit.load(std::memory_order_relaxed);
  if (since > 0 && since < 3000) l.blocks_since_digit.store(since + 1, std::memory_order_relaxed);

  // A lone digit while the line rests on-hook is dropped.
  if ((hook & 0xFF) == 0xFF && l.blocks_since_digit.load(std::memory_order_relaxed) > 20) {
    DiscardLoneDigit(l.dtmf_digit_count);
  }

  const uint16_t windows = l.offhook_windows.load(std::memory_order_relaxed);
  if (windows > 0 && windows < 5000) l.offhook_windows.store(windows + 1, std::memory_order_relaxed);
  if (l.offhook_windows.load(std::memory_order_relaxed) >= 500) {
    l.dtmf_detect_level.store(160, std::memory_order_relaxed);
  }

  if ((hook & 0xFFFF) == 0xFFF0) {
    core::PostMessageToApp(kOffHookMessage, device, n);
    l.ring_history.store(0, std::memory_order_relaxed);
    l.offhook_windows.store(1, std::memory_order_relaxed);
    if (l.dtmf_digit_count.load(std::memory_order_relaxed) < 3) detect::RearmDtmf(l);
  }
  if ((hook & 0xFF) == 0x0F) {
    l.ring_history.store(0, std::memory_order_relaxed);
    core::PostMessageToApp(kOnHookMessage, device, n);
    detect::RearmDtmf(l);
    detect::RearmCid(l);
    l.offhook_windows.store(0, std::memory_order_relaxed);
    l.dtmf_detect_level.store(100, std::memory_order_relaxed);
  }

  const uint32_t present = (l.line_present_history.load(std::memory_order_relaxed) << 1) |
                           (abs_max > s.line_open_thr ? 1u : 0u);
  l.line_present_history.store(present, std::memory_order_relaxed);
}

void Window(CardRecord& card, const RowTable& rows) {
  const uint32_t count = LineCount(card);
  const uint32_t device = card.DeviceHandle.load(std::memory_order_relaxed);
  const double ring_threshold = config::g_settings.ring_voltage_threshold;
  for (uint32_t k = 0; k < count; ++k) {
    LineRecord& to = card.line[rows[k]];
    for (size_t j = 0; j < kWindowSamples; ++j) to.reordered_window[j] = card.line[k].voltage_stage[j];
  }
  for (uint32_t n = 0; n < count; ++n) {
    LineRecord& l = card.line[n];
    float lo = 0, hi = 0, abs_max = 0;
    for (size_t j = 0; j < kWindowSamples; ++j) {
      const float v = static_cast<float>((l.reordered_window[j] - 128) / 1.28);
      const float a = v < 0 ? -v : v;
      if (j == 0 || v < lo) lo = v;
      if (j == 0 || v > hi) hi = v;
      if (a > abs_max) abs_max = a;
    }
    l.voltage_min = lo;
    l.voltage_max = hi;
    l.voltage_abs_max = abs_max;
    const uint16_t ring = static_cast<uint16_t>((l.ring_history.load(std::memory_order_relaxed) << 1) |
                                                (hi - lo > ring_threshold ? 1 : 0));
    l.ring_history.store(ring, std::memory_order_relaxed);
  }
  for (uint32_t n = 0; n < count; ++n) HookStep(card, device, n, card.line[n].voltage_abs_max);
}

}  // namespace

void SetChannelTypes(CardRecord& card) {
  const uint8_t type = card.card_type.load(std::memory_order_relaxed);
  const uint8_t family = type >> 4;
  const uint8_t channel = family == 0x6 || family == 0x9 ? type : 0;
  const uint32_t count = LineCount(card);
  for (uint32_t n = 0; n < count; ++n) card.line[n].channel_type.store(channel, std::memory_order_relaxed);
  os::Log("\ncard_type_x=%2x,channel_typey=%2x", type, channel);
}

void UsbWindow(CardRecord& card) {
  Window(card, card.line_count.load(std::memory_order_relaxed) == 16 ? wiring::kUsbRows16 : wiring::kIdentity);
}

void Zq5810Window(CardRecord& card) {
  switch (card.card_type.load(std::memory_order_relaxed)) {
    case 0x62: Window(card, wiring::kZq5810Rows8); break;
    case 0x63: Window(card, wiring::kZq5810Rows16); break;
    default: Window(card, wiring::kIdentity); break;
  }
}

}  // namespace quelltap::linestate

// Window analysis of line voltage codes (USB boxes, ZQ5810 cards): the rows
// reordered to their lines, each line's extremes and ring history, then its
// step of the hook machine.
#include <cstdint>

#include "config/settings.h"
#include "linestate/hook_machine.h"
#include "linestate/linestate.h"
#include "platform/os.h"
#include "platform/wiring.h"

namespace quelltap::linestate {
namespace {

constexpr size_t kWindowSamples = 15;

void Window(CardRecord& card, const wiring::Table16& rows) {
  const uint32_t count = LineCount(card);
  const uint32_t device = card.DeviceHandle.load(std::memory_order_relaxed);
  const double ring_threshold = config::g_settings.ring_voltage_threshold;
  for (uint32_t k = 0; k < count; ++k) {
    LineRecord& to = card.line[rows[k]];
    for (size_t j = 0; j < kWindowSamples; ++j)
      to.reordered_window[j] = card.line[k].voltage_stage[j];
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
    ShiftIn(l.ring_history, hi - lo > ring_threshold);
  }
  // Every line's ring history is in before the first hook step.
  const config::Settings& s = config::g_settings;
  const uint32_t block = card.pass_serial.load(std::memory_order_relaxed);
  for (uint32_t n = 0; n < count; ++n) {
    const float abs_max = card.line[n].voltage_abs_max;
    StepLine(card.line[n], kWindowRules, device, n,
             {abs_max > s.off_hook_thr, abs_max > s.line_open_thr, block});
  }
}

}  // namespace

void SetChannelTypes(CardRecord& card) {
  const uint8_t type = card.card_type.load(std::memory_order_relaxed);
  const uint8_t family = type >> 4;
  const uint8_t channel = family == 0x6 || family == 0x9 ? type : 0;
  const uint32_t count = LineCount(card);
  for (uint32_t n = 0; n < count; ++n)
    card.line[n].channel_type.store(channel, std::memory_order_relaxed);
  os::Log("\ncard_type_x=%2x,channel_typey=%2x", type, channel);
}

void UsbWindow(CardRecord& card) {
  const bool sixteen = card.line_count.load(std::memory_order_relaxed) == 16;
  Window(card, sixteen ? wiring::kUsbRows16 : wiring::kIdentity);
}

void Zq5810Window(CardRecord& card) {
  switch (card.card_type.load(std::memory_order_relaxed)) {
    case 0x62: Window(card, wiring::kZq5810Rows8); break;
    case 0x63: Window(card, wiring::kZq5810Rows16); break;
    default: Window(card, wiring::kIdentity); break;
  }
}

}  // namespace quelltap::linestate

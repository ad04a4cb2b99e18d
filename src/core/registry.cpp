#include "core/registry.h"

namespace quelltap::core {

CardRecord* FindCardByHandle(uint32_t device) {
  for (CardRecord& card : g_card_table) {
    const uint32_t handle = card.DeviceHandle.load(std::memory_order_acquire);
    if (handle != kFreeSlot && handle == device) return &card;
  }
  return nullptr;
}

LineRef FindGlobalLine(uint32_t global) {
  uint32_t base = 0;
  for (CardRecord& card : g_card_table) {
    if (!InUse(card)) continue;
    const uint32_t count = card.line_count.load(std::memory_order_relaxed);
    if (global - base < count) return {&card, global - base};
    base += count;
  }
  return {};
}

CardRecord* FindCardByOrdinal(uint32_t ordinal) {
  uint32_t n = 0;
  for (CardRecord& card : g_card_table) {
    if (!InUse(card)) continue;
    if (n == ordinal) return &card;
    ++n;
  }
  return nullptr;
}

CardRecord* FirstCard() { return FindCardByOrdinal(0); }

uint32_t TotalLineCount() {
  uint32_t total = 0;
  for (const CardRecord& card : g_card_table) {
    if (InUse(card)) total += card.line_count.load(std::memory_order_relaxed);
  }
  return total;
}

LineRef ResolveLine(uint32_t device, uint32_t line) {
  LineRef ref;
  if (device != 0) {
    ref.card = FindCardByHandle(device);
    ref.line = line;
  } else {
    ref = FindGlobalLine(line);
  }
  if (ref.card == nullptr || ref.line >= kMaxLines) return {};
  return ref;
}

}  // namespace quelltap::core

// The card table, device paths, and the composed card start.
#include "core/card.h"

namespace quelltap {

CardRecord g_card_table[kMaxCards];

void GetDevicePath(const CardRecord& card, char (&out)[kDevicePathBytes]) {
  for (size_t i = 0; i < kDevicePathBytes; ++i) {
    out[i] = card.device_path[i].load(std::memory_order_relaxed);
  }
  out[kDevicePathBytes - 1] = '\0';
}

void SetDevicePath(CardRecord& card, const char* path) {
  size_t i = 0;
  for (; path != nullptr && i + 1 < kDevicePathBytes && path[i] != '\0'; ++i) {
    card.device_path[i].store(path[i], std::memory_order_relaxed);
  }
  for (; i < kDevicePathBytes; ++i) card.device_path[i].store('\0', std::memory_order_relaxed);
}

namespace core {

void InitLines(CardRecord& card) {
  const uint32_t count = LineCount(card);
  for (uint32_t i = 0; i < count; ++i) card.line[i].Init();
  card.linestate::CardState::Init();
}

}  // namespace core
}  // namespace quelltap

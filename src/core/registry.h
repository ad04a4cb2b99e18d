// Lookups over the CardTable and the addressing of per-line exports. None
// allocates or locks; the table is read while discovery and plug handling may
// change it, so a lookup may see a slot one change old.
#ifndef QUELLTAP_CORE_REGISTRY_H_
#define QUELLTAP_CORE_REGISTRY_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::core {

// A card and a local line index 0..15 (not checked against line_count).
struct LineRef {
  CardRecord* card = nullptr;
  uint32_t line = 0;
  explicit operator bool() const { return card != nullptr; }
  LineRecord& rec() const { return card->line[line]; }
};

// First slot in use with this DeviceHandle; a free slot never matches.
CardRecord* FindCardByHandle(uint32_t device);
// The slot covering global line `global` and the local index within it.
LineRef FindGlobalLine(uint32_t global);
// The n-th slot in use, counted from 0 in table order.
CardRecord* FindCardByOrdinal(uint32_t ordinal);
CardRecord* FirstCard();
uint32_t TotalLineCount();

// Addressing of per-line exports: a non-zero device names a card and `line`
// is local; device 0 makes `line` global. Not found when no card results or
// the local index is 16 or more.
LineRef ResolveLine(uint32_t device, uint32_t line);

}  // namespace quelltap::core

#endif  // QUELLTAP_CORE_REGISTRY_H_

// Process-wide registry and start-up state.
#ifndef QUELLTAP_CORE_PROCESS_H_
#define QUELLTAP_CORE_PROCESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/card.h"

namespace quelltap::core {

inline constexpr size_t kCardErrorBytes = 1024;

struct ProcessState {
  // Cards found; discovery sets it, plug handling adds and removes.
  std::atomic<uint32_t> card_count{0};
  std::atomic<uint32_t> started{0};
  std::atomic<uint32_t> usb_mode{0};
  std::atomic<uint32_t> pci_mode{0};
  // Registered application window (0 = none); any thread posts to it.
  std::atomic<void*> window{nullptr};
};

extern ProcessState g_state;

// The card error text: written on the start-up / plug threads, read by
// Kv_GetCardError. Each write replaces the whole text.
void SetCardError(const char* text);
void GetCardError(char* out);  // copies with the NUL, at most 1024 bytes

// Posts `message` to the registered window (wParam = line, lParam = device);
// 0 when none is registered or the post fails.
int32_t PostMessageToApp(uint32_t message, uint32_t device, uint32_t line);

}  // namespace quelltap::core

#endif  // QUELLTAP_CORE_PROCESS_H_

// Process-wide state: the registry of start-up flags, the card error text
// and the application's message window.
#include "core/process.h"

#include <cstring>
#include <mutex>

#include "platform/os.h"

namespace quelltap::core {

ProcessState g_state;

namespace {

// Guards the card error text: written by start-up steps, read by any
// application thread; never held while calling out.
std::mutex g_error_mutex;
char g_card_error[kCardErrorBytes] = " ";

}  // namespace

void SetCardError(const char* text) {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  std::strncpy(g_card_error, text, kCardErrorBytes - 1);
  g_card_error[kCardErrorBytes - 1] = '\0';
}

void GetCardError(char* out) {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  std::memcpy(out, g_card_error, std::strlen(g_card_error) + 1);
}

int32_t PostMessageToApp(uint32_t message, uint32_t device, uint32_t line) {
  void* window = g_state.window.load(std::memory_order_acquire);
  if (window == nullptr) return 0;
  return os::PostWindowMessage(window, message, line, device);
}

}  // namespace quelltap::core

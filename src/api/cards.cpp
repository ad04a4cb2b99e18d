// Exported queries about cards.
#include <cstring>

#include "core/registry.h"
#include "core/process.h"
#include "config/settings.h"
#include "pci/pci.h"
#include "quelltap/quelltap.h"

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL Kv_GetCardNumber(void) { return core::g_state.card_count.load(); }

QT_API uint32_t QT_CALL Kv_GetLineIdNumber(uint32_t device) {
  if (device == 0) return core::TotalLineCount();
  const CardRecord* card = core::FindCardByHandle(device);
  return card == nullptr ? 0 : card->line_count.load(std::memory_order_relaxed);
}

QT_API uint32_t QT_CALL Kv_GetCardClass(void) {
  CardRecord* card = core::FirstCard();
  if (card == nullptr) return 0;
  // The class is read from a PCI card's I/O space; a USB box has none.
  if (core::g_state.pci_mode.load() == 0) return 0;
  return pci::ReadCardClass(*card) & 0xFFu;
}

QT_API uint32_t QT_CALL KV_GetDevHandle(uint32_t ordinal) {
  const CardRecord* card = core::FindCardByOrdinal(ordinal);
  return card == nullptr ? kFreeSlot : card->DeviceHandle.load(std::memory_order_relaxed);
}

QT_API int32_t QT_CALL KV_GetDevLinkName(uint32_t device, char* buffer) {
  const CardRecord* card = core::FindCardByHandle(device);
  // A null buffer is refused rather than written through.
  if (card == nullptr || buffer == nullptr) return 0;
  char path[kDevicePathBytes];
  GetDevicePath(*card, path);
  std::memcpy(buffer, path, std::strlen(path) + 1);
  return 1;
}

QT_API uint32_t QT_CALL Kv_Adder(uint32_t, uint32_t) { return config::g_settings.china_version_flag; }

QT_API void QT_CALL Kv_RegisteAppMainWndHandle(void* window) {
  core::g_state.window.store(window, std::memory_order_release);
}

QT_API int32_t QT_CALL Kv_PostMessageToApp(uint32_t message, uint32_t lparam, uint32_t wparam) {
  return core::PostMessageToApp(message, lparam, wparam);
}

}  // extern "C"

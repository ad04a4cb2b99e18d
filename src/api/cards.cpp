// Exported queries about cards.
#include <cstring>

#include "config/settings.h"
#include "core/export_shell.h"
#include "core/process.h"
#include "core/registry.h"
#include "pci/pci.h"
#include "quelltap/quelltap.h"

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL Kv_GetCardNumber(void) noexcept try {
  return core::g_state.card_count.load();
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL Kv_GetLineIdNumber(uint32_t device) noexcept try {
  if (device == 0) return core::TotalLineCount();
  const CardRecord* card = core::FindCardByHandle(device);
  return card == nullptr ? 0 : card->line_count.load(std::memory_order_relaxed);
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL Kv_GetCardClass(void) noexcept try {
  CardRecord* card = core::FirstCard();
  if (card == nullptr) return 0;
  // The class is read from a PCI card's I/O space; a USB box has none.
  if (core::g_state.pci_mode.load() == 0) return 0;
  return pci::ReadCardClass(*card) & 0xFFu;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL KV_GetDevHandle(uint32_t ordinal) noexcept try {
  const CardRecord* card = core::FindCardByOrdinal(ordinal);
  return card == nullptr ? kFreeSlot : card->DeviceHandle.load(std::memory_order_relaxed);
} catch (...) {
  return core::ExportFailure(__func__, kFreeSlot);
}

QT_API int32_t QT_CALL KV_GetDevLinkName(uint32_t device, char* buffer) noexcept try {
  const CardRecord* card = core::FindCardByHandle(device);
  // A null buffer is refused rather than written through.
  if (card == nullptr || buffer == nullptr) return 0;
  char path[kDevicePathBytes];
  GetDevicePath(*card, path);
  std::memcpy(buffer, path, std::strlen(path) + 1);
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL Kv_Adder(uint32_t, uint32_t) noexcept try {
  return config::g_settings.china_version_flag;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_RegisteAppMainWndHandle(void* window) noexcept try {
  core::g_state.window.store(window, std::memory_order_release);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API int32_t QT_CALL Kv_PostMessageToApp(uint32_t message, uint32_t lparam,
                                           uint32_t wparam) noexcept try {
  return core::PostMessageToApp(message, lparam, wparam);
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

// Plug and unplug: the chip library's device-change callback hands a code
// to the plug-and-unplug thread, which starts an arrived box or releases the
// slot of a removed one and tells the application (message 0x8006).
#include <cstring>

#include "core/export_shell.h"
#include "core/process.h"
#include "core/registry.h"
#include "pipeline/recording.h"
#include "platform/chips.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "usb/acquisition.h"
#include "usb/usb.h"

namespace quelltap::usb {
namespace {

constexpr uint32_t kArrival = 3;
constexpr uint32_t kRemovalPending = 1;
constexpr uint32_t kRemoval = 0;
constexpr uint32_t kStop = 4;
constexpr uint32_t kNoCode = 0xFFFFFFFFu;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The longest pass: an arrival (500 ms of identification per box; the stop
// ends it between boxes) or a removal (up to 1000 ms for the block reader).
constexpr uint32_t kPlugThreadLeaveMs = 3000;

// One per start of plug handling, so that a quick stop and start never mixes
// two threads' codes and events. Freed by the stop once the thread has left.
struct PlugContext {
  os::Event event = nullptr;  // a code is pending
  os::Event left = nullptr;   // the thread's last act
  std::atomic<uint32_t> pending{kNoCode};
  // Set by the stop: an arrival pass opens no further box.
  std::atomic<uint32_t> stopping{0};
};

std::atomic<PlugContext*> g_plug{nullptr};
std::atomic<uint32_t> g_change_event{kNone};
std::atomic<uint32_t> g_change_handle{kNone};

void Callback(uint32_t event) {
  if (event == kRemovalPending || (event != kArrival && event != kRemoval)) return;
  PlugContext* ctx = g_plug.load(std::memory_order_acquire);
  if (ctx == nullptr) return;
  ctx->pending.store(event, std::memory_order_release);
  os::SetEvent(ctx->event);
}

void PublishChange(uint32_t event, uint32_t handle) {
  // Handle first: a reader that sees the event also sees its handle.
  g_change_handle.store(handle, std::memory_order_relaxed);
  g_change_event.store(event, std::memory_order_release);
}

// Takes up every new box present: reports that came together leave one
// code, and each box of them must be started and announced.
void HandleArrivals(const PlugContext& ctx) {
  while (ctx.stopping.load(std::memory_order_acquire) == 0) {
    const uint32_t handle = OpenNextNewBox();
    if (handle == kFreeSlot) return;
    CardRecord* card = core::FindCardByHandle(handle);
    if (card == nullptr) return;
    StartBox(*card);
    core::g_state.card_count.fetch_add(1);
    // So that Kv_ReleaseCard closes it also when start-up had found no box:
    // otherwise its threads would outlive the library.
    core::g_state.usb_mode.store(1);
    StartCard(*card);
    // A release under way closes the box at once: no announcement of a
    // handle that is gone before the application reads it.
    if (ctx.stopping.load(std::memory_order_acquire) != 0) return;
    core::PostMessageToApp(QT_MSG_USB_CHANGE, handle, kArrival);
    PublishChange(kArrival, handle);
    // Line messages only after the application knows the box.
    StartLineAnalysis(*card);
  }
}

bool Present(const char (&paths)[16][chips::kPathBytes], uint32_t count, const char* path) {
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(paths[i], path) == 0) return true;
  }
  return false;
}

uint32_t HandleRemoval() {
  char paths[16][chips::kPathBytes];
  uint32_t present = 0;
  while (present < 16 && chips::UsbDeviceName(present, paths[present])) {
    paths[present][chips::kPathBytes - 1] = '\0';
    ++present;
  }
  for (CardRecord& card : g_card_table) {
    if (!InUse(card)) continue;
    char path[kDevicePathBytes];
    GetDevicePath(card, path);
    if (Present(paths, present, path)) continue;
    const uint32_t handle = card.DeviceHandle.load(std::memory_order_relaxed);
    card.line_analysis.store(0, std::memory_order_release);
    card.running.store(0, std::memory_order_release);
    if (os::Event stopped = card.stopped_event.exchange(nullptr)) {
      os::WaitEvent(stopped, 1000);
      os::CloseEvent(stopped);
    }
    chips::UsbClose(handle);
    pipeline::FreeSlotAndCloseRecordings(card);
    // The status reader's pending read fails and it ends.
    chips::UsbClose(card.interrupt_handle.exchange(chips::kInvalidHandle));
    SetDevicePath(card, "");
    core::g_state.card_count.fetch_sub(1);
    return handle;
  }
  return kNone;
}

uint32_t PlugThread(void* arg) {
  auto* ctx = static_cast<PlugContext*>(arg);
  for (;;) {
    os::WaitEvent(ctx->event, os::kInfinite);
    os::ResetEvent(ctx->event);
    // Taken, so that a code is handled once even when its signal comes
    // after the reset above.
    const uint32_t code = ctx->pending.exchange(kNoCode, std::memory_order_acq_rel);
    if (code == kStop) break;
    if (code == kArrival) {
      HandleArrivals(*ctx);
    } else if (code == kRemoval) {
      const uint32_t handle = HandleRemoval();
      core::PostMessageToApp(QT_MSG_USB_CHANGE, handle, kRemoval);
      PublishChange(kRemoval, handle);
    }
  }
  os::SetEvent(ctx->left);
  return 0;
}

void FreeContext(PlugContext* ctx) {
  if (ctx->event != nullptr) os::CloseEvent(ctx->event);
  if (ctx->left != nullptr) os::CloseEvent(ctx->left);
  delete ctx;
}

}  // namespace

void StartPlugHandling() {
  auto* ctx = new PlugContext;
  ctx->event = os::CreateEvent(true, false);
  ctx->left = os::CreateEvent(true, false);
  g_plug.store(ctx, std::memory_order_release);
  chips::UsbSetNotify(Callback);
  if (ctx->event == nullptr || ctx->left == nullptr ||
      !os::StartThread(PlugThread, ctx, 0, "usb plug")) {
    chips::UsbSetNotify(nullptr);
    g_plug.store(nullptr, std::memory_order_release);
    FreeContext(ctx);
  }
}

void StopPlugHandling() {
  // After this returns no callback runs (the chip library's guarantee).
  chips::UsbSetNotify(nullptr);
  PlugContext* ctx = g_plug.exchange(nullptr, std::memory_order_acq_rel);
  if (ctx == nullptr) return;
  ctx->stopping.store(1, std::memory_order_release);
  ctx->pending.store(kStop, std::memory_order_release);
  os::SetEvent(ctx->event);
  // A pass under way ends first; the caller then closes what it took up.
  if (!os::WaitEvent(ctx->left, kPlugThreadLeaveMs)) return;  // still inside: left to it
  // The thread's last act was the signal: let it return before its state goes.
  os::SleepMs(0);
  FreeContext(ctx);
}

}  // namespace quelltap::usb

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL KV_GetChangeEvent(void) noexcept try {
  return usb::g_change_event.load(std::memory_order_acquire);
} catch (...) {
  return core::ExportFailure(__func__, usb::kNone);
}

QT_API uint32_t QT_CALL KV_GetChangeHandle(void) noexcept try {
  if (usb::g_change_event.load(std::memory_order_acquire) == usb::kNone) return usb::kNone;
  const uint32_t handle = usb::g_change_handle.load(std::memory_order_relaxed);
  usb::g_change_event.store(usb::kNone, std::memory_order_relaxed);
  usb::g_change_handle.store(usb::kNone, std::memory_order_relaxed);
  return handle;
} catch (...) {
  return core::ExportFailure(__func__, usb::kNone);
}

}  // extern "C"

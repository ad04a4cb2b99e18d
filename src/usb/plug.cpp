// Plug and unplug: the chip library's device-change callback queues each
// report, in order, for the plug-and-unplug thread, which takes up every new
// box or releases every box that is gone and tells the application of each
// (message 0x8006).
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
constexpr uint32_t kRemoval = 0;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// An arrival report that a removal report before it was matched with (see
// HandleRemovals): still an arrival pass, but no removal matches it again.
constexpr uint32_t kArrivalMatched = 0x103;
// Reports waiting for the thread. A hub of 16 boxes pulled makes 16; more
// than this many unread means the thread is held up for long, and the
// reports lost to it are made good by comparing everything (see TakeReports).
constexpr uint32_t kQueueLength = 128;

// The longest pass: an arrival (500 ms of identification per box; the stop
// ends it between boxes) or a removal (up to 1000 ms for the block reader).
constexpr uint32_t kPlugThreadLeaveMs = 3000;

// One per start of plug handling, so that a quick stop and start never mixes
// two threads' codes and events. Freed by the stop once the thread has left.
struct PlugContext {
  os::Event event = nullptr;  // a report is queued, or the stop has come
  os::Event left = nullptr;   // the thread's last act
  // Arrival and removal codes in the order they came. The chip library calls
  // back on its notification window's thread, one report at a time: the
  // callback alone writes a code and then `written`; the thread reads it and
  // then raises `taken`. Both count on and wrap.
  std::atomic<uint32_t> codes[kQueueLength] = {};
  std::atomic<uint32_t> written{0};
  std::atomic<uint32_t> taken{0};
  // Set by a report that found the queue full.
  std::atomic<uint32_t> overflowed{0};
  // Set by the stop: the thread takes no further report, and a pass opens or
  // releases no further box.
  std::atomic<uint32_t> stopping{0};
  // Set by the starting thread once the plug thread runs (reports are taken
  // from before the discovery on; the thread starts after it).
  std::atomic<uint32_t> thread_started{0};
  // Plug thread only: removal reports still to come for boxes that an
  // earlier pass released along with its own.
  uint32_t removals_ahead = 0;
};

std::atomic<PlugContext*> g_plug{nullptr};
std::atomic<uint32_t> g_change_event{kNone};
std::atomic<uint32_t> g_change_handle{kNone};

// Removal pending (1) and unknown codes are not queued.
void Callback(uint32_t event) {
  if (event != kArrival && event != kRemoval) return;
  PlugContext* ctx = g_plug.load(std::memory_order_acquire);
  if (ctx == nullptr) return;
  const uint32_t at = ctx->written.load(std::memory_order_relaxed);
  if (at - ctx->taken.load(std::memory_order_acquire) < kQueueLength) {
    ctx->codes[at % kQueueLength].store(event, std::memory_order_relaxed);
    ctx->written.store(at + 1, std::memory_order_release);
  } else {
    ctx->overflowed.store(1, std::memory_order_release);
  }
  os::SetEvent(ctx->event);
}

void PublishChange(uint32_t event, uint32_t handle) {
  // Handle first: a reader that sees the event also sees its handle.
  g_change_handle.store(handle, std::memory_order_relaxed);
  g_change_event.store(event, std::memory_order_release);
}

void Announce(uint32_t event, uint32_t handle) {
  core::PostMessageToApp(QT_MSG_USB_CHANGE, handle, event);
  PublishChange(event, handle);
}

// Takes up every new box present, also those of reports still queued: their
// passes then find nothing new.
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
    Announce(kArrival, handle);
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

// Releases the first slot in use whose box is gone: its path is not listed,
// or it is listed again (the box plugged back in, or another in its place)
// and the slot's handle no longer reaches a box (`listed` is then set). The
// slot's former handle, or kNone when every slot in use still has its box.
uint32_t ReleaseNextGone(bool& listed) {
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
    const uint32_t handle = card.DeviceHandle.load(std::memory_order_relaxed);
    listed = Present(paths, present, path);
    if (listed && HandleAnswers(handle)) continue;
    card.line_analysis.store(0, std::memory_order_release);
    card.running.store(0, std::memory_order_release);
    // Taken away only after the wait: a block reader started just before
    // (a box pulled as it started) takes its event when it first runs.
    if (os::Event stopped = card.stopped_event.load(std::memory_order_acquire)) {
      os::WaitEvent(stopped, 1000);
      card.stopped_event.store(nullptr, std::memory_order_release);
      os::CloseEvent(stopped);
    }
    chips::UsbClose(handle);
    pipeline::FreeSlotAndCloseRecordings(card);
    card.starting.store(0, std::memory_order_seq_cst);
    // The status reader's pending read fails and it ends.
    chips::UsbClose(card.interrupt_handle.exchange(chips::kInvalidHandle));
    SetDevicePath(card, "");
    core::g_state.card_count.fetch_sub(1);
    return handle;
  }
  return kNone;
}

// Releases and announces every box that is gone; how many. A box listed
// under the path of a released slot is taken up afresh at once.
uint32_t ReleaseAllGone(const PlugContext& ctx) {
  uint32_t released = 0;
  bool back = false;
  while (ctx.stopping.load(std::memory_order_acquire) == 0) {
    bool listed = false;
    const uint32_t handle = ReleaseNextGone(listed);
    if (handle == kNone) break;
    Announce(kRemoval, handle);
    ++released;
    back = back || listed;
  }
  if (back) HandleArrivals(ctx);
  return released;
}

// Matches a removal report that found nothing gone with an arrival report
// queued after it: the device went and came back before any pass looked (a
// connector that bounced while a box was started, or again after an earlier
// pass had taken the box up afresh), and what is listed now already tells
// both. True when there was one; it is marked so that no other removal
// takes it.
bool MatchLaterArrival(PlugContext& ctx) {
  const uint32_t end = ctx.written.load(std::memory_order_acquire);
  // Codes between `taken` and `written` are the plug thread's alone.
  for (uint32_t at = ctx.taken.load(std::memory_order_relaxed); at != end; ++at) {
    std::atomic<uint32_t>& code = ctx.codes[at % kQueueLength];
    if (code.load(std::memory_order_relaxed) == kArrival) {
      code.store(kArrivalMatched, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

// Boxes pulled together (a hub) give one removal report each, all queued
// before the first pass: the pass that released several makes the reports of
// the others find nothing, and those stay silent; so does a removal whose
// device is back already (an arrival report waits behind it). A report that
// finds nothing otherwise (its device never had a slot) is announced with no
// handle.
void HandleRemovals(PlugContext& ctx) {
  const uint32_t released = ReleaseAllGone(ctx);
  if (released > 0) {
    ctx.removals_ahead += released - 1;
  } else if (ctx.removals_ahead > 0) {
    --ctx.removals_ahead;
  } else if (MatchLaterArrival(ctx)) {
    // Told by what is listed already; the arrival pass takes up what is new.
  } else if (ctx.stopping.load(std::memory_order_acquire) == 0) {
    Announce(kRemoval, kNone);
  }
}

// Handles the queued reports in order, until none is left or the stop comes.
void TakeReports(PlugContext& ctx) {
  while (ctx.stopping.load(std::memory_order_acquire) == 0) {
    const uint32_t at = ctx.taken.load(std::memory_order_relaxed);
    if (at == ctx.written.load(std::memory_order_acquire)) break;
    const uint32_t code = ctx.codes[at % kQueueLength].load(std::memory_order_relaxed);
    ctx.taken.store(at + 1, std::memory_order_release);
    if (code == kArrival || code == kArrivalMatched) {
      HandleArrivals(ctx);
    } else {
      HandleRemovals(ctx);
    }
  }
  // Reports were lost to a full queue: what they told is found by comparing
  // what is open with what is listed, each change announced once.
  if (ctx.stopping.load(std::memory_order_acquire) == 0 &&
      ctx.overflowed.exchange(0, std::memory_order_acq_rel) != 0) {
    ReleaseAllGone(ctx);
    HandleArrivals(ctx);
  }
}

uint32_t PlugThread(void* arg) {
  auto* ctx = static_cast<PlugContext*>(arg);
  while (ctx->stopping.load(std::memory_order_acquire) == 0) {
    os::WaitEvent(ctx->event, os::kInfinite);
    // Before the queue is read: a report queued after the read sets it again.
    os::ResetEvent(ctx->event);
    TakeReports(*ctx);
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

void BeginPlugReports() {
  if (g_plug.load(std::memory_order_acquire) != nullptr) return;
  auto* ctx = new PlugContext;
  ctx->event = os::CreateEvent(true, false);
  ctx->left = os::CreateEvent(true, false);
  if (ctx->event == nullptr || ctx->left == nullptr) {
    FreeContext(ctx);
    return;
  }
  g_plug.store(ctx, std::memory_order_release);
  chips::UsbSetNotify(Callback);
}

void StartPlugHandling() {
  BeginPlugReports();
  PlugContext* ctx = g_plug.load(std::memory_order_acquire);
  if (ctx == nullptr || ctx->thread_started.load(std::memory_order_acquire) != 0) return;
  // Reports queued meanwhile have set the event: the thread takes them first.
  ctx->thread_started.store(1, std::memory_order_release);
  if (!os::StartThread(PlugThread, ctx, 0, "usb plug")) {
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
  if (ctx->thread_started.load(std::memory_order_acquire) == 0) {
    // Reports taken, no thread to take them (a PCI start, or a start that
    // failed before the thread): nothing else holds the context.
    FreeContext(ctx);
    return;
  }
  ctx->stopping.store(1, std::memory_order_release);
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

// Kv_InitialCard, Kv_ReleaseCard and the card error text.
#include <atomic>
#include <cstring>

#include "codec/alaw.h"
#include "codec/coder_states.h"
#include "config/settings.h"
#include "core/export_shell.h"
#include "core/process.h"
#include "core/registry.h"
#include "monitor/monitor.h"
#include "pci/pci.h"
#include "pipeline/voice.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "usb/usb.h"

namespace quelltap::api {
namespace {

void ClearCardTable() {
  for (CardRecord& card : g_card_table) {
    card.DeviceHandle.store(kFreeSlot, std::memory_order_release);
    card.starting.store(0, std::memory_order_release);
    SetDevicePath(card, "");
  }
}

// After a start-up that threw part way: takes down what it had started, so
// that no thread or handle outlives the failure and the next Kv_InitialCard
// starts afresh. The cards in the table tell how far it came: USB boxes
// (handles 16 and up) or PCI cards (their index as handle).
void UndoPartialStart() {
  core::ProcessState& st = core::g_state;
  monitor::Stop();
  usb::StopPlugHandling();
  const CardRecord* card = core::FirstCard();
  if (card != nullptr && card->DeviceHandle.load(std::memory_order_relaxed) < kMaxCards) {
    pci::Release();
  } else {
    usb::CloseAll();
  }
  pci::StopTimers();
  st.usb_mode.store(0);
  st.pci_mode.store(0);
  st.card_count.store(0);
  st.started.store(0);
}

// Kv_InitialCard and Kv_ReleaseCard run one at a time: 1 while one of them
// runs. A waiter polls, sleeping through the clock: the start-up's own sleeps
// need the simulated clock to go on, so no lock of our own may be held across
// them, and this one allocates nothing and cannot fail.
std::atomic<uint32_t> g_start_lock{0};
constexpr uint32_t kStartLockPollMs = 1;

// True on the thread inside either call: a nested call (from a log sink)
// does nothing instead of waiting for itself.
thread_local bool t_inside_start = false;

class StartLock {
 public:
  StartLock() {
    while (g_start_lock.exchange(1, std::memory_order_acquire) != 0) os::SleepMs(kStartLockPollMs);
    t_inside_start = true;
  }
  ~StartLock() {
    t_inside_start = false;
    g_start_lock.store(0, std::memory_order_release);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
};

int32_t StartUp() {
  core::ProcessState& st = core::g_state;
  if (st.started.load() == 1) return 0;
  core::SetCardError(" ");
  config::ReadConfigFile();
  ClearCardTable();
  monitor::ResetSelection();
  pipeline::BuildMaskTable();
  codec::BuildAlawTable();
  codec::ResetBlockDecoder();
  monitor::Start();
  st.usb_mode.store(0);
  st.pci_mode.store(0);

  // Before the discovery: a box plugged in or pulled out while it runs is
  // reported to the plug thread, which starts after it.
  usb::BeginPlugReports();
  int32_t result = 0;
  if (usb::Discover()) {
    const uint32_t count = st.card_count.load();
    for (uint32_t n = 0; n < count; ++n) {
      if (CardRecord* card = core::FindCardByOrdinal(n)) {
        usb::StartCard(*card);
        usb::StartLineAnalysis(*card);
      }
    }
    st.usb_mode.store(1);
    result = 1;
  } else {
    os::Log("\nCan't find USB device");
    core::SetCardError("Can't find USB device");
    if (pci::BringUp()) {
      pci::Start();
      st.pci_mode.store(1);
      result = 1;
    } else {
      os::Log("\nCan't find PCI CARD");
    }
  }
  if (st.pci_mode.load() == 0) {
    usb::StartPlugHandling();
  } else {
    usb::StopPlugHandling();
  }
  if (st.usb_mode.load() == 0 && st.pci_mode.load() == 0) st.card_count.store(0);
  st.started.store(1);
  return result;
}

void ReleaseAll() {
  core::ProcessState& st = core::g_state;
  if (st.started.load() == 0) return;
  monitor::Stop();
  // First, and waited for: a box arriving meanwhile is then in use below and
  // closed with the others, not started after the release.
  usb::StopPlugHandling();
  if (st.pci_mode.load() != 0) pci::Release();
  if (st.usb_mode.load() != 0) {
    usb::CloseAll();
    pci::StopTimers();
  }
  st.started.store(0);
}

}  // namespace
}  // namespace quelltap::api

using namespace quelltap;

extern "C" {

QT_API int32_t QT_CALL Kv_InitialCard(uint32_t, uint32_t, uint32_t) noexcept try {
  if (api::t_inside_start) return 0;
  const api::StartLock lock;
  try {
    return api::StartUp();
  } catch (...) {
    core::ReportFailure(__func__);
    try {
      api::UndoPartialStart();
    } catch (...) {
      core::ReportFailure(__func__);
    }
    return 0;
  }
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_ReleaseCard(void) noexcept try {
  if (api::t_inside_start) return 1;
  const api::StartLock lock;
  api::ReleaseAll();
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 1);
}

QT_API void QT_CALL Kv_GetCardError(char* buffer) noexcept try {
  // A null buffer is refused rather than written through.
  if (buffer == nullptr) return;
  core::GetCardError(buffer);
} catch (...) {
  core::ExportFailure(__func__);
}

}  // extern "C"

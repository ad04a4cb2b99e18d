// Finding, opening, starting and closing the boxes; the per-card USB start;
// Kv_IsUsbOk and its threshold.
#include <cstring>

#include "codec/coder_states.h"
#include "core/export_shell.h"
#include "core/process.h"
#include "core/registry.h"
#include "linestate/linestate.h"
#include "pipeline/recording.h"
#include "platform/chips.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"
#include "usb/acquisition.h"
#include "usb/texts.h"
#include "usb/usb.h"

namespace quelltap::usb {
namespace {

constexpr uint8_t kCommand[8] = {};  // starts a box after open, stops it before close
constexpr char kPathPrefix[] = "\\\\?\\";
constexpr uint32_t kBlockReaderStack = 4096;

void SendCommand(uint32_t handle) {
  uint32_t length = sizeof kCommand;
  chips::UsbWriteAux(handle, kCommand, &length);
}

bool SetTimeouts(uint32_t handle) { return chips::UsbSetTimeouts(handle, 2000, 2000, 1000, 1000); }

bool PathHeld(const char* path) {
  for (const CardRecord& card : g_card_table) {
    char held[kDevicePathBytes];
    GetDevicePath(card, held);
    if (held[0] != '\0' && std::strcmp(held, path) == 0) return true;
  }
  return false;
}

CardRecord* FirstSlotWithoutPath() {
  for (CardRecord& card : g_card_table) {
    char held[kDevicePathBytes];
    GetDevicePath(card, held);
    if (std::strstr(held, kPathPrefix) == nullptr) return &card;
  }
  return nullptr;
}

}  // namespace

uint32_t OpenNextNewBox() {
  for (uint32_t i = 0; i < 16; ++i) {
    char path[chips::kPathBytes];
    if (!chips::UsbDeviceName(i, path)) return kFreeSlot;
    path[chips::kPathBytes - 1] = '\0';
    if (PathHeld(path)) continue;
    CardRecord* slot = FirstSlotWithoutPath();
    if (slot == nullptr) return kFreeSlot;
    const uint32_t handle = chips::UsbOpen(path);
    // Before the handle: whoever finds the handle also finds it starting.
    slot->starting.store(1, std::memory_order_seq_cst);
    slot->DeviceHandle.store(handle, std::memory_order_seq_cst);
    if (handle == chips::kInvalidHandle) {
      slot->starting.store(0, std::memory_order_seq_cst);
      continue;
    }
    SetDevicePath(*slot, path);
    const uint32_t interrupt = chips::UsbOpen(path);
    slot->interrupt_handle.store(interrupt, std::memory_order_release);
    SetTimeouts(interrupt);
    chips::UsbSetExclusive(handle, true);
    return handle;
  }
  return kFreeSlot;
}

bool HandleAnswers(uint32_t handle) {
  // The time-outs every handle of ours has: setting them again changes
  // nothing, and fails once the handle's box is gone.
  return SetTimeouts(handle);
}

void StartBox(CardRecord& card) {
  const uint32_t handle = card.DeviceHandle.load(std::memory_order_relaxed);
  SetTimeouts(handle);
  chips::UsbSetBufUpload(handle, true);
  card.ident_received.store(0, std::memory_order_release);
  card.line_analysis.store(0, std::memory_order_release);
  card.usb_ok.store(0, std::memory_order_relaxed);  // until its first block
  card.last_block_seconds.store(0, std::memory_order_relaxed);
  // Started before the command, so that the identification cannot be missed.
  os::StartThread(StatusReaderProc, &card, 0, "usb status");
  SendCommand(handle);
  os::SleepMs(500);
}

bool Discover() {
  if (!chips::UsbLibraryLoadable()) {
    core::SetCardError(kLibraryNotLoadable);
    return false;
  }
  os::Log("%s", kLibraryLoaded);
  core::ProcessState& st = core::g_state;
  st.card_count.store(0);
  while (st.card_count.load() < kMaxCards) {
    const uint32_t handle = OpenNextNewBox();
    if (handle == kFreeSlot) break;
    if (CardRecord* card = core::FindCardByHandle(handle)) StartBox(*card);
    st.card_count.fetch_add(1);
  }
  if (st.card_count.load() != 0) {
    os::Log("\nCH375GetVersion=%2x", chips::UsbVersion());
    os::SleepMs(100);
    return true;
  }
  core::SetCardError(kNoBox);
  os::Log("\n%s", kNoBox);
  return false;
}

void StartCard(CardRecord& card) {
  // A slot taken again may still hold a record file or a network listen.
  pipeline::CloseCardRecordings(card);
  core::InitLines(card);
  codec::ResetPlayDecoder();
  linestate::SetChannelTypes(card);
  card.stopped_event.store(os::CreateEvent(true, false), std::memory_order_release);
  card.running.store(1, std::memory_order_release);
  os::StartThread(BlockReaderProc, &card, kBlockReaderStack, "usb blocks");
  // The lines are set up: a file attached from now on stays.
  card.starting.store(0, std::memory_order_seq_cst);
}

void StartLineAnalysis(CardRecord& card) { card.line_analysis.store(1, std::memory_order_release); }

void CloseAll() {
  // Every slot in use, not card_count of them: the count may lag a box that
  // plug handling took up.
  for (CardRecord* card = core::FirstCard(); card != nullptr; card = core::FirstCard()) {
    const uint32_t handle = card->DeviceHandle.load(std::memory_order_relaxed);
    card->line_analysis.store(0, std::memory_order_release);
    card->running.store(0, std::memory_order_release);
    chips::UsbSetExclusive(handle, false);
    // The status reader's pending read fails and the reader ends.
    const uint32_t interrupt = card->interrupt_handle.exchange(chips::kInvalidHandle);
    chips::UsbClose(interrupt);
    os::SleepMs(500);
    if (os::Event stopped = card->stopped_event.exchange(nullptr)) {
      os::WaitEvent(stopped, 1000);
      os::CloseEvent(stopped);
    }
    chips::UsbSetBufUpload(handle, false);
    os::SleepMs(20);
    SendCommand(handle);
    chips::UsbClose(handle);
    pipeline::FreeSlotAndCloseRecordings(*card);
    card->starting.store(0, std::memory_order_seq_cst);
  }
}

}  // namespace quelltap::usb

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL Kv_IsUsbOk(uint32_t device) noexcept try {
  const CardRecord* card = core::FindCardByHandle(device);
  if (card == nullptr) return 0;
  if (core::g_state.pci_mode.load() != 0) return 1;
  return card->usb_ok.load(std::memory_order_relaxed);
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_SetUsbOkThreshold(uint32_t seconds) noexcept try {
  usb::g_usb_ok_threshold.store(seconds, std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

}  // extern "C"

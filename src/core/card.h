// The CardTable: 16 fixed CardRecord slots holding all state of every card and
// of every line. Statically allocated, never moved or compacted; a slot is in
// use while its DeviceHandle is not kFreeSlot.
//
// A line's and a card's state is composed of the state structs of the modules
// that own (initialise and document) them, each next to its module's code:
// linestate::LineState, detect::LineDetectors and pipeline::LineRecording per
// line; usb::UsbCardState, linestate::CardState, pipeline::CardPass and
// pci::PciCardState per card. The fields here are common to both families.
// Words shared between threads without a lock are std::atomic: relaxed where
// a value one block old is harmless, release / acquire where a count
// publishes bytes stored before it.
#ifndef QUELLTAP_CORE_CARD_H_
#define QUELLTAP_CORE_CARD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/limits.h"
#include "detect/line_detectors.h"
#include "linestate/line_state.h"
#include "pci/pci_card.h"
#include "pipeline/line_recording.h"
#include "platform/os.h"
#include "usb/usb_card_state.h"

namespace quelltap {

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);

// All per-line state of one line of a card.
struct LineRecord : linestate::LineState, detect::LineDetectors, pipeline::LineRecording {
  // Card start of the line: each module's start-of-card values. No pass and
  // no line analysis of the card runs meanwhile.
  void Init() {
    linestate::LineState::Init();
    detect::LineDetectors::Init();
    pipeline::LineRecording::Init();
  }
};

// One card slot.
struct CardRecord : usb::UsbCardState, linestate::CardState, pipeline::CardPass {
  // USB: device interface path ("\\?\..."); PCI: the card's device name.
  // Written by discovery / plug handling; read through GetDevicePath.
  std::atomic<char> device_path[kDevicePathBytes] = {};
  // USB: handle of the first open of device_path; PCI: card index.
  // kFreeSlot when the slot is free.
  std::atomic<uint32_t> DeviceHandle{kFreeSlot};
  // 1 while the acquisition thread is to keep running.
  std::atomic<uint32_t> running{0};
  // Lines of the card (1, 2, 4, 8, 16 when valid; a USB box stores what its
  // identification said, so readers bound it with LineCount()).
  std::atomic<uint8_t> line_count{0};
  // High nibble = family; 0xFF on a PCI card until identified.
  std::atomic<uint8_t> card_type{0};

  LineRecord line[kMaxLines];

  // PCI acquisition, timers and addresses (owned by pci/).
  pci::PciCardState pci;

  // Signalled by the acquisition thread as its last act.
  std::atomic<os::Event> stopped_event{nullptr};
  // PCI: blocks read (interrupt thread), watched by the watchdog.
  std::atomic<uint32_t> block_count{0};
};

// The 16 slots, in table order.
extern CardRecord g_card_table[kMaxCards];

// Number of lines to touch for this card: line_count bounded to the 16 lines
// the record holds (a device may report any count).
inline uint32_t LineCount(const CardRecord& card) {
  const uint32_t n = card.line_count.load(std::memory_order_relaxed);
  return n > kMaxLines ? kMaxLines : n;
}

inline bool InUse(const CardRecord& card) {
  return card.DeviceHandle.load(std::memory_order_acquire) != kFreeSlot;
}

// Copies the device path (NUL-terminated, at most 127 characters).
void GetDevicePath(const CardRecord& card, char (&out)[kDevicePathBytes]);
// Stores `path` (cut at 127 characters) and zero-fills the rest.
void SetDevicePath(CardRecord& card, const char* path);

namespace core {

// Card start: every module's start-of-card values for the card and its lines
// below line_count (at most 16). Before the acquisition thread starts and
// while the line analysis waits (a USB box's status reader already fills the
// voltage stage, but analyses no window before line_analysis is raised). A
// record file or network listen still attached is closed before by the
// starting module (pipeline::CloseCardRecordings).
void InitLines(CardRecord& card);

}  // namespace core

}  // namespace quelltap

#endif  // QUELLTAP_CORE_CARD_H_

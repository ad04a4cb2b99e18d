// Per-card state of a USB box (owned by the usb module): the second open,
// identification and status distribution, and the box's liveness.
#ifndef QUELLTAP_USB_USB_CARD_STATE_H_
#define QUELLTAP_USB_USB_CARD_STATE_H_

#include <atomic>
#include <cstdint>

#include "platform/chips.h"

namespace quelltap::usb {

struct UsbCardState {
  // Identification taken: lowered by the box start before its status reader
  // starts, raised by the status reader, which alone reads it.
  std::atomic<uint8_t> ident_received{0};
  // Column of voltage_stage the next status packet fills (status reader).
  uint8_t status_index = 0;
  // 1 once the lines are initialised (and a plugged-in box announced): only
  // then does the status reader analyse its windows. Raised (release) by the
  // starting thread, lowered when the box starts or goes away.
  std::atomic<uint8_t> line_analysis{0};
  // 1 from the box's open until its lines are initialised: record and
  // listen starts on it are refused meanwhile, since the per-card start
  // would close what they attached. Raised (before the handle is stored) by
  // the opening thread, lowered by the per-card start or when the slot is
  // freed.
  std::atomic<uint8_t> starting{0};
  // Handle of the second open (status packets). Opening and closing threads
  // write it; the status reader ends when it no longer holds its handle.
  std::atomic<uint32_t> interrupt_handle{chips::kInvalidHandle};
  // 1 while blocks keep arriving; and the calendar second of the box's latest
  // block. The block reader writes, any thread reads.
  std::atomic<uint32_t> usb_ok{0};
  std::atomic<uint32_t> last_block_seconds{0};
  // The latest status packet (status reader).
  uint8_t last_status_packet[8] = {};
};

}  // namespace quelltap::usb

#endif  // QUELLTAP_USB_USB_CARD_STATE_H_

// USB boxes on the CH375 chip: discovery, start, acquisition, plug handling.
#ifndef QUELLTAP_USB_USB_H_
#define QUELLTAP_USB_USB_H_

#include "api/card.h"

namespace quelltap::usb {

// Start-up step: opens and starts every present box (at most 16) and sets
// card_count. False, with the card error text set, when none was started.
bool Discover();
// Per-card USB start: line initialisation, coder resets, channel types,
// acquisition thread.
void StartCard(CardRecord& card);
// Release: stops and closes every box, freeing their slots.
void CloseAll();
// Plug-and-unplug thread and the chip library's device-change callback.
void StartPlugHandling();
void StopPlugHandling();

}  // namespace quelltap::usb

#endif  // QUELLTAP_USB_USB_H_

// USB boxes on the CH375 chip: discovery, start, acquisition, plug handling.
#ifndef QUELLTAP_USB_USB_H_
#define QUELLTAP_USB_USB_H_

#include "core/card.h"

namespace quelltap::usb {

// Start-up step: opens and starts every present box (at most 16) and sets
// card_count. False, with the card error text set, when none was started.
bool Discover();
// Per-card USB start: closes what the slot still has attached, line
// initialisation, coder resets, channel types, acquisition thread.
void StartCard(CardRecord& card);
// After the per-card start (and the announcement of a plugged-in box): the
// status reader's window analysis begins.
void StartLineAnalysis(CardRecord& card);
// Release: stops and closes every box in use, freeing their slots.
void CloseAll();
// Plug-and-unplug thread and the chip library's device-change callback.
// The stop returns once the thread has left (bounded; see plug.cpp), so
// that no box arrives after it.
// BeginPlugReports, before the discovery, queues the chip library's reports
// from then on, so that no change during the start-up is lost; the thread
// that takes them starts with StartPlugHandling (which begins the reports
// itself when not done yet). The stop also ends reports begun only.
void BeginPlugReports();
void StartPlugHandling();
void StopPlugHandling();

}  // namespace quelltap::usb

#endif  // QUELLTAP_USB_USB_H_

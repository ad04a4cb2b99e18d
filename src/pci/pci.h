// PCI cards on the CH365 chip: bring-up, start, interrupt threads, timers.
#ifndef QUELLTAP_PCI_PCI_H_
#define QUELLTAP_PCI_PCI_H_

#include <cstdint>

#include "core/card.h"

namespace quelltap::pci {

// Finds, resets and identifies the cards. False, with the card error text
// set, when there is none.
bool BringUp();
// Calibration, line initialisation, interrupt threads, processor start,
// watchdog timer.
void Start();
// Control registers, timers, interrupt threads, devices.
void Release();
// Kills the watchdog timer if there is one (harmless without PCI cards).
void StopTimers();
// Card class of a card (an I/O read on a PCI card).
uint32_t ReadCardClass(CardRecord& card);

}  // namespace quelltap::pci

#endif  // QUELLTAP_PCI_PCI_H_

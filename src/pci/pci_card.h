// Per-card state of PCI acquisition and timers (owned by the PCI module).
#ifndef QUELLTAP_PCI_PCI_CARD_H_
#define QUELLTAP_PCI_PCI_CARD_H_

#include <atomic>
#include <cstdint>

namespace quelltap::pci {

struct PciCardState {
  uint32_t io_base = 0;
  uint32_t mem_base = 0;
};

}  // namespace quelltap::pci

#endif  // QUELLTAP_PCI_PCI_CARD_H_

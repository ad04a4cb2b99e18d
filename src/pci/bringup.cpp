// Placeholder until the PCI layer lands: bring-up over the chip seam, which
// finds no card on a machine without hardware.
#include "api/state.h"
#include "pci/pci.h"
#include "platform/chips.h"
#include "platform/os.h"

namespace quelltap::pci {

bool BringUp() {
  if (!chips::PciLibraryLoadable()) {
    api::SetCardError("\nLoad DLL Error");
    return false;
  }
  os::Log("\n\nLoad CH365DLL OK!");
  api::g_state.card_count.store(0);
  for (uint32_t i = 0; i < kMaxCards && chips::PciOpen(i); ++i) {
  }
  api::SetCardError("Not  found PCI card");
  os::Log("\nNot  found PCI card");
  return false;
}

void Start() {}
void Release() {}
void StopTimers() {}
uint32_t ReadCardClass(CardRecord&) { return 0; }

}  // namespace quelltap::pci

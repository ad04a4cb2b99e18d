// Placeholder until the virtual CH365 cards land: no card is present.
#include "platform/chips.h"
#include "platform/sim/world.h"

namespace quelltap::chips {

bool PciLibraryLoadable() { return sim::LibraryLoadable("CH365DLL.DLL"); }
bool PciOpen(uint32_t) { return false; }

}  // namespace quelltap::chips

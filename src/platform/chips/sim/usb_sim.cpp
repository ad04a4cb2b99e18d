// Placeholder until the virtual CH375 boxes land: no box is present.
#include "platform/chips.h"
#include "platform/sim/world.h"

namespace quelltap::chips {

bool UsbLibraryLoadable() { return sim::LibraryLoadable("CH375DLL.DLL"); }
bool UsbDeviceName(uint32_t, char (&)[kPathBytes]) { return false; }

}  // namespace quelltap::chips

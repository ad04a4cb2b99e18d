// Placeholder until the USB layer lands: discovery over the chip seam, which
// finds no box on a machine without hardware.
#include "api/state.h"
#include "platform/chips.h"
#include "platform/os.h"
#include "usb/texts.h"
#include "usb/usb.h"

namespace quelltap::usb {

bool Discover() {
  if (!chips::UsbLibraryLoadable()) {
    api::SetCardError(kLibraryNotLoadable);
    return false;
  }
  os::Log("%s", kLibraryLoaded);
  api::g_state.card_count.store(0);
  api::SetCardError(kNoBox);
  os::Log("\n%s", kNoBox);
  return false;
}

void StartCard(CardRecord&) {}
void CloseAll() {}
void StartPlugHandling() {}
void StopPlugHandling() {}

}  // namespace quelltap::usb

// Diagnostic and error texts of the USB layer (GBK bytes where Chinese).
#ifndef QUELLTAP_USB_TEXTS_H_
#define QUELLTAP_USB_TEXTS_H_

namespace quelltap::usb {

// "无法加载CH372的DLL"
inline constexpr char kLibraryNotLoadable[] =
    "\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8"
    "CH372"
    "\xB5\xC4"
    "DLL";
// "\n加载CH372的DLL OK!!!"
inline constexpr char kLibraryLoaded[] =
    "\n\xBC\xD3\xD4\xD8"
    "CH372"
    "\xB5\xC4"
    "DLL OK!!!";
inline constexpr char kNoBox[] = "Not  found usb device";

}  // namespace quelltap::usb

#endif  // QUELLTAP_USB_TEXTS_H_

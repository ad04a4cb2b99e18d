// The seam to the two chip makers' interface libraries: CH375 (USB boxes) and
// CH365 (PCI cards). One function per operation the system uses. Backends:
// chips/sim/ (virtual devices on the simulator's clock) and chips/vendor/
// ("CH375DLL.DLL" and "CH365DLL.DLL" bound at run time).
//
// Handles are 32-bit values; 0xFFFFFFFF is the invalid handle. Functions that
// block say so; a blocking call lets simulated time move on.
#ifndef QUELLTAP_PLATFORM_CHIPS_H_
#define QUELLTAP_PLATFORM_CHIPS_H_

#include <cstddef>
#include <cstdint>

namespace quelltap::chips {

inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
inline constexpr size_t kPathBytes = 128;  // device paths, NUL included

// ---- CH375 USB interface library ------------------------------------------

// Loads "CH375DLL.DLL" and unloads it again: true when it is loadable.
bool UsbLibraryLoadable();
// Device path of the index-th present box (0..15), NUL-terminated, at most
// 127 characters. False when there is no such box.
bool UsbDeviceName(uint32_t index, char (&path)[kPathBytes]);
// Opens a device path for reading and writing, shared; kInvalidHandle on failure.
uint32_t UsbOpen(const char* path);
// Closing a handle makes a pending UsbReadInter on it fail.
void UsbClose(uint32_t handle);
bool UsbSetTimeouts(uint32_t handle, uint32_t write_ms, uint32_t read_ms, uint32_t aux_ms,
                    uint32_t interrupt_ms);
bool UsbSetExclusive(uint32_t handle, bool on);
bool UsbSetBufUpload(uint32_t handle, bool on);
// 64-byte packets waiting in the driver's buffer, or -1.
int32_t UsbQueryBufUpload(uint32_t handle);
// Reads up to *length bytes (at most 4096) from the data pipe; *length gets
// the count read. Does not block when the packets are buffered.
bool UsbReadData(uint32_t handle, void* buffer, uint32_t* length);
// Blocks (up to the interrupt time-out) for the next 8-byte packet of the
// interrupt pipe. False on failure, time-out, or when the handle is closed.
bool UsbReadInter(uint32_t handle, void* buffer, uint32_t* length);
// Sends *length bytes (8) down the auxiliary pipe.
bool UsbWriteAux(uint32_t handle, const void* buffer, uint32_t* length);
uint32_t UsbVersion();
// Device-change notification: the callback gets 3 on arrival, 1 when removal
// is pending, 0 when removal is complete, one call per change, in the order
// of the changes, one call at a time on the registering thread (within its
// wait for window messages). nullptr cancels; after the cancel returns no
// call is in flight.
using UsbNotify = void (*)(uint32_t event);
bool UsbSetNotify(UsbNotify callback);

// ---- CH365 PCI interface library -------------------------------------------

// Loads "CH365DLL.DLL" and unloads it again: true when it is loadable.
bool PciLibraryLoadable();
// Opens card `index` (0..15), asking for a memory window and an interrupt.
bool PciOpen(uint32_t index);
// Aborts pending interrupt waits and closes the card.
void PciClose(uint32_t index);
bool PciIoBase(uint32_t index, uint32_t* address);
bool PciMemBase(uint32_t index, uint32_t* address);
// `address` below 256 is an offset from the I/O base.
bool PciWriteIo(uint32_t index, uint32_t address, uint8_t value);
// Driver command 18: reads `length` bytes from an I/O port address.
bool PciReadIo(uint32_t index, uint32_t port_address, void* buffer, uint32_t length);
// Driver command 26: reads `length` bytes from a memory address.
bool PciReadMem(uint32_t index, uint32_t address, void* buffer, uint32_t length);
// Request 37: a one-entry I/O command list the driver runs at each interrupt.
bool PciSetInterruptCommand(uint32_t index, uint32_t command, uint32_t address, uint8_t value);
// Device-interface path of card `index`.
bool PciDevicePath(uint32_t index, char (&path)[kPathBytes]);
// The interrupt thread's own handle on the card's device path.
uint32_t PciOpenInterrupt(const char* path);
void PciCloseInterrupt(uint32_t handle);
// Blocks until the card interrupts (true) or the wait is aborted or fails (false).
bool PciWaitInterrupt(uint32_t handle);
// Request 11: aborts the pending interrupt wait of card `index`.
void PciAbortInterrupt(uint32_t index);

}  // namespace quelltap::chips

#endif  // QUELLTAP_PLATFORM_CHIPS_H_

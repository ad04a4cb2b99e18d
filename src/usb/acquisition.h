// Internals of the USB layer, shared by its files and reached by the tests:
// the steps the box threads loop over, and the box-level operations.
#ifndef QUELLTAP_USB_ACQUISITION_H_
#define QUELLTAP_USB_ACQUISITION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/card.h"

namespace quelltap::usb {

inline constexpr size_t kPacketBytes = 64;
// One data read's maximum. The largest block a supported layout has is 40
// packets (2560 bytes); longer blocks of unsupported line counts are read
// through this buffer in pieces and dropped.
inline constexpr size_t kBlockBufferBytes = 4096;
using BlockBuffer = uint8_t[kBlockBufferBytes];

// Process-wide: the USB-OK threshold (seconds).
extern std::atomic<uint32_t> g_usb_ok_threshold;

// Packets of one block for a box reporting `line_count` lines.
uint32_t PacketsPerBlock(uint32_t line_count);
// Spreads one block over the card's input slots by the layout of
// `line_count`; other counts (and blocks shorter than the layout) move nothing.
void SpreadBlock(CardRecord& card, uint32_t line_count, const uint8_t* block, size_t bytes);
// One poll of the block reader, after its 1 ms sleep: true when a block was
// taken (and the pipeline and the re-arm step ran).
bool BlockReaderStep(CardRecord& card, BlockBuffer& buffer);
// Caller-ID re-arm countdown of the lines below line_count.
void RearmStep(CardRecord& card);
// The card's acquisition thread (argument: the CardRecord of a table slot).
uint32_t BlockReaderProc(void* card);

// One interrupt read on `handle` and the hand-over of its packet; false
// when the read failed (the reader ends).
bool StatusReaderStep(CardRecord& card, uint32_t handle);
// A status packet: identification while none was taken, else distribution.
void HandleStatusPacket(CardRecord& card, const uint8_t (&packet)[8]);
void Identify(CardRecord& card, const uint8_t (&packet)[8]);
void DistributeStatus(CardRecord& card, const uint8_t (&packet)[8]);
uint32_t StatusReaderProc(void* card);

// The DeviceHandle of a newly opened box in its slot, or kFreeSlot.
uint32_t OpenNextNewBox();
// False once the box the handle was opened on is gone, also when a box is
// back under the same path: the handle is dead.
bool HandleAnswers(uint32_t handle);
// Time-outs, buffered upload, status reader, start command, 500 ms wait.
void StartBox(CardRecord& card);

}  // namespace quelltap::usb

#endif  // QUELLTAP_USB_ACQUISITION_H_

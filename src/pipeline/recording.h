// Recording control and the delivery of a line's record frames to its record
// file and its network listen.
//
// Hand-over between application threads and the pass. A record file must
// never be closed while the pass writes to it, and the pass must never write
// through a handle that has been closed (the descriptor may already name
// another file):
// - The pass raises the line's `record_in_use`, then loads `record_handle`
//   and `net_listen.active`, writes and delivers, and lowers `record_in_use`.
// - A closer takes the handle out of `record_handle` with an exchange, then
//   waits (yielding through the clock) until `record_in_use` reads 0, and only
//   then closes the file. A stop waits so even when another thread took the
//   file first: a pass that loaded it before then may still be writing.
// - The net-listen exports take `net_listen.active` (compare-exchange to
//   kListenTaken, waiting while another export holds it), wait the same way,
//   change the staging state, destination and event, and store kListenOn or
//   kListenOff. So one export at a time touches those fields, and never while
//   the pass delivers.
// All these accesses are sequentially consistent, so either the pass's load
// follows the exchange (it sees the new value) or the closer sees the pass
// inside and waits. The wait lasts at most one line's record-frame step.
//
// A card that goes away frees its slot first and sweeps its lines after
// (FreeSlotAndCloseRecordings). A starter notes the slot's DeviceHandle when
// it finds the line and reads it again after it has attached its file or
// listen: when it changed, the sweep may have passed the line already, so
// the starter takes back what it attached and fails. Either the starter sees
// the slot freed or the sweep sees the attached file, with nothing between.
#ifndef QUELLTAP_PIPELINE_RECORDING_H_
#define QUELLTAP_PIPELINE_RECORDING_H_

#include <cstdint>

#include "codec/gsm.h"
#include "core/card.h"
#include "platform/os.h"

namespace quelltap::pipeline {

inline constexpr uint32_t kNetListenFrames = 4;  // 80 ms per delivery
inline constexpr uint32_t kNetListenBytes = kNetListenFrames * codec::kRecordFrameBytes;
static_assert(kNetListenBytes == 136);

struct PickupContext;

// Pass, phase 3 step 7, for one line: when the line is recorded or
// net-listened, codes its block (input samples 0..159) with the line's
// encoder, appends the hook byte and delivers the frame. Acquisition thread.
// With `pickup` (record_from_pickup), a consumer attached since the last
// block starts at the pick-up (pipeline/pickup_recording.h).
void RecordFrameStep(LineRecording& line, uint32_t hook_history,
                     const PickupContext* pickup = nullptr);

// Application threads; `device` and `line` address the line as the exports
// do. Start closes any recording of the line first; false when the line is
// not found, its card goes away meanwhile, or the file cannot be created (the
// line is then not recorded).
bool StartRecording(uint32_t device, uint32_t line, const char* path);
// Returns once no frame can be written to any file the line had when it was
// called.
void StopRecording(LineRecording& line);
// Nothing happens when the line is not found or its card is going away.
void StartNetListen(uint32_t device, uint32_t line, uint8_t* destination, os::Event event);
// After it returns the pass neither writes the destination nor sets the event.
void StopNetListen(LineRecording& line);

// Closes the record files and ends the net listens of a card's 16 lines: a
// slot taken again, at the card's start. Any thread but one inside a pass.
void CloseCardRecordings(CardRecord& card);
// A card that goes away (unplug, release), once its acquisition has stopped:
// frees its slot (DeviceHandle kFreeSlot), then CloseCardRecordings. Any
// thread but one inside a pass.
void FreeSlotAndCloseRecordings(CardRecord& card);

// Tests only: runs on the pass inside a line's record-frame step, once it
// has loaded the record handle and the listen state and before it writes
// through them (nullptr: nothing).
using RecordStepHook = void (*)();
void SetRecordStepHook(RecordStepHook hook);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_RECORDING_H_

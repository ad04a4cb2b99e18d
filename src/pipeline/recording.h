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
//   then closes the file. The net-listen exports likewise lower `active` and
//   wait before they touch the staging state or return.
// All four accesses are sequentially consistent, so either the pass's load
// follows the exchange (it sees the new handle) or the closer sees the pass
// inside and waits. The wait lasts at most one line's record-frame step.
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

// Application threads. Start closes any recording of the line first; false
// when the file cannot be created (the line is then not recorded).
bool StartRecording(LineRecording& line, const char* path);
void StopRecording(LineRecording& line);
void StartNetListen(LineRecording& line, uint8_t* destination, os::Event event);
// After it returns the pass neither writes the destination nor sets the event.
void StopNetListen(LineRecording& line);

// Closes the record files and ends the net listens of all 16 lines of a card
// that goes away (unplug, release). Any thread but one inside a pass.
void CloseCardRecordings(CardRecord& card);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_RECORDING_H_

// Recording from the pick-up (CARD_SET.DAT record_from_pickup=1).
//
// The off-hook message comes only once the off-hook pattern of windows is
// complete, up to 0.64 s after the handset was lifted. With the setting on,
// the pass keeps the latest kPickupBlocks blocks of every line, and the line
// analysis notes at the off-hook transition the block where the pattern
// began (linestate::LineState::pickup_block). A record file attached after
// that then begins at that block: the kept blocks are coded with the line's
// encoder, written before the first live frame, and the encoder goes on with
// the live blocks, so the file is one unbroken stream. A network listen
// attached then delivers the same frames from the same block on, staying as
// many blocks behind the live block (at most kPickupBlocks - 1), so that its
// groups still come every 80 ms. A consumer attached while the encoder
// already runs for another one starts with the frames of that run that
// follow the pick-up; one attached when the pick-up is older than the kept
// blocks starts live, as without the setting.
//
// All of it runs on the acquisition thread, in fixed per-line storage of
// the card table (PickupRecording: 15,768 bytes per line, 4.0 MB for 16
// cards of 16 lines), which nothing writes without the setting.
#ifndef QUELLTAP_PIPELINE_PICKUP_RECORDING_H_
#define QUELLTAP_PIPELINE_PICKUP_RECORDING_H_

#include <cstdint>

#include "core/card.h"
#include "platform/os.h"

namespace quelltap::pipeline {

// What the record-frame step needs to know with the setting on.
struct PickupContext {
  uint32_t block;   // the pass number of this block
  uint32_t pickup;  // the line's pickup_block (kNoPickupBlock: none)
};

// Keeps the line's block (input samples 0..159) and its hook byte, before
// the record-frame step of the same pass.
void KeepBlock(LineRecording& line, uint32_t block, bool hook);

// The record-frame step's coding: codes the live block into `frame` (34
// bytes) and keeps that frame; for a record file `file` attached since the
// previous block, first codes and appends the frames from the pick-up.
// Returns the frame the network listen gets at this block (the live one, or
// the kept one it is behind by).
const uint8_t* CodeFromPickup(LineRecording& line, const PickupContext& at, os::File file,
                              bool listening, bool hook, uint8_t* frame);

// A block with neither record file nor network listen: the encoder's run ends.
void EndPickupRun(LineRecording& line);

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_PICKUP_RECORDING_H_

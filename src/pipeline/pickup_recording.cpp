#include "pipeline/pickup_recording.h"

#include <algorithm>
#include <cstring>

#include "codec/gsm.h"
#include "linestate/line_state.h"

namespace quelltap::pipeline {
namespace {

constexpr uint32_t kFrameBytes = codec::kRecordFrameBytes;
static_assert(kFrameBytes <= sizeof(PickupSlot::samples));
// The memory the setting costs per line, as docs/demo.md gives it: 48 slots
// of 328 bytes and the coding state.
static_assert(sizeof(PickupSlot) == 328);
// The line analysis notes the pick-up in the same numbering.
static_assert(kNoPickupBlock == linestate::kNoBlock);

PickupSlot& SlotOf(PickupRecording& r, uint32_t block) { return r.slot[block % kPickupBlocks]; }

uint8_t* FrameOf(PickupSlot& slot) { return reinterpret_cast<uint8_t*>(slot.samples); }

// The first block a consumer attached at `block` gets: the pick-up, if the
// kept blocks still hold it, but never a block before the encoder's current
// run (its frames go on from there) or one the encoder coded before (the
// encoder has moved past it).
uint32_t FirstBlock(PickupRecording& r, const PickupContext& at, bool running) {
  if (at.pickup == kNoPickupBlock) return at.block;
  uint32_t age = at.block - at.pickup;  // blocks from the pick-up to this one
  if (age >= kPickupBlocks) return at.block;
  age = std::min(age, at.block - (running ? r.run_start : r.coded_through));
  // Only blocks kept in this state: uncoded before a run, coded within it.
  for (uint32_t a = 1; a <= age; ++a) {
    const PickupSlot& s = SlotOf(r, at.block - a);
    if (s.block != at.block - a || (s.coded != 0) != running) return at.block - (a - 1);
  }
  return at.block - age;
}

}  // namespace

void KeepBlock(LineRecording& line, uint32_t block, bool hook) {
  PickupSlot& s = SlotOf(line.pickup, block);
  std::memcpy(s.samples, line.input, sizeof s.samples);
  s.block = block;
  s.hook = hook ? 1 : 0;
  s.coded = 0;
}

const uint8_t* CodeFromPickup(LineRecording& line, const PickupContext& at, os::File file,
                              bool listening, bool hook, uint8_t* frame) {
  PickupRecording& r = line.pickup;
  const uint32_t t = at.block;
  const bool running = r.running && r.coded_through == t;
  const bool new_file = file != os::kInvalidFile && (!running || file != r.file);
  const bool new_listen = listening && (!running || !r.listening);
  const uint32_t from = new_file || new_listen ? FirstBlock(r, at, running) : t;

  if (!running) {
    // The kept blocks from the pick-up, coded in order: the encoder then
    // goes on with this block.
    for (uint32_t b = from; b != t; ++b) {
      PickupSlot& s = SlotOf(r, b);
      uint8_t coded[kFrameBytes];
      codec::EncodeRecordFrame(line.encoder, s.samples, s.hook != 0, coded);
      std::memcpy(FrameOf(s), coded, kFrameBytes);
      s.coded = 1;
    }
    r.run_start = from;
  }
  codec::EncodeRecordFrame(line.encoder, line.input, hook, frame);
  PickupSlot& live = SlotOf(r, t);
  if (live.block == t) {
    std::memcpy(FrameOf(live), frame, kFrameBytes);
    live.coded = 1;
  }
  r.running = true;
  r.coded_through = t + 1;

  if (new_file && from != t) {
    uint8_t before[kPickupBlocks * kFrameBytes];
    uint32_t n = 0;
    for (uint32_t b = from; b != t; ++b, ++n) {
      std::memcpy(before + n * kFrameBytes, FrameOf(SlotOf(r, b)), kFrameBytes);
    }
    // Like a live frame, a failed append loses these frames only.
    os::WriteFile(file, before, n * kFrameBytes);
  }
  r.file = file;

  r.listening = listening;
  if (!listening) return frame;
  if (new_listen) {
    r.listen_delay = t - from;
  } else if (!running) {
    r.listen_delay = 0;
  }
  if (r.listen_delay == 0) return frame;
  PickupSlot& behind = SlotOf(r, t - r.listen_delay);
  // Kept and coded since the listen began: the run has not ended since.
  return behind.block == t - r.listen_delay && behind.coded != 0 ? FrameOf(behind) : frame;
}

void EndPickupRun(LineRecording& line) {
  PickupRecording& r = line.pickup;
  r.running = false;
  r.file = os::kInvalidFile;
  r.listening = false;
  r.listen_delay = 0;
}

}  // namespace quelltap::pipeline

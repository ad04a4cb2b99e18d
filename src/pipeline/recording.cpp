// Recording control, network listen, and the record-frame step of the pass.
#include "pipeline/recording.h"

#include <atomic>
#include <cstring>

#include "core/export_shell.h"
#include "core/registry.h"
#include "linestate/line_state.h"
#include "pipeline/pickup_recording.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {

// One block is coded as one record frame.
static_assert(kBlockSamples == codec::kFrameSamples);

namespace {

constexpr uint32_t kHalfFirst = 0;
constexpr uint32_t kHalfSecond = 0xFF;
constexpr uint32_t kLastFrameOffset = (kNetListenFrames - 1) * codec::kRecordFrameBytes;  // 102

std::atomic<RecordStepHook> g_step_hook{nullptr};

// Application thread: returns once the pass is outside this line's
// record-frame step. A pass that starts the step afterwards already sees what
// the caller changed before calling this.
void WaitLineIdle(LineRecording& line) {
  while (line.record_in_use.load(std::memory_order_seq_cst) != 0) os::SleepMs(0);
}

void CloseWhenIdle(LineRecording& line, os::File file) {
  if (file == os::kInvalidFile) return;
  WaitLineIdle(line);
  os::CloseFile(file);
}

// A line that an export names, with the DeviceHandle its slot held then.
struct FoundLine {
  core::LineRef ref;
  uint32_t handle = kFreeSlot;
  LineRecording& rec() const { return ref.rec(); }
  // False once the slot may have been freed (and swept) since it was found.
  bool StillThere() const {
    return ref.card->DeviceHandle.load(std::memory_order_seq_cst) == handle;
  }
};

bool FindLine(uint32_t device, uint32_t line, FoundLine& out) {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return false;
  const uint32_t handle = ref.card->DeviceHandle.load(std::memory_order_seq_cst);
  // Freed, or taken by another card, since the lookup.
  if (handle == kFreeSlot || (device != 0 && handle != device)) return false;
  // A USB box still being started: its per-card start would close the file.
  if (ref.card->starting.load(std::memory_order_seq_cst) != 0) return false;
  out.ref = ref;
  out.handle = handle;
  return true;
}

// The one place where a record file joins a line: from the next block on the
// pass appends to it. False when the card went away meanwhile; the file is
// closed then, by this thread or by whoever took it from the line first.
bool AttachRecordFile(const FoundLine& at, os::File file) {
  LineRecording& line = at.rec();
  // Exchange, not store: another application thread may have attached a file
  // since this one's stop; that one is closed, not leaked.
  CloseWhenIdle(line, line.record_handle.exchange(file, std::memory_order_seq_cst));
  if (at.StillThere()) return true;
  os::File mine = file;
  if (line.record_handle.compare_exchange_strong(mine, os::kInvalidFile,
                                                 std::memory_order_seq_cst)) {
    CloseWhenIdle(line, file);
  }
  return false;
}

// Returns once this thread holds the line's listen (`active` reads
// kListenTaken) and the pass is outside the line's step.
void TakeListen(LineRecording& line) {
  std::atomic<uint32_t>& active = line.net_listen.active;
  for (;;) {
    uint32_t state = active.load(std::memory_order_seq_cst);
    if (state != kListenTaken &&
        active.compare_exchange_weak(state, kListenTaken, std::memory_order_seq_cst)) {
      break;
    }
    // Another export holds it for at most one line's step.
    os::SleepMs(0);
  }
  WaitLineIdle(line);
}

void DeliverToNetListen(NetListenState& nl, const uint8_t* frame) {
  uint8_t* half = nl.staging[nl.half == kHalfFirst ? 0 : 1];
  std::memcpy(half + nl.fill_offset, frame, codec::kRecordFrameBytes);
  if (nl.fill_offset < kLastFrameOffset) {
    nl.fill_offset += codec::kRecordFrameBytes;
    return;
  }
  nl.fill_offset = 0;
  nl.half = nl.half == kHalfFirst ? kHalfSecond : kHalfFirst;
  // A null destination is not written through; the event still tells the
  // application that a group went by.
  if (uint8_t* dest = nl.destination.load(std::memory_order_relaxed)) {
    std::memcpy(dest, half, kNetListenBytes);
  }
  os::SetEvent(nl.event.load(std::memory_order_relaxed));
}

}  // namespace

void RecordFrameStep(LineRecording& line, uint32_t hook_history, const PickupContext* pickup) {
  line.record_in_use.store(1, std::memory_order_seq_cst);
  const os::File file = line.record_handle.load(std::memory_order_seq_cst);
  const bool listening = line.net_listen.active.load(std::memory_order_seq_cst) == kListenOn;
  if (file != os::kInvalidFile || listening) {
    if (RecordStepHook hook = g_step_hook.load(std::memory_order_relaxed)) hook();
    uint8_t frame[codec::kRecordFrameBytes];
    const bool hook = linestate::IsPickUp(hook_history);
    const uint8_t* listen_frame = frame;
    if (pickup != nullptr) {
      // A newly attached file gets the frames from the pick-up first.
      listen_frame = CodeFromPickup(line, *pickup, file, listening, hook, frame);
    } else {
      codec::EncodeRecordFrame(line.encoder, line.input, hook, frame);
    }
    // A failed append loses this frame only; the file stays attached.
    if (file != os::kInvalidFile) os::WriteFile(file, frame, codec::kRecordFrameBytes);
    if (listening) DeliverToNetListen(line.net_listen, listen_frame);
  } else if (pickup != nullptr) {
    EndPickupRun(line);
  }
  line.record_in_use.store(0, std::memory_order_release);
}

bool StartRecording(uint32_t device, uint32_t line, const char* path) {
  FoundLine at;
  if (!FindLine(device, line, at)) return false;
  StopRecording(at.rec());
  const os::File file = os::OpenFile(path, os::Open::kCreateWrite);
  if (file == os::kInvalidFile) return false;
  os::SeekFile(file, 0, os::Seek::kEnd);
  return AttachRecordFile(at, file);
}

void StopRecording(LineRecording& line) {
  const os::File file = line.record_handle.exchange(os::kInvalidFile, std::memory_order_seq_cst);
  WaitLineIdle(line);
  if (file != os::kInvalidFile) os::CloseFile(file);
}

void StartNetListen(uint32_t device, uint32_t line, uint8_t* destination, os::Event event) {
  FoundLine at;
  if (!FindLine(device, line, at)) return;
  NetListenState& nl = at.rec().net_listen;
  TakeListen(at.rec());
  nl.half = kHalfFirst;
  nl.fill_offset = 0;
  nl.destination.store(destination, std::memory_order_relaxed);
  nl.event.store(event, std::memory_order_relaxed);
  // A sweep of a slot freed meanwhile waits for this hand-over and ends the
  // listen after it; one that may have run already is not waited for.
  nl.active.store(at.StillThere() ? kListenOn : kListenOff, std::memory_order_seq_cst);
}

void StopNetListen(LineRecording& line) {
  TakeListen(line);
  line.net_listen.active.store(kListenOff, std::memory_order_seq_cst);
}

void CloseCardRecordings(CardRecord& card) {
  for (LineRecord& line : card.line) {
    StopRecording(line);
    StopNetListen(line);
  }
}

void FreeSlotAndCloseRecordings(CardRecord& card) {
  // Freed before the sweep: a start that attaches after the sweep has passed
  // its line then finds the slot gone and takes its attach back.
  card.DeviceHandle.store(kFreeSlot, std::memory_order_seq_cst);
  CloseCardRecordings(card);
}

void SetRecordStepHook(RecordStepHook hook) { g_step_hook.store(hook); }

}  // namespace quelltap::pipeline

using namespace quelltap;

extern "C" {

QT_API int32_t QT_CALL Kv_StartRecordFile(uint32_t device, uint32_t line,
                                          const char* filename) noexcept try {
  return pipeline::StartRecording(device, line, filename) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_StopRecordFile(uint32_t device, uint32_t line) noexcept try {
  if (const core::LineRef ref = core::ResolveLine(device, line)) pipeline::StopRecording(ref.rec());
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API int32_t QT_CALL Kv_CheckRecordFileEnd(uint32_t, uint32_t) noexcept { return 0; }

QT_API void QT_CALL Kv_StartNetListen(uint32_t device, uint32_t line, void* destination,
                                      void* event) noexcept try {
  pipeline::StartNetListen(device, line, static_cast<uint8_t*>(destination),
                           static_cast<os::Event>(event));
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_StopNetListen(uint32_t device, uint32_t line) noexcept try {
  if (const core::LineRef ref = core::ResolveLine(device, line)) pipeline::StopNetListen(ref.rec());
} catch (...) {
  core::ExportFailure(__func__);
}

}  // extern "C"

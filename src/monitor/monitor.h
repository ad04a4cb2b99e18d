// Sound-card monitoring and playback, and the monitor selection the line
// pipeline reads.
#ifndef QUELLTAP_MONITOR_MONITOR_H_
#define QUELLTAP_MONITOR_MONITOR_H_

#include <atomic>
#include <cstdint>

#include "codec/gain_stage.h"
#include "core/card.h"

namespace quelltap::monitor {

inline constexpr uint32_t kNoCard = 0xFFFFFFFFu;
inline constexpr uint32_t kNoLine = 0xFFFFu;

// Shared without locks between the pipeline (writer of `frames` for the
// listened card), the input thread (reader) and the exports (selection).
struct MonitorState {
  std::atomic<uint32_t> listened_card{kNoCard};
  std::atomic<uint32_t> listened_line{kNoLine};
  // 160 stereo frames; each word is left (low half) and right (high half).
  std::atomic<uint32_t> frames[kBlockSamples] = {};
  // Raised (release) after each listened block the pass has written into
  // `frames`: a block the input thread finds not rewritten is played once
  // more at most, then silence.
  std::atomic<uint32_t> writes{0};
  // Gain stage over the listened line; pipeline only, never reset.
  codec::GainStageState gain;
};

extern MonitorState g_monitor;

// Start-up step: nothing listened to, no play file.
void ResetSelection();
// No line listened to (the play file, if any, stays).
void ClearSelection();
// Opens the default wave devices and starts the two threads. A failure
// leaves its text in the card error text.
void Start();
// First step of Kv_ReleaseCard: waits until both threads have left their
// loops, closes the devices, frees the buffers and closes the play file.
void Stop();
// Odd from Start until Stop, which each move it one step: a play file
// attached while it reads one odd value is read by the input thread or closed
// by the Stop that follows.
uint32_t Session();

// Output blocks the input thread has filled since Start (tests step on it).
uint32_t FilledBlocks();

}  // namespace quelltap::monitor

#endif  // QUELLTAP_MONITOR_MONITOR_H_

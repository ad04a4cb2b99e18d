// Per-line and per-card state of the line pass (owned by the pipeline
// module): the block's samples and work copies, record file and network
// listen, record-frame encoder, voice activity.
#ifndef QUELLTAP_PIPELINE_LINE_RECORDING_H_
#define QUELLTAP_PIPELINE_LINE_RECORDING_H_

#include <atomic>
#include <cstdint>

#include "codec/gsm_coder.h"
#include "config/settings.h"
#include "core/limits.h"
#include "platform/os.h"

namespace quelltap::pipeline {

// Start-of-card voice threshold (Kv_SetSenseValue changes it).
inline constexpr uint16_t kSenseValueAtStart = 150;

// Values of NetListenState::active.
inline constexpr uint32_t kListenOff = 0;
inline constexpr uint32_t kListenOn = 1;
// An application thread is changing the listen (see pipeline/recording.h);
// the pass treats it as off.
inline constexpr uint32_t kListenTaken = 2;

// Streaming of a line's record frames to an application buffer.
struct NetListenState {
  // kListenOff, kListenOn or kListenTaken. The pass reads it; the net-listen
  // exports take it (kListenTaken) before they touch the fields below.
  std::atomic<uint32_t> active{kListenOff};
  // Written by the thread that holds `active` taken (with the pass outside
  // the line's step); otherwise the pass's own.
  uint32_t half = 0;         // 0 or 0xFF
  uint32_t fill_offset = 0;  // 0, 34, 68, 102
  std::atomic<uint8_t*> destination{nullptr};
  std::atomic<os::Event> event{nullptr};
  uint8_t staging[2][256] = {};
};

// Recording from the pick-up (record_from_pickup): the latest blocks of a
// line, enough for the slowest off-hook detection (five 128 ms windows of a
// 16-line USB box: 32 blocks) and a third of a second for the application
// to attach its record file after the message.
inline constexpr uint32_t kPickupBlocks = 48;
inline constexpr uint32_t kNoPickupBlock = 0xFFFFFFFFu;

struct PickupSlot {
  // The block's samples until it is coded; then its record frame (34 bytes,
  // hook byte included) at the start.
  int16_t samples[kBlockSamples];
  uint32_t block;  // the pass number this slot holds, kNoPickupBlock for none
  uint8_t hook;    // the block's hook byte as a flag (Kv_PhoneIsPickUp then)
  uint8_t coded;   // samples replaced by the record frame
};

// Acquisition thread only.
struct PickupRecording {
  PickupSlot slot[kPickupBlocks];
  uint32_t coded_through;  // pass number after the last block the encoder coded
  uint32_t run_start;      // first block of the encoder's current run
  bool running;            // the encoder coded the previous block
  os::File file;           // the record file written at the previous block
  bool listening;          // the network listen was served at the previous block
  uint32_t listen_delay;   // blocks the network listen is behind the live block

  void Reset() {
    for (PickupSlot& s : slot) s.block = kNoPickupBlock;
    coded_through = 0;
    run_start = 0;
    running = false;
    file = os::kInvalidFile;
    listening = false;
    listen_delay = 0;
  }
};

struct LineRecording {
  // The latest block's A-law bytes (A-law layouts), written by the
  // delivering thread (USB block reader / PCI interrupt thread), which is the
  // card's acquisition thread.
  uint8_t alaw_stage[kBlockSamples] = {};
  // Acquisition thread: samples 0..159 are the current block, written by the
  // delivering thread before the pass.
  int16_t input[kInputSlotSamples] = {};

  // Encoder of record frames (acquisition thread; reset at card start).
  codec::GSMPARA encoder;

  NetListenState net_listen;
  // Open record file or os::kInvalidFile. See pipeline/recording.h for the
  // hand-over between application and acquisition thread.
  std::atomic<os::File> record_handle{os::kInvalidFile};
  // 1 while the pass is inside the record-frame step of this line (reading
  // record_handle / net_listen and writing through them). Closers and the
  // net-listen exports wait for 0 after taking the handle away.
  std::atomic<uint32_t> record_in_use{0};

  // Voice activity (acquisition thread writes, application threads read).
  std::atomic<uint32_t> voice_history{0};
  std::atomic<uint32_t> voice_seen{0};

  // Gain-stepped copies of the block (acquisition thread).
  int16_t dtmf_work[kWorkSamples] = {};
  int16_t fsk_work[kWorkSamples] = {};

  // Voice threshold (application threads) and level of the latest block
  // (acquisition thread).
  std::atomic<uint16_t> sense_value{kSenseValueAtStart};
  std::atomic<uint16_t> block_level{0};

  // Recording from the pick-up; see pipeline/pickup_recording.h. No
  // initialiser: the card table's zeros stand, so that without the setting
  // its 15 KB per line are never written (nor, in the card table, mapped).
  PickupRecording pickup;

  // Card start, while no pass runs. A record file or network listen still
  // attached is not touched here: the card's start closes it first
  // (CloseCardRecordings), where waiting for the pass is allowed.
  void Init() {
    sense_value.store(kSenseValueAtStart, std::memory_order_relaxed);
    voice_history.store(0, std::memory_order_relaxed);
    encoder.Reset();
    if (config::g_settings.record_from_pickup != 0) pickup.Reset();
  }
};

struct CardPass {
  // Passes since the last voice tick (acquisition thread). Not reset at card
  // start: the voice period runs on.
  uint32_t voice_pass_counter = 0;
  // Passes run so far (modulo 2^32), the pass number of the next block:
  // raised by the pass as its last act, read by the line analyses to say
  // which block a step ended in. Not reset at card start.
  std::atomic<uint32_t> pass_serial{0};
};

}  // namespace quelltap::pipeline

#endif  // QUELLTAP_PIPELINE_LINE_RECORDING_H_

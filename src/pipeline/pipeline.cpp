// The line pass, in four phases: preparation, monitor, detection and
// recording, voice period.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <atomic>

#include "codec/gain_stage.h"
#include "config/settings.h"
#include "core/export_shell.h"
#include "detect/detect.h"
#include "linestate/line_state.h"
#include "monitor/monitor.h"
#include "pipeline/pickup_recording.h"
#include "pipeline/recording.h"
#include "pipeline/voice.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {

static_assert(kFskBytesPerBlock >= detect::FskMaxBytes(kBlockSamples));

const PassStages kDetectorStages = {&detect::DetectDtmfBlock, &detect::DemodulateFskBlock};

namespace {

constexpr uint8_t kMaxGainCode = 7;

// A gain code is a power-of-two step: a left shift within 16 bits (wrapping,
// no saturation) or an arithmetic right shift.
struct GainStep {
  uint8_t left;
  uint8_t right;
};
// FSK: x8 .. /16; DTMF: x2 .. /64, by code 0..7.
constexpr GainStep kFskSteps[8] = {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
constexpr GainStep kDtmfSteps[8] = {{1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}};

// The configuration file stores gain codes unmasked; a code above 7 means the
// smallest gain rather than leaving the work buffer unwritten.
uint8_t ClampGainCode(uint8_t code) { return std::min(code, kMaxGainCode); }

void ApplyGainStep(const int16_t* in, int16_t* out, GainStep step) {
  if (step.left != 0) {
    for (size_t i = 0; i < kBlockSamples; ++i) {
      out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[i]) << step.left);
    }
  } else {
    for (size_t i = 0; i < kBlockSamples; ++i) out[i] = static_cast<int16_t>(in[i] >> step.right);
  }
}

// Only the pass of the card that holds the listened line writes the monitor
// gain state; when the selection moves between cards two passes may both
// think they hold it for one block, and the later one skips its write.
std::atomic<uint32_t> g_monitor_writer{0};

void WriteMonitor(const int16_t* staged, uint8_t agc_passes) {
  if (g_monitor_writer.exchange(1, std::memory_order_acquire) != 0) return;
  int16_t samples[kBlockSamples];
  std::copy(staged, staged + kBlockSamples, samples);
  codec::RunGainStage(monitor::g_monitor.gain, samples, kBlockSamples, agc_passes);
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const uint32_t half = static_cast<uint16_t>(samples[i]);
    monitor::g_monitor.frames[i].store(half | (half << 16), std::memory_order_relaxed);
  }
  monitor::g_monitor.writes.fetch_add(1, std::memory_order_release);
  g_monitor_writer.store(0, std::memory_order_release);
}

void ClearMonitor() {
  for (auto& frame : monitor::g_monitor.frames) frame.store(0, std::memory_order_relaxed);
}

// A full buffer drops the code but still counts as a digit received.
void StoreDigit(LineRecord& line, uint8_t code) {
  line.blocks_since_digit.store(1, std::memory_order_relaxed);
  detect::AppendDigit(line, code);
}

}  // namespace

uint16_t BlockLevel(const int16_t* samples) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const int32_t x = samples[i];
    sum += static_cast<uint32_t>(x < 0 ? -x : x);
  }
  return static_cast<uint16_t>(std::min<uint32_t>(sum * 3 / 512, 65535));
}

void RunPass(CardRecord& card) { RunPass(card, kDetectorStages); }

void RunPass(CardRecord& card, const PassStages& stages) {
  const config::Settings& settings = config::g_settings;
  const uint32_t lines = LineCount(card);
  const uint32_t device = card.DeviceHandle.load(std::memory_order_relaxed);
  const uint8_t cid_gain = ClampGainCode(settings.cid_rcv_gain.load(std::memory_order_relaxed));
  const uint8_t dial_gain = ClampGainCode(settings.dial_rcv_gain.load(std::memory_order_relaxed));
  // One snapshot of the selection for the whole pass.
  const uint32_t listened_card = monitor::g_monitor.listened_card.load(std::memory_order_relaxed);
  const uint32_t listened_line = monitor::g_monitor.listened_line.load(std::memory_order_relaxed);
  const bool holds_listened = listened_card == device;
  const bool from_pickup = settings.record_from_pickup != 0;
  const uint32_t block = card.pass_serial.load(std::memory_order_relaxed);

  // Phase 1: preparation.
  const int16_t* staged = nullptr;
  for (uint32_t i = 0; i < lines; ++i) {
    LineRecord& line = card.line[i];
    ApplyGainStep(line.input, line.fsk_work, kFskSteps[cid_gain]);
    const uint32_t hook = line.hook_history.load(std::memory_order_relaxed);
    ApplyGainStep(line.input, line.dtmf_work, kDtmfSteps[hook != 0 ? cid_gain : dial_gain]);
    if (holds_listened && listened_line == i) staged = line.input;
  }

  // Phase 2: monitor.
  if (staged != nullptr) {
    WriteMonitor(staged, settings.agc_mode.load(std::memory_order_relaxed));
  } else if (listened_line == monitor::kNoLine) {
    ClearMonitor();
  }

  // Phase 3: detection and recording, in ascending line order.
  for (uint32_t i = 0; i < lines; ++i) {
    LineRecord& line = card.line[i];
    const uint16_t level = BlockLevel(line.input);
    line.block_level.store(level, std::memory_order_relaxed);
    if (level > line.sense_value.load(std::memory_order_relaxed)) {
      line.voice_seen.store(line.voice_seen.load(std::memory_order_relaxed) | 1u,
                            std::memory_order_relaxed);
    }
    const uint32_t hook = line.hook_history.load(std::memory_order_relaxed);
    const uint16_t threshold =
        (hook & 0xFFFFu) != 0 ? settings.cid_rcv_threshold : settings.dial_rcv_threshold;

    const uint8_t code = stages.detect_dtmf(card, i, line.dtmf_work, kBlockSamples);
    // The standards receiver has level limits of its own.
    if (code != detect::kNoDigit && (level > threshold || detect::StandardDtmfMode())) {
      StoreDigit(line, code);
    }

    uint8_t bytes[kFskBytesPerBlock];
    const uint32_t n = std::min(stages.demodulate_fsk(card, i, line.fsk_work, kBlockSamples, bytes),
                                kFskBytesPerBlock);
    // The detection module's storage rule also drops the bytes of a block
    // whose transmission an application reset discarded.
    if (n > 0) detect::StoreCidBytes(line, bytes, n);

    if (from_pickup) {
      KeepBlock(line, block, linestate::IsPickUp(hook));
      const PickupContext at{block, line.pickup_block.load(std::memory_order_acquire)};
      RecordFrameStep(line, hook, &at);
    } else {
      RecordFrameStep(line, hook);
    }
  }

  // Phase 4: voice period.
  if (++card.voice_pass_counter >= kVoicePeriodPasses) {
    card.voice_pass_counter = 0;
    VoiceTick(card);
  }
  card.pass_serial.store(block + 1, std::memory_order_relaxed);
}

}  // namespace quelltap::pipeline

extern "C" {

QT_API void QT_CALL Kv_SetAgcMode(uint32_t mode) noexcept try {
  quelltap::config::g_settings.agc_mode.store(static_cast<uint8_t>(mode & 7u),
                                              std::memory_order_relaxed);
} catch (...) {
  quelltap::core::ExportFailure(__func__);
}

}  // extern "C"

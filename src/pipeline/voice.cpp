// Voice activity and silence: the voice tick and the three exports.
#include "pipeline/voice.h"

#include <algorithm>
#include <bit>

#include "config/settings.h"
#include "core/export_shell.h"
#include "core/registry.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {

namespace {
constexpr uint8_t kMaxSilenceSeconds = 30;
// Presence history with this many zero bits (of 32) means no line: silent.
constexpr uint32_t kNoLineZeroBits = 24;
}  // namespace

void VoiceTick(CardRecord& card) {
  const uint32_t lines = LineCount(card);
  for (uint32_t i = 0; i < lines; ++i) {
    LineRecord& line = card.line[i];
    const uint32_t seen = line.voice_seen.load(std::memory_order_relaxed) != 0 ? 1u : 0u;
    line.voice_history.store((line.voice_history.load(std::memory_order_relaxed) << 1) | seen,
                             std::memory_order_relaxed);
    line.voice_seen.store(0, std::memory_order_relaxed);
  }
}

bool IsSilent(const LineRecord& line, uint8_t seconds) {
  const uint32_t mask = g_silence_masks[std::min(seconds, kMaxSilenceSeconds)];
  const uint32_t history = line.voice_history.load(std::memory_order_relaxed);
  if (config::g_settings.voicecontrol == 0) {
    const uint32_t present = line.line_present_history.load(std::memory_order_relaxed);
    if (32u - static_cast<uint32_t>(std::popcount(present)) >= kNoLineZeroBits) return true;
    if (line.hook_history.load(std::memory_order_relaxed) != 0) return false;
  }
  return (history & mask) == 0;
}

}  // namespace quelltap::pipeline

using namespace quelltap;

extern "C" {

QT_API uint32_t QT_CALL Kv_GetVoiceActive(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 0;
  return ref.rec().block_level.load(std::memory_order_relaxed);
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_SetSenseValue(uint32_t device, uint32_t line, uint32_t value) noexcept try {
  if (const core::LineRef ref = core::ResolveLine(device, line)) {
    ref.rec().sense_value.store(static_cast<uint16_t>(value), std::memory_order_relaxed);
  }
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API int32_t QT_CALL Kv_CheckSilenceDelay(uint32_t device, uint32_t line,
                                            uint32_t seconds) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 1;
  return pipeline::IsSilent(ref.rec(), static_cast<uint8_t>(seconds)) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 1);
}

}  // extern "C"

// Line state queries and the setters of line state detection.
#include <bit>
#include <cstdint>

#include "config/settings.h"
#include "core/export_shell.h"
#include "core/registry.h"
#include "quelltap/quelltap.h"

using namespace quelltap;

extern "C" {

QT_API int32_t QT_CALL Kv_PhoneIsPickUp(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 0;
  return linestate::IsPickUp(ref.rec().hook_history.load(std::memory_order_relaxed)) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_PhoneIsRing(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 0;
  const config::Settings& s = config::g_settings;
  if (s.call_direction == 0) return 0;
  if (!linestate::IsPickUp(ref.rec().hook_history.load(std::memory_order_relaxed))) return 0;
  const LineRecord& l = ref.rec();
  const uint16_t ring = l.ring_history.load(std::memory_order_relaxed);
  if (l.channel_type.load(std::memory_order_relaxed) != 0) {
    if (s.ring_detect_mode != 0) return std::popcount(static_cast<uint8_t>(ring)) >= 4 ? 1 : 0;
    const uint32_t mask = (1u << (s.ring_times_continued & 15)) - 1;
    return (ring & mask) == mask ? 1 : 0;
  }
  const bool audio = l.audio_ring_flag.load(std::memory_order_relaxed) != 0;
  switch (s.line_type) {
    case 0: return audio ? 1 : 0;
    case 1:
    case 2: return ring != 0 ? 1 : 0;
    default: return audio || ring != 0 ? 1 : 0;
  }
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_LineDetect(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return 0;
  return ref.rec().line_present_history.load(std::memory_order_relaxed) != 0 ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_SetDropLineDetectThreshold(uint32_t device, uint32_t line,
                                                  uint32_t value) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref || ref.line > 1) return;
  ref.rec().drop_line_threshold.store(static_cast<uint8_t>(value), std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_SetPhoneRingThreshold(uint32_t value) noexcept try {
  uint16_t v = static_cast<uint16_t>(value);
  if (v < 200) v = 200;
  if (v > 2000) v = 2000;
  config::g_settings.ring_threshold.store(v, std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_SetRingDetectDelayTime(uint32_t, uint32_t, uint32_t) noexcept {}

QT_API void QT_CALL Kv_SetCidRcvGain(uint32_t gain) noexcept try {
  config::g_settings.cid_rcv_gain.store(static_cast<uint8_t>(gain & 7), std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_SetDialRcvGain(uint32_t gain) noexcept try {
  config::g_settings.dial_rcv_gain.store(static_cast<uint8_t>(gain & 7), std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API uint32_t QT_CALL Kv_GetDefaultCidRcvGain(void) noexcept try {
  return config::g_settings.default_cid_rcv_gain;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL Kv_GetDefaultDialRcvGain(void) noexcept try {
  return config::g_settings.default_dial_rcv_gain;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

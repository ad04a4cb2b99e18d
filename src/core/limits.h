// Dimensions of the card table, shared by every module's per-card and
// per-line state.
#ifndef QUELLTAP_CORE_LIMITS_H_
#define QUELLTAP_CORE_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace quelltap {

inline constexpr size_t kMaxCards = 16;
inline constexpr size_t kMaxLines = 16;
inline constexpr size_t kBlockSamples = 160;  // 20 ms at 8000 Hz
inline constexpr size_t kInputSlotSamples = 256;
inline constexpr size_t kWorkSamples = 240;
inline constexpr size_t kVoltageStageBytes = 64;
inline constexpr size_t kDigitCapacity = 512;
inline constexpr size_t kCidCapacity = 512;
inline constexpr size_t kDevicePathBytes = 128;
inline constexpr uint32_t kFreeSlot = 0xFFFFFFFFu;

}  // namespace quelltap

#endif  // QUELLTAP_CORE_LIMITS_H_

// Sizes of the GSM 06.10 frames and blocks and of the units of the files made
// of them: the record file's record frame and the WAV49 file's block.
#ifndef QUELLTAP_CODEC_FRAME_SIZES_H_
#define QUELLTAP_CODEC_FRAME_SIZES_H_

#include <cstdint>

#include "quelltap/quelltap.h"

namespace quelltap::codec {

inline constexpr uint32_t kFrameSamples = 160;                        // one GSM frame, 20 ms
inline constexpr uint32_t kPairSamples = 2 * kFrameSamples;           // one WAV49 block, 40 ms
inline constexpr uint32_t kGsmFrameBytes = 33;                        // standard packing
inline constexpr uint32_t kRecordFrameBytes = QT_RECORD_FRAME_BYTES;  // frame + hook byte
inline constexpr uint32_t kRecordPairBytes = 2 * kRecordFrameBytes;
inline constexpr uint32_t kWavBlockBytes = QT_GSM_BLOCK_BYTES;  // WAV49 packing of a pair
static_assert(kRecordFrameBytes == kGsmFrameBytes + 1);
static_assert(kWavBlockBytes * 8 == 2 * 260);  // two frames of 260 bits, no signatures

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_FRAME_SIZES_H_

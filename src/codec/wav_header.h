// The two WAV headers the library writes and the fixed-layout view it reads.
// Little-endian on every host.
#ifndef QUELLTAP_CODEC_WAV_HEADER_H_
#define QUELLTAP_CODEC_WAV_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "codec/frame_sizes.h"

namespace quelltap::codec {

inline constexpr uint32_t kPcmHeaderBytes = 44;
inline constexpr uint32_t kGsmHeaderBytes = 60;
inline constexpr uint32_t kHeaderProbeBytes = 60;  // what the reader takes as the header

inline constexpr uint16_t kFormatRecord = 0;
inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatAlaw = 6;
inline constexpr uint16_t kFormatImaAdpcm = 17;
inline constexpr uint16_t kFormatGsm = 49;

// 44-byte header of a 16-bit 8000 Hz mono PCM file.
struct PCMWAVEHEAD {
  uint32_t data_size = 0;
  uint32_t riff_size() const { return 36 + data_size; }
  void Pack(uint8_t* out) const;  // 44 bytes
};

// 60-byte header of a GSM 6.10 (WAV49) file.
struct GSMWAVEHEAD {
  uint32_t data_size = 0;
  uint32_t riff_size() const { return 52 + data_size; }
  uint32_t sample_count() const { return data_size / kWavBlockBytes * kPairSamples; }
  void Pack(uint8_t* out) const;  // 60 bytes
};

// What the reader takes from the first bytes of a file.
struct HeaderView {
  bool riff = false;         // bytes 0..3 are "RIFF"
  uint16_t format = 0;       // offset 20 when riff, else 0 (record file)
  uint32_t data_offset = 0;  // by format code: 44, 60, 0 for record files
};

// False when fewer than 60 bytes are given; reads nothing past `length`.
bool ReadHeader(const uint8_t* bytes, size_t length, HeaderView* view);

void StoreLe16(uint8_t* out, uint16_t value);
void StoreLe32(uint8_t* out, uint32_t value);
uint16_t LoadLe16(const uint8_t* in);
uint32_t LoadLe32(const uint8_t* in);

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_WAV_HEADER_H_

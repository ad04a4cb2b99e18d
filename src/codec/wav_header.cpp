// WAV header bytes, written field by field so the host's byte order and
// struct layout never matter.
#include "codec/wav_header.h"

#include <cstring>

namespace quelltap::codec {

void StoreLe16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void StoreLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t LoadLe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t LoadLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void PCMWAVEHEAD::Pack(uint8_t* out) const {
  std::memcpy(out + 0, "RIFF", 4);
  StoreLe32(out + 4, riff_size());
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  StoreLe32(out + 16, 16);
  StoreLe16(out + 20, kFormatPcm);
  StoreLe16(out + 22, 1);
  StoreLe32(out + 24, 8000);
  StoreLe32(out + 28, 16000);
  StoreLe16(out + 32, 2);
  StoreLe16(out + 34, 16);
  std::memcpy(out + 36, "data", 4);
  StoreLe32(out + 40, data_size);
}

void GSMWAVEHEAD::Pack(uint8_t* out) const {
  std::memcpy(out + 0, "RIFF", 4);
  StoreLe32(out + 4, riff_size());
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  StoreLe32(out + 16, 20);
  StoreLe16(out + 20, kFormatGsm);
  StoreLe16(out + 22, 1);
  StoreLe32(out + 24, 8000);
  StoreLe32(out + 28, 1625);
  StoreLe16(out + 32, kWavBlockBytes);
  StoreLe16(out + 34, 0);
  StoreLe16(out + 36, 2);
  StoreLe16(out + 38, kPairSamples);
  std::memcpy(out + 40, "fact", 4);
  StoreLe32(out + 44, 4);
  StoreLe32(out + 48, sample_count());
  std::memcpy(out + 52, "data", 4);
  StoreLe32(out + 56, data_size);
}

bool ReadHeader(const uint8_t* bytes, size_t length, HeaderView* view) {
  if (bytes == nullptr || view == nullptr || length < kHeaderProbeBytes) return false;
  *view = HeaderView{};
  view->riff = std::memcmp(bytes, "RIFF", 4) == 0;
  if (!view->riff) return true;
  view->format = LoadLe16(bytes + 20);
  switch (view->format) {
    case kFormatPcm: view->data_offset = kPcmHeaderBytes; break;
    case kFormatAlaw:
    case kFormatImaAdpcm:
    case kFormatGsm: view->data_offset = kGsmHeaderBytes; break;
    default: view->data_offset = 0; break;
  }
  return true;
}

}  // namespace quelltap::codec

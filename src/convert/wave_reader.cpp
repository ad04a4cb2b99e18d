// Reading record files and WAV files block by block.
#include <cstring>

#include "codec/alaw.h"
#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/file_io.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::convert {
namespace {

using codec::kFormatAlaw;
using codec::kFormatGsm;
using codec::kFormatImaAdpcm;
using codec::kFormatPcm;
using codec::kFormatRecord;

// Bytes Kv_ReadWaveFileData reads per requested unit; 0 for unknown formats.
uint32_t ReadUnitBytes(uint32_t format) {
  switch (format) {
    case kFormatRecord: return codec::kRecordPairBytes;
    case kFormatPcm: return 320;
    case kFormatAlaw: return 160;
    case kFormatImaAdpcm: return 80;
    case kFormatGsm: return codec::kWavBlockBytes;
    default: return 0;
  }
}

void Fill(WaveFileInfo* info, uint32_t format, uint32_t size, os::File file) {
  info->format = format;
  info->file_size = size;
  info->file = file;
  switch (format) {
    case kFormatRecord:
      info->data_offset = 0;
      info->unit_size = codec::kRecordFrameBytes;
      info->seconds = size / 34 * 20 / 1000;
      info->rate_figure = 1700;
      break;
    case kFormatPcm:
      info->data_offset = codec::kPcmHeaderBytes;
      info->unit_size = 1;
      info->seconds = (size - 44) / 16000;
      info->rate_figure = 12800;
      break;
    case kFormatAlaw:
      info->data_offset = codec::kGsmHeaderBytes;
      info->unit_size = 1;
      info->seconds = (size - 60) / 8000;
      info->rate_figure = 6400;
      break;
    case kFormatImaAdpcm:
      info->data_offset = codec::kGsmHeaderBytes;
      info->unit_size = 1;
      info->seconds = (2 * size - 120) / 8000;
      info->rate_figure = 3200;
      break;
    case kFormatGsm:
      info->data_offset = codec::kGsmHeaderBytes;
      info->unit_size = codec::kWavBlockBytes;
      info->seconds = (size - 60) / 65 * 40 / 1000;
      info->rate_figure = 1625;
      break;
    default:
      // A RIFF file of a format the reader does not know: its code and size,
      // nothing to read or decode, and the handle so that the caller can close it.
      info->data_offset = 0;
      info->unit_size = 0;
      info->seconds = 0;
      info->rate_figure = 0;
      break;
  }
}

}  // namespace
}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_OpenWaveFile(const char* filename, WaveFileInfo* info) {
  if (info == nullptr) return 0;
  const os::File file = filename == nullptr ? os::kInvalidFile : os::OpenFile(filename, os::Open::kRead);
  if (file == os::kInvalidFile) {
    os::Log("\nKv_OpenWaveFile Cant CreateFile");
    return 0;
  }
  uint8_t header[codec::kHeaderProbeBytes];
  codec::HeaderView view;
  const int64_t got = ReadFull(file, header, sizeof header);
  if (got < static_cast<int64_t>(sizeof header) ||
      !codec::ReadHeader(header, static_cast<size_t>(got), &view)) {
    os::CloseFile(file);
    return 0;
  }
  const int64_t size = os::FileSize(file);
  Fill(info, view.format, static_cast<uint32_t>(size), file);
  os::SeekFile(file, info->data_offset, os::Seek::kBegin);
  return 1;
}

QT_API int32_t QT_CALL Kv_SetWaveFilePosition(WaveFileInfo* info, uint32_t position) {
  if (info == nullptr) return 0;
  if (position >= info->file_size) return 0;
  int64_t target = -1;
  switch (info->format) {
    case codec::kFormatRecord: target = position / 34 * 34; break;
    case codec::kFormatPcm: target = int64_t{position} + 44; break;
    case codec::kFormatAlaw:
    case codec::kFormatImaAdpcm: target = int64_t{position} + 60; break;
    case codec::kFormatGsm: target = int64_t{position} / 65 * 65 + 60; break;
    default: break;
  }
  if (target >= 0) os::SeekFile(info->file, target, os::Seek::kBegin);
  return 1;
}

QT_API int32_t QT_CALL Kv_ReadWaveFileData(WaveFileInfo* info, WaveDataBlock* block,
                                           uint32_t* bytes_read, uint32_t units) {
  if (info == nullptr || block == nullptr || bytes_read == nullptr) return 0;
  const uint32_t unit = ReadUnitBytes(info->format);
  if (unit == 0) return 1;
  const uint64_t wanted = uint64_t{unit} * units;
  if (wanted > 0x7FFFFFFFu) return 0;  // no caller buffer is that large
  int64_t got = ReadFull(info->file, block->data, static_cast<uint32_t>(wanted));
  if (got < 0) got = 0;
  block->format = info->format;
  block->byte_count = static_cast<uint32_t>(got);
  *bytes_read = static_cast<uint32_t>(got);
  return static_cast<uint64_t>(got) == wanted ? 1 : 0;
}

QT_API uint32_t QT_CALL Kv_DecodeWaveFileData(const WaveDataBlock* block, int16_t* samples) {
  if (block == nullptr || samples == nullptr) return 0;
  const uint32_t count = block->byte_count;
  const uint8_t* data = block->data;
  switch (block->format) {
    case codec::kFormatRecord: {
      const uint32_t frames = count / codec::kRecordFrameBytes;
      for (uint32_t i = 0; i < frames; ++i) {
        codec::DecodeBlockDecoderFrame(data + i * codec::kRecordFrameBytes,
                                       samples + i * codec::kFrameSamples);
      }
      return frames * codec::kFrameSamples;
    }
    case codec::kFormatGsm: {
      const uint32_t blocks = count / codec::kWavBlockBytes;
      uint8_t first[codec::kGsmFrameBytes];
      uint8_t second[codec::kGsmFrameBytes];
      for (uint32_t i = 0; i < blocks; ++i) {
        codec::BlockToPair(data + i * codec::kWavBlockBytes, first, second);
        int16_t* out = samples + i * codec::kPairSamples;
        codec::DecodeBlockDecoderFrame(first, out);
        codec::DecodeBlockDecoderFrame(second, out + codec::kFrameSamples);
      }
      return blocks * codec::kPairSamples;
    }
    case codec::kFormatAlaw:
      for (uint32_t i = 0; i < count; ++i) samples[i] = codec::ExpandAlaw(data[i]);
      return count;
    case codec::kFormatPcm:
      for (uint32_t i = 0; i < count / 2; ++i) {
        samples[i] = static_cast<int16_t>(codec::LoadLe16(data + 2 * i));
      }
      return count / 2;
    default:
      return 0;  // IMA ADPCM and unknown codes: no decoder
  }
}

}  // extern "C"

// Reading record files and WAV files block by block.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "codec/alaw.h"
#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/convert.h"
#include "convert/file_io.h"
#include "convert/record_shape.h"
#include "convert/wave_layout.h"
#include "core/export_shell.h"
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

// The figures come from the length the file would have in the fixed layout:
// the file size itself for the library's own files.
void Fill(WaveFileInfo* info, const WaveLayout& layout, os::File file) {
  const uint32_t format = layout.format;
  info->format = format;
  info->file_size = static_cast<uint32_t>(layout.file_size);
  info->file = file;
  const uint32_t fixed_offset = format == kFormatPcm ? 44 : format == kFormatRecord ? 0 : 60;
  // The data chunk's own length: chunks after it are no audio.
  const uint32_t size = format == kFormatRecord
                            ? info->file_size
                            : static_cast<uint32_t>(fixed_offset + DataBytes(layout));
  switch (format) {
    case kFormatRecord:
      info->data_offset = 0;
      info->unit_size = codec::kRecordFrameBytes;
      info->seconds = size / codec::kRecordFrameBytes * 20 / 1000;
      info->rate_figure = 1700;
      break;
    case kFormatPcm:
      info->data_offset = layout.data_offset;
      info->unit_size = 1;
      info->seconds = (size - 44) / 16000;
      info->rate_figure = 12800;
      break;
    case kFormatAlaw:
      info->data_offset = layout.data_offset;
      info->unit_size = 1;
      info->seconds = (size - 60) / 8000;
      info->rate_figure = 6400;
      break;
    case kFormatImaAdpcm:
      info->data_offset = layout.data_offset;
      info->unit_size = 1;
      info->seconds = (2 * size - 120) / 8000;
      info->rate_figure = 3200;
      break;
    case kFormatGsm:
      info->data_offset = layout.data_offset;
      info->unit_size = codec::kWavBlockBytes;
      info->seconds = (size - 60) / codec::kWavBlockBytes * 40 / 1000;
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

// Where each open WAV file's data chunk ends, so that reading stops there:
// WaveFileInfo has no field for it. Keyed by the handle and checked against
// the file itself, so a handle number used again for another file never
// inherits an end. Guarded by g_ends_lock.
struct DataEnd {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t end = 0;
};
std::mutex g_ends_lock;
std::unordered_map<os::File, DataEnd>* g_ends = nullptr;  // made on first use, never freed

void NoteDataEnd(os::File file, bool bounded, int64_t end) {
  os::FileFacts facts;
  const bool known = bounded && os::QueryOpenFile(file, &facts);
  std::lock_guard<std::mutex> hold(g_ends_lock);
  if (g_ends == nullptr) {
    if (!known) return;
    g_ends = new std::unordered_map<os::File, DataEnd>();
  }
  if (known) {
    (*g_ends)[file] = DataEnd{facts.device, facts.inode, end};
  } else {
    g_ends->erase(file);
  }
}

// The data end noted for `file`, or -1 when none applies.
int64_t DataEndOf(os::File file) {
  {
    std::lock_guard<std::mutex> hold(g_ends_lock);
    if (g_ends == nullptr) return -1;
  }
  os::FileFacts facts;
  if (!os::QueryOpenFile(file, &facts)) return -1;
  std::lock_guard<std::mutex> hold(g_ends_lock);
  const auto it = g_ends->find(file);
  if (it == g_ends->end() || it->second.device != facts.device || it->second.inode != facts.inode) {
    return -1;
  }
  return it->second.end;
}

bool Examine(const char* filename, os::File file, const WaveLayout& layout, bool quiet);

// The room of the caller's blocks, as its reads declared it (units times the
// bytes per unit), so that decoding never trusts a byte count beyond the
// buffer. By block address, the latest read into each; a few dozen blocks,
// the oldest forgotten first. Guarded by g_rooms_lock.
struct BlockRoom {
  const WaveDataBlock* block = nullptr;
  uint32_t bytes = 0;
};
constexpr size_t kRememberedBlocks = 64;
std::mutex g_rooms_lock;
BlockRoom g_rooms[kRememberedBlocks];
size_t g_next_room = 0;

void NoteRoom(const WaveDataBlock* block, uint32_t bytes) {
  std::lock_guard<std::mutex> hold(g_rooms_lock);
  for (BlockRoom& room : g_rooms) {
    if (room.block == block) {
      room.bytes = bytes;
      return;
    }
  }
  g_rooms[g_next_room] = BlockRoom{block, bytes};
  g_next_room = (g_next_room + 1) % kRememberedBlocks;
}

// The bytes of `block` that may be decoded: its count, within the room a
// read declared for it.
uint32_t DecodableBytes(const WaveDataBlock* block) {
  std::lock_guard<std::mutex> hold(g_rooms_lock);
  for (const BlockRoom& room : g_rooms) {
    if (room.block == block) return block->byte_count < room.bytes ? block->byte_count : room.bytes;
  }
  return block->byte_count;  // filled by the caller itself: its count is all there is
}

}  // namespace

bool OpenWaveFile(const char* filename, WaveFileInfo* info, bool quiet) {
  if (info == nullptr) return false;
  const os::File file =
      filename == nullptr ? os::kInvalidFile : os::OpenFile(filename, os::Open::kRead);
  if (file == os::kInvalidFile) {
    os::Log("\nKv_OpenWaveFile Cant CreateFile");
    return false;
  }
  WaveLayout layout;
  const LayoutResult result = ReadWaveLayout(file, &layout);
  if (result != LayoutResult::kOk) {
    if (result == LayoutResult::kTooLarge) {
      os::Log("\nKv_OpenWaveFile %s: over 4 GiB, more than the 32-bit size fields can hold",
              filename);
    } else if (result == LayoutResult::kNotWave) {
      os::Log("\nKv_OpenWaveFile %s: a RIFF file, but not of the WAVE form", filename);
    } else if (result == LayoutResult::kNoChunks) {
      os::Log("\nKv_OpenWaveFile %s: no \"fmt \" and \"data\" chunks found", filename);
    } else if (result == LayoutResult::kReadError) {
      os::Log("\nKv_OpenWaveFile %s: cannot read: %s", filename, os::LastFileError());
    }
    os::CloseFile(file);
    return false;
  }
  try {
    if (!Examine(filename, file, layout, quiet)) {
      os::CloseFile(file);
      return false;
    }
  } catch (...) {
    os::CloseFile(file);
    throw;
  }
  Fill(info, layout, file);
  os::SeekFile(file, info->data_offset, os::Seek::kBegin);
  return true;
}

namespace {

// What opening needs beyond the layout: the record file's shape, the note
// on a second data chunk, and the data end for the reads.
bool Examine(const char* filename, os::File file, const WaveLayout& layout, bool quiet) {
  if (layout.format == kFormatRecord) {
    std::string read_error;
    const std::string problem = RecordStartProblem(file, &read_error);
    if (!problem.empty() || !read_error.empty()) {
      if (read_error.empty()) {
        os::Log("\nKv_OpenWaveFile %s is not a record file: %s", filename, problem.c_str());
      } else {
        os::Log("\nKv_OpenWaveFile %s: cannot read: %s", filename, read_error.c_str());
      }
      return false;
    }
  }
  if (layout.second_data && !quiet) {
    os::Log("\nKv_OpenWaveFile %s: a second \"data\" chunk follows; only the first is read",
            filename);
  }
  if (layout.stray_bytes > 0 && !quiet) {
    os::Log("\nKv_OpenWaveFile %s: %lld bytes after its data chunk are no chunk (is its data size "
            "too small?); reading stops at the data's end",
            filename, static_cast<long long>(layout.stray_bytes));
  }
  NoteDataEnd(file, ReadUnitBytes(layout.format) != 0 && layout.format != kFormatRecord,
              layout.data_end);
  return true;
}

}  // namespace

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_OpenWaveFile(const char* filename, WaveFileInfo* info) noexcept try {
  return convert::OpenWaveFile(filename, info) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_SetWaveFilePosition(WaveFileInfo* info, uint32_t position) noexcept try {
  if (info == nullptr) return 0;
  if (position >= info->file_size) return 0;
  int64_t target = -1;
  switch (info->format) {
    case codec::kFormatRecord: target = position / 34 * 34; break;
    case codec::kFormatPcm:
    case codec::kFormatAlaw:
    case codec::kFormatImaAdpcm: target = int64_t{position} + info->data_offset; break;
    case codec::kFormatGsm: target = int64_t{position} / 65 * 65 + info->data_offset; break;
    default: break;
  }
  if (target >= 0) os::SeekFile(info->file, target, os::Seek::kBegin);
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_ReadWaveFileData(WaveFileInfo* info, WaveDataBlock* block,
                                           uint32_t* bytes_read, uint32_t units) noexcept try {
  if (info == nullptr || block == nullptr || bytes_read == nullptr) return 0;
  const uint32_t unit = ReadUnitBytes(info->format);
  if (unit == 0) {
    // Nothing can be read: a caller reading until 0 must stop.
    block->format = info->format;
    block->byte_count = 0;
    *bytes_read = 0;
    return 0;
  }
  const uint64_t wanted = uint64_t{unit} * units;
  if (wanted > 0x7FFFFFFFu) return 0;  // no caller buffer is that large
  uint64_t take = wanted;
  if (info->format != codec::kFormatRecord) {
    const int64_t end = DataEndOf(info->file);
    const int64_t at = end < 0 ? -1 : os::SeekFile(info->file, 0, os::Seek::kCurrent);
    if (at >= 0) {
      const uint64_t left = at < end ? static_cast<uint64_t>(end - at) : 0;
      if (left < take) take = left;
    }
  }
  NoteRoom(block, static_cast<uint32_t>(wanted));
  int64_t got = take == 0 ? 0 : ReadFull(info->file, block->data, static_cast<uint32_t>(take));
  if (got < 0) got = 0;
  block->format = info->format;
  block->byte_count = static_cast<uint32_t>(got);
  *bytes_read = static_cast<uint32_t>(got);
  return static_cast<uint64_t>(got) == wanted ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API uint32_t QT_CALL Kv_DecodeWaveFileData(const WaveDataBlock* block, int16_t* samples) noexcept
    try {
  if (block == nullptr || samples == nullptr) return 0;
  const uint32_t count = DecodableBytes(block);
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
    default: return 0;  // IMA ADPCM and unknown codes: no decoder, no samples
  }
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

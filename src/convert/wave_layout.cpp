#include "convert/wave_layout.h"

#include <cstring>

#include "codec/wav_header.h"
#include "convert/file_io.h"

namespace quelltap::convert {
namespace {

bool Known(uint32_t format) {
  return format == codec::kFormatPcm || format == codec::kFormatAlaw ||
         format == codec::kFormatImaAdpcm || format == codec::kFormatGsm;
}

uint32_t FixedDataOffset(uint32_t format) {
  return format == codec::kFormatPcm ? codec::kPcmHeaderBytes : codec::kGsmHeaderBytes;
}

bool ChunkId(const uint8_t* id) {
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  }
  return true;
}

// Finds where the chunks after the data chunk begin and whether another
// "data" chunk is among them. Writers disagree on the pad byte after odd-sized
// data (this library writes none), so the next chunk is looked for at both places.
bool ScanAfterData(os::File file, int64_t size, uint32_t data_size, WaveLayout* layout) {
  // Bytes after the data that start no chunk (a lone pad byte) are no tail.
  layout->tail_offset = size;
  uint8_t chunk[8];
  int64_t at = -1;
  for (const int64_t candidate : {layout->data_end + (data_size & 1), layout->data_end}) {
    if (candidate + 8 > size) continue;
    if (os::SeekFile(file, candidate, os::Seek::kBegin) != candidate) return false;
    if (ReadFull(file, chunk, 4) == 4 && ChunkId(chunk)) {
      at = candidate;
      break;
    }
  }
  if (at < 0) return true;
  layout->tail_offset = at;
  for (int chunks = 0; chunks < 4096 && at + 8 <= size; ++chunks) {
    if (os::SeekFile(file, at, os::Seek::kBegin) != at) return false;
    const int64_t n = ReadFull(file, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n < 8 || !ChunkId(chunk)) break;
    if (std::memcmp(chunk, "data", 4) == 0) {
      layout->second_data = true;
      break;
    }
    const int64_t length = codec::LoadLe32(chunk + 4);
    at += 8 + length + (length & 1);
  }
  return true;
}

}  // namespace

LayoutResult ReadWaveLayout(os::File file, WaveLayout* layout) {
  *layout = WaveLayout{};
  const int64_t size = os::FileSize(file);
  if (size < 0) return LayoutResult::kReadError;
  uint8_t head[codec::kHeaderProbeBytes];
  if (os::SeekFile(file, 0, os::Seek::kBegin) != 0) return LayoutResult::kReadError;
  const int64_t got = ReadFull(file, head, sizeof head);
  if (got < 0) return LayoutResult::kReadError;
  if (got < static_cast<int64_t>(sizeof head)) return LayoutResult::kShort;
  if (size > kMaxFileBytes) return LayoutResult::kTooLarge;
  layout->file_size = size;
  layout->data_end = size;
  layout->tail_offset = size;
  codec::HeaderView view;
  codec::ReadHeader(head, sizeof head, &view);
  layout->format = view.format;
  if (!view.riff) return LayoutResult::kOk;
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return LayoutResult::kNotWave;

  // The fixed layout: "fmt " first, "data" just before the fixed data offset;
  // the data ends where its size says, within the file.
  const bool fmt_first = std::memcmp(head + 12, "fmt ", 4) == 0;
  if (Known(view.format) && fmt_first &&
      std::memcmp(head + FixedDataOffset(view.format) - 8, "data", 4) == 0) {
    const uint32_t offset = FixedDataOffset(view.format);
    const uint32_t data_size = codec::LoadLe32(head + offset - 4);
    layout->data_offset = offset;
    layout->data_end = offset + int64_t{data_size} < size ? offset + int64_t{data_size} : size;
    return ScanAfterData(file, size, data_size, layout) ? LayoutResult::kOk
                                                        : LayoutResult::kReadError;
  }

  // Walk the chunks, each step forward by at least 8 bytes, within the file.
  bool have_fmt = false;
  bool have_data = false;
  uint32_t format = view.format;
  int64_t data_offset = 0;
  int64_t data_end = 0;
  uint32_t data_size = 0;
  for (int64_t at = 12; at + 8 <= size && !(have_fmt && have_data);) {
    uint8_t chunk[10];
    if (os::SeekFile(file, at, os::Seek::kBegin) != at) return LayoutResult::kReadError;
    const int64_t n = ReadFull(file, chunk, sizeof chunk);
    if (n < 8) return n < 0 ? LayoutResult::kReadError : LayoutResult::kNoChunks;
    const int64_t length = codec::LoadLe32(chunk + 4);
    if (!have_fmt && std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && n == 10) {
      have_fmt = true;
      format = codec::LoadLe16(chunk + 8);
    } else if (!have_data && std::memcmp(chunk, "data", 4) == 0) {
      have_data = true;
      data_offset = at + 8;
      data_size = static_cast<uint32_t>(length);
      data_end = data_offset + length < size ? data_offset + length : size;
    }
    at += 8 + length + (length & 1);
  }
  layout->format = format;
  layout->fixed = false;
  if (!Known(format)) return LayoutResult::kOk;  // nothing the reader can read
  if (!have_fmt || !have_data) return LayoutResult::kNoChunks;
  layout->data_offset = static_cast<uint32_t>(data_offset);
  layout->data_end = data_end;
  return ScanAfterData(file, size, data_size, layout) ? LayoutResult::kOk
                                                      : LayoutResult::kReadError;
}

}  // namespace quelltap::convert

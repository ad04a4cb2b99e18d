#include "convert/wave_layout.h"

#include <cstring>
#include <utility>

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

// Chunks a well-formed tail may hold before it is taken as it is, unchecked:
// far more than any tag editor writes.
constexpr size_t kMaxTailChunks = 4096;

// 1 when the bytes from `at` to `size` are whole chunks (an id of four
// printable bytes, a size within the file; the last one's pad byte may be
// missing), 0 when not, -1 on a read error. Notes a "data" chunk among them.
int WholeChunksFrom(os::File file, int64_t at, int64_t size, bool* data_chunk) {
  *data_chunk = false;
  uint8_t chunk[8];
  for (size_t chunks = 0; at < size; ++chunks) {
    if (chunks == kMaxTailChunks) return 1;
    if (at + 8 > size) return 0;
    if (os::SeekFile(file, at, os::Seek::kBegin) != at) return -1;
    const int64_t n = ReadFull(file, chunk, sizeof chunk);
    if (n < 0) return -1;
    if (n < 8 || !ChunkId(chunk)) return 0;
    const int64_t length = codec::LoadLe32(chunk + 4);
    if (at + 8 + length > size) return 0;
    if (std::memcmp(chunk, "data", 4) == 0) *data_chunk = true;
    at += 8 + length + (length & 1);
  }
  return 1;
}

// Judges the bytes after the data chunk: none, a pad byte, or chunks (where
// they begin, and whether another "data" chunk is among them). Writers
// disagree on the pad byte after odd-sized data (this library writes none),
// so the chunks are looked for at both places. A data size never completed
// (0, or 0xFFFFFFFF, which the file bounds already) with no chunks after it
// means the data runs to the end; other bytes that are no chunks are stray.
// False on a read error.
bool ScanAfterData(os::File file, int64_t size, uint32_t data_size, WaveLayout* layout) {
  layout->tail_offset = size;
  const int64_t rest = size - layout->data_end;
  if (rest <= 0 || (rest == 1 && (data_size & 1) != 0)) return true;
  const int64_t first = layout->data_end + (data_size & 1);
  const int64_t candidates[2] = {first, layout->data_end};
  for (int i = 0; i < (first == layout->data_end ? 1 : 2); ++i) {
    const int64_t candidate = candidates[i];
    bool data_chunk = false;
    const int found = WholeChunksFrom(file, candidate, size, &data_chunk);
    if (found < 0) return false;
    if (found == 1) {
      layout->tail_offset = candidate;
      layout->second_data = data_chunk;
      return true;
    }
  }
  if (data_size == 0 || data_size == 0xFFFFFFFFu) {
    layout->data_end = size;
    layout->open_ended = true;
    return true;
  }
  layout->stray_bytes = rest;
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
  std::vector<WaveLayout::Span> kept;
  for (int64_t at = 12; at + 8 <= size && !(have_fmt && have_data);) {
    uint8_t chunk[10];
    if (os::SeekFile(file, at, os::Seek::kBegin) != at) return LayoutResult::kReadError;
    const int64_t n = ReadFull(file, chunk, sizeof chunk);
    if (n < 8) return n < 0 ? LayoutResult::kReadError : LayoutResult::kNoChunks;
    const int64_t length = codec::LoadLe32(chunk + 4);
    if (!have_data && std::memcmp(chunk, "fmt ", 4) != 0 && std::memcmp(chunk, "fact", 4) != 0 &&
        std::memcmp(chunk, "data", 4) != 0) {
      const int64_t end = at + 8 + length + (length & 1);
      if (kept.size() < kMaxTailChunks) {
        kept.push_back({at, (end < size ? end : size) - at});
      } else {
        layout->too_many_chunks = true;
      }
    }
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
  layout->kept_before = std::move(kept);
  return ScanAfterData(file, size, data_size, layout) ? LayoutResult::kOk
                                                      : LayoutResult::kReadError;
}

}  // namespace quelltap::convert

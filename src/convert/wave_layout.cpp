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
  codec::HeaderView view;
  codec::ReadHeader(head, sizeof head, &view);
  layout->format = view.format;
  if (!view.riff) return LayoutResult::kOk;

  // The fixed layout: "fmt " first, "data" just before the fixed data offset.
  const bool fmt_first = std::memcmp(head + 12, "fmt ", 4) == 0;
  if (Known(view.format) && fmt_first &&
      std::memcmp(head + FixedDataOffset(view.format) - 8, "data", 4) == 0) {
    layout->data_offset = FixedDataOffset(view.format);
    return LayoutResult::kOk;
  }

  // Walk the chunks, each step forward by at least 8 bytes, within the file.
  bool have_fmt = false;
  bool have_data = false;
  uint32_t format = view.format;
  int64_t data_offset = 0;
  int64_t data_end = 0;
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
  return LayoutResult::kOk;
}

}  // namespace quelltap::convert

// Automatic gain control of a finished record file or GSM WAV file.
//
// The decoded samples and the gain pass's output live in scratch files
// without a name where the system allows it (else under names of their own
// beside the treated file, removed on every path); the treated file is made
// beside the original the same way. No other file is touched, so treatments
// of different files never meet on disk, and a killed treatment leaves
// nothing; treatments in several threads run one after another, since they
// share the gain stage's state.
// Only a file the caller may write, that is a record file or a GSM WAV file
// throughout, is treated, and the result replaces it only when complete and
// only while the original is still the file that was read: by a rename when
// it is a plain file with one link (keeping its mode, and its owner where
// the process may), else by
// writing the result over the original in place, which keeps a symbolic
// link, the other hard links and the file's owner and mode. The chunks that
// follow a GSM WAV file's data stay as they were.
#include <string>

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

constexpr const char* kStep = "Kv_AgcRecordFile";

bool Written(BufferedWriter& out, const char* name) {
  if (out.Close()) return true;
  os::Log("\n%s: cannot write %s: %s", kStep, name, out.error().c_str());
  return false;
}

// Record file -> samples in `pcm` (Decode frame, fresh state), every frame
// counted for the shape.
bool DecodeRecordToSamples(const char* name, os::File original, int64_t size, TempFile& pcm,
                           ShapeCount* shape) {
  BufferedReader in(original, false);
  if (!in.Restart(size)) {
    os::Log("\n%s: cannot read %s: %s", kStep, name, os::LastFileError());
    return false;
  }
  BufferedWriter out(pcm.file(), false);
  codec::GSMPARA decoder;
  uint8_t frame[codec::kRecordFrameBytes];
  int16_t samples[codec::kFrameSamples];
  while (out.ok() && in.Read(frame, sizeof frame) == sizeof frame) {
    shape->Frame(frame);
    codec::DecodeFrame(decoder, frame, samples);
    out.Write(samples, sizeof samples);
  }
  if (in.failed()) {
    os::Log("\n%s: cannot read %s: %s", kStep, name, in.error().c_str());
    return false;
  }
  return Written(out, name);
}

// The gain stage (A AND 7 passes, shared state) from the samples in `in` to `out`.
bool GainPass(TempFile& in_file, TempFile& out_file, uint32_t passes) {
  const uint32_t n = passes & 7u;
  BufferedReader in(in_file.file(), false);
  if (!in.Restart(INT64_MAX)) {
    os::Log("\nAgcPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  BufferedWriter out(out_file.file(), false);
  int16_t samples[codec::kFrameSamples];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    if (n != 0) codec::RunSharedGainStage(samples, codec::kFrameSamples, n);
    out.Write(samples, sizeof samples);
  }
  if (in.failed() || !Written(out, "the treated samples")) return false;
  os::Log("\nAgcPcmFile OK,AGC_MODEx=%d", static_cast<int>(n));
  return true;
}

// Samples -> record frames in `treated`; the hook bytes are taken over from
// the original frame by frame, since the samples carry none.
bool EncodeSamplesToRecord(TempFile& pcm, os::File original, TempFile& treated) {
  BufferedReader in(pcm.file(), false);
  if (!in.Restart(INT64_MAX)) {
    os::Log("do not open input Wave file");
    return false;
  }
  BufferedWriter out(treated.file(), false);
  BufferedReader hooks(original, false);
  const bool have_hooks = hooks.Restart(INT64_MAX);
  codec::GSMPARA encoder;
  int16_t samples[codec::kFrameSamples];
  uint8_t frame[codec::kRecordFrameBytes];
  uint8_t old_frame[codec::kRecordFrameBytes];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeFrame(encoder, samples, frame);
    const bool have_old = have_hooks && hooks.Read(old_frame, sizeof old_frame) == sizeof old_frame;
    frame[codec::kGsmFrameBytes] = have_old ? old_frame[codec::kGsmFrameBytes] : codec::kHookOnHook;
    out.Write(frame, sizeof frame);
  }
  if (in.failed()) return false;
  return Written(out, "the treated file");
}

// Copies `bytes` of the original from `offset` to `out`; false (said) when
// they cannot be read.
bool CopyOriginal(os::File original, int64_t offset, int64_t bytes, BufferedWriter& out,
                  const char* what) {
  if (bytes <= 0) return true;
  if (os::SeekFile(original, offset, os::Seek::kBegin) != offset) {
    os::Log("\n%s: cannot read %s: %s", kStep, what, os::LastFileError());
    return false;
  }
  BufferedReader in(original, false);
  in.Limit(bytes);
  uint8_t chunk[4096];
  int64_t copied = 0;
  for (uint32_t n; (n = in.Read(chunk, sizeof chunk)) > 0; copied += n) out.Write(chunk, n);
  if (in.failed() || copied != bytes) {
    os::Log("\n%s: cannot read %s: %s", kStep, what,
            in.failed() ? in.error().c_str() : "the file ended early");
    return false;
  }
  return true;
}

// Samples -> GSM WAV blocks in `treated`, header completed. The original's
// other chunks are kept byte for byte where they were: those before its data
// between the fact chunk and the data, those after it after the data (the
// library's own files have none, and keep the fixed 60-byte layout).
bool EncodeSamplesToGsmWav(TempFile& pcm, TempFile& treated, os::File original,
                           const WaveLayout& layout, int64_t size) {
  constexpr uint32_t kHeadBytes = 52;  // RIFF, fmt and fact: the data chunk follows
  BufferedReader in(pcm.file(), false);
  if (!in.Restart(INT64_MAX)) return false;
  BufferedWriter out(treated.file(), false);
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, kHeadBytes);
  int64_t kept_bytes = 0;
  for (const WaveLayout::Span& span : layout.kept_before) {
    if (!CopyOriginal(original, span.offset, span.bytes, out, "the chunks before the data")) {
      return false;
    }
    kept_bytes += span.bytes;
  }
  out.Write(header + kHeadBytes, codec::kGsmHeaderBytes - kHeadBytes);
  codec::GSMPARA encoder;
  int16_t samples[codec::kPairSamples];
  uint8_t block[codec::kWavBlockBytes];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeBlock(encoder, samples, block);
    out.Write(block, sizeof block);
    head.data_size += sizeof block;
  }
  if (in.failed()) return false;
  int64_t tail_bytes = 0;
  if (layout.tail_offset < size) {
    if ((head.data_size & 1) != 0) {
      const uint8_t pad = 0;  // chunks start at even offsets
      out.Write(&pad, 1);
      ++tail_bytes;
    }
    if (!CopyOriginal(original, layout.tail_offset, size - layout.tail_offset, out,
                      "the chunks after the data")) {
      return false;
    }
    tail_bytes += size - layout.tail_offset;
  }
  const uint64_t riff = uint64_t{head.riff_size()} + kept_bytes + tail_bytes;
  if (riff > 0xFFFFFFFFu) {
    os::Log("\n%s: the treated file would exceed the 4 GiB of the 32-bit size fields", kStep);
    return false;
  }
  head.Pack(header);
  // The RIFF size covers the chunks kept.
  codec::StoreLe32(header + 4, static_cast<uint32_t>(riff));
  out.WriteAt(0, header, kHeadBytes);
  out.WriteAt(kHeadBytes + kept_bytes, header + kHeadBytes, codec::kGsmHeaderBytes - kHeadBytes);
  return Written(out, "the treated file");
}

// Writes `treated` over the original file's own bytes and cuts it to length.
bool CopyBackInPlace(TempFile& treated, const char* name) {
  BufferedReader in(treated.file(), false);
  const os::File file = os::OpenFile(name, os::Open::kReadWrite);
  if (!in.Restart(INT64_MAX) || file == os::kInvalidFile) {
    os::Log("\n%s: cannot rewrite %s: %s", kStep, name, os::LastFileError());
    if (file != os::kInvalidFile) os::CloseFile(file);
    return false;
  }
  BufferedWriter out(file);
  int64_t length = 0;
  uint8_t chunk[4096];
  for (uint32_t n; (n = in.Read(chunk, sizeof chunk)) > 0; length += n) out.Write(chunk, n);
  if (in.failed() || !out.Flush() || !os::TruncateFile(file, length)) {
    os::Log("\n%s: cannot rewrite %s: %s", kStep, name,
            in.failed() ? in.error().c_str()
            : !out.ok() ? out.error().c_str()
                        : os::LastFileError());
    return false;
  }
  return Written(out, name);
}

// The treated file in place of the original, once the original is still the
// file that was read, as it was (not written to or replaced meanwhile).
bool PutInPlace(TempFile& treated, const char* name, const os::FileFacts& read) {
  os::FileFacts now;
  if (!os::QueryFile(name, &now) || now.device != read.device || now.inode != read.inode ||
      now.size != read.size || now.modified != read.modified) {
    os::Log("\n%s: %s changed while it was treated (written to, or replaced); it is kept", kStep,
            name);
    return false;
  }
  if (now.link || now.links > 1) return CopyBackInPlace(treated, name);
  os::TakeOverAccess(treated.file(), read);
  if (treated.MoveTo(name)) return true;
  os::Log("\n%s: cannot replace %s: %s", kStep, name, treated.error().c_str());
  return false;
}

// The format of `name` as GetWaveFileFormatTag gives it; false when it cannot be probed.
bool Probe(const char* name, uint32_t* format) {
  if (name == nullptr || !GetWaveFileFormatTag(name, format)) {
    os::Log("\nKv_AgcRecordFile,GetWaveFileFormatTag Cant Open lpWaveFileName");
    return false;
  }
  return true;
}

// Three files beside `name`: the samples, the gain pass's output, the result.
struct Scratch {
  explicit Scratch(const char* name) : samples(name, "pcm"), gained(name, "gain"), treated(name, "agc") {}
  bool ok(const char* name) const {
    for (const TempFile* t : {&samples, &gained, &treated}) {
      if (!t->ok()) {
        os::Log("\n%s: cannot create a temporary file beside %s: %s", kStep, name,
                t->error().c_str());
        return false;
      }
    }
    return true;
  }
  TempFile samples;
  TempFile gained;
  TempFile treated;
};

// Treats the open original (read and write access, so the caller may write
// it; facts as opened).
bool Treat(const char* filename, uint32_t format, os::File& original, const os::FileFacts& facts,
           uint32_t passes) {
  // Closed before the result takes its place: Win32 renames no open file.
  const auto release = [&original] {
    os::CloseFile(original);
    original = os::kInvalidFile;
    return true;
  };
  Scratch scratch(filename);
  if (!scratch.ok(filename)) return false;
  // Named scratch files (where no unnamed ones exist) are no easier to read
  // than the recording itself.
  for (TempFile* t : {&scratch.samples, &scratch.gained, &scratch.treated}) {
    os::TakeOverAccess(t->file(), facts);
  }
  if (format == codec::kFormatRecord) {
    ShapeCount shape;
    if (!DecodeRecordToSamples(filename, original, facts.size, scratch.samples, &shape)) {
      return false;
    }
    if (shape.Foreign(facts.size)) {
      os::Log("\n%s: %s is not a record file: %s; left as it was", kStep, filename,
              BadFramesReason(shape).c_str());
      return false;
    }
    return GainPass(scratch.samples, scratch.gained, passes) &&
           EncodeSamplesToRecord(scratch.gained, original, scratch.treated) && release() &&
           PutInPlace(scratch.treated, filename, facts);
  }
  WaveLayout layout;
  if (ReadWaveLayout(original, &layout) != LayoutResult::kOk) {
    os::Log("\nConvertGsmWaveFileToPcmFile FALSE");
    return false;
  }
  if (layout.stray_bytes > 0) {
    os::Log("\n%s: %s: %lld bytes after its data chunk are no chunk (is its data size too "
            "small?); left as it was",
            kStep, filename, static_cast<long long>(layout.stray_bytes));
    return false;
  }
  if (layout.too_many_chunks) {
    os::Log("\n%s: %s has more chunks before its data than a treatment keeps; left as it was",
            kStep, filename);
    return false;
  }
  if (DataBytes(layout) / codec::kWavBlockBytes > kMaxGsmWavBlocks) {
    os::Log("\n%s: %s holds more blocks than its fact chunk can count; left as it was", kStep,
            filename);
    return false;
  }
  if (!ConvertGsmWaveFileToPcmFile(filename, original, scratch.samples.file(), false,
                                   "the samples")) {
    os::Log("\nConvertGsmWaveFileToPcmFile FALSE");
    return false;
  }
  if (!GainPass(scratch.samples, scratch.gained, passes)) return false;
  if (!EncodeSamplesToGsmWav(scratch.gained, scratch.treated, original, layout, facts.size)) {
    return false;
  }
  release();
  if (!PutInPlace(scratch.treated, filename, facts)) return false;
  os::Log("\nKv_AgcRecordFile MS_WAVE_FORMAT_GSM_WAV proc end");
  return true;
}

}  // namespace

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_AgcRecordFile(const char* filename, uint32_t passes) noexcept try {
  const std::lock_guard<std::recursive_mutex> hold(GainStageCallLock());
  uint32_t format = 0;
  if (!Probe(filename, &format)) return 0;
  os::Log("\nKv_AgcRecordFile, FormatTag=%x", format);
  if (format != codec::kFormatRecord && format != codec::kFormatGsm) return 1;
  // Opened for writing: a file the caller may not write is not treated,
  // even where its folder would let the caller replace it.
  const os::File original = os::OpenFile(filename, os::Open::kReadWrite);
  if (original == os::kInvalidFile) {
    os::Log("\n%s: %s may not be written: %s; left as it was", kStep, filename,
            os::LastFileError());
    return 0;
  }
  // Closed on every path, also when an allocation fails on the way.
  struct Holder {
    os::File file;
    ~Holder() {
      if (file != os::kInvalidFile) os::CloseFile(file);
    }
  } open{original};
  os::FileFacts facts;
  bool ok = os::QueryOpenFile(open.file, &facts);
  if (!ok) os::Log("\n%s: cannot examine %s: %s", kStep, filename, os::LastFileError());
  ok = ok && Treat(filename, format, open.file, facts, passes);
  return ok ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

// Automatic gain control of a finished record file or GSM WAV file.
//
// The decoded samples, the gain pass's output and the treated file live in
// temporary files beside the treated file, each created exclusively under a
// name of its own and removed on every path; no other file is touched, so
// treatments of different files run in parallel. The treated file replaces
// the original only once complete: by a rename when the original is a plain
// file with one link (keeping its permission bits), else by writing the
// result over the original in place, which keeps a symbolic link, the other
// hard links and the file's owner and mode.
#include <string>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/convert.h"
#include "convert/file_io.h"
#include "convert/wave_layout.h"
#include "core/export_shell.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::convert {
namespace {

constexpr const char* kStep = "Kv_AgcRecordFile";

// Record file -> samples in `pcm_name` (Decode frame, fresh state).
bool DecodeRecordToSamples(const char* name, const char* pcm_name) {
  BufferedReader in(os::OpenFile(name, os::Open::kRead));
  if (!in.is_open()) {
    os::Log("\n%s: cannot read %s: %s", kStep, name, os::LastFileError());
    return false;
  }
  BufferedWriter out(os::OpenFile(pcm_name, os::Open::kCreateWrite));
  if (!out.is_open()) {
    os::Log("\n%s: cannot create %s: %s", kStep, pcm_name, os::LastFileError());
    return false;
  }
  codec::GSMPARA decoder;
  uint8_t frame[codec::kRecordFrameBytes];
  int16_t samples[codec::kFrameSamples];
  while (out.ok() && in.Read(frame, sizeof frame) == sizeof frame) {
    codec::DecodeFrame(decoder, frame, samples);
    out.Write(samples, sizeof samples);
  }
  if (in.failed()) {
    os::Log("\n%s: cannot read %s: %s", kStep, name, in.error().c_str());
    return false;
  }
  if (!out.Close()) {
    os::Log("\n%s: cannot write %s: %s", kStep, pcm_name, out.error().c_str());
    return false;
  }
  return true;
}

bool Written(BufferedWriter& out, const char* name) {
  if (out.Close()) return true;
  os::Log("\n%s: cannot write %s: %s", kStep, name, out.error().c_str());
  return false;
}

// Samples -> record frames in `treated`; the hook bytes are taken over from
// the original frame by frame, since the samples carry none.
bool EncodeSamplesToRecord(const char* pcm_name, const char* original, const char* treated) {
  BufferedReader in(os::OpenFile(pcm_name, os::Open::kRead));
  if (!in.is_open()) {
    os::Log("do not open input Wave file");
    return false;
  }
  BufferedWriter out(os::OpenFile(treated, os::Open::kCreateWrite));
  if (!out.is_open()) {
    os::Log("do not open Output GSM file");
    return false;
  }
  BufferedReader hooks(os::OpenFile(original, os::Open::kRead));
  codec::GSMPARA encoder;
  int16_t samples[codec::kFrameSamples];
  uint8_t frame[codec::kRecordFrameBytes];
  uint8_t old_frame[codec::kRecordFrameBytes];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeFrame(encoder, samples, frame);
    const bool have_old =
        hooks.is_open() && hooks.Read(old_frame, sizeof old_frame) == sizeof old_frame;
    frame[codec::kGsmFrameBytes] = have_old ? old_frame[codec::kGsmFrameBytes] : codec::kHookOnHook;
    out.Write(frame, sizeof frame);
  }
  if (in.failed()) return false;
  return Written(out, treated);
}

// Samples -> GSM WAV blocks in `treated`, header completed.
bool EncodeSamplesToGsmWav(const char* pcm_name, const char* treated) {
  BufferedReader in(os::OpenFile(pcm_name, os::Open::kRead));
  if (!in.is_open()) return false;
  BufferedWriter out(os::OpenFile(treated, os::Open::kCreateWrite));
  if (!out.is_open()) {
    os::Log("\n%s: cannot create %s: %s", kStep, treated, os::LastFileError());
    return false;
  }
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);
  codec::GSMPARA encoder;
  int16_t samples[codec::kPairSamples];
  uint8_t block[codec::kWavBlockBytes];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeBlock(encoder, samples, block);
    out.Write(block, sizeof block);
    head.data_size += sizeof block;
  }
  if (in.failed()) return false;
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  return Written(out, treated);
}

// Writes `treated` over the original file's own bytes and cuts it to length.
bool CopyBackInPlace(const char* treated, const char* name) {
  BufferedReader in(os::OpenFile(treated, os::Open::kRead));
  const os::File file = os::OpenFile(name, os::Open::kReadWrite);
  if (!in.is_open() || file == os::kInvalidFile) {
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

// The treated file in place of the original.
bool PutInPlace(TempFile& treated, const char* name, const os::FileFacts& original) {
  if (original.link || original.links > 1) return CopyBackInPlace(treated.name(), name);
  if (original.mode != 0) os::SetFileMode(treated.name(), original.mode);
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

}  // namespace

bool AgcPcmFile(const char* pcm_name, uint32_t passes) {
  const uint32_t n = passes & 7u;
  BufferedReader in(os::OpenFile(pcm_name, os::Open::kRead));
  if (!in.is_open()) {
    os::Log("\nAgcPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  TempFile gain(pcm_name, "agc");
  BufferedWriter out(gain.ok() ? os::OpenFile(gain.name(), os::Open::kCreateWrite)
                               : os::kInvalidFile);
  if (!out.is_open()) {
    os::Log("\nAgcPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  int16_t samples[codec::kFrameSamples];
  while (out.ok() && in.Read(samples, sizeof samples) == sizeof samples) {
    if (n != 0) codec::RunSharedGainStage(samples, codec::kFrameSamples, n);
    out.Write(samples, sizeof samples);
  }
  in.Close();
  if (in.failed() || !Written(out, gain.name())) return false;
  if (!gain.MoveTo(pcm_name)) return false;  // replaces the samples
  os::Log("\nAgcPcmFile OK,AGC_MODEx=%d", static_cast<int>(n));
  return true;
}

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_AgcRecordFile(const char* filename, uint32_t passes) noexcept try {
  uint32_t format = 0;
  if (!Probe(filename, &format)) return 0;
  os::Log("\nKv_AgcRecordFile, FormatTag=%x", format);
  if (format != codec::kFormatRecord && format != codec::kFormatGsm) return 1;
  os::FileFacts original;
  if (!os::QueryFile(filename, &original)) return 0;

  TempFile samples(filename, "pcm");
  TempFile treated(filename, "agc");
  if (!samples.ok() || !treated.ok()) {
    os::Log("\n%s: cannot create a temporary file beside %s: %s", kStep, filename,
            (samples.ok() ? treated : samples).error().c_str());
    return 0;
  }
  if (format == codec::kFormatRecord) {
    const bool ok = DecodeRecordToSamples(filename, samples.name()) &&
                    AgcPcmFile(samples.name(), passes) &&
                    EncodeSamplesToRecord(samples.name(), filename, treated.name()) &&
                    PutInPlace(treated, filename, original);
    return ok ? 1 : 0;
  }
  if (!ConvertGsmWaveFileToPcmFile(filename, samples.name(), false)) {
    os::Log("\nConvertGsmWaveFileToPcmFile FALSE");
    return 0;
  }
  if (!AgcPcmFile(samples.name(), passes)) return 0;
  if (!EncodeSamplesToGsmWav(samples.name(), treated.name())) return 0;
  if (!PutInPlace(treated, filename, original)) return 0;
  os::Log("\nKv_AgcRecordFile MS_WAVE_FORMAT_GSM_WAV proc end");
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

// Record file to WAV conversion.
//
// Every output is written into a temporary file beside its final name (one
// without a name where the system allows it) and moved into place only once
// complete, so a failure (full disk, unreadable input) or a killed process
// leaves no file that looks complete and keeps an older output as it was.
// An output that is the input itself, under any name, is refused before
// anything is touched, and so is an input that is no record file. The input
// is read as it was when opened; the record file is deleted only when it is
// still that file, unchanged, so frames written meanwhile are never lost.
#include "convert/convert.h"
#include "core/export_shell.h"

#include <cstdlib>
#include <cstring>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/file_io.h"
#include "convert/record_shape.h"
#include "convert/wave_layout.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::convert {
namespace {

using codec::kFrameSamples;
using codec::kGsmFrameBytes;
using codec::kPairSamples;
using codec::kRecordFrameBytes;
using codec::kRecordPairBytes;
using codec::kWavBlockBytes;

constexpr uint32_t kSilenceFrames = 500;  // 10 s
constexpr uint32_t kSilenceThreshold = 30000;

// What a step that failed says, naming the file and the reason.
void LogFailure(const char* step, const char* what, const char* path, const std::string& why) {
  os::Log("\n%s: %s %s: %s", step, what, path, why.c_str());
}

// False (and says so) when the output's 32-bit sizes cannot hold `data_bytes`.
bool FitsHeader(const char* step, const char* input, uint64_t data_bytes, uint32_t riff_extra) {
  if (data_bytes + riff_extra <= static_cast<uint64_t>(kMaxFileBytes)) return true;
  os::Log("\n%s: %s is too long: its WAV file would exceed the 4 GiB of the 32-bit size fields",
          step, input);
  return false;
}

// FitsHeader for the GSM WAV file of a record file of `record_bytes`, whose
// fact chunk must hold the sample count too.
bool GsmFits(const char* step, const char* input, int64_t record_bytes) {
  const uint64_t blocks = static_cast<uint64_t>(record_bytes) / kRecordPairBytes;
  if (blocks > kMaxGsmWavBlocks) {
    os::Log("\n%s: %s is too long: its GSM WAV file's sample count would exceed the 32-bit "
            "fact field (over %u blocks, 149 hours)",
            step, input, static_cast<unsigned>(kMaxGsmWavBlocks));
    return false;
  }
  return FitsHeader(step, input, blocks * kWavBlockBytes, 52);
}

bool PcmFits(const char* step, const char* input, int64_t record_bytes) {
  constexpr uint64_t kPcmFrameBytes = kFrameSamples * sizeof(int16_t);
  return FitsHeader(step, input,
                    static_cast<uint64_t>(record_bytes) / kRecordFrameBytes * kPcmFrameBytes, 36);
}

// A record file opened for reading: what it was when opened, and a reader
// that stops at that size (frames appended meanwhile are not read).
struct RecordInput {
  os::FileFacts facts;
  BufferedReader in{os::kInvalidFile};
  ShapeCount shape;
};

// Opens a record file: false (said) when it cannot be read or is no record
// file by its start.
bool OpenRecord(const char* step, const char* name, RecordInput* input,
                const char* open_failed_line = nullptr) {
  const os::File file = os::OpenFile(name, os::Open::kRead);
  if (file == os::kInvalidFile) {
    if (open_failed_line != nullptr) os::Log("%s", open_failed_line);
    LogFailure(step, "cannot read", name, os::LastFileError());
    return false;
  }
  input->in.Adopt(file);
  if (!os::QueryOpenFile(file, &input->facts)) {
    LogFailure(step, "cannot read", name, os::LastFileError());
    return false;
  }
  std::string read_error;
  const std::string problem = RecordStartProblem(file, &read_error);
  if (!read_error.empty() || os::SeekFile(file, 0, os::Seek::kBegin) != 0) {
    LogFailure(step, "cannot read", name, read_error.empty() ? os::LastFileError() : read_error);
    return false;
  }
  if (!problem.empty()) {
    os::Log("\n%s: %s is not a record file: %s; nothing done", step, name, problem.c_str());
    return false;
  }
  input->in.Limit(input->facts.size);
  return true;
}

// False (said) when the whole file turned out foreign.
bool ShapedThroughout(const char* step, const char* name, const RecordInput& input) {
  if (!input.shape.Foreign(input.facts.size)) return true;
  os::Log("\n%s: %s is not a record file: %s; nothing done", step, name,
          BadFramesReason(input.shape).c_str());
  return false;
}

enum class Silence { kSilent, kLoud, kUnreadable };  // kUnreadable also: foreign

// Sum over the first 10 s of (sum |x| >> 8) per decoded frame. Only a check
// that read those frames, or the whole shorter file, may call it silent; a
// file called silent is read to its end too, so that only a record file is.
Silence CheckSilence(const char* step, const char* record_name, RecordInput& input) {
  BufferedReader& in = input.in;
  codec::GSMPARA decoder;
  uint8_t frame[kRecordFrameBytes];
  int16_t samples[kFrameSamples];
  uint32_t total = 0;
  for (uint32_t i = 0; i < kSilenceFrames; ++i) {
    if (in.Read(frame, kRecordFrameBytes) != kRecordFrameBytes) break;
    input.shape.Frame(frame);
    codec::DecodeFrame(decoder, frame, samples);
    uint32_t sum = 0;
    for (int16_t s : samples) sum += static_cast<uint32_t>(std::abs(static_cast<int32_t>(s)));
    total += sum >> 8;
  }
  if (total < kSilenceThreshold) {
    while (in.Read(frame, kRecordFrameBytes) == kRecordFrameBytes) input.shape.Frame(frame);
  }
  if (in.failed()) {
    LogFailure(step, "cannot read", record_name, in.error());
    return Silence::kUnreadable;
  }
  if (total < kSilenceThreshold && !ShapedThroughout(step, record_name, input)) {
    return Silence::kUnreadable;
  }
  return total < kSilenceThreshold ? Silence::kSilent : Silence::kLoud;
}

// Gives the temporary file the access of the output it is to replace, if
// there is one: a replaced output keeps its mode (and owner where the process
// may), and the temporary file is no easier to read meanwhile.
void KeepAccessOf(const char* final_name, TempFile& temp) {
  os::FileFacts old;
  if (temp.ok() && os::QueryFile(final_name, &old) && old.regular) {
    os::TakeOverAccess(temp.file(), old);
  }
}

// Moves the finished temporary file over `final_name`.
bool Finish(const char* step, BufferedWriter& out, TempFile& temp, const char* final_name) {
  if (!out.Close()) {
    LogFailure(step, "cannot write", final_name, out.error());
    return false;
  }
  if (!MayReplace(step, final_name)) return false;
  KeepAccessOf(final_name, temp);
  if (!temp.MoveTo(final_name)) {
    LogFailure(step, "cannot replace", final_name, temp.error());
    return false;
  }
  return true;
}

// A temporary file for `final_name`; false (said) when none can be made.
bool MakeTemp(const char* step, const char* final_name, TempFile& temp) {
  if (temp.ok()) {
    KeepAccessOf(final_name, temp);
    return true;
  }
  LogFailure(step, "cannot create", final_name, temp.error());
  return false;
}

// Record frame pairs repacked into a GSM WAV file written to `out`; an odd last
// frame is dropped. Every frame is counted for the shape.
bool WriteGsmWav(const char* step, const char* record_name, RecordInput& input,
                 BufferedWriter& out) {
  BufferedReader& in = input.in;
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);
  uint8_t pair[kRecordPairBytes];
  uint8_t block[kWavBlockBytes];
  uint32_t got = 0;
  while (out.ok() && (got = in.Read(pair, kRecordPairBytes)) == kRecordPairBytes) {
    input.shape.Frame(pair);
    input.shape.Frame(pair + kRecordFrameBytes);
    codec::PairToBlock(pair, pair + kRecordFrameBytes, block);
    out.Write(block, kWavBlockBytes);
    head.data_size += kWavBlockBytes;
  }
  if (got >= kRecordFrameBytes) input.shape.Frame(pair);  // the odd last frame
  if (in.failed()) {
    LogFailure(step, "cannot read", record_name, in.error());
    return false;
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  return true;
}

// Every complete record frame decoded (with the gain stage) into a PCM WAV
// file at `out`. Returns the frames decoded, or -1 when reading failed.
int64_t DecodeRecordToPcm(const char* step, const char* record_name, RecordInput& input,
                          BufferedWriter& out, uint64_t* decode_us) {
  BufferedReader& in = input.in;
  codec::GSMPARA decoder;
  uint8_t header[codec::kPcmHeaderBytes];
  codec::PCMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);
  const uint64_t start = os::PerfCounter();
  int64_t frames = 0;
  uint8_t frame[kRecordFrameBytes];
  int16_t samples[kFrameSamples];
  while (out.ok() && in.Read(frame, kRecordFrameBytes) == kRecordFrameBytes) {
    input.shape.Frame(frame);
    codec::DecodeFrame(decoder, frame, samples);
    out.Write(samples, sizeof samples);
    head.data_size += sizeof samples;
    ++frames;
  }
  const uint64_t stop = os::PerfCounter();
  if (decode_us != nullptr) {
    const uint64_t frequency = os::PerfFrequency();
    *decode_us = frequency == 0 ? 0 : (stop - start) * 1000000u / frequency;
  }
  if (in.failed()) {
    LogFailure(step, "cannot read", record_name, in.error());
    return -1;
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  return frames;
}

// False (said) when the record file is no longer the file that was read, as
// it was: it grew, was rewritten, or another file took its name.
bool StillTheSame(const char* step, const char* name, const os::FileFacts& read) {
  os::FileFacts now;
  if (os::QueryFile(name, &now) && now.device == read.device && now.inode == read.inode &&
      now.size == read.size && now.modified == read.modified) {
    return true;
  }
  os::Log("\n%s: %s changed while it was converted (written to, or replaced); it is kept", step,
          name);
  return false;
}

// False (said) when the record file could not be deleted after its WAV file
// took its place: checked before anything is replaced.
bool Deletable(const char* step, const char* name) {
  if (os::MayDelete(name)) return true;
  LogFailure(step, "cannot delete", name, os::LastFileError());
  return false;
}

// Completes the 44-byte PCM header of an open file from its length.
bool CompletePcmHeader(os::File file) {
  const int64_t length = os::FileSize(file);
  if (length < codec::kPcmHeaderBytes || length - codec::kPcmHeaderBytes + 36 > kMaxFileBytes) {
    os::Log("\nConvertPcmFileToPcmWaveFile(): %lld bytes do not fit a PCM header",
            static_cast<long long>(length));
    return false;
  }
  codec::PCMWAVEHEAD head;
  head.data_size = static_cast<uint32_t>(length - codec::kPcmHeaderBytes);
  uint8_t header[codec::kPcmHeaderBytes];
  head.Pack(header);
  int64_t written = -1;
  if (os::SeekFile(file, 0, os::Seek::kBegin) == 0)
    written = WriteFull(file, header, sizeof header);
  const std::string why = written == sizeof header ? "" : os::LastFileError();
  os::Log("\nwrite PcmFileHead: r=%d,sizeof(PCMWAVEHEAD)=%d", static_cast<int>(written),
          static_cast<int>(sizeof header));
  if (written != sizeof header) {
    os::Log("\nConvertPcmFileToPcmWaveFile(): cannot write the header: %s", why.c_str());
    return false;
  }
  os::Log("\nConvertPcmFileToPcmWaveFile():OK!!!!!!!!!!!!!!!!");
  return true;
}

}  // namespace

bool ConvertGsmWaveFileToPcmFile(const char* gsm_wav_name, os::File in_file, os::File out_file,
                                 bool reserve_header, const char* out_name) {
  constexpr const char* kStep = "ConvertGsmWaveFileToPcmFile";
  WaveLayout layout;
  if (ReadWaveLayout(in_file, &layout) != LayoutResult::kOk || layout.format != codec::kFormatGsm ||
      os::SeekFile(in_file, layout.data_offset, os::Seek::kBegin) != layout.data_offset) {
    os::Log("\n%s: %s: no GSM 6.10 data found", kStep, gsm_wav_name);
    return false;
  }
  if (layout.second_data) {
    os::Log("\n%s: %s has a second \"data\" chunk; only the first is read", kStep, gsm_wav_name);
  }
  if (layout.stray_bytes > 0) {
    os::Log("\n%s: %s: %lld bytes after its data chunk are no chunk (is its data size too "
            "small?); only the data chunk is converted",
            kStep, gsm_wav_name, static_cast<long long>(layout.stray_bytes));
  }
  BufferedReader in(in_file, false);
  in.Limit(DataBytes(layout));
  if (reserve_header &&
      !FitsHeader(kStep, gsm_wav_name,
                  static_cast<uint64_t>(DataBytes(layout)) / kWavBlockBytes * 640, 36)) {
    return false;
  }
  if (out_file == os::kInvalidFile) {
    os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  BufferedWriter out(out_file, false);
  if (reserve_header) {
    const uint8_t reserved[codec::kPcmHeaderBytes] = {};
    out.Write(reserved, sizeof reserved);
  }
  codec::GSMPARA decoder;
  uint8_t block[kWavBlockBytes];
  int16_t samples[kPairSamples];
  while (out.ok() && in.Read(block, kWavBlockBytes) == kWavBlockBytes) {
    codec::DecodeBlock(decoder, block, samples);
    out.Write(samples, sizeof samples);
  }
  if (in.failed()) {
    LogFailure(kStep, "cannot read", gsm_wav_name, in.error());
    return false;
  }
  if (!out.Close()) {
    LogFailure(kStep, "cannot write", out_name, out.error());
    return false;
  }
  os::Log("\nConvertGsmWaveFileToPcmFile OK");
  return true;
}

namespace {

// ConvertGsmWaveFileToPcmFile with the GSM WAV file opened by its name.
bool DecodeGsmWav(const char* gsm_wav_name, os::File out_file, bool reserve_header,
                  const char* out_name) {
  const os::File in_file =
      gsm_wav_name == nullptr ? os::kInvalidFile : os::OpenFile(gsm_wav_name, os::Open::kRead);
  if (in_file == os::kInvalidFile) {
    os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    if (gsm_wav_name != nullptr)
      LogFailure("ConvertGsmWaveFileToPcmFile", "cannot read", gsm_wav_name, os::LastFileError());
    return false;
  }
  const bool ok = ConvertGsmWaveFileToPcmFile(gsm_wav_name, in_file, out_file, reserve_header,
                                              out_name);
  os::CloseFile(in_file);
  return ok;
}

}  // namespace

bool OutputAllowed(const char* step, const char* input, const char* output) {
  if (os::SameFile(input, output)) {
    os::Log("\n%s: %s is the input file itself; nothing done", step, output);
    return false;
  }
  os::FileFacts facts;
  if (os::QueryFile(output, &facts) && !facts.regular) {
    os::Log("\n%s: %s exists and is not a regular file; nothing done", step, output);
    return false;
  }
  return true;
}

bool MayReplace(const char* step, const char* output) {
  os::FileFacts facts;
  if (!os::QueryFile(output, &facts)) return true;
  // Replacing goes through the folder, which would let a caller replace a
  // file it may not write itself: ask the file.
  const os::File probe = os::OpenFile(output, os::Open::kReadWrite);
  if (probe == os::kInvalidFile) {
    os::Log("\n%s: %s exists and may not be written: %s; nothing done", step, output,
            os::LastFileError());
    return false;
  }
  os::CloseFile(probe);
  return true;
}

bool GetWaveFileFormatTag(const char* file_name, uint32_t* format) {
  WaveFileInfo info{};
  if (format == nullptr || !OpenWaveFile(file_name, &info, true)) {
    os::Log("\nGetWaveFileFormatTag Cant Open lpWaveFileName");
    return false;
  }
  os::CloseFile(info.file);
  *format = info.format;
  return true;
}

std::recursive_mutex& GainStageCallLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool ConvertPcmFileToPcmWaveFile(os::File file) {
  if (file == os::kInvalidFile) {
    os::Log("\nConvertPcmFileToPcmWaveFile():Cant Open File!");
    return false;
  }
  os::Log("\nConvertPcmFileToPcmWaveFile(): Open File OK!");
  return CompletePcmHeader(file);
}

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_ConvertRecordFileToWavFile(const char* record_file,
                                                     const char* wav_file) noexcept try {
  constexpr const char* kStep = "Kv_ConvertRecordFileToWavFile";
  if (record_file == nullptr || wav_file == nullptr) return 0;
  if (config::g_settings.record_file_format != 1) return 1;
  const std::lock_guard<std::recursive_mutex> hold(GainStageCallLock());
  if (!OutputAllowed(kStep, record_file, wav_file)) return 0;
  RecordInput input;
  if (!OpenRecord(kStep, record_file, &input)) return 0;
  // A recording too long to convert is not judged at all: nothing is deleted.
  if (!GsmFits(kStep, record_file, input.facts.size)) return 0;
  switch (CheckSilence(kStep, record_file, input)) {
    case Silence::kUnreadable: return 0;
    case Silence::kSilent:
      input.in.Close();
      if (!StillTheSame(kStep, record_file, input.facts)) return 0;
      if (!os::DeleteFile(record_file)) {
        LogFailure(kStep, "cannot delete the silent", record_file, os::LastFileError());
        return 0;
      }
      {
        // Said, so that an older file under the WAV name is not taken for this recording.
        os::FileFacts old;
        if (os::QueryFile(wav_file, &old)) {
          os::Log("\n%s: %s was silent and is deleted; no WAV file made: %s is an older file, "
                  "left as it was",
                  kStep, record_file, wav_file);
        } else {
          os::Log("\n%s: %s was silent and is deleted; no WAV file made", kStep, record_file);
        }
      }
      return 1;
    case Silence::kLoud: break;
  }
  // Read again from the start, every frame counted this time.
  input.shape = ShapeCount{};
  if (!input.in.Restart(input.facts.size)) {
    LogFailure(kStep, "cannot read", record_file, os::LastFileError());
    return 0;
  }
  TempFile temp(wav_file, "part");
  if (!MakeTemp(kStep, wav_file, temp)) return 0;
  BufferedWriter out(temp.file(), false);
  if (!WriteGsmWav(kStep, record_file, input, out)) return 0;
  if (!out.Close()) {
    LogFailure(kStep, "cannot write", wav_file, out.error());
    return 0;
  }
  input.in.Close();
  // Everything that could keep the record file from going is checked before
  // the WAV file replaces an older one.
  if (!ShapedThroughout(kStep, record_file, input) ||
      !StillTheSame(kStep, record_file, input.facts) || !Deletable(kStep, record_file) ||
      !MayReplace(kStep, wav_file)) {
    return 0;
  }
  KeepAccessOf(wav_file, temp);
  if (!temp.MoveTo(wav_file)) {
    LogFailure(kStep, "cannot replace", wav_file, temp.error());
    return 0;
  }
  if (!os::DeleteFile(record_file)) {
    LogFailure(kStep, "cannot delete the converted", record_file, os::LastFileError());
    return 0;
  }
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_RecordFileToWaveFile(const char* record_file,
                                               const char* wav_file) noexcept try {
  if (record_file == nullptr || wav_file == nullptr) return 0;
  constexpr const char* kStep = "Kv_RecordFileToWaveFile";
  if (!OutputAllowed(kStep, record_file, wav_file)) return 0;
  RecordInput input;
  if (!OpenRecord(kStep, record_file, &input) || !GsmFits(kStep, record_file, input.facts.size)) {
    return 0;
  }
  TempFile temp(wav_file, "part");
  if (!MakeTemp(kStep, wav_file, temp)) return 0;
  BufferedWriter out(temp.file(), false);
  if (!WriteGsmWav(kStep, record_file, input, out) || !ShapedThroughout(kStep, record_file, input)) {
    return 0;
  }
  return Finish(kStep, out, temp, wav_file) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_ConvertRecordFileToPcmWaveFile(const char* source, const char* wav_file,
                                                         uint32_t /*ignored*/) noexcept try {
  constexpr const char* kStep = "Kv_ConvertRecordFileToPcmWaveFile";
  const std::lock_guard<std::recursive_mutex> hold(GainStageCallLock());
  uint32_t format = 0;
  if (!GetWaveFileFormatTag(source, &format)) {
    os::Log("\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File");
    return 0;
  }
  if (wav_file == nullptr) return 0;
  // Checked for every source, also one left alone: an output that is the
  // input, a FIFO or a device is a caller's mistake worth a 0.
  if (!OutputAllowed(kStep, source, wav_file)) return 0;
  if (format != codec::kFormatRecord && format != codec::kFormatGsm) return 1;
  TempFile temp(wav_file, "part");
  if (!temp.ok()) {
    if (format == codec::kFormatGsm) {
      os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    }
    LogFailure(kStep, "cannot create", wav_file, temp.error());
    return 0;
  }
  KeepAccessOf(wav_file, temp);
  if (format == codec::kFormatRecord) {
    RecordInput input;
    if (!OpenRecord(kStep, source, &input) || !PcmFits(kStep, source, input.facts.size)) return 0;
    BufferedWriter out(temp.file(), false);
    if (DecodeRecordToPcm(kStep, source, input, out, nullptr) < 0) return 0;
    if (!out.Close()) {
      LogFailure(kStep, "cannot write", wav_file, out.error());
      return 0;
    }
    if (!ShapedThroughout(kStep, source, input)) return 0;
  } else if (!DecodeGsmWav(source, temp.file(), true, wav_file)) {
    return 0;
  }
  if (!ConvertPcmFileToPcmWaveFile(temp.file()) || !MayReplace(kStep, wav_file)) return 0;
  KeepAccessOf(wav_file, temp);
  if (!temp.MoveTo(wav_file)) {
    LogFailure(kStep, "cannot replace", wav_file, temp.error());
    return 0;
  }
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_Gsm2WaveFile(const char* record_file, const char* wav_file) noexcept try {
  constexpr const char* kStep = "Kv_Gsm2WaveFile";
  const std::lock_guard<std::recursive_mutex> hold(GainStageCallLock());
  if (record_file == nullptr) {
    os::Log("do not open input GsmFileName file");
    return 0;
  }
  if (wav_file == nullptr) {
    os::Log("do not open Wave file ");
    return 0;
  }
  RecordInput input;
  if (!OpenRecord(kStep, record_file, &input, "do not open input GsmFileName file")) return 0;
  if (!OutputAllowed(kStep, record_file, wav_file) ||
      !PcmFits(kStep, record_file, input.facts.size)) {
    return 0;
  }
  TempFile temp(wav_file, "part");
  if (!temp.ok()) {
    os::Log("do not open Wave file ");
    LogFailure(kStep, "cannot create", wav_file, temp.error());
    return 0;
  }
  KeepAccessOf(wav_file, temp);
  BufferedWriter out(temp.file(), false);
  os::Log("\nKv_Gsm2WaveFile: decoding %s", record_file);
  uint64_t decode_us = 0;
  const int64_t frames = DecodeRecordToPcm(kStep, record_file, input, out, &decode_us);
  if (frames < 0 || !ShapedThroughout(kStep, record_file, input) ||
      !Finish(kStep, out, temp, wav_file)) {
    return 0;
  }
  const uint64_t audio_us = static_cast<uint64_t>(frames) * 20000u;
  const uint64_t percent = audio_us == 0 ? 0 : decode_us * 100u / audio_us;
  os::Log("\nKv_Gsm2WaveFile: %lld frames, audio %llu us, decoding %llu us, %llu%%",
          static_cast<long long>(frames), static_cast<unsigned long long>(audio_us),
          static_cast<unsigned long long>(decode_us), static_cast<unsigned long long>(percent));
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

}  // extern "C"

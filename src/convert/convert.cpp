// Record file to WAV conversion.
//
// Every output is written beside its final name under a temporary name and
// moved into place only once complete, so a failure (full disk, unreadable
// input) leaves no file that looks complete and keeps an older output as it
// was. An output that is the input itself, under any name, is refused before
// anything is touched.
#include "convert/convert.h"
#include "core/export_shell.h"

#include <cstdlib>
#include <cstring>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/file_io.h"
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

// False (and says so) when the output would overwrite the input, or names
// something other than a regular file.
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

// False (and says so) when the output's 32-bit sizes cannot hold `data_bytes`.
bool FitsHeader(const char* step, const char* input, uint64_t data_bytes, uint32_t riff_extra) {
  if (data_bytes + riff_extra <= static_cast<uint64_t>(kMaxFileBytes)) return true;
  os::Log("\n%s: %s is too long: its WAV file would exceed the 4 GiB of the 32-bit size fields",
          step, input);
  return false;
}

// FitsHeader for the GSM WAV file of a record file of `record_bytes`.
bool GsmFits(const char* step, const char* input, int64_t record_bytes) {
  return FitsHeader(step, input,
                    static_cast<uint64_t>(record_bytes) / kRecordPairBytes * kWavBlockBytes, 52);
}

// Opens an input for reading; its size, or -1 (said) when it cannot be opened.
os::File OpenInput(const char* step, const char* name, int64_t* size) {
  const os::File file = os::OpenFile(name, os::Open::kRead);
  if (file == os::kInvalidFile) {
    LogFailure(step, "cannot read", name, os::LastFileError());
    return file;
  }
  *size = os::FileSize(file);
  return file;
}

enum class Silence { kSilent, kLoud, kUnreadable };  // kUnreadable also: too long

// Sum over the first 10 s of (sum |x| >> 8) per decoded frame. Only a check
// that read those frames, or the whole shorter file, may call it silent.
Silence CheckSilence(const char* record_name) {
  int64_t size = -1;
  const os::File in_file = OpenInput("Kv_ConvertRecordFileToWavFile", record_name, &size);
  if (in_file == os::kInvalidFile) return Silence::kUnreadable;
  BufferedReader in(in_file);
  // A recording too long to convert is not judged at all: nothing is deleted.
  if (size < 0 || !GsmFits("Kv_ConvertRecordFileToWavFile", record_name, size)) {
    return Silence::kUnreadable;
  }
  codec::GSMPARA decoder;
  uint8_t frame[kRecordFrameBytes];
  int16_t samples[kFrameSamples];
  uint32_t total = 0;
  for (uint32_t i = 0; i < kSilenceFrames; ++i) {
    if (in.Read(frame, kRecordFrameBytes) != kRecordFrameBytes) break;
    codec::DecodeFrame(decoder, frame, samples);
    uint32_t sum = 0;
    for (int16_t s : samples) sum += static_cast<uint32_t>(std::abs(static_cast<int32_t>(s)));
    total += sum >> 8;
  }
  if (in.failed()) {
    LogFailure("Kv_ConvertRecordFileToWavFile", "cannot read", record_name, in.error());
    return Silence::kUnreadable;
  }
  return total < kSilenceThreshold ? Silence::kSilent : Silence::kLoud;
}

// Closes the finished temporary file and moves it over `final_name`.
bool Finish(const char* step, BufferedWriter& out, TempFile& temp, const char* final_name) {
  if (!out.Close()) {
    LogFailure(step, "cannot write", final_name, out.error());
    return false;
  }
  if (!temp.MoveTo(final_name)) {
    LogFailure(step, "cannot replace", final_name, temp.error());
    return false;
  }
  return true;
}

// Record frame pairs repacked into a GSM WAV file; an odd last frame is dropped.
// The caller has checked the output with OutputAllowed.
bool RecordToGsmWav(const char* step, const char* record_name, const char* wav_name) {
  int64_t size = 0;
  BufferedReader in(OpenInput(step, record_name, &size));
  if (!in.is_open()) return false;
  if (!GsmFits(step, record_name, size)) return false;
  TempFile temp(wav_name, "part");
  if (!temp.ok()) {
    LogFailure(step, "cannot create", wav_name, temp.error());
    return false;
  }
  BufferedWriter out(os::OpenFile(temp.name(), os::Open::kCreateWrite));
  if (!out.is_open()) {
    LogFailure(step, "cannot create", wav_name, os::LastFileError());
    return false;
  }
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);
  uint8_t pair[kRecordPairBytes];
  uint8_t block[kWavBlockBytes];
  while (out.ok() && in.Read(pair, kRecordPairBytes) == kRecordPairBytes) {
    codec::PairToBlock(pair, pair + kRecordFrameBytes, block);
    out.Write(block, kWavBlockBytes);
    head.data_size += kWavBlockBytes;
  }
  if (in.failed()) {
    LogFailure(step, "cannot read", record_name, in.error());
    return false;
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  return Finish(step, out, temp, wav_name);
}

// Every complete record frame decoded (with the gain stage) into a PCM WAV
// file at `out`. Returns the frames decoded, or -1 when reading failed.
int64_t DecodeRecordToPcm(const char* step, const char* record_name, BufferedReader& in,
                          BufferedWriter& out, uint64_t* decode_us) {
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

bool PcmFits(const char* step, const char* input, int64_t record_bytes) {
  constexpr uint64_t kPcmFrameBytes = kFrameSamples * sizeof(int16_t);
  return FitsHeader(step, input,
                    static_cast<uint64_t>(record_bytes) / kRecordFrameBytes * kPcmFrameBytes, 36);
}

}  // namespace

bool GetWaveFileFormatTag(const char* file_name, uint32_t* format) {
  WaveFileInfo info{};
  if (format == nullptr || !OpenWaveFile(file_name, &info)) {
    os::Log("\nGetWaveFileFormatTag Cant Open lpWaveFileName");
    return false;
  }
  os::CloseFile(info.file);
  *format = info.format;
  return true;
}

bool ConvertGsmWaveFileToPcmFile(const char* gsm_wav_name, const char* pcm_name,
                                 bool reserve_header) {
  constexpr const char* kStep = "ConvertGsmWaveFileToPcmFile";
  const os::File in_file =
      gsm_wav_name == nullptr ? os::kInvalidFile : os::OpenFile(gsm_wav_name, os::Open::kRead);
  if (in_file == os::kInvalidFile) {
    os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    if (gsm_wav_name != nullptr)
      LogFailure(kStep, "cannot read", gsm_wav_name, os::LastFileError());
    return false;
  }
  BufferedReader in(in_file);
  WaveLayout layout;
  if (ReadWaveLayout(in_file, &layout) != LayoutResult::kOk || layout.format != codec::kFormatGsm ||
      os::SeekFile(in_file, layout.data_offset, os::Seek::kBegin) != layout.data_offset) {
    os::Log("\n%s: %s: no GSM 6.10 data found", kStep, gsm_wav_name);
    return false;
  }
  in.Limit(DataBytes(layout));
  if (reserve_header &&
      !FitsHeader(kStep, gsm_wav_name,
                  static_cast<uint64_t>(DataBytes(layout)) / kWavBlockBytes * 640, 36)) {
    return false;
  }
  const os::File out_file =
      pcm_name == nullptr ? os::kInvalidFile : os::OpenFile(pcm_name, os::Open::kCreateWrite);
  if (out_file == os::kInvalidFile) {
    os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  BufferedWriter out(out_file);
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
  in.Close();
  if (!out.Close()) {
    LogFailure(kStep, "cannot write", pcm_name, out.error());
    return false;
  }
  os::Log("\nConvertGsmWaveFileToPcmFile OK");
  return true;
}

bool ConvertPcmFileToPcmWaveFile(const char* pcm_wav_name) {
  const os::File file =
      pcm_wav_name == nullptr ? os::kInvalidFile : os::OpenFile(pcm_wav_name, os::Open::kReadWrite);
  if (file == os::kInvalidFile) {
    os::Log("\nConvertPcmFileToPcmWaveFile():Cant Open File!");
    return false;
  }
  os::Log("\nConvertPcmFileToPcmWaveFile(): Open File OK!");
  const int64_t length = os::FileSize(file);
  if (length < codec::kPcmHeaderBytes || length - codec::kPcmHeaderBytes + 36 > kMaxFileBytes) {
    os::CloseFile(file);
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
  os::CloseFile(file);
  os::Log("\nwrite PcmFileHead: r=%d,sizeof(PCMWAVEHEAD)=%d", static_cast<int>(written),
          static_cast<int>(sizeof header));
  if (written != sizeof header) {
    os::Log("\nConvertPcmFileToPcmWaveFile(): cannot write the header: %s", why.c_str());
    return false;
  }
  os::Log("\nConvertPcmFileToPcmWaveFile():OK!!!!!!!!!!!!!!!!");
  return true;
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
  if (!OutputAllowed(kStep, record_file, wav_file)) return 0;
  switch (CheckSilence(record_file)) {
    case Silence::kUnreadable: return 0;
    case Silence::kSilent:
      if (!os::DeleteFile(record_file)) {
        LogFailure(kStep, "cannot delete the silent", record_file, os::LastFileError());
        return 0;
      }
      return 1;
    case Silence::kLoud: break;
  }
  // The record file goes only once its WAV file is complete.
  if (!RecordToGsmWav(kStep, record_file, wav_file)) return 0;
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
  return RecordToGsmWav(kStep, record_file, wav_file) ? 1 : 0;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API int32_t QT_CALL Kv_ConvertRecordFileToPcmWaveFile(const char* source, const char* wav_file,
                                                         uint32_t /*ignored*/) noexcept try {
  constexpr const char* kStep = "Kv_ConvertRecordFileToPcmWaveFile";
  uint32_t format = 0;
  if (!GetWaveFileFormatTag(source, &format)) {
    os::Log("\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File");
    return 0;
  }
  if (wav_file == nullptr) return 0;
  if (format != codec::kFormatRecord && format != codec::kFormatGsm) return 1;
  if (!OutputAllowed(kStep, source, wav_file)) return 0;
  TempFile temp(wav_file, "part");
  if (!temp.ok()) {
    if (format == codec::kFormatGsm) {
      os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    }
    LogFailure(kStep, "cannot create", wav_file, temp.error());
    return 0;
  }
  if (format == codec::kFormatRecord) {
    int64_t size = 0;
    BufferedReader in(OpenInput(kStep, source, &size));
    if (!in.is_open() || !PcmFits(kStep, source, size)) return 0;
    BufferedWriter out(os::OpenFile(temp.name(), os::Open::kCreateWrite));
    if (!out.is_open()) {
      LogFailure(kStep, "cannot create", wav_file, os::LastFileError());
      return 0;
    }
    if (DecodeRecordToPcm(kStep, source, in, out, nullptr) < 0) return 0;
    if (!out.Close()) {
      LogFailure(kStep, "cannot write", wav_file, out.error());
      return 0;
    }
  } else if (!ConvertGsmWaveFileToPcmFile(source, temp.name(), true)) {
    return 0;
  }
  if (!ConvertPcmFileToPcmWaveFile(temp.name())) return 0;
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
  if (record_file == nullptr) {
    os::Log("do not open input GsmFileName file");
    return 0;
  }
  if (wav_file == nullptr) {
    os::Log("do not open Wave file ");
    return 0;
  }
  int64_t size = 0;
  const os::File in_file = os::OpenFile(record_file, os::Open::kRead);
  if (in_file == os::kInvalidFile) {
    os::Log("do not open input GsmFileName file");
    LogFailure(kStep, "cannot read", record_file, os::LastFileError());
    return 0;
  }
  BufferedReader in(in_file);
  size = os::FileSize(in_file);
  if (!OutputAllowed(kStep, record_file, wav_file) || !PcmFits(kStep, record_file, size)) return 0;
  TempFile temp(wav_file, "part");
  BufferedWriter out(temp.ok() ? os::OpenFile(temp.name(), os::Open::kCreateWrite)
                               : os::kInvalidFile);
  if (!out.is_open()) {
    os::Log("do not open Wave file ");
    LogFailure(kStep, "cannot create", wav_file,
               temp.ok() ? os::LastFileError() : temp.error().c_str());
    return 0;
  }
  os::Log("\nKv_Gsm2WaveFile: decoding %s", record_file);
  uint64_t decode_us = 0;
  const int64_t frames = DecodeRecordToPcm(kStep, record_file, in, out, &decode_us);
  if (frames < 0 || !Finish(kStep, out, temp, wav_file)) return 0;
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

// Record file to WAV conversion.
#include "convert/convert.h"

#include <cstdlib>
#include <cstring>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "convert/file_io.h"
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

constexpr uint32_t kSilenceFrames = 500;       // 10 s
constexpr uint32_t kSilenceThreshold = 30000;

// Sum over the first 10 s of (sum |x| >> 8) per decoded frame; 0 when the
// file cannot be read.
uint32_t SilenceTotal(const char* record_name) {
  BufferedReader in(os::OpenFile(record_name, os::Open::kRead));
  if (!in.is_open()) return 0;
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
  return total;
}

enum class GsmWavResult { kCannotCreate, kNoRecord, kWriteFailed, kOk };

// Record frame pairs repacked into a GSM WAV file; an odd last frame is dropped.
GsmWavResult RecordToGsmWav(const char* record_name, const char* wav_name) {
  BufferedWriter out(os::OpenFile(wav_name, os::Open::kCreateWrite));
  if (!out.is_open()) return GsmWavResult::kCannotCreate;
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);

  BufferedReader in(os::OpenFile(record_name, os::Open::kRead));
  if (in.is_open()) {
    uint8_t pair[kRecordPairBytes];
    uint8_t block[kWavBlockBytes];
    while (in.Read(pair, kRecordPairBytes) == kRecordPairBytes) {
      codec::PairToBlock(pair, pair + kRecordFrameBytes, block);
      out.Write(block, kWavBlockBytes);
      head.data_size += kWavBlockBytes;
    }
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  const bool written = out.Close();
  if (!in.is_open()) return GsmWavResult::kNoRecord;
  return written ? GsmWavResult::kOk : GsmWavResult::kWriteFailed;
}

enum class PcmOpenOrder { kOutputFirst, kInputFirst };

// Every complete record frame decoded (with the gain stage) into a PCM WAV
// file. Returns the frames decoded, or -1 (input) / -2 (output) when a file
// cannot be opened.
int64_t RecordToPcmWav(const char* record_name, const char* wav_name, PcmOpenOrder order,
                       uint64_t* decode_us, bool announce) {
  codec::GSMPARA decoder;
  os::File in_file = os::kInvalidFile;
  os::File out_file = os::kInvalidFile;
  if (order == PcmOpenOrder::kInputFirst) {
    in_file = os::OpenFile(record_name, os::Open::kRead);
    if (in_file == os::kInvalidFile) return -1;
    out_file = os::OpenFile(wav_name, os::Open::kCreateWrite);
    if (out_file == os::kInvalidFile) {
      os::CloseFile(in_file);
      return -2;
    }
  } else {
    out_file = os::OpenFile(wav_name, os::Open::kCreateWrite);
    if (out_file == os::kInvalidFile) return -2;
    in_file = os::OpenFile(record_name, os::Open::kRead);
  }
  BufferedWriter out(out_file);
  BufferedReader in(in_file);
  uint8_t header[codec::kPcmHeaderBytes];
  codec::PCMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);

  if (announce) os::Log("\nKv_Gsm2WaveFile: decoding %s", record_name);
  const uint64_t start = os::PerfCounter();
  int64_t frames = 0;
  if (in.is_open()) {
    uint8_t frame[kRecordFrameBytes];
    int16_t samples[kFrameSamples];
    while (in.Read(frame, kRecordFrameBytes) == kRecordFrameBytes) {
      codec::DecodeFrame(decoder, frame, samples);
      out.Write(samples, sizeof samples);
      head.data_size += sizeof samples;
      ++frames;
    }
  }
  const uint64_t stop = os::PerfCounter();
  if (decode_us != nullptr) {
    const uint64_t frequency = os::PerfFrequency();
    *decode_us = frequency == 0 ? 0 : (stop - start) * 1000000u / frequency;
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  out.Close();
  return frames;
}

}  // namespace

bool GetWaveFileFormatTag(const char* file_name, uint32_t* format) {
  WaveFileInfo info{};
  if (format == nullptr || Kv_OpenWaveFile(file_name, &info) == 0) {
    os::Log("\nGetWaveFileFormatTag Cant Open lpWaveFileName");
    return false;
  }
  os::CloseFile(info.file);
  *format = info.format;
  return true;
}

bool ConvertGsmWaveFileToPcmFile(const char* gsm_wav_name, const char* pcm_name,
                                 bool reserve_header) {
  const os::File in_file =
      gsm_wav_name == nullptr ? os::kInvalidFile : os::OpenFile(gsm_wav_name, os::Open::kRead);
  if (in_file == os::kInvalidFile) {
    os::Log("\nConvertGsmWaveFileToPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  BufferedReader in(in_file);
  uint8_t header[codec::kGsmHeaderBytes];
  if (in.Read(header, sizeof header) != sizeof header) return false;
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
  while (in.Read(block, kWavBlockBytes) == kWavBlockBytes) {
    codec::DecodeBlock(decoder, block, samples);
    out.Write(samples, sizeof samples);
  }
  in.Close();
  const bool written = out.Close();
  if (!written) return false;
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
  codec::PCMWAVEHEAD head;
  head.data_size = static_cast<uint32_t>(length) - codec::kPcmHeaderBytes;
  uint8_t header[codec::kPcmHeaderBytes];
  head.Pack(header);
  int64_t written = -1;
  if (os::SeekFile(file, 0, os::Seek::kBegin) == 0) written = WriteFull(file, header, sizeof header);
  os::CloseFile(file);
  os::Log("\nwrite PcmFileHead: r=%d,sizeof(PCMWAVEHEAD)=%d", static_cast<int>(written),
          static_cast<int>(sizeof header));
  os::Log("\nConvertPcmFileToPcmWaveFile():OK!!!!!!!!!!!!!!!!");
  return true;
}

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_ConvertRecordFileToWavFile(const char* record_file, const char* wav_file) {
  if (record_file == nullptr || wav_file == nullptr) return 0;
  if (config::g_settings.record_file_format != 1) return 1;
  if (SilenceTotal(record_file) < kSilenceThreshold) {
    os::DeleteFile(record_file);
    return 1;
  }
  // The record file goes only once its WAV file is complete.
  if (RecordToGsmWav(record_file, wav_file) != GsmWavResult::kOk) return 0;
  os::DeleteFile(record_file);
  return 1;
}

QT_API int32_t QT_CALL Kv_RecordFileToWaveFile(const char* record_file, const char* wav_file) {
  if (record_file == nullptr || wav_file == nullptr) return 0;
  return RecordToGsmWav(record_file, wav_file) == GsmWavResult::kCannotCreate ? 0 : 1;
}

QT_API int32_t QT_CALL Kv_ConvertRecordFileToPcmWaveFile(const char* source, const char* wav_file,
                                                         uint32_t /*ignored*/) {
  uint32_t format = 0;
  if (!GetWaveFileFormatTag(source, &format)) {
    os::Log("\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File");
    return 0;
  }
  if (wav_file == nullptr) return 0;
  if (format == codec::kFormatRecord) {
    RecordToPcmWav(source, wav_file, PcmOpenOrder::kOutputFirst, nullptr, false);
    ConvertPcmFileToPcmWaveFile(wav_file);
    return 1;
  }
  if (format == codec::kFormatGsm) {
    if (!ConvertGsmWaveFileToPcmFile(source, wav_file, true)) return 0;
    if (!ConvertPcmFileToPcmWaveFile(wav_file)) return 0;
    return 1;
  }
  return 1;
}

QT_API int32_t QT_CALL Kv_Gsm2WaveFile(const char* record_file, const char* wav_file) {
  if (record_file == nullptr) {
    os::Log("do not open input GsmFileName file");
    return 0;
  }
  if (wav_file == nullptr) {
    os::Log("do not open Wave file ");
    return 0;
  }
  uint64_t decode_us = 0;
  const int64_t frames = RecordToPcmWav(record_file, wav_file, PcmOpenOrder::kInputFirst, &decode_us, true);
  if (frames == -1) {
    os::Log("do not open input GsmFileName file");
    return 0;
  }
  if (frames == -2) {
    os::Log("do not open Wave file ");
    return 0;
  }
  const uint64_t audio_us = static_cast<uint64_t>(frames) * 20000u;
  const uint64_t percent = audio_us == 0 ? 0 : decode_us * 100u / audio_us;
  os::Log("\nKv_Gsm2WaveFile: %lld frames, audio %llu us, decoding %llu us, %llu%%",
          static_cast<long long>(frames), static_cast<unsigned long long>(audio_us),
          static_cast<unsigned long long>(decode_us), static_cast<unsigned long long>(percent));
  return 1;
}

}  // extern "C"

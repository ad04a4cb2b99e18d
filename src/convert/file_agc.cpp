// Automatic gain control of a finished record file or GSM WAV file.
//
// The treated file is written beside the original under a temporary name and
// moved over it only once complete, so a failure part-way leaves the user's
// recording as it was. The fixed-name sample files in the current directory
// are shared by every treatment of the process, so treatments are serialised.
#include <mutex>
#include <string>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "convert/convert.h"
#include "convert/file_io.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::convert {
namespace {

constexpr const char* kSampleFile = "T.PCM";
constexpr const char* kAgcFile = "TAGC.PCM";

std::mutex g_treatment_mutex;

std::string SideName(const char* name) { return std::string(name) + ".agc~"; }

// Record file -> samples in "T.PCM" (Decode frame, fresh state).
bool DecodeRecordToSamples(const char* name) {
  BufferedReader in(os::OpenFile(name, os::Open::kRead));
  if (!in.is_open()) return false;
  BufferedWriter out(os::OpenFile(kSampleFile, os::Open::kCreateWrite));
  if (!out.is_open()) return false;
  codec::GSMPARA decoder;
  uint8_t frame[codec::kRecordFrameBytes];
  int16_t samples[codec::kFrameSamples];
  while (in.Read(frame, sizeof frame) == sizeof frame) {
    codec::DecodeFrame(decoder, frame, samples);
    out.Write(samples, sizeof samples);
  }
  return out.Close();
}

// "T.PCM" -> record frames in `side`; the hook bytes are taken over from the
// original frame by frame, since the samples carry none.
bool EncodeSamplesToRecord(const char* original, const std::string& side) {
  BufferedReader in(os::OpenFile(kSampleFile, os::Open::kRead));
  if (!in.is_open()) {
    os::Log("do not open input Wave file");
    return false;
  }
  BufferedWriter out(os::OpenFile(side.c_str(), os::Open::kCreateWrite));
  if (!out.is_open()) {
    os::Log("do not open Output GSM file");
    return false;
  }
  BufferedReader hooks(os::OpenFile(original, os::Open::kRead));
  codec::GSMPARA encoder;
  int16_t samples[codec::kFrameSamples];
  uint8_t frame[codec::kRecordFrameBytes];
  uint8_t old_frame[codec::kRecordFrameBytes];
  while (in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeFrame(encoder, samples, frame);
    const bool have_old = hooks.is_open() && hooks.Read(old_frame, sizeof old_frame) == sizeof old_frame;
    frame[codec::kGsmFrameBytes] = have_old ? old_frame[codec::kGsmFrameBytes] : codec::kHookOnHook;
    out.Write(frame, sizeof frame);
  }
  return out.Close();
}

// "T.PCM" -> GSM WAV blocks in `side`, header completed.
bool EncodeSamplesToGsmWav(const std::string& side) {
  BufferedReader in(os::OpenFile(kSampleFile, os::Open::kRead));
  if (!in.is_open()) return false;
  BufferedWriter out(os::OpenFile(side.c_str(), os::Open::kCreateWrite));
  if (!out.is_open()) return false;
  uint8_t header[codec::kGsmHeaderBytes];
  codec::GSMWAVEHEAD head;
  head.Pack(header);
  out.Write(header, sizeof header);
  codec::GSMPARA encoder;
  int16_t samples[codec::kPairSamples];
  uint8_t block[codec::kWavBlockBytes];
  while (in.Read(samples, sizeof samples) == sizeof samples) {
    codec::EncodeBlock(encoder, samples, block);
    out.Write(block, sizeof block);
    head.data_size += sizeof block;
  }
  head.Pack(header);
  out.WriteAt(0, header, sizeof header);
  return out.Close();
}

bool ReplaceWith(const std::string& side, const char* name) {
  if (os::RenameFile(side.c_str(), name)) return true;
  os::DeleteFile(side.c_str());
  return false;
}

}  // namespace

bool AgcPcmFile(const char* pcm_name, uint32_t passes) {
  const uint32_t n = passes & 7u;
  BufferedReader in(os::OpenFile(pcm_name, os::Open::kRead));
  if (!in.is_open()) {
    os::Log("\nAgcPcmFile CreateFile hrFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  BufferedWriter out(os::OpenFile(kAgcFile, os::Open::kCreateWrite));
  if (!out.is_open()) {
    os::Log("\nAgcPcmFile CreateFile hwFileHandle == INVALID_HANDLE_VALUE");
    return false;
  }
  int16_t samples[codec::kFrameSamples];
  while (in.Read(samples, sizeof samples) == sizeof samples) {
    if (n != 0) codec::RunSharedGainStage(samples, codec::kFrameSamples, n);
    out.Write(samples, sizeof samples);
  }
  in.Close();
  if (!out.Close()) {
    os::DeleteFile(kAgcFile);
    return false;
  }
  os::DeleteFile(pcm_name);
  if (!os::RenameFile(kAgcFile, pcm_name)) return false;
  os::Log("\nAgcPcmFile OK,AGC_MODEx=%d", static_cast<int>(n));
  return true;
}

}  // namespace quelltap::convert

using namespace quelltap;
using namespace quelltap::convert;

extern "C" {

QT_API int32_t QT_CALL Kv_AgcRecordFile(const char* filename, uint32_t passes) {
  uint32_t format = 0;
  if (!GetWaveFileFormatTag(filename, &format)) {
    os::Log("\nKv_AgcRecordFile,GetWaveFileFormatTag Cant Open lpWaveFileName");
    return 0;
  }
  os::Log("\nKv_AgcRecordFile, FormatTag=%x", format);
  if (format != codec::kFormatRecord && format != codec::kFormatGsm) return 1;

  std::lock_guard<std::mutex> lock(g_treatment_mutex);
  const std::string side = SideName(filename);
  if (format == codec::kFormatRecord) {
    const bool ok = DecodeRecordToSamples(filename) && AgcPcmFile(kSampleFile, passes) &&
                    EncodeSamplesToRecord(filename, side) && ReplaceWith(side, filename);
    if (!ok) os::DeleteFile(side.c_str());
    os::DeleteFile(kSampleFile);
    return ok ? 1 : 0;
  }
  if (!ConvertGsmWaveFileToPcmFile(filename, kSampleFile, false)) {
    os::Log("\nConvertGsmWaveFileToPcmFile FALSE");
    return 0;
  }
  if (!AgcPcmFile(kSampleFile, passes)) return 0;
  if (!EncodeSamplesToGsmWav(side)) {
    os::DeleteFile(side.c_str());
    return 0;
  }
  if (!ReplaceWith(side, filename)) return 0;
  os::DeleteFile(kSampleFile);
  os::Log("\nKv_AgcRecordFile MS_WAVE_FORMAT_GSM_WAV proc end");
  return 1;
}

}  // extern "C"

#include "convert/convert_support.h"

#include <algorithm>
#include <cstring>

#include "codec/alaw.h"
#include "codec/gsm.h"
#include "config/settings.h"
#include "data/signal.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::testing {

std::string SpeechRecordFile(uint32_t frames, uint32_t tail) {
  static const std::vector<int16_t> speech = SpeechLikeSamples();
  const size_t available = speech.size() / codec::kFrameSamples;
  codec::GSMPARA encoder;
  std::string out;
  uint8_t record[codec::kRecordFrameBytes];
  for (uint32_t i = 0; i < frames; ++i) {
    codec::EncodeRecordFrame(encoder, speech.data() + (i % available) * codec::kFrameSamples,
                             i % 3 == 0, record);
    out.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  out.append(tail, '\x5a');
  return out;
}

std::string IdleRecordFile(uint32_t frames) {
  codec::BuildAlawTable();
  int16_t idle[codec::kFrameSamples];
  for (int16_t& s : idle) s = codec::ExpandAlaw(0xD5);
  codec::GSMPARA encoder;
  std::string out;
  uint8_t record[codec::kRecordFrameBytes];
  for (uint32_t i = 0; i < frames; ++i) {
    codec::EncodeRecordFrame(encoder, idle, false, record);
    out.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return out;
}

std::string Riff(uint16_t code, size_t size, char fill) {
  std::string bytes(size, fill);
  const size_t offset = code == 1 ? 44 : 60;
  std::string head(offset, '\0');
  std::memcpy(&head[0], "RIFFxxxxWAVEfmt ", 16);
  head[16] = code == 1 ? 16 : 20;
  head[20] = static_cast<char>(code & 0xFF);
  head[21] = static_cast<char>(code >> 8);
  std::memcpy(&head[offset - 8], "data", 4);
  // Sizes as a writer completes them: the data runs to the end of the file.
  const uint32_t data = size > offset ? static_cast<uint32_t>(size - offset) : 0;
  for (int i = 0; i < 4; ++i) {
    head[4 + i] = static_cast<char>((data + offset - 8) >> (8 * i));
    head[offset - 4 + i] = static_cast<char>(data >> (8 * i));
  }
  bytes.replace(0, std::min(size, offset), head, 0, std::min(size, offset));
  return bytes;
}

std::vector<int16_t> DecodeRecordBytes(const std::string& record) {
  codec::GSMPARA decoder;
  const size_t frames = record.size() / codec::kRecordFrameBytes;
  std::vector<int16_t> out(frames * codec::kFrameSamples);
  for (size_t i = 0; i < frames; ++i) {
    codec::DecodeFrameRaw(
        decoder, reinterpret_cast<const uint8_t*>(record.data()) + i * codec::kRecordFrameBytes,
        out.data() + i * codec::kFrameSamples);
  }
  return out;
}

std::vector<int16_t> ReaderDecode(const std::string& path) {
  codec::ResetBlockDecoder();
  WaveFileInfo info{};
  if (Kv_OpenWaveFile(path.c_str(), &info) != 1) return {};
  std::vector<uint8_t> storage(8 + 320 * 64);  // the largest unit: 320 bytes of PCM
  auto* block = reinterpret_cast<WaveDataBlock*>(storage.data());
  std::vector<int16_t> out;
  std::vector<int16_t> samples(320 * 64);
  uint32_t got = 0;
  for (;;) {
    const int32_t full = Kv_ReadWaveFileData(&info, block, &got, 64);
    const uint32_t n = Kv_DecodeWaveFileData(block, samples.data());
    out.insert(out.end(), samples.begin(), samples.begin() + n);
    if (!full) break;
  }
  os::CloseFile(info.file);
  return out;
}

CodecSettings::CodecSettings(uint8_t agc_mode) {
  config::g_settings.agc_mode.store(agc_mode);
  config::g_settings.record_file_format = 1;
  codec::SetSharedGainState(codec::GainStageState{});
  codec::BuildAlawTable();
  codec::ResetBlockDecoder();
}

CodecSettings::~CodecSettings() {
  config::g_settings.agc_mode.store(0);
  config::g_settings.record_file_format = 1;
  codec::SetSharedGainState(codec::GainStageState{});
}

}  // namespace quelltap::testing

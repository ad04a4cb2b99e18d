// Record files and WAV files for the conversion tests.
#ifndef QUELLTAP_TESTS_CONVERT_CONVERT_SUPPORT_H_
#define QUELLTAP_TESTS_CONVERT_CONVERT_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "codec/gain_stage.h"

namespace quelltap::testing {

// `frames` record frames of speech (repeated as needed), hook byte 0xFF on
// every third frame; `tail` extra bytes of a partial frame.
std::string SpeechRecordFile(uint32_t frames, uint32_t tail = 0);
// Record frames of a line carrying only the idle A-law code.
std::string IdleRecordFile(uint32_t frames);

// A WAV file of `size` bytes in the fixed layout ("fmt " first, "data" just
// before the fixed data offset: 44 for PCM, else 60), with format code `code`
// and `fill` after the header; its data chunk runs to the end of the file.
std::string Riff(uint16_t code, size_t size, char fill = '\0');

// Samples of the standard frames of a record file decoded in order from a
// fresh state without the gain stage.
std::vector<int16_t> DecodeRecordBytes(const std::string& record);

// Kv_DecodeWaveFileData over a whole file, from a reset block decoder.
std::vector<int16_t> ReaderDecode(const std::string& path);

// Sets the pass count and the shared gain state; restores both at the end.
class CodecSettings {
 public:
  explicit CodecSettings(uint8_t agc_mode = 0);
  ~CodecSettings();
  CodecSettings(const CodecSettings&) = delete;
  CodecSettings& operator=(const CodecSettings&) = delete;
};

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_CONVERT_CONVERT_SUPPORT_H_

// Internal steps of the converters, the WAV reader and the file AGC.
#ifndef QUELLTAP_CONVERT_CONVERT_H_
#define QUELLTAP_CONVERT_CONVERT_H_

#include <cstdint>

#include "quelltap/quelltap.h"

namespace quelltap::convert {

// Opens a WAV (or record) file for reading, as Kv_OpenWaveFile: `info` filled
// and the file positioned at the samples; false (with a log line) otherwise.
bool OpenWaveFile(const char* filename, WaveFileInfo* info);

// Format code of a file as Kv_OpenWaveFile sees it (0 record file); false when
// it cannot be opened or is shorter than 60 bytes.
bool GetWaveFileFormatTag(const char* file_name, uint32_t* format);

// Decodes the blocks of a GSM WAV file into 16-bit samples in `pcm_name`,
// created anew; with `reserve_header` the samples start at byte 44.
bool ConvertGsmWaveFileToPcmFile(const char* gsm_wav_name, const char* pcm_name,
                                 bool reserve_header);

// Writes the 44-byte PCM header of an existing file from its length.
bool ConvertPcmFileToPcmWaveFile(const char* pcm_wav_name);

// The gain stage (A AND 7 passes, shared state) over a file of samples, which
// is replaced by the result.
bool AgcPcmFile(const char* pcm_name, uint32_t passes);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_CONVERT_H_

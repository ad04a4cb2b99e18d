// Internal steps of the converters, the WAV reader and the file AGC.
#ifndef QUELLTAP_CONVERT_CONVERT_H_
#define QUELLTAP_CONVERT_CONVERT_H_

#include <cstdint>

namespace quelltap::convert {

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
// is replaced by the result through "TAGC.PCM".
bool AgcPcmFile(const char* pcm_name, uint32_t passes);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_CONVERT_H_

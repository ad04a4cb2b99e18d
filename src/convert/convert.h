// Internal steps of the converters, the WAV reader and the file AGC.
#ifndef QUELLTAP_CONVERT_CONVERT_H_
#define QUELLTAP_CONVERT_CONVERT_H_

#include <cstdint>
#include <mutex>

#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::convert {

// Opens a WAV (or record) file for reading, as Kv_OpenWaveFile: `info` filled
// and the file positioned at the samples; false (with a log line) otherwise.
// A `quiet` open (the format probe) leaves the notes on what lies after the
// data to the call that reads it.
bool OpenWaveFile(const char* filename, WaveFileInfo* info, bool quiet = false);

// Format code of a file as Kv_OpenWaveFile sees it (0 record file); false when
// it cannot be opened or is shorter than 60 bytes.
bool GetWaveFileFormatTag(const char* file_name, uint32_t* format);

// The most blocks a GSM WAV file may hold: its fact chunk's 32-bit sample
// count must hold 320 per block (about 149 hours).
inline constexpr uint32_t kMaxGsmWavBlocks = 0xFFFFFFFFu / 320;

// False (and says so) when `output` is the input under any name or names
// something other than a regular file.
bool OutputAllowed(const char* step, const char* input, const char* output);
// False (and says so) when `output` exists and the caller may not write it;
// checked just before a finished output replaces it.
bool MayReplace(const char* step, const char* output);

// Decodes the blocks of the data chunk of the open GSM WAV file `in_file`
// (named `gsm_wav_name`) into 16-bit samples in the open `out_file` (named
// `out_name`); neither is closed. With `reserve_header` the samples start at
// byte 44.
bool ConvertGsmWaveFileToPcmFile(const char* gsm_wav_name, os::File in_file, os::File out_file,
                                 bool reserve_header, const char* out_name);

// Held by every whole-file call that decodes through the shared gain stage
// (the PCM converters, the silence check, the file AGC) for its whole run:
// the state carries from call to call, and calls in several threads run one
// after another instead of interleaving their blocks. Recursive, so that a
// log sink may start such a call from inside one on the same thread.
std::recursive_mutex& GainStageCallLock();

// Writes the 44-byte PCM header of an open file from its length.
bool ConvertPcmFileToPcmWaveFile(os::File file);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_CONVERT_H_

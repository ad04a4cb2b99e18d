// Where the audio of a record file or WAV file lies. The library's own WAV
// files (and any file with the same fixed layout) are read at the fixed
// offsets; other WAV files, such as those from ffmpeg with fact and LIST
// chunks before their data, by walking the RIFF chunks.
#ifndef QUELLTAP_CONVERT_WAVE_LAYOUT_H_
#define QUELLTAP_CONVERT_WAVE_LAYOUT_H_

#include <cstdint>
#include <vector>

#include "platform/os.h"

namespace quelltap::convert {

struct WaveLayout {
  uint32_t format = 0;  // 0 record file, else the WAV format code
  int64_t file_size = 0;
  uint32_t data_offset = 0;  // 0 for record files and formats the reader does not know
  // End of the audio: the data chunk's end (from its size, bounded by the
  // file), in the fixed layout too; the file's end for record files.
  int64_t data_end = 0;
  // Where the chunks that follow the data chunk begin (after its pad byte,
  // when it has one); the file's end when none follow.
  int64_t tail_offset = 0;
  bool second_data = false;  // another "data" chunk follows: it is not read
  bool fixed = true;         // the fixed offsets apply
  // The data size was never completed (0 or 0xFFFFFFFF) and no chunks follow
  // it: the data runs to the end of the file, as sox and ffmpeg read it.
  bool open_ended = false;
  // Bytes after the data chunk that are no well-formed chunk sequence, most
  // likely audio beyond a data size that is too small: not read, and no
  // in-place treatment may drop or keep them.
  int64_t stray_bytes = 0;
  // Chunks before the data other than "fmt " and "fact" (LIST, ...), each
  // with its header and pad byte, in file order.
  struct Span {
    int64_t offset;
    int64_t bytes;
  };
  std::vector<Span> kept_before;
  bool too_many_chunks = false;  // more of them than kept_before holds
};

enum class LayoutResult {
  kOk,
  kShort,     // under 60 bytes
  kTooLarge,  // over 4 GiB: the 32-bit size fields cannot describe it
  kNoChunks,  // a WAV format the reader knows, but no "fmt " and "data" chunks
  kNotWave,   // a RIFF file of another form (AVI, ...)
  kReadError,
};

// Reads the layout of an open file; its position afterwards is unspecified.
LayoutResult ReadWaveLayout(os::File file, WaveLayout* layout);

// Bytes of audio data.
inline int64_t DataBytes(const WaveLayout& layout) { return layout.data_end - layout.data_offset; }

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_WAVE_LAYOUT_H_

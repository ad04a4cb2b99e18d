// What tells a record file from any other file. A record file has no header,
// so its shape is all there is: 34-byte frames, each a GSM 06.10 frame (its
// first byte carries the signature 0xD in the high nibble) and a hook byte
// that is 0x00 or 0xFF. A file that starts like a known container, or too
// many of whose frames lack that shape, is foreign: no record-file call
// decodes, converts, deletes or treats it.
#ifndef QUELLTAP_CONVERT_RECORD_SHAPE_H_
#define QUELLTAP_CONVERT_RECORD_SHAPE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/frame_sizes.h"
#include "platform/os.h"

namespace quelltap::convert {

// The container a file's first bytes announce, with its article ("a FLAC",
// "an MP3 (ID3 tag)"), or nullptr for none known. `length` may be short.
const char* ContainerName(const uint8_t* head, size_t length);

// True for a frame of the record file's shape.
inline bool RecordFrameShaped(const uint8_t* frame) {
  const uint8_t hook = frame[codec::kGsmFrameBytes];
  return (frame[0] & 0xF0) == 0xD0 && (hook == 0x00 || hook == 0xFF);
}

// A recording with damaged frames (a lost disk block, a dropped write) is
// still a recording: it stays one while at most one frame in four is bad.
// Anything else has nearly all frames bad (random data 2047 in 2048).
inline constexpr uint64_t kBadFramesPerFourFrames = 1;

// Counts frames and bad frames as a reader goes through a file.
class ShapeCount {
 public:
  void Frame(const uint8_t* frame) {
    ++frames_;
    bad_ += RecordFrameShaped(frame) ? 0 : 1;
  }
  // Over every whole frame of a file of `file_bytes`: true when they make it foreign.
  bool Foreign(int64_t file_bytes) const;
  uint64_t frames() const { return frames_; }
  uint64_t bad() const { return bad_; }

 private:
  uint64_t frames_ = 0;
  uint64_t bad_ = 0;
};

// Frames the quick look at a file's start examines (2176 bytes).
inline constexpr uint32_t kShapeProbeFrames = 64;

// The quick look: the container signatures and the first kShapeProbeFrames
// frames of the open `file` (positioned anywhere; afterwards at an
// unspecified place), of which at least one must have the record frame's
// shape. Empty when the start looks like a record file, else the reason, ready for
// "NAME is not a record file: REASON". A read error gives the system's text
// in `read_error` and an empty result.
std::string RecordStartProblem(os::File file, std::string* read_error);

// The reason text for a count that makes a file foreign.
std::string BadFramesReason(const ShapeCount& count);

}  // namespace quelltap::convert

#endif  // QUELLTAP_CONVERT_RECORD_SHAPE_H_

#include "convert/record_shape.h"

#include <cstring>

#include "convert/file_io.h"

namespace quelltap::convert {

const char* ContainerName(const uint8_t* head, size_t length) {
  struct Signature {
    const char* bytes;
    size_t size;
    const char* name;
  };
  // Each name with its article, as the reason line says it.
  static constexpr Signature kSignatures[] = {
      {"RIFF", 4, "a WAV (RIFF)"},  {"RIFX", 4, "an RIFX"},
      {"RF64", 4, "an RF64 WAV"},   {"BW64", 4, "a BW64 WAV"},
      {"fLaC", 4, "a FLAC"},        {"ID3", 3, "an MP3 (ID3 tag)"},
      {"OggS", 4, "an Ogg"},        {"FORM", 4, "an AIFF (IFF FORM)"},
      {".snd", 4, "an AU (.snd)"},  {"caff", 4, "a CAF"},
      {"#!AMR", 5, "an AMR"},       {"\x89PNG", 4, "a PNG"},
      {"%PDF", 4, "a PDF"},         {"PK\x03\x04", 4, "a ZIP"},
  };
  for (const Signature& s : kSignatures) {
    if (length >= s.size && std::memcmp(head, s.bytes, s.size) == 0) return s.name;
  }
  // An MPEG audio frame header: eleven sync bits.
  if (length >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return "an MPEG audio";
  return nullptr;
}

bool ShapeCount::Foreign(int64_t file_bytes) const {
  // No whole frame: only the empty file (a recording stopped at once) is one.
  if (frames_ == 0) return file_bytes > 0;
  return bad_ * 4 > frames_ * kBadFramesPerFourFrames;
}

std::string BadFramesReason(const ShapeCount& count) {
  if (count.frames() == 0) return "shorter than one record frame";
  return std::to_string(count.bad()) + " of its " + std::to_string(count.frames()) +
         " frames lack the GSM signature or the hook byte";
}

std::string RecordStartProblem(os::File file, std::string* read_error) {
  read_error->clear();
  uint8_t head[kShapeProbeFrames * codec::kRecordFrameBytes];
  int64_t got = -1;
  if (os::SeekFile(file, 0, os::Seek::kBegin) == 0) got = ReadFull(file, head, sizeof head);
  if (got < 0) {
    *read_error = os::LastFileError();
    return "";
  }
  if (const char* container = ContainerName(head, static_cast<size_t>(got))) {
    return std::string("it starts like ") + container + " file";
  }
  // Only a start without a single shaped frame is judged here: a recording
  // damaged at its start is judged over all its frames, by the calls that
  // read them all.
  ShapeCount count;
  for (int64_t at = 0; at + codec::kRecordFrameBytes <= got; at += codec::kRecordFrameBytes) {
    count.Frame(head + at);
  }
  if (got == 0 || (count.frames() > 0 && count.bad() < count.frames())) return "";
  if (count.frames() == 0) return BadFramesReason(count);
  return "none of its first " + std::to_string(count.frames()) +
         " frames carries the GSM signature and a hook byte";
}

}  // namespace quelltap::convert

#include "tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "quelltap/quelltap.h"
#if QUELLTAP_SIM
#include "quelltap/sim.h"
#endif

namespace quelltap::tool {
namespace {

namespace fs = std::filesystem;

std::string g_kept;  // the library's lines, for KeepLibraryLog

#if QUELLTAP_SIM
void QT_CALL Discard(const char*, uint32_t, void*) {}
void QT_CALL Keep(const char* text, uint32_t length, void*) {
  g_kept.append(text, length);
  if (g_kept.size() > 8192) g_kept.erase(0, g_kept.size() - 4096);
}
void QT_CALL KeepAndShow(const char* text, uint32_t length, void* context) {
  Keep(text, length, context);
  std::fwrite(text, 1, length, stderr);
  std::fflush(stderr);
}
#endif

const char* KindName(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    default: return "not a regular file";
  }
}

}  // namespace

void SilenceLibraryLog() {
#if QUELLTAP_SIM
  QSim_SetLogSink(Discard, nullptr);
#endif
}

void KeepLibraryLog() {
#if QUELLTAP_SIM
  QSim_SetLogSink(Keep, nullptr);
#endif
}

void KeepAndShowLibraryLog() {
#if QUELLTAP_SIM
  QSim_SetLogSink(KeepAndShow, nullptr);
#endif
}

void KeepLibraryLogForCommand() {
  if (Common().verbose) {
    KeepAndShowLibraryLog();
  } else {
    KeepLibraryLog();
  }
}

std::string TakeLibraryReason() {
  std::string text;
  text.swap(g_kept);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const size_t line = text.rfind('\n');
  if (line != std::string::npos) text.erase(0, line + 1);
  // "Step: reason" -> "reason"
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return "";
  return text.substr(colon + 2);
}

void CloseReaderFile(uint32_t file) {
#if defined(_WIN32)
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(file)));
#else
  ::close(static_cast<int>(file));
#endif
}

int64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

std::string FileProblem(const std::string& path, bool* bad_input) {
  *bad_input = true;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // stat: never opens
  if (ec || !fs::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      *bad_input = false;
      return "cannot be examined: " + ec.message();
    }
    return "no such file";
  }
  if (!fs::is_regular_file(status)) return KindName(status.type());
  const int64_t size = FileBytes(path);
  // A regular file: opening it cannot block.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *bad_input = false;
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  std::fclose(f);
  if (size >= 0 && size < 60) return "under 60 bytes";
  return "";
}

FileShape ShapeOf(const std::string& path) {
  FileShape shape;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    shape.what = std::string("cannot be read: ") + std::strerror(errno);
    return shape;
  }
  std::string head(size_t{kShapeFrames} * QT_RECORD_FRAME_BYTES, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) {
    shape.what = std::string("cannot be read: ") + std::strerror(error);
    return shape;
  }
  auto starts = [&](const char* magic, size_t at = 0) {
    return head.compare(at, std::strlen(magic), magic) == 0;
  };
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  shape.kind = FileShape::kForeign;
  if (starts("RIFF") && head.size() >= 12 && starts("WAVE", 8)) {
    shape.kind = FileShape::kRiffWave;
  } else if (starts("RIFF")) {
    std::string kind = head.size() >= 12 ? head.substr(8, 4) : "";
    for (char& c : kind) c = c >= 0x20 && c <= 0x7E ? c : '?';
    shape.what = "a RIFF file of another kind (" + kind + "), not a record file";
  } else if (starts("RF64") || starts("BW64")) {
    shape.what = "an RF64 WAV file, not a record file";
  } else if (starts("fLaC")) {
    shape.what = "a FLAC file, not a record file";
  } else if (starts("ID3") || (head.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)) {
    shape.what = "an MPEG audio (MP3) file, not a record file";
  } else if (starts("OggS")) {
    shape.what = "an Ogg file, not a record file";
  } else if (starts("FORM")) {
    shape.what = "an AIFF (IFF FORM) file, not a record file";
  } else if (starts(".snd")) {
    shape.what = "a Sun/NeXT AU file, not a record file";
  } else {
    const size_t frames = head.size() / QT_RECORD_FRAME_BYTES;
    size_t signed_frames = 0;
    for (size_t i = 0; i < frames; ++i) signed_frames += (b[i * QT_RECORD_FRAME_BYTES] >> 4) == 0xD;
    if (frames > 0 && signed_frames * 2 >= frames) {
      shape.kind = FileShape::kRecord;
    } else {
      shape.what = "not a record file: " + std::to_string(frames - signed_frames) +
                   " of the first " + std::to_string(frames) +
                   " frames lack the GSM 6.10 signature";
    }
  }
  return shape;
}

}  // namespace quelltap::tool

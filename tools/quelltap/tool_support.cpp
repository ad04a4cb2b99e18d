#include "tool_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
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

// Where the library's diagnostic lines go once a command has chosen: kept for
// TakeLibraryReason, written to a log file, copied to stderr (--verbose).
// They reach Route on the library's threads (simulated builds: the log sink)
// or on the reader of the pipe behind the standard output handle (Windows).
std::mutex g_route_mutex;
bool g_keep = false;
bool g_show = false;
FILE* g_log_file = nullptr;
std::string g_kept;

void Route(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(g_route_mutex);
  if (g_keep) {
    g_kept.append(text, length);
    if (g_kept.size() > 8192) g_kept.erase(0, g_kept.size() - 4096);
  }
  if (g_log_file != nullptr) {
    std::fwrite(text, 1, length, g_log_file);
    std::fflush(g_log_file);
  }
  if (g_show) {
    // Most lines begin with a newline and end without one: each on a line
    // of its own here, so the command's own lines on stderr stay whole.
    const std::string chunk(text, length);
    size_t at = 0;
    while (at < chunk.size()) {
      size_t end = chunk.find('\n', at);
      if (end == std::string::npos) end = chunk.size();
      if (end > at) {
        std::fwrite(chunk.data() + at, 1, end - at, stderr);
        std::fputc('\n', stderr);
      }
      at = end + 1;
    }
    std::fflush(stderr);
  }
}

#if QUELLTAP_SIM
void QT_CALL Sink(const char* text, uint32_t length, void*) { Route(text, length); }

void TakeOverLibraryLog() { QSim_SetLogSink(Sink, nullptr); }
void SyncLibraryLog() {}  // the sink runs before the library's call returns
#elif defined(_WIN32)
// The product DLL prints to the process's standard output handle, which
// points at this pipe once a command chose; the C runtime's stdout, the
// command's own, keeps the console or file it was given. A reader thread
// hands what comes to Route; a marker written after the library's lines
// tells when all of them have been handed over.
constexpr char kSyncMarker[] = "\x1e\x1fquelltap-log-sync\x1f\x1e";
constexpr size_t kSyncBytes = sizeof kSyncMarker - 1;

struct LogPipe {
  HANDLE read = nullptr, write = nullptr;
  std::mutex mutex;  // guards asked and handed
  std::condition_variable synced;
  uint64_t asked = 0, handed = 0;
  std::mutex sync_turn;  // one marker at a time
};
LogPipe* g_pipe = nullptr;  // lives as long as the process

DWORD WINAPI ReadLogPipe(LPVOID) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(g_pipe->read, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    pending.append(buffer, got);
    for (size_t at = pending.find(kSyncMarker); at != std::string::npos;
         at = pending.find(kSyncMarker)) {
      Route(pending.data(), at);
      pending.erase(0, at + kSyncBytes);
      {
        std::lock_guard<std::mutex> lock(g_pipe->mutex);
        ++g_pipe->handed;
      }
      g_pipe->synced.notify_all();
    }
    // A tail that may begin a marker waits for the next read.
    size_t keep = std::min(pending.size(), kSyncBytes - 1);
    while (keep > 0 && pending.compare(pending.size() - keep, keep, kSyncMarker, keep) != 0) --keep;
    Route(pending.data(), pending.size() - keep);
    pending.erase(0, pending.size() - keep);
  }
  return 0;
}

void SyncLibraryLog() {
  if (g_pipe == nullptr) return;
  std::lock_guard<std::mutex> turn(g_pipe->sync_turn);
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(g_pipe->mutex);
    ticket = ++g_pipe->asked;
  }
  DWORD written = 0;
  if (!::WriteFile(g_pipe->write, kSyncMarker, static_cast<DWORD>(kSyncBytes), &written, nullptr)) {
    std::lock_guard<std::mutex> lock(g_pipe->mutex);
    --g_pipe->asked;  // no marker to wait for
    return;
  }
  std::unique_lock<std::mutex> lock(g_pipe->mutex);
  // Bounded: a reader that died must not hang the command.
  g_pipe->synced.wait_for(lock, std::chrono::seconds(5),
                          [ticket] { return g_pipe->handed >= ticket; });
}

void TakeOverLibraryLog() {
  if (g_pipe != nullptr) return;
  auto* pipe = new LogPipe;
  if (!::CreatePipe(&pipe->read, &pipe->write, nullptr, 1 << 16)) {
    delete pipe;
    return;  // the lines stay on stdout, as before
  }
  std::fflush(stdout);
  g_pipe = pipe;
  const HANDLE thread = ::CreateThread(nullptr, 0, ReadLogPipe, nullptr, 0, nullptr);
  if (thread == nullptr) {
    g_pipe = nullptr;
    ::CloseHandle(pipe->read);
    ::CloseHandle(pipe->write);
    delete pipe;
    return;
  }
  ::CloseHandle(thread);
  ::SetStdHandle(STD_OUTPUT_HANDLE, pipe->write);
  // Lines still in the pipe at exit reach the log file and stderr first.
  std::atexit([] { SyncLibraryLog(); });
}
#else
void TakeOverLibraryLog() {}
void SyncLibraryLog() {}
#endif

void Choose(bool keep, bool show, FILE* log_file) {
  SyncLibraryLog();  // lines of the earlier choice go where it said
  {
    std::lock_guard<std::mutex> lock(g_route_mutex);
    g_keep = keep;
    g_show = show;
    g_log_file = log_file;
    if (!keep) g_kept.clear();
  }
  TakeOverLibraryLog();
}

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

void SilenceLibraryLog(bool verbose) { Choose(false, verbose, nullptr); }

void KeepLibraryLog(bool verbose) { Choose(true, verbose, nullptr); }

void LogLibraryTo(FILE* file, bool verbose) { Choose(false, verbose, file); }

void FlushLibraryLog() { SyncLibraryLog(); }

void KeepLibraryLogForCommand() { KeepLibraryLog(Common().verbose); }

std::string TakeLibraryReason() {
  SyncLibraryLog();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_route_mutex);
    text.swap(g_kept);
  }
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
    size_t bad = 0;
    for (size_t i = 0; i < frames; ++i) {
      const unsigned char* frame = b + i * QT_RECORD_FRAME_BYTES;
      const unsigned char hook = frame[QT_RECORD_FRAME_BYTES - 1];
      bad += (frame[0] >> 4) != 0xD || (hook != 0x00 && hook != 0xFF);
    }
    if (frames > 0 && bad * 4 <= frames) {
      shape.kind = FileShape::kRecord;
    } else {
      shape.what = "not a record file: " + std::to_string(bad) + " of the first " +
                   std::to_string(frames) + " frames lack the GSM 6.10 signature or the hook byte";
    }
  }
  return shape;
}

}  // namespace quelltap::tool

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
  if (size > 0xFFFFFFFFll) {
    return "over 4 GiB (" + std::to_string(size) + " bytes), more than the library can read";
  }
  if (size >= 0 && size < 60) return "under 60 bytes";
  return "";
}

}  // namespace quelltap::tool

#include "support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/os.h"

namespace quelltap::testing {
namespace {

std::mutex g_log_mutex;
std::string g_log;

void Sink(const char* text, size_t length, void*) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.append(text, length);
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelltap-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
  Clear();
  os::SetLogSink(Sink, nullptr);
}

LogCapture::~LogCapture() { os::SetLogSink(nullptr, nullptr); }

std::string LogCapture::text() const {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.clear();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quelltap::testing

// Diagnostics of every backend: printf-style text to standard output, or to
// the sink a test or the command installs.
#include <cstdio>
#include <mutex>

#include "platform/os.h"

namespace quelltap::os {
namespace {

// Guards the sink; held while the text is written, so lines never interleave.
std::mutex g_log_mutex;
LogSink g_log_sink = nullptr;
void* g_log_context = nullptr;

}  // namespace

void LogV(const char* format, va_list args) {
  char text[2048];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  const size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_sink != nullptr) {
    g_log_sink(text, length, g_log_context);
    return;
  }
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

void SetLogSink(LogSink sink, void* context) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_sink = sink;
  g_log_context = context;
}

}  // namespace quelltap::os

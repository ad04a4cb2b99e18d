// Diagnostics of every backend: printf-style text to standard output, or to
// the sink a test or the command installs.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"

#if defined(_WIN32)
#include <io.h>

#include "platform/os/win32/win32.h"
#endif

namespace quelltap::os {
namespace {

#if defined(_WIN32)
// A host may point the process's standard output handle away from the C
// runtime's stdout (quelltap.exe does, to keep these lines apart from its
// own); the lines follow the handle then. Output written to stdout before
// them goes first.
bool WriteToStandardHandle(const char* text, size_t length) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))) == handle) return false;
  std::fflush(stdout);
  DWORD written = 0;
  ::WriteFile(handle, text, static_cast<DWORD>(length), &written, nullptr);
  return true;
}
#endif

// Guards the fields below and standard output. The sink runs without it (a
// sink may log, or wait on a lock of its own that a logging thread holds),
// but one call at a time, so lines never interleave: the thread that calls
// it holds the turn (g_in_sink) and the others wait on g_sink_free.
std::mutex g_log_mutex;
std::condition_variable g_sink_free;
LogSink g_log_sink = nullptr;
void* g_log_context = nullptr;
bool g_in_sink = false;
// On the thread that holds the turn: the lines it logs from inside the sink,
// handed to the sink after the line in progress.
thread_local std::vector<std::string>* t_nested = nullptr;

// Called with the lock held and the turn free or this thread's; returns with
// the lock held.
void Write(std::unique_lock<std::mutex>& lock, const char* text, size_t length,
           std::vector<std::string>& nested) {
  const LogSink sink = g_log_sink;
  void* const context = g_log_context;
  if (sink == nullptr) {
#if defined(_WIN32)
    if (WriteToStandardHandle(text, length)) return;
#endif
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
    return;
  }
  g_in_sink = true;
  t_nested = &nested;
  lock.unlock();
  // Given back however the sink returns: a sink that throws must not leave
  // the turn taken (every later line would wait) or t_nested pointing into
  // a vector that is gone.
  struct TurnBack {
    std::unique_lock<std::mutex>& lock;
    ~TurnBack() {
      if (!lock.owns_lock()) lock.lock();
      t_nested = nullptr;
      g_in_sink = false;
      if (std::uncaught_exceptions() > 0) {
        lock.unlock();
        g_sink_free.notify_all();
      }
    }
  } turn_back{lock};
  sink(text, length, context);
}

}  // namespace

void LogV(const char* format, va_list args) {
  char text[2048];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  const size_t length =
      static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (t_nested != nullptr) {
    t_nested->emplace_back(text, length);
    return;
  }
  std::vector<std::string> nested;
  std::unique_lock<std::mutex> lock(g_log_mutex);
  g_sink_free.wait(lock, [] { return !g_in_sink; });
  Write(lock, text, length, nested);
  // The sink may log again while it handles these.
  for (size_t i = 0; i < nested.size(); ++i) {
    const std::string line = std::move(nested[i]);
    Write(lock, line.data(), line.size(), nested);
  }
  lock.unlock();
  g_sink_free.notify_all();
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

void SetLogSink(LogSink sink, void* context) {
  std::unique_lock<std::mutex> lock(g_log_mutex);
  // The previous sink has returned once this returns (unless this runs inside it).
  if (t_nested == nullptr) g_sink_free.wait(lock, [] { return !g_in_sink; });
  g_log_sink = sink;
  g_log_context = context;
}

}  // namespace quelltap::os

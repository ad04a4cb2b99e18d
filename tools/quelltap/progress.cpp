#include "progress.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quelltap::tool {
namespace {

constexpr int kBarWidth = 24;
constexpr size_t kNameWidth = 28;  // the line stays within 80 columns

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bytes the process has read so far, -1 when the system does not say.
int64_t BytesReadByProcess() {
#if defined(_WIN32)
  IO_COUNTERS io{};
  if (!GetProcessIoCounters(GetCurrentProcess(), &io)) return -1;
  return static_cast<int64_t>(io.ReadTransferCount);
#else
  std::ifstream in("/proc/self/io");
  for (std::string key; in >> key;) {
    int64_t value = 0;
    if (!(in >> value)) break;
    if (key == "rchar:") return value;
  }
  return -1;
#endif
}

}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

Progress::Progress(bool shown, int64_t total_bytes, size_t files)
    : shown_(shown), total_(total_bytes > 0 ? total_bytes : 1), files_(files) {
  started_ms_ = NowMs();
  if (shown_) thread_ = std::thread([this] { Loop(); });
}

Progress::~Progress() { Finish(); }

void Progress::Begin(const std::string& name, int64_t bytes, double reads) {
  if (!shown_) return;
  const int64_t read = BytesReadByProcess();
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  ++index_;
  current_ = bytes > 0 ? bytes : 0;
  reads_ = reads;
  read_at_begin_ = read;
  Draw();
}

void Progress::End() {
  if (!shown_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  done_ += current_;
  current_ = 0;
  Draw();
}

void Progress::Print(const std::string& line, FILE* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
  std::fflush(stderr);
  std::fflush(stdout);
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
  if (shown_ && !stop_) Draw();
}

void Progress::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    stop_ = true;
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
    std::fflush(stderr);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Progress::Draw() {
  // Within the file: what the work has read of what it reads, never quite all.
  double part = 0;
  if (current_ > 0 && reads_ > 0 && read_at_begin_ >= 0) {
    const int64_t read = BytesReadByProcess();
    if (read >= read_at_begin_) part = static_cast<double>(read - read_at_begin_) / reads_;
    if (part > 0.99) part = 0.99;
  }
  const double done = (static_cast<double>(done_) + part * static_cast<double>(current_)) /
                      static_cast<double>(total_);
  const int filled = static_cast<int>(done * kBarWidth + 1e-9);
  std::string bar(static_cast<size_t>(filled < 0           ? 0
                                      : filled > kBarWidth ? kBarWidth
                                                           : filled),
                  '#');
  bar.resize(kBarWidth, '.');
  std::string shown =
      name_.size() > kNameWidth ? "..." + name_.substr(name_.size() - (kNameWidth - 3)) : name_;
  const long long seconds = (NowMs() - started_ms_) / 1000;
  std::fprintf(stderr, "\r[%s] %3d%% %zu/%zu %-*s %llds\033[K", bar.c_str(),
               static_cast<int>(done * 100), index_, files_, static_cast<int>(kNameWidth),
               shown.c_str(), seconds);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, std::chrono::milliseconds(250));
    if (!stop_ && index_ > 0) Draw();
  }
}

}  // namespace quelltap::tool

// A progress line on standard error for commands that work through files:
// weighted by the bytes of input, also within the file in hand (from the
// bytes the process has read so far, against what the work reads), redrawn
// a few times a second by a thread of its own. Shown only when standard
// error is a terminal and the command is not quiet.
#ifndef QUELLTAP_TOOLS_PROGRESS_H_
#define QUELLTAP_TOOLS_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace quelltap::tool {

bool StderrIsTerminal();

class Progress {
 public:
  // `total_bytes`: the input of the whole run.
  Progress(bool shown, int64_t total_bytes, size_t files);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file of `bytes` begins; the work reads about `reads` bytes in all
  // (the input once for a conversion, more for a treatment in passes).
  void Begin(const std::string& name, int64_t bytes, double reads);
  // The file is done (or failed): its bytes count as done.
  void End();
  // A line on standard output (or `to`), with the progress line out of its way.
  void Print(const std::string& line, FILE* to = stdout);
  // The progress line is erased for good.
  void Finish();

 private:
  void Draw();  // with mutex_ held
  void Loop();

  const bool shown_;
  const int64_t total_;
  const size_t files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool drawn_ = false;
  std::string name_;
  size_t index_ = 0;     // files begun
  int64_t done_ = 0;     // bytes of the files ended
  int64_t current_ = 0;  // bytes of the file in hand
  double reads_ = 0;     // bytes its work reads
  int64_t read_at_begin_ = 0;
  int64_t started_ms_ = 0;
  std::thread thread_;
};

}  // namespace quelltap::tool

#endif  // QUELLTAP_TOOLS_PROGRESS_H_

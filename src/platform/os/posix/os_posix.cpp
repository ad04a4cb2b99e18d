// POSIX backend of os.h for the simulated build: files, diagnostics and
// threads. Time, waits, events and window messages run on the simulator's
// clock and world (src/platform/sim/os_sim.cpp, shared with the win32 + sim
// build).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os.h"
#include "platform/sim/clock.h"
#include "platform/sim/world.h"
#include "quelltap/sim.h"

namespace quelltap::os {
namespace {

std::atomic<uint32_t> g_live_threads{0};
std::atomic<uint32_t> g_open_files{0};

}  // namespace

bool StartThread(ThreadProc proc, void* arg, uint32_t /*stack_bytes*/, const char* /*name*/) {
  sim::ThreadCreating();
  g_live_threads.fetch_add(1);
  try {
    std::thread([proc, arg] {
      sim::ThreadStarted();
      proc(arg);
      g_live_threads.fetch_sub(1);
      sim::ThreadEnded();
    }).detach();
  } catch (const std::system_error&) {
    g_live_threads.fetch_sub(1);
    sim::ThreadCreateFailed();
    return false;
  }
  return true;
}

uint32_t LiveThreadCount() { return g_live_threads.load(); }

File OpenFile(const char* path, Open mode) {
  if (path == nullptr) return kInvalidFile;
  int flags = O_CLOEXEC;
  switch (mode) {
    case Open::kRead:
    case Open::kReadShared: flags |= O_RDONLY; break;
    case Open::kReadWrite: flags |= O_RDWR; break;
    case Open::kCreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Open::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) return kInvalidFile;
  // Only regular files: a directory opens on POSIX but is no file here.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidFile;
  }
  g_open_files.fetch_add(1);
  return static_cast<File>(fd);
}

int32_t ReadFile(File file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return -1;
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::read(static_cast<int>(file), out + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t WriteFile(File file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return -1;
  if (sim::TakeWriteFault()) return -1;
  size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::write(static_cast<int>(file), in + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int64_t SeekFile(File file, int64_t offset, Seek from) {
  if (file == kInvalidFile) return -1;
  const int whence = from == Seek::kBegin ? SEEK_SET : from == Seek::kCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(static_cast<int>(file), offset, whence);
}

int64_t FileSize(File file) {
  struct stat st {};
  if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return -1;
  return st.st_size;
}

void CloseFile(File file) {
  if (file == kInvalidFile) return;
  if (::close(static_cast<int>(file)) == 0) g_open_files.fetch_sub(1);
}

bool DeleteFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool RenameFile(const char* from, const char* to) {
  return from != nullptr && to != nullptr && ::rename(from, to) == 0;
}

}  // namespace quelltap::os

extern "C" QT_API uint32_t QT_CALL QSim_OpenFileCount(void) {
  return quelltap::os::g_open_files.load();
}

// POSIX backend of os.h for the simulated build: files, diagnostics and
// threads. Time, waits, events and window messages run on the simulator's
// clock and world (src/platform/sim/os_sim.cpp, shared with the win32 + sim
// build).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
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

constexpr int kNotRegular = -1;
thread_local int t_error = 0;  // errno of the thread's latest failed file operation

// Notes why, and gives the failure result.
int Fail(int error) {
  t_error = error;
  return -1;
}

bool FailBool(int error) {
  t_error = error;
  return false;
}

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
  } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
    g_live_threads.fetch_sub(1);
    sim::ThreadCreateFailed();
    return false;
  }
  return true;
}

uint32_t LiveThreadCount() { return g_live_threads.load(); }

File OpenFile(const char* path, Open mode) {
  if (path == nullptr) {
    Fail(EINVAL);
    return kInvalidFile;
  }
  // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case Open::kRead:
    case Open::kReadShared: flags |= O_RDONLY; break;
    case Open::kReadWrite: flags |= O_RDWR; break;
    case Open::kCreateWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Open::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Open::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case Open::kCreateTemporary: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    Fail(errno);
    return kInvalidFile;
  }
  // Only regular files: a directory, FIFO or device opens on POSIX but is no file here.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(kNotRegular);
    return kInvalidFile;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
    Fail(errno);
    ::close(fd);
    return kInvalidFile;
  }
  g_open_files.fetch_add(1);
  return static_cast<File>(fd);
}

int32_t ReadFile(File file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return Fail(EBADF);
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::read(static_cast<int>(file), out + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int32_t>(done) : Fail(errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t WriteFile(File file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return Fail(EBADF);
  if (sim::TakeWriteFault()) return Fail(ENOSPC);
  size_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < bytes) {
    const ssize_t n = ::write(static_cast<int>(file), in + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : Fail(n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

int64_t SeekFile(File file, int64_t offset, Seek from) {
  if (file == kInvalidFile) return Fail(EBADF);
  const int whence = from == Seek::kBegin ? SEEK_SET : from == Seek::kCurrent ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(static_cast<int>(file), offset, whence);
  return at < 0 ? Fail(errno) : at;
}

int64_t FileSize(File file) {
  struct stat st {};
  if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return Fail(EBADF);
  return st.st_size;
}

bool CloseFile(File file) {
  if (file == kInvalidFile) return false;
  if (::close(static_cast<int>(file)) == 0) {
    g_open_files.fetch_sub(1);
    return true;
  }
  Fail(errno);
  // EINTR and EIO still release the descriptor on Linux.
  if (errno != EBADF) g_open_files.fetch_sub(1);
  return false;
}

bool DeleteFile(const char* path) {
  if (path != nullptr && ::unlink(path) == 0) return true;
  Fail(path == nullptr ? EINVAL : errno);
  return false;
}

bool RenameFile(const char* from, const char* to) {
  if (from != nullptr && to != nullptr && ::rename(from, to) == 0) return true;
  Fail(from == nullptr || to == nullptr ? EINVAL : errno);
  return false;
}

bool TruncateFile(File file, int64_t length) {
  if (file != kInvalidFile && ::ftruncate(static_cast<int>(file), length) == 0) return true;
  Fail(file == kInvalidFile ? EBADF : errno);
  return false;
}

namespace {

void FillFacts(const struct stat& st, FileFacts* facts) {
  facts->regular = S_ISREG(st.st_mode);
  facts->device = static_cast<uint64_t>(st.st_dev);
  facts->inode = static_cast<uint64_t>(st.st_ino);
  facts->links = static_cast<uint32_t>(st.st_nlink);
  facts->mode = static_cast<uint32_t>(st.st_mode & 07777);
  facts->owner = static_cast<uint32_t>(st.st_uid);
  facts->group = static_cast<uint32_t>(st.st_gid);
  facts->size = st.st_size;
  facts->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

bool QueryFile(const char* path, FileFacts* facts) {
  struct stat st {};
  if (path == nullptr || facts == nullptr || ::stat(path, &st) != 0) {
    Fail(path == nullptr ? EINVAL : errno);
    return false;
  }
  struct stat own {};
  *facts = FileFacts{};
  facts->link = ::lstat(path, &own) == 0 && S_ISLNK(own.st_mode);
  FillFacts(st, facts);
  return true;
}

bool QueryOpenFile(File file, FileFacts* facts) {
  struct stat st {};
  if (file == kInvalidFile || facts == nullptr || ::fstat(static_cast<int>(file), &st) != 0) {
    Fail(file == kInvalidFile || facts == nullptr ? EBADF : errno);
    return false;
  }
  *facts = FileFacts{};
  FillFacts(st, facts);
  return true;
}

bool MayDelete(const char* path) {
  if (path == nullptr) return FailBool(EINVAL);
  struct stat file {};
  if (::lstat(path, &file) != 0) return FailBool(errno);
  const std::string folder = FolderOf(path);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return FailBool(errno);
  // Also answers for a folder on a read-only mount (EROFS).
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return FailBool(errno);
  }
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && me != file.st_uid && me != dir.st_uid) {
    return FailBool(EPERM);
  }
  return true;
}

namespace {
std::atomic<bool> g_unnamed_allowed{true};
}  // namespace

void AllowUnnamedFiles(bool allowed) { g_unnamed_allowed.store(allowed); }

File CreateUnnamedFile(const char* folder) {
  if (!g_unnamed_allowed.load()) {
    Fail(EOPNOTSUPP);
    return kInvalidFile;
  }
#ifdef O_TMPFILE
  // Naming it later goes through /proc: without /proc it could never be kept.
  static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_link) {
    Fail(EOPNOTSUPP);
    return kInvalidFile;
  }
  const char* where = folder == nullptr || folder[0] == '\0' ? "." : folder;
  const int fd = ::open(where, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(errno);
    return kInvalidFile;
  }
  g_open_files.fetch_add(1);
  return static_cast<File>(fd);
#else
  (void)folder;
  Fail(EOPNOTSUPP);
  return kInvalidFile;
#endif
}

bool LinkUnnamedFile(File file, const char* path) {
  if (file == kInvalidFile || path == nullptr) return FailBool(EINVAL);
  // Through /proc, which needs no privilege (AT_EMPTY_PATH would).
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", static_cast<int>(file));
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
  Fail(errno);
  return false;
}

SignalsHeld::SignalsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof saved_ && alignof(sigset_t) <= 8);
  sigset_t hold;
  sigemptyset(&hold);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&hold, sig);
  held_ = ::pthread_sigmask(SIG_BLOCK, &hold, reinterpret_cast<sigset_t*>(saved_)) == 0;
}

SignalsHeld::~SignalsHeld() {
  if (held_) ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

bool KeepFile(File file) { return file != kInvalidFile; }

bool SetFileMode(const char* path, uint32_t mode) {
  if (path != nullptr && ::chmod(path, static_cast<mode_t>(mode)) == 0) return true;
  Fail(path == nullptr ? EINVAL : errno);
  return false;
}

bool SetOpenFileMode(File file, uint32_t mode) {
  if (file != kInvalidFile && ::fchmod(static_cast<int>(file), static_cast<mode_t>(mode)) == 0) {
    return true;
  }
  return FailBool(file == kInvalidFile ? EBADF : errno);
}

bool TakeOverAccess(File file, const FileFacts& old) {
  struct stat st {};
  const int fd = static_cast<int>(file);
  if (file == kInvalidFile || ::fstat(fd, &st) != 0) return FailBool(file == kInvalidFile ? EBADF : errno);
  const uid_t owner = static_cast<uid_t>(old.owner);
  const gid_t group = static_cast<gid_t>(old.group);
  bool owner_kept = st.st_uid == owner && st.st_gid == group;
  if (!owner_kept) {
    // Another owner needs privilege; the group alone, membership.
    owner_kept = ::fchown(fd, owner, group) == 0;
    if (!owner_kept && st.st_gid != group) (void)::fchown(fd, static_cast<uid_t>(-1), group);
  }
  const mode_t mode = static_cast<mode_t>(old.mode & (owner_kept ? 07777u : 01777u));
  if (::fchmod(fd, mode) != 0) return FailBool(errno);
  return true;
}

const char* LastFileError() {
  if (t_error == kNotRegular) return "not a regular file";
  return t_error == 0 ? "no error" : std::strerror(t_error);
}

}  // namespace quelltap::os

extern "C" QT_API uint32_t QT_CALL QSim_OpenFileCount(void) {
  return quelltap::os::g_open_files.load();
}

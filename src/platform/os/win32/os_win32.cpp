// Win32 backend of os.h, the part common to both Windows builds: files,
// diagnostics and threads. In the win32 + sim build (the Windows test build)
// time, waits, events and window messages come from the simulated world
// (src/platform/sim/), and threads take part in the simulated clock; in the
// vendor build os_win32_native.cpp supplies them from Win32.
#include "platform/os/win32/win32.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/os.h"
#if QUELLTAP_SIM
#include "platform/sim/clock.h"
#include "platform/sim/world.h"
#include "quelltap/sim.h"
#endif

namespace quelltap::os {
namespace {

std::atomic<uint32_t> g_live_threads{0};
std::atomic<uint32_t> g_open_files{0};

HANDLE ToHandle(File file) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(file)); }

struct ThreadStart {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI ThreadTrampoline(LPVOID param) {
  const ThreadStart start = *static_cast<ThreadStart*>(param);
  delete static_cast<ThreadStart*>(param);
#if QUELLTAP_SIM
  sim::ThreadStarted();
#endif
  const uint32_t result = start.proc(start.arg);
  g_live_threads.fetch_sub(1);
#if QUELLTAP_SIM
  sim::ThreadEnded();
#endif
  return result;
}

}  // namespace

bool StartThread(ThreadProc proc, void* arg, uint32_t stack_bytes, const char* /*name*/) {
  auto* start = new ThreadStart{proc, arg};
#if QUELLTAP_SIM
  sim::ThreadCreating();
#endif
  g_live_threads.fetch_add(1);
  // The stack size is the initial commit; the stack still grows to the
  // executable's reserve.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, ThreadTrampoline, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    g_live_threads.fetch_sub(1);
#if QUELLTAP_SIM
    sim::ThreadCreateFailed();
#endif
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

uint32_t LiveThreadCount() { return g_live_threads.load(); }

File OpenFile(const char* path, Open mode) {
  if (path == nullptr) return kInvalidFile;
  DWORD access = GENERIC_READ;
  DWORD share = 0;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Open::kRead: break;
    case Open::kReadShared: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    case Open::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case Open::kCreateWrite:
      access = GENERIC_WRITE;
      share = FILE_SHARE_READ;
      disposition = CREATE_ALWAYS;
      break;
    case Open::kCreateReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  HANDLE h = ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidFile;
  g_open_files.fetch_add(1);
  return static_cast<File>(reinterpret_cast<uintptr_t>(h));
}

int32_t ReadFile(File file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return -1;
  DWORD done = 0;
  if (!::ReadFile(ToHandle(file), buffer, bytes, &done, nullptr)) return -1;
  return static_cast<int32_t>(done);
}

int32_t WriteFile(File file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return -1;
#if QUELLTAP_SIM
  if (sim::TakeWriteFault()) return -1;
#endif
  DWORD done = 0;
  if (!::WriteFile(ToHandle(file), buffer, bytes, &done, nullptr)) return -1;
  return static_cast<int32_t>(done);
}

int64_t SeekFile(File file, int64_t offset, Seek from) {
  if (file == kInvalidFile) return -1;
  const DWORD method = from == Seek::kBegin ? FILE_BEGIN : from == Seek::kCurrent ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(ToHandle(file), distance, &position, method)) return -1;
  return position.QuadPart;
}

int64_t FileSize(File file) {
  LARGE_INTEGER size;
  if (file == kInvalidFile || !::GetFileSizeEx(ToHandle(file), &size)) return -1;
  return size.QuadPart;
}

void CloseFile(File file) {
  if (file == kInvalidFile) return;
  if (::CloseHandle(ToHandle(file))) g_open_files.fetch_sub(1);
}

bool DeleteFile(const char* path) { return path != nullptr && ::DeleteFileA(path) != 0; }

bool RenameFile(const char* from, const char* to) {
  return from != nullptr && to != nullptr &&
         ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

}  // namespace quelltap::os

#if QUELLTAP_SIM
extern "C" QT_API uint32_t QT_CALL QSim_OpenFileCount(void) {
  return quelltap::os::g_open_files.load();
}
#endif

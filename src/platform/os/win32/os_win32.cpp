// Win32 backend of os.h, the part common to both Windows builds: files,
// diagnostics and threads. In the win32 + sim build (the Windows test build)
// time, waits, events and window messages come from the simulated world
// (src/platform/sim/), and threads take part in the simulated clock; in the
// vendor build os_win32_native.cpp supplies them from Win32.
#include "platform/os/win32/win32.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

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

constexpr DWORD kNotRegular = 0xFFFFFFFFu;
thread_local DWORD t_error = 0;  // the thread's latest failed file operation

// Notes why, and gives the failure result.
int32_t Fail(DWORD error) {
  t_error = error;
  return -1;
}
File FailFile(DWORD error) {
  t_error = error;
  return kInvalidFile;
}
bool FailBool(DWORD error) {
  t_error = error;
  return false;
}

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
  auto* start = new (std::nothrow) ThreadStart{proc, arg};
  if (start == nullptr) return false;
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
  if (path == nullptr) return FailFile(ERROR_INVALID_PARAMETER);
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
    case Open::kCreateNew:
      access = GENERIC_WRITE;
      share = FILE_SHARE_READ;
      disposition = CREATE_NEW;
      break;
    case Open::kCreateTemporary:
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
      share = FILE_SHARE_READ;
      disposition = CREATE_NEW;
      break;
  }
  HANDLE h =
      ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailFile(::GetLastError());
  // Only disk files: a pipe, console or device is no file here.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return FailFile(kNotRegular);
  }
  if (mode == Open::kCreateTemporary) {
    // Marked, not FILE_FLAG_DELETE_ON_CLOSE: the mark can be cleared once
    // the file is complete. The system deletes it when the handle closes,
    // also when the process is killed.
    // Its one member is named by a <windows.h> macro: set it by position.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(h);
      ::DeleteFileA(path);
      return FailFile(error);
    }
  }
  g_open_files.fetch_add(1);
  return static_cast<File>(reinterpret_cast<uintptr_t>(h));
}

int32_t ReadFile(File file, void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  if (!::ReadFile(ToHandle(file), buffer, bytes, &done, nullptr)) return Fail(::GetLastError());
  return static_cast<int32_t>(done);
}

int32_t WriteFile(File file, const void* buffer, uint32_t bytes) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
#if QUELLTAP_SIM
  if (sim::TakeWriteFault()) return Fail(ERROR_DISK_FULL);
#endif
  DWORD done = 0;
  if (!::WriteFile(ToHandle(file), buffer, bytes, &done, nullptr)) return Fail(::GetLastError());
  if (done == 0 && bytes != 0) return Fail(ERROR_DISK_FULL);
  return static_cast<int32_t>(done);
}

int64_t SeekFile(File file, int64_t offset, Seek from) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  const DWORD method = from == Seek::kBegin     ? FILE_BEGIN
                       : from == Seek::kCurrent ? FILE_CURRENT
                                                : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(ToHandle(file), distance, &position, method))
    return Fail(::GetLastError());
  return position.QuadPart;
}

int64_t FileSize(File file) {
  LARGE_INTEGER size;
  if (file == kInvalidFile || !::GetFileSizeEx(ToHandle(file), &size))
    return Fail(::GetLastError());
  return size.QuadPart;
}

bool CloseFile(File file) {
  if (file == kInvalidFile) return false;
  if (::CloseHandle(ToHandle(file))) {
    g_open_files.fetch_sub(1);
    return true;
  }
  return FailBool(::GetLastError());
}

bool DeleteFile(const char* path) {
  if (path != nullptr && ::DeleteFileA(path) != 0) return true;
  Fail(path == nullptr ? ERROR_INVALID_PARAMETER : ::GetLastError());
  return false;
}

bool RenameFile(const char* from, const char* to) {
  // Beside its final name: a plain replace-existing move, never a copy.
  if (from != nullptr && to != nullptr && ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  Fail(from == nullptr || to == nullptr ? ERROR_INVALID_PARAMETER : ::GetLastError());
  return false;
}

bool TruncateFile(File file, int64_t length) {
  if (file == kInvalidFile) return FailBool(ERROR_INVALID_HANDLE);
  const int64_t at = SeekFile(file, 0, Seek::kCurrent);
  if (at < 0 || SeekFile(file, length, Seek::kBegin) != length) return false;
  const bool ok = ::SetEndOfFile(ToHandle(file)) != 0;
  if (!ok) Fail(::GetLastError());
  SeekFile(file, at, Seek::kBegin);
  return ok;
}

namespace {

int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

void FillFacts(const BY_HANDLE_FILE_INFORMATION& info, bool disk, FileFacts* facts) {
  facts->regular = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts->device = info.dwVolumeSerialNumber;
  facts->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts->links = info.nNumberOfLinks;
  facts->attributes = info.dwFileAttributes;
  facts->size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  facts->modified = FileTimeValue(info.ftLastWriteTime);
}

}  // namespace

bool QueryOpenFile(File file, FileFacts* facts) {
  if (file == kInvalidFile || facts == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(ToHandle(file), &info)) return FailBool(::GetLastError());
  *facts = FileFacts{};
  FillFacts(info, ::GetFileType(ToHandle(file)) == FILE_TYPE_DISK, facts);
  return true;
}

bool MayDelete(const char* path) {
  if (path == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailBool(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return FailBool(ERROR_ACCESS_DENIED);
  // Delete access is what DeleteFileA asks for; others' handles without
  // delete sharing refuse it as they would refuse the delete.
  HANDLE h = ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailBool(::GetLastError());
  ::CloseHandle(h);
  return true;
}

void AllowUnnamedFiles(bool /*allowed*/) {}
File CreateUnnamedFile(const char* /*folder*/) { return FailFile(ERROR_NOT_SUPPORTED); }

bool LinkUnnamedFile(File /*file*/, const char* /*path*/) {
  return FailBool(ERROR_NOT_SUPPORTED);
}

SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

bool KeepFile(File file) {
  if (file == kInvalidFile) return FailBool(ERROR_INVALID_HANDLE);
  FILE_DISPOSITION_INFO keep{FALSE};
  if (::SetFileInformationByHandle(ToHandle(file), FileDispositionInfo, &keep, sizeof keep)) {
    return true;
  }
  return FailBool(::GetLastError());
}

bool QueryFile(const char* path, FileFacts* facts) {
  if (path == nullptr || facts == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &attributes)) {
    return FailBool(::GetLastError());
  }
  *facts = FileFacts{};
  facts->link = (attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // No access asked: opens a file in use by others and never waits on a pipe.
  HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailBool(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(h, &info) != 0;
  if (!known) Fail(::GetLastError());
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  if (!known) return false;
  FillFacts(info, disk, facts);
  return true;
}

bool TakeOverAccess(File file, const FileFacts& old) {
  if (file == kInvalidFile) return FailBool(ERROR_INVALID_HANDLE);
  // Not the read-only attribute: such a file is never replaced.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // times of 0: left as they are
  basic.FileAttributes = old.attributes & kKept;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (::SetFileInformationByHandle(ToHandle(file), FileBasicInfo, &basic, sizeof basic)) {
    return true;
  }
  return FailBool(::GetLastError());
}

bool SetFileMode(const char* /*path*/, uint32_t /*mode*/) { return true; }
bool SetOpenFileMode(File /*file*/, uint32_t /*mode*/) { return true; }

const char* LastFileError() {
  thread_local char text[256];
  if (t_error == kNotRegular) return "not a regular file";
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             t_error, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  if (n == 0) return "unknown error";
  text[n] = '\0';
  return text;
}

}  // namespace quelltap::os

#if QUELLTAP_SIM
extern "C" QT_API uint32_t QT_CALL QSim_OpenFileCount(void) {
  return quelltap::os::g_open_files.load();
}
#endif

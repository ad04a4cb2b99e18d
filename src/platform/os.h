// The one seam to the operating system. Everything above src/platform/ reaches
// time, threads, events, files, diagnostics, window messages, timers and wave
// devices through these functions only. Backends: os/posix/ (simulated world)
// and os/win32/.
//
// In the simulated builds every sleep, timed wait, timer and calendar time runs
// on the simulator's clock (src/platform/sim/clock.h): a thread that blocks
// here lets simulated time move on. Never hold a lock of your own across a
// call that blocks here.
#ifndef QUELLTAP_PLATFORM_OS_H_
#define QUELLTAP_PLATFORM_OS_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace quelltap::os {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// ---- Time ----------------------------------------------------------------

// Blocks the calling thread for `ms` milliseconds of clock time (0 yields).
void SleepMs(uint32_t ms);
// Calendar time in whole seconds since 1970.
uint32_t CalendarSeconds();
// High-resolution counter and its frequency in counts per second.
uint64_t PerfCounter();
uint64_t PerfFrequency();
// One turn of a busy wait on PerfCounter with `remaining_ns` still to wait.
// Returns at once where the counter moves by itself; in the simulated builds,
// where it moves only while every thread waits on the clock, it lets the rest
// of the wait pass.
void BusyWaitPause(uint64_t remaining_ns);

// ---- Threads -------------------------------------------------------------

using ThreadProc = uint32_t (*)(void* arg);
// Starts a detached thread; its handle is closed at once, so its end must be
// observed through a flag and an event. Returns false when it cannot start.
bool StartThread(ThreadProc proc, void* arg, uint32_t stack_bytes, const char* name);
// Threads started through StartThread that have not ended yet.
uint32_t LiveThreadCount();

// ---- Events --------------------------------------------------------------

// Opaque event; on Win32 it is the event HANDLE itself, so an application's
// event handle (network listen) can be signalled through SetEvent.
struct EventObject;
using Event = EventObject*;

// Unnamed event, manual-reset unless `manual_reset` is false. nullptr on failure.
Event CreateEvent(bool manual_reset, bool initially_set);
void SetEvent(Event event);
void ResetEvent(Event event);
// True when the event was signalled within `timeout_ms` (kInfinite waits
// forever). An auto-reset event is reset by a successful wait.
bool WaitEvent(Event event, uint32_t timeout_ms);
void CloseEvent(Event event);

// ---- Files ---------------------------------------------------------------

// 32 bits wide so that it fits the interface's 32-bit file fields.
using File = uint32_t;
inline constexpr File kInvalidFile = 0xFFFFFFFFu;

enum class Open {
  kRead,             // existing file, read access, no sharing
  kReadShared,       // existing file, read access, others may read and write
  kReadWrite,        // existing file, read and write access
  kCreateWrite,      // create or empty, write access, others may read
  kCreateReadWrite,  // create or empty, read and write access
  kCreateNew,        // create, failing when the name exists; write access, others may read
  // As kCreateNew with read and write access; on Win32 the file is deleted
  // when its handle closes (also when the process dies) unless KeepFile ran.
  kCreateTemporary,
};
// Only regular files open: a FIFO, device or directory is refused without
// waiting for a peer. kInvalidFile on failure (the reason: LastFileError).
File OpenFile(const char* path, Open mode);
// Bytes read (0 at the end), or -1 on failure.
int32_t ReadFile(File file, void* buffer, uint32_t bytes);
// Bytes written, or -1 on failure.
int32_t WriteFile(File file, const void* buffer, uint32_t bytes);
enum class Seek { kBegin, kCurrent, kEnd };
// New position, or -1 on failure.
int64_t SeekFile(File file, int64_t offset, Seek from);
int64_t FileSize(File file);
// False when the system reports a failure to write back (the handle is gone either way).
bool CloseFile(File file);
bool DeleteFile(const char* path);
// Replaces `to` if it exists (Win32: the replace-existing move).
bool RenameFile(const char* from, const char* to);
// Cuts or extends an open file to `length` bytes; the position is not moved.
bool TruncateFile(File file, int64_t length);

// What a name refers to, learnt without opening it (never blocks).
struct FileFacts {
  bool regular = false;  // a plain file (after following symbolic links)
  bool link = false;     // the name itself is a symbolic link
  uint64_t device = 0;   // device and file number: equal for the same file
  uint64_t inode = 0;    // under any name, link or path
  uint32_t links = 0;    // hard links of the file
  uint32_t mode = 0;     // permission bits (POSIX; 0 on Win32)
  uint32_t owner = 0;    // user and group ids (POSIX; 0 on Win32)
  uint32_t group = 0;
  uint32_t attributes = 0;  // file attributes (Win32; 0 on POSIX)
  int64_t size = 0;
  int64_t modified = 0;  // last modification, in the system's finest unit
};
// False when the name does not exist or cannot be examined.
bool QueryFile(const char* path, FileFacts* facts);
// The facts of an open file itself, whatever name it has now (`link` false).
bool QueryOpenFile(File file, FileFacts* facts);
// True when both names exist and are the same file.
inline bool SameFile(const char* a, const char* b) {
  FileFacts fa, fb;
  return QueryFile(a, &fa) && QueryFile(b, &fb) && fa.device == fb.device && fa.inode == fb.inode;
}
// True when the calling process may delete `path`, learnt without deleting
// it (POSIX: the folder's write and search rights and its sticky bit; Win32:
// the read-only attribute and delete access). False (with LastFileError) too
// when `path` does not exist.
bool MayDelete(const char* path);

// The longest name of one folder entry, and of a whole path, the file
// functions take (bytes, without the terminating zero).
inline constexpr size_t kMaxNameBytes = 255;
#ifdef _WIN32
inline constexpr size_t kMaxPathBytes = 259;
#else
inline constexpr size_t kMaxPathBytes = 4095;
#endif

// A new file without a name in `folder` ("" for the current one), open for
// reading and writing: if the process ends before LinkUnnamedFile named it,
// nothing is left. kInvalidFile where the system or the file system makes
// no such file (Linux O_TMPFILE; never on Win32): use kCreateTemporary then.
File CreateUnnamedFile(const char* folder);
// Lets CreateUnnamedFile make files (the default) or always refuse, so that
// tests reach the named fallback on a file system that has unnamed files.
void AllowUnnamedFiles(bool allowed);
// Gives an unnamed file the name `path`, which must not exist yet.
bool LinkUnnamedFile(File file, const char* path);
// Holds off the termination signals a user sends (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) on the calling thread while it lives, so that two steps that must
// both happen (a temporary file named, then moved over the older file) are
// not cut apart; a signal sent meanwhile arrives when it ends. Nothing to do
// on Win32, where such a file is deleted on close until it is kept.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  alignas(8) unsigned char saved_[128];  // the thread's signal mask before
  bool held_ = false;
};
// Clears the delete-on-close mark of a kCreateTemporary file (nothing to do
// on POSIX, where such a file is named and stays).
bool KeepFile(File file);

// For a new file that takes the place of the file `old` describes: gives the
// open file that file's permission bits and, where the process may, its
// owner and group (POSIX; the set-id bits only with the owner); on Win32 its
// hidden, system, archive and not-indexed attributes.
bool TakeOverAccess(File file, const FileFacts& old);
// Permission bits as QueryFile gives them (no effect on Win32).
bool SetFileMode(const char* path, uint32_t mode);
bool SetOpenFileMode(File file, uint32_t mode);
// Why the calling thread's latest failed file operation failed, in words
// (for example "No space left on device").
const char* LastFileError();

// ---- Diagnostics ---------------------------------------------------------

// printf-style diagnostic text to standard output (most lines begin with
// "\n"); one call is one write.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char* format, va_list args);
// Receives every diagnostic text instead of standard output; nullptr restores
// standard output. Called on whichever thread logs, one call at a time and
// without a lock of the library held: text the sink itself logs reaches it
// after the call in progress returns. Once SetLogSink returns, the previous
// sink is no longer running (unless SetLogSink was called from inside it).
using LogSink = void (*)(const char* text, size_t length, void* context);
void SetLogSink(LogSink sink, void* context);

// ---- Window messages -------------------------------------------------------

// Posts without waiting; non-zero when the message was queued.
int32_t PostWindowMessage(void* window, uint32_t message, uint32_t wparam, uint32_t lparam);

// ---- Library loading -------------------------------------------------------

// Loads the named library and unloads it at once: true when it is loadable.
bool LibraryLoadable(const char* name);

// ---- Multimedia timers -----------------------------------------------------

// Callbacks of all timers run on one timer thread, never concurrently with
// each other.
using TimerProc = void (*)(uint32_t timer_id, void* context);
// A periodic or one-shot timer; returns its id, or 0 when it cannot be made.
uint32_t StartTimer(uint32_t delay_ms, uint32_t resolution_ms, bool periodic, TimerProc proc,
                    void* context);
// After it returns the callback of that timer does not run again.
void KillTimer(uint32_t timer_id);

// ---- Thread message queues and wave devices (the sound-card monitor) -------

struct MessageQueueObject;
using MessageQueue = MessageQueueObject*;
// The calling thread's queue (Win32: its thread message queue); only that
// thread takes messages from it, any thread posts. nullptr on failure.
MessageQueue CreateMessageQueue();
// Once its owner has ended and no open device notifies it; may run on
// another thread.
void DestroyMessageQueue(MessageQueue queue);
// Does not wait; false when the message could not be queued.
bool PostQueueMessage(MessageQueue queue, uint32_t message, uintptr_t param1, uintptr_t param2);
// Owner thread only. Blocks until a message arrives.
void GetQueueMessage(MessageQueue queue, uint32_t* message, uintptr_t* param1, uintptr_t* param2);

inline constexpr uint32_t kQueueQuit = 0x0012;  // WM_QUIT: the owner leaves its loop

inline constexpr uint32_t kWaveInDone = 0x3C0;   // param1 = WaveBuffer*
inline constexpr uint32_t kWaveOutDone = 0x3BD;  // param1 = device, param2 = WaveBuffer*

// One 8 kHz 16-bit stereo buffer handed to a wave device.
struct WaveBuffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t recorded = 0;  // bytes captured (input)
  void* user = nullptr;
  uint32_t flags = 0;
  void* native = nullptr;  // backend's own header
};
struct WaveDeviceObject;
using WaveDevice = WaveDeviceObject*;
// The default devices, 8000 Hz, 2 channels, 16 bits; completion notices go to
// `notify`. nullptr when there is no device.
WaveDevice OpenWaveIn(MessageQueue notify);
WaveDevice OpenWaveOut(MessageQueue notify);
bool WaveInQueue(WaveDevice device, WaveBuffer* buffer);
bool WaveInStart(WaveDevice device);
bool WaveOutWrite(WaveDevice device, WaveBuffer* buffer);
// Returns every queued buffer with its completion notice, then stops.
void WaveReset(WaveDevice device);
// After WaveReset; no notice follows it.
void WaveClose(WaveDevice device);

}  // namespace quelltap::os

#endif  // QUELLTAP_PLATFORM_OS_H_

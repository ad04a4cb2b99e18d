// The monitor selection, the play file and the listen and play exports.
//
// Play file hand-over. `g_play_file` holds the open handle or kInvalidFile.
// The input thread raises `g_play_in_use` before it loads the handle and
// lowers it after its last use of that handle. A closer takes the handle out
// with an exchange and then waits for `g_play_in_use` to fall before it
// closes it; the input thread closes a file it has read to its end only if
// its compare-exchange takes that same handle out. Every access is seq_cst
// (the raise-then-load against exchange-then-load needs a single order), so
// either the reader loads kInvalidFile or the closer sees the raised flag:
// each handle is closed exactly once and never read after it was closed or
// reused.
#include <atomic>

#include "codec/gsm.h"
#include "core/export_shell.h"
#include "core/registry.h"
#include "monitor/monitor.h"
#include "monitor/play_file.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace quelltap::monitor {

MonitorState g_monitor;

namespace {

std::atomic<os::File> g_play_file{os::kInvalidFile};
std::atomic<uint32_t> g_play_in_use{0};
std::atomic<PlayReadHook> g_read_hook{nullptr};

// Closes a handle that has been taken out of g_play_file.
void CloseTakenFile(os::File file) {
  if (file == os::kInvalidFile) return;
  while (g_play_in_use.load(std::memory_order_seq_cst) != 0) os::SleepMs(0);
  os::CloseFile(file);
}

}  // namespace

void ClearSelection() {
  g_monitor.listened_card.store(kNoCard, std::memory_order_relaxed);
  g_monitor.listened_line.store(kNoLine, std::memory_order_relaxed);
}

PlayRead ReadPlayFrame(uint8_t* frame) {
  g_play_in_use.store(1, std::memory_order_seq_cst);
  os::File file = g_play_file.load(std::memory_order_seq_cst);
  PlayRead result = PlayRead::kNoFile;
  if (file != os::kInvalidFile) {
    if (PlayReadHook hook = g_read_hook.load(std::memory_order_relaxed)) hook();
    if (os::ReadFile(file, frame, codec::kRecordFrameBytes) ==
        static_cast<int32_t>(codec::kRecordFrameBytes)) {
      result = PlayRead::kFrame;
    } else {
      // Our own close while the flag is up: a closer that took the handle
      // first makes the exchange fail and closes it itself.
      if (g_play_file.compare_exchange_strong(file, os::kInvalidFile, std::memory_order_seq_cst)) {
        os::CloseFile(file);
      }
      result = PlayRead::kEnded;
    }
  }
  g_play_in_use.store(0, std::memory_order_seq_cst);
  return result;
}

void ClosePlayFile() {
  CloseTakenFile(g_play_file.exchange(os::kInvalidFile, std::memory_order_seq_cst));
}

bool OpenPlayFile(const char* path, uint32_t offset) {
  const uint32_t session = Session();
  if ((session & 1u) == 0) return false;
  const os::File file = os::OpenFile(path, os::Open::kReadShared);
  if (file == os::kInvalidFile) return false;
  os::SeekFile(file, offset, os::Seek::kBegin);
  // Another application thread may have opened one since the caller's stop.
  CloseTakenFile(g_play_file.exchange(file, std::memory_order_seq_cst));
  if (Session() == session) return true;
  // Stopped meanwhile: its close of the play file may have come before the
  // exchange above. Whoever takes the file out closes it.
  os::File mine = file;
  if (g_play_file.compare_exchange_strong(mine, os::kInvalidFile, std::memory_order_seq_cst)) {
    CloseTakenFile(file);
  }
  return false;
}

void SetPlayReadHook(PlayReadHook hook) { g_read_hook.store(hook); }

bool PlayFileOpen() { return g_play_file.load(std::memory_order_seq_cst) != os::kInvalidFile; }

void ResetSelection() {
  // A file left open by the previous run would otherwise leak here.
  ClosePlayFile();
  ClearSelection();
}

}  // namespace quelltap::monitor

using namespace quelltap;

extern "C" {

QT_API void QT_CALL Kv_StartListenLine(uint32_t device, uint32_t line) noexcept try {
  const core::LineRef ref = core::ResolveLine(device, line);
  if (!ref) return;
  monitor::ClosePlayFile();
  monitor::g_monitor.listened_card.store(ref.card->DeviceHandle.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
  monitor::g_monitor.listened_line.store(ref.line, std::memory_order_relaxed);
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API void QT_CALL Kv_StopListenLine(void) noexcept try {
  monitor::ClearSelection();
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API int32_t QT_CALL Kv_StartPlayFile(uint32_t, uint32_t, const char* filename,
                                        uint32_t start_offset) noexcept try {
  monitor::ClosePlayFile();
  if (!monitor::OpenPlayFile(filename, start_offset)) return 0;
  monitor::ClearSelection();
  return 1;
} catch (...) {
  return core::ExportFailure(__func__, 0);
}

QT_API void QT_CALL Kv_StopPlayFile(uint32_t, uint32_t) noexcept try {
  monitor::ClosePlayFile();
} catch (...) {
  core::ExportFailure(__func__);
}

QT_API int32_t QT_CALL Kv_CheckPlayFileEnd(uint32_t, uint32_t) noexcept try {
  return monitor::PlayFileOpen() ? 0 : 1;
} catch (...) {
  return core::ExportFailure(__func__, 1);
}

}  // extern "C"

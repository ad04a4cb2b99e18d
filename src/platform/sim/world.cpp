#include "platform/sim/world.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/os.h"
#include "platform/sim/clock.h"
#include "quelltap/sim.h"

namespace quelltap::sim {
namespace {

struct Message {
  uint32_t message, wparam, lparam;
};

struct SimWindow {
  std::mutex mutex;
  std::deque<Message> queue;
  bool alive = true;
};

// Windows are never freed, so a waiter never sees one vanish; ids are 1-based
// indices into this list. The list itself lives for the whole process (no
// destructor at exit), which keeps the windows reachable for leak checkers.
std::mutex g_windows_mutex;
std::vector<SimWindow*>& g_windows = *new std::vector<SimWindow*>;

SimWindow* FindWindow(void* handle) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
  std::lock_guard<std::mutex> lock(g_windows_mutex);
  if (id == 0 || id > g_windows.size()) return nullptr;
  SimWindow* w = g_windows[id - 1];
  return w->alive ? w : nullptr;
}

std::atomic<bool> g_usb_loadable{true};
std::atomic<bool> g_pci_loadable{true};
std::atomic<uint32_t> g_write_faults{0};

std::vector<ResetHook>& ResetHooks() {
  static std::vector<ResetHook> hooks;
  return hooks;
}

uint64_t DeadlineAfterMs(uint32_t timeout_ms) {
  return timeout_ms == os::kInfinite ? kNever : NowNs() + uint64_t{timeout_ms} * kNsPerMs;
}

struct PostedWork {
  uint32_t thread;
  ThreadWork work;
  uint32_t arg;
};
// Taken under the clock's lock (by a message wait's condition): never held
// while calling out. The queue lives for the whole process, as the windows
// do: a thread may still wait for messages while the process exits.
std::mutex g_work_mutex;
std::deque<PostedWork>& g_work = *new std::deque<PostedWork>;
std::atomic<uint32_t> g_next_thread_token{1};
thread_local uint32_t t_thread_token = 0;

bool WorkPendingFor(uint32_t thread) {
  std::lock_guard<std::mutex> lock(g_work_mutex);
  for (const PostedWork& w : g_work) {
    if (w.thread == thread) return true;
  }
  return false;
}

// In posting order, each outside the lock: the work may post again.
void RunWorkFor(uint32_t thread) {
  for (;;) {
    PostedWork item{};
    {
      std::lock_guard<std::mutex> lock(g_work_mutex);
      auto it = g_work.begin();
      while (it != g_work.end() && it->thread != thread) ++it;
      if (it == g_work.end()) return;
      item = *it;
      g_work.erase(it);
    }
    item.work(item.arg);
  }
}

}  // namespace

uint32_t CurrentThreadToken() {
  if (t_thread_token == 0) t_thread_token = g_next_thread_token.fetch_add(1);
  return t_thread_token;
}

void PostThreadWork(uint32_t thread, ThreadWork work, uint32_t arg) {
  {
    std::lock_guard<std::mutex> lock(g_work_mutex);
    g_work.push_back({thread, work, arg});
  }
  // The thread may wait on any of its windows: every wait re-checks.
  std::vector<SimWindow*> windows;
  {
    std::lock_guard<std::mutex> lock(g_windows_mutex);
    windows = g_windows;
  }
  for (SimWindow* w : windows) Notify(w);
}

bool PostToWindow(void* window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  SimWindow* w = FindWindow(window);
  if (w == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->queue.push_back({message, wparam, lparam});
  }
  Notify(w);
  return true;
}

bool LibraryLoadable(const char* name) {
  if (name == nullptr) return false;
  if (std::strcmp(name, "CH375DLL.DLL") == 0) return g_usb_loadable.load();
  if (std::strcmp(name, "CH365DLL.DLL") == 0) return g_pci_loadable.load();
  return false;
}

bool TakeWriteFault() {
  uint32_t n = g_write_faults.load();
  while (n > 0 && !g_write_faults.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

bool WriteFaultsPending() { return g_write_faults.load() > 0; }

void RegisterReset(ResetHook hook) { ResetHooks().push_back(hook); }

}  // namespace quelltap::sim

using namespace quelltap;

extern "C" {

QT_API void QT_CALL QSim_SetSpeed(double speed) { sim::SetSpeed(speed); }
QT_API uint64_t QT_CALL QSim_NowMs(void) { return sim::NowNs() / sim::kNsPerMs; }
QT_API void QT_CALL QSim_SleepMs(uint32_t ms) { os::SleepMs(ms); }

namespace {
thread_local sim::ExternalWait* t_external = nullptr;
}

QT_API void QT_CALL QSim_ExternalBegin(void) {
  if (t_external == nullptr) t_external = new sim::ExternalWait;
}

QT_API void QT_CALL QSim_ExternalEnd(void) {
  delete t_external;
  t_external = nullptr;
}

QT_API void QT_CALL QSim_ThreadCreating(void) { sim::ThreadCreating(); }
QT_API void QT_CALL QSim_ThreadStarted(void) { sim::ThreadStarted(); }
QT_API void QT_CALL QSim_ThreadEnded(void) { sim::ThreadEnded(); }

QT_API void* QT_CALL QSim_CreateWindow(void) {
  std::lock_guard<std::mutex> lock(sim::g_windows_mutex);
  sim::g_windows.push_back(new sim::SimWindow);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(sim::g_windows.size()));
}

QT_API void QT_CALL QSim_DestroyWindow(void* window) {
  if (sim::SimWindow* w = sim::FindWindow(window)) {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->alive = false;
    w->queue.clear();
  }
}

QT_API int32_t QT_CALL QSim_GetMessage(void* window, uint32_t timeout_ms, uint32_t* message,
                                       uint32_t* wparam, uint32_t* lparam) {
  sim::SimWindow* w = sim::FindWindow(window);
  if (w == nullptr) return 0;
  // Outside the clock's lock: the first use of a thread_local may take a
  // lock of the runtime.
  const uint32_t self = sim::CurrentThreadToken();
  const uint64_t deadline = sim::DeadlineAfterMs(timeout_ms);
  sim::Message m{};
  bool got = false;
  for (;;) {
    // The thread's posted work first, as its message loop would.
    sim::RunWorkFor(self);
    bool work = false;
    sim::WaitUntil(w, deadline, [&] {
      if (sim::WorkPendingFor(self)) {
        work = true;
        return true;
      }
      std::lock_guard<std::mutex> lock(w->mutex);
      if (w->queue.empty()) return false;
      m = w->queue.front();
      w->queue.pop_front();
      got = true;
      return true;
    });
    if (got || !work) break;
  }
  if (!got) return 0;
  if (message) *message = m.message;
  if (wparam) *wparam = m.wparam;
  if (lparam) *lparam = m.lparam;
  return 1;
}

QT_API uint32_t QT_CALL QSim_PendingMessages(void* window) {
  sim::SimWindow* w = sim::FindWindow(window);
  if (w == nullptr) return 0;
  std::lock_guard<std::mutex> lock(w->mutex);
  return static_cast<uint32_t>(w->queue.size());
}

QT_API void* QT_CALL QSim_CreateEvent(void) { return os::CreateEvent(false, false); }
QT_API void QT_CALL QSim_CloseEvent(void* event) { os::CloseEvent(static_cast<os::Event>(event)); }
QT_API int32_t QT_CALL QSim_WaitEvent(void* event, uint32_t timeout_ms) {
  return os::WaitEvent(static_cast<os::Event>(event), timeout_ms) ? 1 : 0;
}

QT_API void QT_CALL QSim_SetLibraryLoadable(uint32_t library, int32_t loadable) {
  (library == 0 ? sim::g_usb_loadable : sim::g_pci_loadable).store(loadable != 0);
}

namespace {
QSimLogSink g_c_sink = nullptr;
void* g_c_sink_context = nullptr;
void ForwardLog(const char* text, size_t length, void*) {
  g_c_sink(text, static_cast<uint32_t>(length), g_c_sink_context);
}
}  // namespace

QT_API void QT_CALL QSim_SetLogSink(QSimLogSink sink, void* context) {
  if (sink == nullptr) {
    os::SetLogSink(nullptr, nullptr);
    return;
  }
  g_c_sink = sink;
  g_c_sink_context = context;
  os::SetLogSink(ForwardLog, nullptr);
}

QT_API void QT_CALL QSim_FailFileWrites(uint32_t count) { sim::g_write_faults.store(count); }

QT_API uint32_t QT_CALL QSim_LiveThreadCount(void) { return os::LiveThreadCount(); }

QT_API void QT_CALL QSim_Reset(void) {
  sim::g_usb_loadable.store(true);
  sim::g_pci_loadable.store(true);
  sim::g_write_faults.store(0);
  for (sim::ResetHook hook : sim::ResetHooks()) hook();
  std::lock_guard<std::mutex> lock(sim::g_work_mutex);
  sim::g_work.clear();
}

}  // extern "C"

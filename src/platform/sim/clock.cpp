#include "platform/sim/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include "platform/os/win32/win32.h"
#endif

namespace quelltap::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Waiter {
  const void* channel;
  uint64_t deadline;
  bool woken = false;
  std::condition_variable cv;
};

struct ClockState {
  std::mutex mutex;
  // Wakes the advancer when the last participant blocks or a waiter arrives.
  std::condition_variable advancer_cv;
  std::atomic<uint64_t> now{0};
  int running = 0;  // participants not blocked in a clock call
  std::vector<Waiter*> waiters;
  double speed = 1.0;
  SteadyClock::time_point anchor_real = SteadyClock::now();
  uint64_t anchor_virtual = 0;
  bool advancer_started = false;
};

// Leaked on purpose: threads may still block on it while the process exits.
ClockState& State() {
  static ClockState* state = [] {
    auto* s = new ClockState;
    if (const char* env = std::getenv("QUELLTAP_SIM_SPEED")) {
      char* end = nullptr;
      const double v = std::strtod(env, &end);
      if (end != env && v >= 0) s->speed = v;
    }
    return s;
  }();
  return *state;
}

struct Participant {
  bool active = false;
  ~Participant();
};
thread_local Participant t_participant;

// The participating threads by id, beside t_participant.active (both under
// the clock's lock). The exit hook goes by this list: with emulated TLS
// (mingw, the Windows test build) a thread_local's destructor can run after
// its storage was freed, so it must not read `active`. On Windows the id is
// the system's: std::this_thread::get_id() takes a lock of the threads
// library there, which an exiting thread holds while it runs the hook.
#if defined(_WIN32)
using ThreadKey = unsigned long;
ThreadKey CurrentThreadKey() { return ::GetCurrentThreadId(); }
#else
using ThreadKey = std::thread::id;
ThreadKey CurrentThreadKey() { return std::this_thread::get_id(); }
#endif
std::vector<ThreadKey>& ActiveIdsLocked() {
  static auto* ids = new std::vector<ThreadKey>;
  return *ids;
}
// Makes the first use of the thread_local happen outside the clock's lock:
// with emulated TLS that first use takes a lock of the runtime which an
// exiting thread holds while its ~Participant waits for the clock's lock.
void TouchSelf() { static_cast<void>(*static_cast<volatile bool*>(&t_participant.active)); }

void SetActiveLocked(bool active) {
  t_participant.active = active;
  auto& ids = ActiveIdsLocked();
  const ThreadKey self = CurrentThreadKey();
  const auto it = std::find(ids.begin(), ids.end(), self);
  if (active && it == ids.end()) ids.push_back(self);
  if (!active && it != ids.end()) ids.erase(it);
}

void BlockedLocked(ClockState& s) {
  --s.running;
  if (s.running == 0) s.advancer_cv.notify_one();
}

void AdvancerLoop();

void JoinLocked(ClockState& s) {
  if (!s.advancer_started) {
    s.advancer_started = true;
    std::thread(AdvancerLoop).detach();
  }
  if (!t_participant.active) {
    SetActiveLocked(true);
    ++s.running;
  }
}

Participant::~Participant() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto& ids = ActiveIdsLocked();
  const auto it = std::find(ids.begin(), ids.end(), CurrentThreadKey());
  if (it == ids.end()) return;
  ids.erase(it);
  BlockedLocked(s);
}

void WakeLocked(ClockState& s, Waiter* w) {
  w->woken = true;
  ++s.running;
  w->cv.notify_one();
}

// Earliest deadline among waiters not yet woken; kNever when none.
uint64_t NextDeadlineLocked(const ClockState& s) {
  uint64_t next = kNever;
  for (const Waiter* w : s.waiters) {
    if (!w->woken) next = std::min(next, w->deadline);
  }
  return next;
}

void AdvancerLoop() {
  ClockState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.advancer_cv.wait(lock, [&] { return s.running == 0 && NextDeadlineLocked(s) != kNever; });
    const uint64_t next = NextDeadlineLocked(s);
    if (s.speed > 0) {
      const auto due = s.anchor_real + std::chrono::nanoseconds(static_cast<int64_t>(
                                           static_cast<double>(next - s.anchor_virtual) / s.speed));
      const auto real_now = SteadyClock::now();
      if (real_now < due) {
        s.advancer_cv.wait_until(lock, due);
        continue;  // the world may have changed meanwhile
      }
      // Far behind real time (the machine was busy): follow on from here
      // instead of rushing to catch up.
      if (real_now - due > std::chrono::milliseconds(200)) {
        s.anchor_real = real_now;
        s.anchor_virtual = next;
      }
    }
    if (next > s.now.load(std::memory_order_relaxed)) s.now.store(next, std::memory_order_release);
    const uint64_t now = s.now.load(std::memory_order_relaxed);
    for (Waiter* w : s.waiters) {
      if (!w->woken && w->deadline <= now) WakeLocked(s, w);
    }
  }
}

}  // namespace

uint64_t NowNs() { return State().now.load(std::memory_order_acquire); }

void SetSpeed(double speed) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.speed = speed < 0 ? 0 : speed;
  s.anchor_real = SteadyClock::now();
  s.anchor_virtual = s.now.load(std::memory_order_relaxed);
  s.advancer_cv.notify_one();
}

double Speed() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.speed;
}

bool WaitUntil(const void* channel, uint64_t deadline_ns, const std::function<bool()>& ready) {
  ClockState& s = State();
  TouchSelf();
  std::unique_lock<std::mutex> lock(s.mutex);
  JoinLocked(s);
  if (ready()) return true;
  if (deadline_ns <= s.now.load(std::memory_order_relaxed)) return false;
  Waiter w{channel, deadline_ns};
  s.waiters.push_back(&w);
  BlockedLocked(s);
  bool result = false;
  for (;;) {
    w.cv.wait(lock, [&] { return w.woken; });
    // Woken: the waker has counted this thread as running again.
    result = ready();
    if (result || s.now.load(std::memory_order_relaxed) >= deadline_ns) break;
    w.woken = false;
    BlockedLocked(s);
  }
  s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &w));
  return result;
}

void SleepUntil(uint64_t deadline_ns) {
  WaitUntil(nullptr, deadline_ns, [] { return false; });
}

void SleepFor(uint64_t duration_ns) {
  const uint64_t now = NowNs();
  SleepUntil(duration_ns >= kNever - now ? kNever : now + duration_ns);
}

void Notify(const void* channel) {
  if (channel == nullptr) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (Waiter* w : s.waiters) {
    if (!w->woken && w->channel == channel) WakeLocked(s, w);
  }
}

void ThreadCreating() {
  ClockState& s = State();
  TouchSelf();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The creator takes part too: otherwise time could run on between two
  // threads it starts, before it first blocks.
  JoinLocked(s);
  ++s.running;
}

void ThreadStarted() {
  ClockState& s = State();
  TouchSelf();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetActiveLocked(true);
}

void ThreadEnded() {
  ClockState& s = State();
  TouchSelf();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetActiveLocked(false);
  BlockedLocked(s);
}

void ThreadCreateFailed() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  BlockedLocked(s);
}

ExternalWait::ExternalWait() : was_participant_(t_participant.active) {
  if (!was_participant_) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetActiveLocked(false);
  BlockedLocked(s);
}

ExternalWait::~ExternalWait() {
  if (!was_participant_) return;
  ClockState& s = State();
  TouchSelf();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetActiveLocked(true);
  ++s.running;
}

}  // namespace quelltap::sim

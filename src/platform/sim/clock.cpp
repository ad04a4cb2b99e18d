#include "platform/sim/clock.h"

#include "platform/sim/world.h"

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

// The participating threads by id. The exit hook goes by the id: with
// emulated TLS (mingw, the Windows test build) a thread_local's destructor
// can run after the thread's other thread_locals were freed. On Windows the
// id is the system's: std::this_thread::get_id() takes a lock of the threads
// library there, which an exiting thread holds while it runs the hook.
#if defined(_WIN32)
using ThreadKey = unsigned long;
ThreadKey CurrentThreadKey() { return ::GetCurrentThreadId(); }
#else
using ThreadKey = std::thread::id;
ThreadKey CurrentThreadKey() { return std::this_thread::get_id(); }
#endif

enum class State {
  kRunning,  // has the turn
  kReady,    // may run at the current instant, waits for the turn
  kWaiting,  // blocked until its deadline or a notification
  kAway,     // in an ExternalWait: not counted
};

// A participant's wake-up, signalled after the clock's lock is released so
// that the woken thread does not at once block on that lock.
struct WakeEvent {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;

  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      set = true;
    }
    cv.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return set; });
    set = false;
  }
  void WaitUntil(std::chrono::steady_clock::time_point due) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_until(lock, due, [&] { return set; });
    set = false;
  }
};

// One participant; every field is guarded by the clock's lock except
// `idle_until`, which only its own thread touches.
struct Participant {
  uint64_t order = 0;  // join order: ties at one instant go to the lower
  ThreadKey key{};
  bool attached = false;  // its thread has taken it (ThreadStarted or a join)
  State state = State::kReady;
  bool turn = false;     // set by whoever hands it the turn
  bool started = false;  // a thread of os::StartThread (a library thread)
  bool device_reader = false;
  bool parallel = false;  // may run beside others of its kind at one instant
  bool in_group = false;  // runs now, beside others
  // Kept when the entry is reused: a wake-up may still be signalled after
  // the thread left, and a stale one only makes its next wait look again.
  WakeEvent* event = nullptr;
  // While waiting.
  const void* channel = nullptr;
  uint64_t deadline = kNever;
  const std::function<bool()>* ready = nullptr;
  bool result = false;
  // An idle poll's sleep: its grid of polls and the last poll instant.
  bool idle_sleep = false;
  uint64_t grid_first = 0;
  uint64_t grid_period = 0;
  uint64_t idle_until = 0;
};

struct ClockState {
  std::mutex mutex;
  std::condition_variable advancer_cv;  // real-time waits (speed > 0)
  std::condition_variable created_cv;   // a created thread took its entry
  std::atomic<uint64_t> now{0};
  std::vector<Participant*> members;  // in join order
  std::vector<Participant*> spare;    // entries of threads that left
  std::vector<Participant*> to_wake;  // signalled once the lock is released
  Participant* owner = nullptr;       // the one with the turn
  int group = 0;                      // or: members of the group still running
  // At speed > 0 while nobody runs: a waiting participant that waits for
  // real time to reach `timekeeper_at` and then hands the turn on.
  Participant* timekeeper = nullptr;
  uint64_t timekeeper_at = 0;
  Participant* created = nullptr;  // made by ThreadCreating, not yet taken
  uint64_t next_order = 0;
  double speed = 1.0;
  SteadyClock::time_point anchor_real = SteadyClock::now();
  uint64_t anchor_virtual = 0;
  bool advancer_started = false;
};

// Leaked on purpose: threads may still block on it while the process exits.
ClockState& State() {
  static ClockState* state = [] {
    auto* s = new ClockState;
    s->to_wake.reserve(64);
    if (const char* env = std::getenv("QUELLTAP_SIM_SPEED")) {
      char* end = nullptr;
      const double v = std::strtod(env, &end);
      if (end != env && v >= 0) s->speed = v;
    }
    return s;
  }();
  return *state;
}

// The exit hook of threads that joined without os::StartThread.
struct ExitHook {
  ~ExitHook();
};
thread_local ExitHook t_exit_hook;
thread_local Participant* t_self = nullptr;

// Makes the first use of the thread_locals happen outside the clock's lock:
// with emulated TLS that first use takes a lock of the runtime which an
// exiting thread holds while its exit hook waits for the clock's lock.
void TouchSelf() {
  static_cast<void>(*static_cast<Participant* volatile*>(&t_self));
  static_cast<void>(&t_exit_hook);
}

uint64_t Now(const ClockState& s) { return s.now.load(std::memory_order_relaxed); }

void RemoveLocked(ClockState& s, Participant* p) {
  s.members.erase(std::find(s.members.begin(), s.members.end(), p));
}

// Entries are never freed: a wake-up signalled after the lock was released
// may reach one whose thread has gone.
void ReleaseLocked(ClockState& s, Participant* p) { s.spare.push_back(p); }

Participant* AddLocked(ClockState& s) {
  Participant* p = nullptr;
  if (!s.spare.empty()) {
    p = s.spare.back();
    s.spare.pop_back();
    WakeEvent* event = p->event;
    *p = Participant{};
    p->event = event;
  } else {
    p = new Participant;
    p->event = new WakeEvent;
  }
  p->order = s.next_order++;
  s.members.push_back(p);
  return p;
}

// The wake-ups decided under the lock, taken out to be signalled after it.
struct Wakes {
  static constexpr int kMax = 64;
  WakeEvent* events[kMax];
  int count = 0;

  void Signal() {
    for (int i = 0; i < count; ++i) events[i]->Set();
    count = 0;
  }
};

void TakeWakesLocked(ClockState& s, Wakes& w) {
  for (Participant* p : s.to_wake) {
    if (w.count < Wakes::kMax) {
      w.events[w.count++] = p->event;
    } else {
      p->event->Set();
    }
  }
  s.to_wake.clear();
}

// Releases the lock and signals what was decided under it.
void UnlockAndWake(ClockState& s, std::unique_lock<std::mutex>& lock) {
  Wakes w;
  TakeWakesLocked(s, w);
  lock.unlock();
  w.Signal();
}

// Signals the wake-ups decided so far before the caller blocks otherwise.
void FlushWakes(ClockState& s, std::unique_lock<std::mutex>& lock) {
  if (s.to_wake.empty()) return;
  UnlockAndWake(s, lock);
  lock.lock();
}

// The clock's lock for a call from outside: signals on release.
struct ClockLock {
  explicit ClockLock(ClockState& state) : s(state), lock(state.mutex) {}
  ~ClockLock() {
    if (lock.owns_lock()) UnlockAndWake(s, lock);
  }
  ClockLock(const ClockLock&) = delete;
  ClockLock& operator=(const ClockLock&) = delete;

  ClockState& s;
  std::unique_lock<std::mutex> lock;
};

// An idle poller's deadline brought to its first grid point at or after
// `t`. Its turn at `t` then falls where a poller that never skipped would
// have had it.
void PullIdleSleeper(ClockState& s, Participant* p, uint64_t t) {
  if (t >= p->deadline) return;
  uint64_t g = p->grid_first;
  if (t > g) g += (t - g + p->grid_period - 1) / p->grid_period * p->grid_period;
  if (g >= p->deadline) return;
  p->deadline = g;
  if (g <= Now(s)) p->state = State::kReady;
}

// A participant that is not a device reader changes what any idle poller may
// see: every idle sleep ends at its next grid point.
void PullIdleSleepersLocked(ClockState& s) {
  const uint64_t now = Now(s);
  for (Participant* p : s.members) {
    if (p->state == State::kWaiting && p->idle_sleep) PullIdleSleeper(s, p, now);
  }
}

Participant* FirstReadyLocked(const ClockState& s) {
  for (Participant* p : s.members) {
    if (p->state == State::kReady) return p;
  }
  return nullptr;
}

uint64_t NextDeadlineLocked(const ClockState& s) {
  uint64_t next = kNever;
  for (const Participant* p : s.members) {
    if (p->state == State::kWaiting) next = std::min(next, p->deadline);
  }
  return next;
}

// At speed > 0: the real time at which simulated time `t` falls due.
SteadyClock::time_point DueRealLocked(const ClockState& s, uint64_t t) {
  return s.anchor_real + std::chrono::nanoseconds(static_cast<int64_t>(
                             static_cast<double>(t - s.anchor_virtual) / s.speed));
}

// At speed > 0: whether real time has reached simulated time `t`.
bool RealTimeReachedLocked(ClockState& s, uint64_t t) {
  const auto due = DueRealLocked(s, t);
  const auto real_now = SteadyClock::now();
  if (real_now < due) return false;
  // Far behind real time (the machine was busy): follow on from here instead
  // of rushing to catch up.
  if (real_now - due > std::chrono::milliseconds(200)) {
    s.anchor_real = real_now;
    s.anchor_virtual = t;
  }
  return true;
}

bool IdleLocked(const ClockState& s) { return s.owner == nullptr && s.group == 0; }

void WakeLocked(ClockState& s, Participant* p) {
  p->state = State::kRunning;
  p->turn = true;
  if (p != t_self) s.to_wake.push_back(p);
}

void GiveTurnLocked(ClockState& s, Participant* p) {
  s.owner = p;
  WakeLocked(s, p);
}

// Whether a ready participant is to run: its condition holds, or its
// deadline has come; otherwise it waits again.
bool ConditionHoldsLocked(const ClockState& s, Participant* p) {
  if (p->ready == nullptr) return true;
  const bool ok = (*p->ready)();
  if (!ok && Now(s) < p->deadline) {
    p->state = State::kWaiting;
    return false;
  }
  p->result = ok;
  return true;
}

// Block readers of different boxes share nothing that their order could
// change (each works on its own card, lines and files), so the ones due at
// one instant run side by side. Not while file write faults are pending:
// which write fails would then depend on the host.
bool StartGroupLocked(ClockState& s, Participant* first) {
  if (!first->parallel || WriteFaultsPending()) return false;
  first->in_group = true;
  int n = 1;
  for (Participant* p : s.members) {
    if (p != first && p->state == State::kReady && p->parallel && ConditionHoldsLocked(s, p)) {
      p->in_group = true;
      ++n;
    }
  }
  if (n == 1) {
    first->in_group = false;
    return false;
  }
  s.group = n;
  for (Participant* p : s.members) {
    if (p->in_group) WakeLocked(s, p);
  }
  return true;
}

// Hands the turn on (the caller has it, or nobody has): to the first ready
// participant in join order whose condition holds, else, when time may move,
// to those due at the next deadline. Leaves nobody with the turn when all
// wait for ever, or for real time to catch up (the advancer then goes on).
void PassTurnLocked(ClockState& s) {
  s.owner = nullptr;
  s.timekeeper = nullptr;
  for (;;) {
    Participant* next = FirstReadyLocked(s);
    if (next != nullptr) {
      if (!next->device_reader) {
        // Idle pollers due now with a lower order go first, as they would
        // have without skipping.
        PullIdleSleepersLocked(s);
        if (Participant* first = FirstReadyLocked(s); first != next) continue;
      }
      if (!ConditionHoldsLocked(s, next)) continue;
      if (StartGroupLocked(s, next)) return;
      GiveTurnLocked(s, next);
      return;
    }
    const uint64_t t = NextDeadlineLocked(s);
    if (t == kNever) return;
    if (s.speed > 0 && !RealTimeReachedLocked(s, t)) {
      // The thread that is about to block waits for real time itself, else
      // the first one due: a thread switch fewer per instant than through the
      // advancer.
      Participant* keeper = t_self;
      if (keeper == nullptr ||
          std::find(s.members.begin(), s.members.end(), keeper) == s.members.end() ||
          (keeper->state != State::kWaiting && keeper->state != State::kReady)) {
        keeper = nullptr;
        for (Participant* p : s.members) {
          if (p->state == State::kWaiting && p->deadline == t) {
            keeper = p;
            break;
          }
        }
      }
      if (keeper == nullptr) {
        s.advancer_cv.notify_one();
        return;
      }
      s.timekeeper = keeper;
      s.timekeeper_at = t;
      if (keeper != t_self) s.to_wake.push_back(keeper);
      return;
    }
    if (t > Now(s)) s.now.store(t, std::memory_order_release);
    for (Participant* p : s.members) {
      if (p->state == State::kWaiting && p->deadline <= t) p->state = State::kReady;
    }
  }
}

// Ends the turn of `self` (put into a waiting or away state, or gone).
void EndTurnLocked(ClockState& s, Participant* self) {
  if (self->in_group) {
    self->in_group = false;
    if (--s.group == 0) PassTurnLocked(s);
    return;
  }
  if (!self->device_reader) PullIdleSleepersLocked(s);
  if (s.owner == self || IdleLocked(s)) PassTurnLocked(s);
}

// `p`'s thread has gone: its turn, if it had one, passes on.
void LeaveLocked(ClockState& s, Participant* p) {
  RemoveLocked(s, p);
  if (s.owner == p || p->in_group) EndTurnLocked(s, p);
  ReleaseLocked(s, p);
}

// Sleeps outside the lock until signalled (or until `due`), having first
// signalled the wake-ups decided under it.
void SleepUnlocked(ClockState& s, std::unique_lock<std::mutex>& lock, Participant* self,
                   const SteadyClock::time_point* due) {
  WakeEvent* event = self->event;
  UnlockAndWake(s, lock);
  if (due != nullptr) {
    event->WaitUntil(*due);
  } else {
    event->Wait();
  }
  lock.lock();
}

void WaitForTurnLocked(std::unique_lock<std::mutex>& lock, Participant* self) {
  ClockState& s = State();
  while (!self->turn) {
    if (s.timekeeper != self) {
      SleepUnlocked(s, lock, self, nullptr);
      continue;
    }
    const auto due = DueRealLocked(s, s.timekeeper_at);
    if (SteadyClock::now() < due) {
      SleepUnlocked(s, lock, self, &due);
      continue;  // the world may have changed meanwhile
    }
    if (IdleLocked(s)) {
      PassTurnLocked(s);
    } else {
      SleepUnlocked(s, lock, self, nullptr);
    }
  }
  self->turn = false;
}

// Makes `self` ready and waits until it has the turn.
void TakeTurnLocked(ClockState& s, std::unique_lock<std::mutex>& lock, Participant* self) {
  self->state = State::kReady;
  self->ready = nullptr;
  if (IdleLocked(s)) PassTurnLocked(s);
  WaitForTurnLocked(lock, self);
}

void AdvancerLoop() {
  ClockState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    const uint64_t next = IdleLocked(s) && s.timekeeper == nullptr ? NextDeadlineLocked(s) : kNever;
    FlushWakes(s, lock);
    if (next == kNever || s.speed <= 0) {
      s.advancer_cv.wait(lock);
      continue;
    }
    const auto due = DueRealLocked(s, next);
    if (SteadyClock::now() < due) {
      s.advancer_cv.wait_until(lock, due);
      continue;  // the world may have changed meanwhile
    }
    if (IdleLocked(s)) PassTurnLocked(s);
    FlushWakes(s, lock);
  }
}

// The calling thread's entry, joining it first when it has none; returns
// with the caller having the turn.
Participant* JoinLocked(ClockState& s, std::unique_lock<std::mutex>& lock) {
  if (!s.advancer_started) {
    s.advancer_started = true;
    std::thread(AdvancerLoop).detach();
  }
  Participant* self = t_self;
  if (self != nullptr) {
    // A clock call inside an outside wait takes part again at once.
    if (self->state == State::kAway) TakeTurnLocked(s, lock, self);
    return self;
  }
  self = AddLocked(s);
  self->key = CurrentThreadKey();
  self->attached = true;
  t_self = self;
  TakeTurnLocked(s, lock, self);
  return self;
}

ExitHook::~ExitHook() {
  ClockState& s = State();
  ClockLock guard(s);
  const ThreadKey self = CurrentThreadKey();
  const auto it = std::find_if(s.members.begin(), s.members.end(),
                               [&](const Participant* p) { return p->attached && p->key == self; });
  if (it != s.members.end()) LeaveLocked(s, *it);
}

}  // namespace

uint64_t NowNs() { return State().now.load(std::memory_order_acquire); }

void SetSpeed(double speed) {
  ClockState& s = State();
  ClockLock guard(s);
  s.speed = speed < 0 ? 0 : speed;
  s.anchor_real = SteadyClock::now();
  s.anchor_virtual = Now(s);
  if (IdleLocked(s)) PassTurnLocked(s);
  s.advancer_cv.notify_one();
}

double Speed() {
  ClockState& s = State();
  ClockLock guard(s);
  return s.speed;
}

bool WaitUntil(const void* channel, uint64_t deadline_ns, const std::function<bool()>& ready) {
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  std::unique_lock<std::mutex>& lock = guard.lock;
  Participant* self = JoinLocked(s, lock);
  const uint64_t idle_until = self->idle_until;
  self->idle_until = 0;
  const bool has_condition = static_cast<bool>(ready);
  if (has_condition && ready()) return true;
  const uint64_t now = Now(s);
  if (deadline_ns <= now) return false;
  self->state = State::kWaiting;
  self->channel = channel;
  self->deadline = deadline_ns;
  self->ready = has_condition ? &ready : nullptr;
  self->result = false;
  self->idle_sleep = false;
  if (channel == nullptr && !has_condition && idle_until > deadline_ns) {
    // The polls up to the horizon would find what this one found.
    const uint64_t second = (now / 1000000000u + 1) * 1000000000u;
    const uint64_t horizon = std::min(idle_until, second);
    self->idle_sleep = true;
    self->grid_first = deadline_ns;
    self->grid_period = deadline_ns - now;
    self->deadline = kNever;
    PullIdleSleeper(s, self, horizon);
  }
  EndTurnLocked(s, self);
  WaitForTurnLocked(lock, self);
  self->ready = nullptr;
  self->idle_sleep = false;
  return self->result;
}

void SleepUntil(uint64_t deadline_ns) { WaitUntil(nullptr, deadline_ns, {}); }

void SleepFor(uint64_t duration_ns) {
  const uint64_t now = NowNs();
  SleepUntil(duration_ns >= kNever - now ? kNever : now + duration_ns);
}

void Notify(const void* channel) {
  if (channel == nullptr) return;
  ClockState& s = State();
  ClockLock guard(s);
  bool woke = false;
  for (Participant* p : s.members) {
    if (p->state == State::kWaiting && p->channel == channel) {
      p->state = State::kReady;
      woke = true;
    }
  }
  // From outside the simulation while nobody runs: start the woken.
  if (woke && IdleLocked(s)) PassTurnLocked(s);
}

void IdleUntil(uint64_t until_ns) {
  if (Participant* self = t_self) self->idle_until = until_ns;
}

void MarkBlockReader() {
  Participant* self = t_self;
  if (self == nullptr || !self->started || self->parallel) return;
  ClockState& s = State();
  ClockLock guard(s);
  self->device_reader = true;
  self->parallel = true;
}

void MarkDeviceReader() {
  Participant* self = t_self;
  if (self == nullptr || !self->started || self->device_reader) return;
  ClockState& s = State();
  ClockLock guard(s);
  self->device_reader = true;
}

void ThreadCreating() {
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  std::unique_lock<std::mutex>& lock = guard.lock;
  // The creator takes part too: otherwise time could run on between two
  // threads it starts, before it first blocks.
  JoinLocked(s, lock);
  // One creation at a time, so that each new thread takes its own entry.
  FlushWakes(s, lock);
  s.created_cv.wait(lock, [&] { return s.created == nullptr; });
  s.created = AddLocked(s);
}

void ThreadStarted() {
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  std::unique_lock<std::mutex>& lock = guard.lock;
  Participant* self = s.created;
  if (self == nullptr) {
    JoinLocked(s, lock);
    return;
  }
  s.created = nullptr;
  s.created_cv.notify_all();
  self->key = CurrentThreadKey();
  self->attached = true;
  self->started = true;
  t_self = self;
  WaitForTurnLocked(lock, self);
}

void ThreadEnded() {
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  Participant* self = t_self;
  if (self == nullptr) return;
  t_self = nullptr;
  LeaveLocked(s, self);
}

void ThreadCreateFailed() {
  ClockState& s = State();
  ClockLock guard(s);
  if (s.created == nullptr) return;
  RemoveLocked(s, s.created);
  ReleaseLocked(s, s.created);
  s.created = nullptr;
  s.created_cv.notify_all();
}

ExternalWait::ExternalWait() : was_participant_(false) {
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  Participant* self = t_self;
  if (self == nullptr || self->state != State::kRunning) return;
  was_participant_ = true;
  self->state = State::kAway;
  EndTurnLocked(s, self);
}

ExternalWait::~ExternalWait() {
  if (!was_participant_) return;
  ClockState& s = State();
  TouchSelf();
  ClockLock guard(s);
  std::unique_lock<std::mutex>& lock = guard.lock;
  if (t_self != nullptr && t_self->state == State::kAway) TakeTurnLocked(s, lock, t_self);
}

}  // namespace quelltap::sim

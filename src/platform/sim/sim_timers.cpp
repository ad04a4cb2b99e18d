// Multimedia timers on the simulated clock: one timer thread (a clock
// participant, started when the first timer is made and ending when none is
// left) runs every callback, one at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sim/clock.h"

namespace quelltap::os {
namespace {

struct Timer {
  uint32_t id;
  uint64_t due;
  uint64_t period;  // 0 for a one-shot timer
  TimerProc proc;
  void* context;
};

std::mutex g_mutex;  // guards the fields below; never held across a callback or clock wait
std::vector<Timer> g_timers;
uint32_t g_next_id = 1;
bool g_thread_alive = false;
std::thread::id g_thread_id;
// Read by clock wait conditions under the clock's lock.
std::atomic<uint32_t> g_generation{0};  // bumped at every start and kill
std::atomic<uint32_t> g_running_id{0};  // timer whose callback runs now, 0 for none
const char g_timer_channel = 0;         // the timer thread waits here
const char g_running_channel = 0;       // killers wait here for a running callback

uint32_t TimerThread(void*) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_thread_id = std::this_thread::get_id();
  for (;;) {
    if (g_timers.empty()) {
      g_thread_alive = false;
      g_thread_id = std::thread::id();
      return 0;
    }
    size_t next = 0;
    for (size_t i = 1; i < g_timers.size(); ++i) {
      if (g_timers[i].due < g_timers[next].due) next = i;
    }
    const uint64_t now = sim::NowNs();
    if (g_timers[next].due <= now) {
      const Timer t = g_timers[next];
      if (t.period == 0) {
        g_timers.erase(g_timers.begin() + static_cast<std::ptrdiff_t>(next));
      } else {
        uint64_t due = t.due + t.period;
        if (due <= now) due = now + t.period;  // fell behind: skip, do not burst
        g_timers[next].due = due;
      }
      g_running_id.store(t.id);
      lock.unlock();
      t.proc(t.id, t.context);
      lock.lock();
      g_running_id.store(0);
      sim::Notify(&g_running_channel);
      continue;
    }
    const uint64_t deadline = g_timers[next].due;
    const uint32_t generation = g_generation.load();
    lock.unlock();
    sim::WaitUntil(&g_timer_channel, deadline,
                   [generation] { return g_generation.load() != generation; });
    lock.lock();
  }
}

}  // namespace

uint32_t StartTimer(uint32_t delay_ms, uint32_t /*resolution_ms*/, bool periodic, TimerProc proc,
                    void* context) {
  if (proc == nullptr) return 0;
  const uint64_t delay = uint64_t{delay_ms} * sim::kNsPerMs;
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    id = g_next_id++;
    if (g_next_id == 0) g_next_id = 1;
    g_timers.push_back(
        {id, sim::NowNs() + delay, periodic ? (delay == 0 ? 1 : delay) : 0, proc, context});
    if (!g_thread_alive) {
      // Marked alive before the thread runs, so no second one is started.
      g_thread_alive = true;
      if (!StartThread(TimerThread, nullptr, 0, "timers")) {
        g_thread_alive = false;
        g_timers.pop_back();
        return 0;
      }
    }
    g_generation.fetch_add(1);
  }
  sim::Notify(&g_timer_channel);
  return id;
}

void KillTimer(uint32_t timer_id) {
  if (timer_id == 0) return;
  bool on_timer_thread;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < g_timers.size(); ++i) {
      if (g_timers[i].id == timer_id) {
        g_timers.erase(g_timers.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    g_generation.fetch_add(1);
    on_timer_thread = g_thread_alive && g_thread_id == std::this_thread::get_id();
  }
  sim::Notify(&g_timer_channel);
  // From inside a callback the running call is the caller itself; from any
  // other thread wait (on the clock, so the callback's own sleeps can end)
  // until a running call of this timer has returned.
  if (on_timer_thread) return;
  sim::WaitUntil(&g_running_channel, sim::kNever,
                 [timer_id] { return g_running_id.load() != timer_id; });
}

}  // namespace quelltap::os

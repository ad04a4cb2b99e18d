// The parts of os.h that belong to the simulated world, shared by both
// backends of a simulated build (posix + sim on Linux, win32 + sim under
// Wine): time, sleeps, events, window messages and library loadability all
// run on the simulator's clock and world. Files, diagnostics and threads stay
// with the backend (os/posix/, os/win32/); timers are in sim_timers.cpp,
// message queues and wave devices in sim_wave.cpp.
#include <atomic>
#include <ctime>
#include <new>

#include "platform/os.h"
#include "platform/sim/clock.h"
#include "platform/sim/world.h"

namespace quelltap::os {
namespace {

// The calendar starts at the real time the clock was first read.
uint32_t CalendarBase() {
  static const uint32_t base = static_cast<uint32_t>(std::time(nullptr));
  return base;
}

uint64_t DeadlineAfter(uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) return sim::kNever;
  return sim::NowNs() + uint64_t{timeout_ms} * sim::kNsPerMs;
}

}  // namespace

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    // A yield still lets simulated time reach this thread's peers.
    sim::SleepFor(1);
    return;
  }
  sim::SleepFor(uint64_t{ms} * sim::kNsPerMs);
}

uint32_t CalendarSeconds() {
  return CalendarBase() + static_cast<uint32_t>(sim::NowNs() / 1000000000u);
}

// 10 MHz, as on Windows: the low 32 bits wrap only after 429 s.
uint64_t PerfCounter() { return sim::NowNs() / 100u; }
uint64_t PerfFrequency() { return 10000000u; }

// Spinning would never end here: the counter stands still while this thread runs.
void BusyWaitPause(uint64_t remaining_ns) { sim::SleepFor(remaining_ns); }

struct EventObject {
  std::atomic<bool> set{false};
  bool manual_reset = true;
};

Event CreateEvent(bool manual_reset, bool initially_set) {
  // As the system's: nullptr when there is no memory for it, never a throw.
  auto* event = new (std::nothrow) EventObject;
  if (event == nullptr) return nullptr;
  event->manual_reset = manual_reset;
  event->set.store(initially_set);
  return event;
}

void SetEvent(Event event) {
  if (event == nullptr) return;
  event->set.store(true);
  sim::Notify(event);
}

void ResetEvent(Event event) {
  if (event != nullptr) event->set.store(false);
}

bool WaitEvent(Event event, uint32_t timeout_ms) {
  if (event == nullptr) return false;
  return sim::WaitUntil(event, DeadlineAfter(timeout_ms), [event] {
    if (!event->set.load()) return false;
    if (!event->manual_reset) event->set.store(false);
    return true;
  });
}

void CloseEvent(Event event) { delete event; }

int32_t PostWindowMessage(void* window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  return sim::PostToWindow(window, message, wparam, lparam) ? 1 : 0;
}

bool LibraryLoadable(const char* name) { return sim::LibraryLoadable(name); }

}  // namespace quelltap::os

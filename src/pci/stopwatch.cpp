#include "pci/stopwatch.h"

#include <atomic>

#include "platform/os.h"

namespace quelltap::pci {
namespace {

std::atomic<float> g_counts_per_us{0.0f};
std::atomic<uint64_t> g_slots[kStopwatchSlots] = {};

uint32_t ElapsedUs(uint64_t start, float per_us) {
  const uint32_t diff = static_cast<uint32_t>(os::PerfCounter()) - static_cast<uint32_t>(start);
  return static_cast<uint32_t>(static_cast<float>(diff) / per_us);
}

}  // namespace

void CalibrateTiming() {
  g_counts_per_us.store(static_cast<float>(static_cast<double>(os::PerfFrequency()) * 0.000001),
                        std::memory_order_relaxed);
}

float CountsPerUs() { return g_counts_per_us.load(std::memory_order_relaxed); }

void BusyWaitUs(uint32_t us) {
  const float per_us = CountsPerUs();
  if (per_us <= 0.0f) return;
  const uint64_t start = os::PerfCounter();
  for (;;) {
    const uint32_t done = ElapsedUs(start, per_us);
    if (done >= us) return;
    os::BusyWaitPause(uint64_t{us - done} * 1000u);
  }
}

void StopwatchStart(uint32_t slot) {
  g_slots[slot % kStopwatchSlots].store(os::PerfCounter(), std::memory_order_relaxed);
}

uint32_t StopwatchElapsedUs(uint32_t slot) {
  const float per_us = CountsPerUs();
  if (per_us <= 0.0f) return 0;
  return ElapsedUs(g_slots[slot % kStopwatchSlots].load(std::memory_order_relaxed), per_us);
}

}  // namespace quelltap::pci

// Multimedia timers on the simulated clock, and the stopwatch and busy wait
// on the performance counter.
#include <gtest/gtest.h>

#include <atomic>

#include "pci/stopwatch.h"
#include "platform/os.h"
#include "platform/sim/clock.h"
#include "quelltap/sim.h"

namespace quelltap::testing {
namespace {

// Runs first in this program: nothing has calibrated the timing yet unless
// another test of the same run started PCI cards before it.
TEST(StopwatchTest, ZeroBeforeCalibration) {
  if (pci::CountsPerUs() != 0.0f) GTEST_SKIP() << "calibrated by an earlier test";
  pci::StopwatchStart(5);
  QSim_SleepMs(3);
  EXPECT_EQ(pci::StopwatchElapsedUs(5), 0u);
  const uint64_t t = sim::NowNs();
  pci::BusyWaitUs(50);
  EXPECT_EQ(sim::NowNs(), t);
}

TEST(StopwatchTest, MeasuresClockTime) {
  pci::CalibrateTiming();
  EXPECT_FLOAT_EQ(pci::CountsPerUs(), 10.0f);
  pci::StopwatchStart(7);
  pci::StopwatchStart(263);  // slot 7 again
  QSim_SleepMs(25);
  EXPECT_EQ(pci::StopwatchElapsedUs(7), 25000u);
  pci::StopwatchStart(8);
  const uint64_t t = sim::NowNs();
  pci::BusyWaitUs(20);
  EXPECT_EQ(sim::NowNs() - t, 20000u);
  EXPECT_EQ(pci::StopwatchElapsedUs(8), 20u);
}

struct Probe {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<uint64_t> last_ns{0};
  uint32_t id = 0;
  bool kill_self_at = false;
  int kill_after = 0;
  uint32_t sleep_ms = 0;
};

void Callback(uint32_t id, void* context) {
  auto* p = static_cast<Probe*>(context);
  if (p->inside.fetch_add(1) != 0) p->overlapped = true;
  p->last_ns = sim::NowNs();
  if (p->sleep_ms != 0) os::SleepMs(p->sleep_ms);
  const int n = p->calls.fetch_add(1) + 1;
  if (p->kill_after != 0 && n == p->kill_after) os::KillTimer(id);
  p->inside.fetch_sub(1);
}

// Checks period, one-shot and kill from inside the callback.
TEST(TimerTest, PeriodicOneShotAndSelfKill) {
  Probe periodic, once, self;
  self.kill_after = 3;
  const uint64_t t0 = sim::NowNs();
  periodic.id = os::StartTimer(200, 50, true, Callback, &periodic);
  once.id = os::StartTimer(10, 1, false, Callback, &once);
  self.id = os::StartTimer(30, 1, true, Callback, &self);
  ASSERT_NE(periodic.id, 0u);
  ASSERT_NE(once.id, periodic.id);
  QSim_SleepMs(1001);
  EXPECT_EQ(periodic.calls.load(), 5);
  EXPECT_EQ(periodic.last_ns.load() - t0, 1000 * sim::kNsPerMs);
  EXPECT_EQ(once.calls.load(), 1);
  EXPECT_EQ(once.last_ns.load() - t0, 10 * sim::kNsPerMs);
  EXPECT_EQ(self.calls.load(), 3);
  os::KillTimer(periodic.id);
  QSim_SleepMs(1000);
  EXPECT_EQ(periodic.calls.load(), 5);
  os::KillTimer(once.id);  // already gone: harmless
}

// Checks that callbacks never overlap, even when one sleeps, and that a
// kill from another thread waits for a running call and prevents any other.
TEST(TimerTest, SerialCallbacksAndKillWaitsForRunningCall) {
  Probe slow, fast;
  slow.sleep_ms = 7;
  const uint64_t slow_start = sim::NowNs();
  slow.id = os::StartTimer(10, 1, true, Callback, &slow);
  fast.id = os::StartTimer(3, 1, true, Callback, &fast);
  QSim_SleepMs(500);
  EXPECT_FALSE(slow.overlapped.load());
  EXPECT_FALSE(fast.overlapped.load());
  EXPECT_GT(fast.calls.load(), 20);
  // Land inside a slow call: they start every 10 ms and sleep 7.
  const uint64_t phase = (sim::NowNs() - slow_start) % (10 * sim::kNsPerMs);
  sim::SleepFor(10 * sim::kNsPerMs - phase + 2 * sim::kNsPerMs);
  ASSERT_EQ(slow.inside.load(), 1) << "the test meant to kill during a call";
  os::KillTimer(slow.id);
  EXPECT_EQ(slow.inside.load(), 0);
  const int calls = slow.calls.load();
  os::KillTimer(fast.id);
  QSim_SleepMs(100);
  EXPECT_EQ(slow.calls.load(), calls);
  EXPECT_EQ(QSim_LiveThreadCount(), 0u) << "the timer thread ends with the last timer";
}

}  // namespace
}  // namespace quelltap::testing

// The simulated clock: time moves only when every participant is blocked,
// and then straight to the next deadline.
#include "platform/sim/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os.h"

namespace quelltap::sim {
namespace {

constexpr uint64_t kMs = kNsPerMs;

// Starts a library thread running `fn` and waits (through the clock) until
// it has ended.
struct Worker {
  std::function<void()> fn;
  os::Event done = os::CreateEvent(true, false);
  static uint32_t Run(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    w->fn();
    os::SetEvent(w->done);
    return 0;
  }
};

TEST(SimClock, SleepsAdvanceToTheirDeadlinesInOrder) {
  const uint64_t start = NowNs();
  std::atomic<uint64_t> woke_a{0}, woke_b{0};
  Worker a{[&] {
    os::SleepMs(30);
    woke_a = NowNs() - start;
  }};
  Worker b{[&] {
    os::SleepMs(10);
    woke_b = NowNs() - start;
  }};
  ASSERT_TRUE(os::StartThread(Worker::Run, &a, 4096, "a"));
  ASSERT_TRUE(os::StartThread(Worker::Run, &b, 4096, "b"));
  EXPECT_TRUE(os::WaitEvent(a.done, 1000));
  EXPECT_TRUE(os::WaitEvent(b.done, 1000));
  EXPECT_EQ(woke_a.load(), 30 * kMs);
  EXPECT_EQ(woke_b.load(), 10 * kMs);
  os::CloseEvent(a.done);
  os::CloseEvent(b.done);
}

TEST(SimClock, EventWaitTimesOutExactlyAndWakesOnSet) {
  os::Event event = os::CreateEvent(true, false);
  uint64_t t0 = NowNs();
  EXPECT_FALSE(os::WaitEvent(event, 250));
  EXPECT_EQ(NowNs() - t0, 250 * kMs);

  Worker setter{[&] {
    os::SleepMs(40);
    os::SetEvent(event);
  }};
  t0 = NowNs();
  ASSERT_TRUE(os::StartThread(Worker::Run, &setter, 4096, "setter"));
  EXPECT_TRUE(os::WaitEvent(event, os::kInfinite));
  EXPECT_EQ(NowNs() - t0, 40 * kMs);
  EXPECT_TRUE(os::WaitEvent(setter.done, 1000));
  EXPECT_TRUE(os::WaitEvent(event, 0)) << "manual-reset stays set";
  os::CloseEvent(event);
  os::CloseEvent(setter.done);
}

// Checks that a participant that computes without blocking holds time back.
TEST(SimClock, RunningParticipantHoldsTimeBack) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  Worker ticker{[&] {
    while (!stop) os::SleepMs(1);
  }};
  ASSERT_TRUE(os::StartThread(Worker::Run, &ticker, 4096, "ticker"));
  os::SleepMs(5);
  const uint64_t t = NowNs();
  // Real work on this (participating) thread: the ticker must not run ahead.
  volatile uint64_t sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + static_cast<uint64_t>(i);
  seen = NowNs();
  EXPECT_EQ(seen.load(), t);
  stop = true;
  EXPECT_TRUE(os::WaitEvent(ticker.done, 1000));
  os::CloseEvent(ticker.done);
}

// Checks that a participant can join a plain std::thread that itself waits
// on the clock, when the join is marked as an outside wait.
TEST(SimClock, ExternalWaitLetsTimeMove) {
  os::SleepMs(1);  // this thread now takes part
  const uint64_t t0 = NowNs();
  std::thread other([] { os::SleepMs(70); });
  {
    ExternalWait outside;
    other.join();
  }
  EXPECT_GE(NowNs() - t0, 70 * kMs);
}

}  // namespace
}  // namespace quelltap::sim

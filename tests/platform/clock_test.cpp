// The simulated clock: time moves only when every participant is blocked,
// and then straight to the next deadline.
#include "platform/sim/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

// Checks that threads due at one instant run one at a time, in the order they
// were started, every time.
TEST(SimClock, ThreadsDueTogetherRunOneAtATimeInStartOrder) {
  struct Racer {
    Worker worker;
    char name;
  };
  std::mutex mutex;  // for the checker only: the clock already orders them
  std::string order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const uint64_t start = NowNs();
  auto body = [&](char name) {
    for (int round = 1; round <= 20; ++round) {
      SleepUntil(start + round * 5 * kMs);
      if (inside.fetch_add(1) != 0) overlapped = true;
      // Work long enough for a parallel thread to show up.
      volatile uint64_t sink = 0;
      for (int i = 0; i < 20000; ++i) sink = sink + static_cast<uint64_t>(i);
      {
        std::lock_guard<std::mutex> lock(mutex);
        order += name;
      }
      inside.fetch_sub(1);
    }
  };
  Racer racers[3] = {{Worker{[&] { body('a'); }}, 'a'},
                     {Worker{[&] { body('b'); }}, 'b'},
                     {Worker{[&] { body('c'); }}, 'c'}};
  for (Racer& r : racers) ASSERT_TRUE(os::StartThread(Worker::Run, &r.worker, 4096, "racer"));
  for (Racer& r : racers) {
    EXPECT_TRUE(os::WaitEvent(r.worker.done, 1000));
    os::CloseEvent(r.worker.done);
  }
  std::string expected;
  for (int round = 0; round < 20; ++round) expected += "abc";
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped.load());
}

// Checks that a thread of the caller's own announced before it starts takes
// part from its start: simulated time waits for its first sleep.
TEST(SimClock, AnnouncedThreadTakesPartFromItsStart) {
  os::SleepMs(1);
  const uint64_t t0 = NowNs();
  std::atomic<uint64_t> woke{0};
  ThreadCreating();
  std::thread other([&] {
    ThreadStarted();
    // Real time passes here; simulated time must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SleepFor(10 * kMs);
    woke = NowNs() - t0;
    ThreadEnded();
  });
  os::SleepMs(50);
  EXPECT_EQ(woke.load(), 10 * kMs);
  ExternalWait outside;
  other.join();
}

}  // namespace
}  // namespace quelltap::sim

// Record files and net listens started from several application threads
// while their card goes away: the library released, the box unplugged, the
// PCI card released. After each departure no file is open, every file holds
// whole record frames, and neither a file nor a listen buffer changes any
// more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quelltap/sim.h"
#include "support/test_support.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kFrame = 34;
constexpr uint32_t kStarters = 4;
constexpr uint32_t kNamesPerStarter = 3;
constexpr uint32_t kListenBytes = 136;
constexpr uint32_t kRounds = 60;
// A starter's calls in one round at most; the departure ends a round long
// before.
constexpr uint32_t kMaxCallsPerRound = 200000;
// Calls every starter has made before the departure begins.
constexpr uint32_t kCallsBeforeDeparture = 16;

uint64_t Size(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// Application threads of the test's own that start record files, stop them
// and start net listens on the lines of one handle as fast as they can. They
// stay out of the simulated clock, so their calls run beside the departure
// for real.
class Starters {
 public:
  explicit Starters(uint32_t lines) : lines_(lines) {
    for (auto& e : events_) e = QSim_CreateEvent();
    ForgetListens();
  }
  ~Starters() {
    Stop();
    for (auto& e : events_) QSim_CloseEvent(e);
  }

  void Run(uint32_t handle) {
    stop_.store(false);
    for (auto& c : calls_) c.store(0);
    for (uint32_t t = 0; t < kStarters; ++t) {
      threads_.emplace_back([this, t, handle] { Loop(t, handle); });
    }
  }

  // Polls the clock until every starter has made `calls` calls.
  bool WaitCalls(uint32_t calls) {
    for (uint32_t poll = 0; poll < 100000; ++poll) {
      bool all = true;
      for (const auto& c : calls_) all = all && c.load() >= calls;
      if (all) return true;
      QSim_SleepMs(1);
    }
    return false;
  }

  void Stop() {
    stop_.store(true);
    QSim_ExternalBegin();
    for (std::thread& t : threads_) t.join();
    QSim_ExternalEnd();
    threads_.clear();
  }

  static std::string Name(uint32_t starter, uint32_t n) {
    // Appended piece by piece: GCC 12 for i686 warns (-Wrestrict) about a
    // one-letter literal in front of a string built by operator+.
    std::string name = "s";
    name += std::to_string(starter);
    name += "-";
    name += std::to_string(n);
    return name + ".rec";
  }
  std::vector<uint64_t> Sizes() const {
    std::vector<uint64_t> sizes;
    for (uint32_t t = 0; t < kStarters; ++t) {
      for (uint32_t n = 0; n < kNamesPerStarter; ++n) sizes.push_back(Size(Name(t, n)));
    }
    return sizes;
  }
  uint32_t started() const { return started_.load(); }

  // Once the card has gone: marks every listen buffer and clears the events.
  void ForgetListens() {
    for (auto& d : dest_) std::memset(d, 0xAB, kListenBytes);
    for (auto& e : events_) QSim_WaitEvent(e, 0);
  }
  // True while no listen buffer was written and no event set since.
  bool ListensForgotten() {
    bool quiet = true;
    for (uint32_t t = 0; t < kStarters; ++t) {
      for (uint8_t v : dest_[t]) quiet = quiet && v == 0xAB;
      quiet = QSim_WaitEvent(events_[t], 0) == 0 && quiet;
    }
    return quiet;
  }

 private:
  void Loop(uint32_t t, uint32_t handle) {
    for (uint32_t k = 0; k < kMaxCallsPerRound && !stop_.load(); ++k) {
      const uint32_t line = (t + k) % lines_;
      switch (k % 8) {
        case 3: Kv_StartNetListen(handle, line, dest_[t], events_[t]); break;
        case 6: Kv_StopRecordFile(handle, line); break;
        default:
          if (Kv_StartRecordFile(handle, line, Name(t, k % kNamesPerStarter).c_str()) == 1) {
            started_.fetch_add(1);
          }
      }
      // A call that waited on the clock made this thread take part in it;
      // leave again, or the next calls would hold the clock's turn.
      QSim_ThreadEnded();
      calls_[t].fetch_add(1);
    }
  }

  const uint32_t lines_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> calls_[kStarters];
  std::atomic<uint32_t> started_{0};
  uint8_t dest_[kStarters][kListenBytes];
  void* events_[kStarters];
  std::vector<std::thread> threads_;
};

class DepartureTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
#if defined(_WIN32)
    // Under Wine the starters, which leave the simulated clock after each
    // call, hang in their exit (the clock's exit hook with mingw's emulated
    // thread-local storage); these run on Linux, with and without TSan.
    GTEST_SKIP() << "threads that left the simulated clock hang at their exit under Wine";
#endif
    files_before_ = QSim_OpenFileCount();
  }

  // After a departure and the starters' end: nothing open, whole frames only.
  void ExpectLeftClean(const Starters& starters, uint32_t round) {
    EXPECT_EQ(QSim_OpenFileCount(), files_before_)
        << "record files left open after the card went away, round " << round;
    const std::vector<uint64_t> sizes = starters.Sizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i] % kFrame, 0u) << "file " << i << " round " << round;
    }
  }

  // Rounds of start-up, the starters on the first card's `lines` lines, and
  // Kv_ReleaseCard, with `after_release` checking the card's own side.
  template <typename Check>
  void ReleaseRounds(uint32_t lines, Check after_release) {
    Starters starters(lines);
    std::vector<uint64_t> sizes_at_departure;
    for (uint32_t round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
      if (round > 0) {
        QSim_SleepMs(200);
        EXPECT_EQ(starters.Sizes(), sizes_at_departure) << "a file grew after its card went away";
        EXPECT_TRUE(starters.ListensForgotten()) << "a listen delivered after its card went away";
      }
      starters.Run(Handle(0));
      ASSERT_TRUE(starters.WaitCalls(kCallsBeforeDeparture));
      ASSERT_EQ(Kv_ReleaseCard(), 1);
      starters.Stop();
      ExpectLeftClean(starters, round);
      after_release();
      sizes_at_departure = starters.Sizes();
      starters.ForgetListens();
      if (HasFailure()) break;
    }
    EXPECT_GT(starters.started(), 0u);
  }

  // Waits for 0x8006 with this wParam; returns its lParam or kFreeSlot.
  uint32_t WaitPlug(uint32_t wparam) {
    for (int i = 0; i < 50; ++i) {
      const Message m = Next(2000);
      if (m.message == 0x8006 && m.wparam == wparam) return m.lparam;
      if (m.message == 0) break;
    }
    return kFreeSlot;
  }

  uint32_t files_before_ = 0;
};

// Checks Kv_ReleaseCard against four threads starting record files and
// listens on a 4-line box: after it returns nothing is open, and after the
// next start-up and 200 ms of blocks no file of the last round has grown and
// no listen buffer of it was written.
TEST_F(DepartureTest, StartsDuringRelease) {
  QSim_AddUsbBox(4, 9);
  ReleaseRounds(4, [] {});
}

// Checks the removal of a box against four threads starting on its lines
// while a second box records on: after the removal message nothing of the
// box is open, and after it is plugged in again (into the same slot) and has
// run 200 ms no file of the last round has grown.
TEST_F(DepartureTest, StartsDuringUnplug) {
  const uint32_t steady = QSim_AddUsbBox(2, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  ASSERT_EQ(Kv_StartRecordFile(Handle(0), 0, "steady.rec"), 1);
  files_before_ = QSim_OpenFileCount();
  const uint32_t box = QSim_AddUsbBox(4, 9);
  uint32_t handle = WaitPlug(3);
  ASSERT_NE(handle, kFreeSlot);
  Starters starters(4);
  std::vector<uint64_t> sizes_at_departure;
  for (uint32_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(QSim_PlugUsbBox(box), 1);
      handle = WaitPlug(3);
      ASSERT_NE(handle, kFreeSlot);
      QSim_SleepMs(200);
      EXPECT_EQ(starters.Sizes(), sizes_at_departure) << "a file grew after its box went away";
      EXPECT_TRUE(starters.ListensForgotten()) << "a listen delivered after its box went away";
    }
    starters.Run(handle);
    ASSERT_TRUE(starters.WaitCalls(kCallsBeforeDeparture));
    ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
    ASSERT_EQ(WaitPlug(0), handle);
    starters.Stop();
    ExpectLeftClean(starters, round);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
    sizes_at_departure = starters.Sizes();
    starters.ForgetListens();
    if (HasFailure()) break;
  }
  EXPECT_GT(starters.started(), 0u);
  const uint64_t steady_size = Size("steady.rec");
  Kv_StopRecordFile(Handle(0), 0);
  EXPECT_EQ(Size("steady.rec") % kFrame, 0u);
  EXPECT_GT(steady_size, 0u);
  EXPECT_EQ(QSim_UsbBoxDroppedPackets(steady), 0u);
}

// Checks the release of an 8-line ZQ5810 card (handle 0: its lines are
// addressed by global number) against four threads starting on its lines.
TEST_F(DepartureTest, StartsDuringPciRelease) {
  const uint32_t card = QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
  ReleaseRounds(8, [card] {
    QSimPciCounters counters{};
    ASSERT_EQ(QSim_GetPciCounters(card, &counters), 1);
    EXPECT_EQ(counters.open, 0u);
  });
}

}  // namespace
}  // namespace quelltap::testing

// The record-file and net-listen hand-over between several application
// threads and a pass that runs for real beside them: a stop returns only once
// no frame can reach any file the line had, and the listen exports never
// leave a destination written after its stop or a group that is not four
// frames of the line in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "codec/gsm.h"
#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "pipeline/recording.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::pipeline {
namespace {

using codec::kRecordFrameBytes;
using testing::CardFixture;
using testing::ScopedTempDir;

int64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The card's pass on a thread of its own that never waits on the simulated
// clock, as fast as it can, with a fresh tone in the line's input each time
// (so that frames differ).
class FreePass {
 public:
  explicit FreePass(CardFixture& fx) : fx_(fx), thread_([this] { Loop(); }) {}
  ~FreePass() {
    stop_.store(true);
    QSim_ExternalBegin();
    thread_.join();
    QSim_ExternalEnd();
  }
  uint32_t passes() const { return passes_.load(); }
  // Spins (off the clock) until `n` more passes have run; false if the pass
  // seems stuck.
  bool Wait(uint32_t n) const {
    const uint32_t target = passes_.load() + n;
    for (uint64_t spin = 0; passes_.load() < target; ++spin) {
      if (spin > 200000000u) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  void Loop() {
    for (uint32_t n = 0; !stop_.load(); ++n) {
      fx_.Fill(0, static_cast<int16_t>(static_cast<int>((n * 997u) % 20000u) - 10000));
      RunPass(fx_.card());
      passes_.fetch_add(1);
    }
  }

  CardFixture& fx_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> passes_{0};
  std::thread thread_;
};

// Runs `body(t)` on `count` threads of their own and joins them. A call that
// waited on the clock makes a thread take part in it; the threads leave it
// again after each call (QSim_ThreadEnded), so that their calls keep running
// beside each other and the pass for real.
template <class F>
void OnThreads(uint32_t count, F body) {
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < count; ++t) threads.emplace_back([&body, t] { body(t); });
  QSim_ExternalBegin();
  for (std::thread& th : threads) th.join();
  QSim_ExternalEnd();
}

// Spins a bounded while, off the clock, until `done()`; false if it never was.
template <class F>
bool SpinUntil(F done) {
  for (uint64_t spin = 0; spin < 200000000u; ++spin) {
    if (done()) return true;
    std::this_thread::yield();
  }
  return done();
}

// 0: no step held yet; 1: a pass is held inside line 0's step, with the
// record handle loaded; 2: it went on.
std::atomic<int> g_step_phase{0};
std::atomic<bool> g_stop_returned{false};

// Holds the first step until the stop under test has returned, or for a
// long while: a stop that waits for this step returns only after it.
void HoldFirstStep() {
  int idle = 0;
  if (!g_step_phase.compare_exchange_strong(idle, 1)) return;
  for (uint32_t spin = 0; spin < 200000 && !g_stop_returned.load(); ++spin) {
    std::this_thread::yield();
  }
  g_step_phase.store(2);
}

struct TakerCase {
  const char* name;
  bool by_start;  // the taker starts another file, else it stops the line
};

void PrintTo(const TakerCase& c, std::ostream* os) { *os << c.name; }

class StopAfterTakeTest : public ::testing::TestWithParam<TakerCase> {};

// Checks that a stop waits for a step that loaded the line's file even when
// another thread's start or stop took the file out of the line first (this
// stop then finds no file): the size the stopper sees as its stop returns
// already holds the frame of that step.
TEST_P(StopAfterTakeTest, StopWaitsForTheStepThatLoadedTheFile) {
  ScopedTempDir dir;
  CardFixture fx(1);
  const std::string first = dir.File("first.rec"), second = dir.File("second.rec");
  const uint32_t files_before = QSim_OpenFileCount();
  ASSERT_EQ(Kv_StartRecordFile(fx.device(), 0, first.c_str()), 1);
  g_step_phase.store(0);
  g_stop_returned.store(false);
  SetRecordStepHook(&HoldFirstStep);
  QSim_ExternalBegin();
  std::thread pass([&] { RunPass(fx.card()); });
  ASSERT_TRUE(SpinUntil([] { return g_step_phase.load() == 1; }));
  std::thread taker([&] {
    if (GetParam().by_start) {
      Kv_StartRecordFile(fx.device(), 0, second.c_str());
    } else {
      Kv_StopRecordFile(fx.device(), 0);
    }
    QSim_ThreadEnded();
  });
  const bool taken = SpinUntil([&] { return fx.line(0).record_handle.load() == os::kInvalidFile; });
  int64_t size_at_return = -1;
  std::thread stopper([&] {
    Kv_StopRecordFile(fx.device(), 0);
    size_at_return = FileBytes(first);
    g_stop_returned.store(true);
    QSim_ThreadEnded();
  });
  pass.join();
  taker.join();
  stopper.join();
  QSim_ExternalEnd();
  SetRecordStepHook(nullptr);
  ASSERT_TRUE(taken);
  EXPECT_EQ(g_step_phase.load(), 2);
  EXPECT_EQ(size_at_return, int64_t{kRecordFrameBytes})
      << "the stop returned while a step could still write the file";
  EXPECT_EQ(FileBytes(first), int64_t{kRecordFrameBytes});
  Kv_StopRecordFile(fx.device(), 0);
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
}

INSTANTIATE_TEST_SUITE_P(Takers, StopAfterTakeTest,
                         ::testing::Values(TakerCase{"AnotherStart", true},
                                           TakerCase{"AnotherStop", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Checks that Kv_StopRecordFile returns only once no frame can be written to
// the file it stops, also when another thread's start or stop took that file
// from the line first: four threads record one line in turns, each into its
// own files, and note a file's size as the stop returns; the size never
// changes afterwards.
TEST(HandoverTest, StopWaitsForThePassWhoeverTookTheFile) {
  ScopedTempDir dir;
  CardFixture fx(1);
  constexpr uint32_t kThreads = 4, kRounds = 4000, kNames = 4;
  const uint32_t files_before = QSim_OpenFileCount();
  auto name = [&](uint32_t t, uint32_t n) {
    // Appended piece by piece: GCC 12 for i686 warns (-Wrestrict) about a
    // one-letter literal in front of a string built by operator+.
    std::string file = "t";
    file += std::to_string(t);
    file += "-";
    file += std::to_string(n);
    return dir.File(file + ".rec");
  };
  std::vector<std::vector<int64_t>> size_at_stop(kThreads, std::vector<int64_t>(kNames, -1));
  std::atomic<uint32_t> grew{0}, stuck{0};
  {
    FreePass pass(fx);
    OnThreads(kThreads, [&](uint32_t t) {
      for (uint32_t k = 0; k < kRounds; ++k) {
        const uint32_t n = k % kNames;
        const std::string path = name(t, n);
        if (size_at_stop[t][n] >= 0 && FileBytes(path) != size_at_stop[t][n]) grew.fetch_add(1);
        // (On Windows a start may find its name still open by the thread that
        // took it, and fail: that file then simply stays as it was.)
        Kv_StartRecordFile(fx.device(), 0, path.c_str());
        if (!pass.Wait(1)) stuck.fetch_add(1);
        Kv_StopRecordFile(fx.device(), 0);
        size_at_stop[t][n] = FileBytes(path);
        QSim_ThreadEnded();
      }
    });
    // The pass still runs: a file that grows now was left attached.
    ASSERT_TRUE(pass.Wait(3));
  }
  EXPECT_EQ(stuck.load(), 0u);
  EXPECT_EQ(grew.load(), 0u) << "files written after a stop of their line had returned";
  int64_t frames = 0;
  for (uint32_t t = 0; t < kThreads; ++t) {
    for (uint32_t n = 0; n < kNames; ++n) {
      SCOPED_TRACE(name(t, n));
      EXPECT_EQ(FileBytes(name(t, n)), size_at_stop[t][n]);
      EXPECT_EQ(size_at_stop[t][n] % kRecordFrameBytes, 0);
      frames += size_at_stop[t][n] / kRecordFrameBytes;
    }
  }
  EXPECT_GT(frames, 0);
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
}

// Checks the net-listen exports from three threads on one recorded line:
// each listens into its own buffer, stops, and sees its buffer unchanged
// after five more passes; every group a buffer received is four consecutive
// frames of the line's record file; after the last stop no event comes.
// (Under ThreadSanitizer this is also the check that the exports and the
// pass never touch the staging state at once.)
TEST(HandoverTest, ListenExportsOnOneLineFromThreeThreads) {
  ScopedTempDir dir;
  CardFixture fx(1);
  constexpr uint32_t kThreads = 3, kRounds = 1500;
  const std::string path = dir.File("line.rec");
  ASSERT_EQ(Kv_StartRecordFile(fx.device(), 0, path.c_str()), 1);
  static uint8_t dest[kThreads][kNetListenBytes];
  void* events[kThreads];
  for (auto& e : events) e = QSim_CreateEvent();
  std::vector<std::vector<std::string>> groups(kThreads);
  std::atomic<uint32_t> written_after_stop{0}, stuck{0};
  {
    FreePass pass(fx);
    OnThreads(kThreads, [&](uint32_t t) {
      const std::string untouched(kNetListenBytes, static_cast<char>(0xAB));
      for (uint32_t k = 0; k < kRounds; ++k) {
        std::memset(dest[t], 0xAB, kNetListenBytes);
        Kv_StartNetListen(fx.device(), 0, dest[t], events[t]);
        if (!pass.Wait(4 + k % 6)) stuck.fetch_add(1);
        Kv_StopNetListen(fx.device(), 0);
        const std::string at_stop(reinterpret_cast<const char*>(dest[t]), kNetListenBytes);
        if (!pass.Wait(5)) stuck.fetch_add(1);
        if (std::memcmp(dest[t], at_stop.data(), kNetListenBytes) != 0) {
          written_after_stop.fetch_add(1);
        }
        if (at_stop != untouched) groups[t].push_back(at_stop);
        QSim_ThreadEnded();
      }
    });
    for (auto& e : events) QSim_WaitEvent(e, 0);
    ASSERT_TRUE(pass.Wait(8));
    for (auto& e : events) EXPECT_EQ(QSim_WaitEvent(e, 0), 0) << "an event after the last stop";
    Kv_StopRecordFile(fx.device(), 0);
  }
  EXPECT_EQ(stuck.load(), 0u);
  EXPECT_EQ(written_after_stop.load(), 0u);
  const std::string file = testing::ReadFile(path);
  ASSERT_EQ(file.size() % kRecordFrameBytes, 0u);
  std::unordered_set<std::string> runs;
  for (size_t at = 0; at + kNetListenBytes <= file.size(); at += kRecordFrameBytes) {
    runs.insert(file.substr(at, kNetListenBytes));
  }
  size_t checked = 0;
  for (uint32_t t = 0; t < kThreads; ++t) {
    for (const std::string& g : groups[t]) {
      EXPECT_TRUE(runs.count(g) == 1)
          << "thread " << t << ": a group that is not four frames in order";
      ++checked;
    }
  }
  EXPECT_GT(checked, 20u);
  for (auto& e : events) QSim_CloseEvent(e);
}

}  // namespace
}  // namespace quelltap::pipeline

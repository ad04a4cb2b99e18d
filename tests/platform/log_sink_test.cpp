// The application's log sink, installed through the simulator interface and
// fed by exports that log: a sink that makes the library log again, from one
// thread and from two at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quelltap/quelltap.h"
#include "quelltap/sim.h"

namespace {

// What Kv_ConvertRecordFileToPcmWaveFile logs for a missing source, in order.
constexpr const char* kOpenFailed = "\nKv_OpenWaveFile Cant CreateFile";
constexpr const char* kTagFailed = "\nGetWaveFileFormatTag Cant Open lpWaveFileName";
constexpr const char* kConvertFailed =
    "\nKv_ConvertRecordFileToPcmWaveFile:GetWaveFileFormatTag() Cant Open File";

int32_t ConvertMissing() { return Kv_ConvertRecordFileToPcmWaveFile(nullptr, nullptr, 0); }

int32_t OpenMissing() {
  WaveFileInfo info{};
  return Kv_OpenWaveFile(nullptr, &info);
}

// Keeps every line; on the convert failure it opens a missing file, which
// logs kOpenFailed from inside the sink. Its state has no lock of its own:
// the library calls it one call at a time.
struct Recorder {
  std::vector<std::string> lines;
  int depth = 0;
  int deepest = 0;
  bool unset_inside = false;  // removes itself before logging from inside
};

void QT_CALL Record(const char* text, uint32_t length, void* context) {
  auto* r = static_cast<Recorder*>(context);
  r->deepest = std::max(r->deepest, ++r->depth);
  r->lines.emplace_back(text, length);
  if (r->lines.back() == kConvertFailed) {
    if (r->unset_inside) QSim_SetLogSink(nullptr, nullptr);
    EXPECT_EQ(OpenMissing(), 0);
  }
  --r->depth;
}

// Runs `body` on a thread of its own. A deadlock would hang the suite: when
// the body has not ended after two minutes the process ends with a failure
// (the stuck thread can neither be joined nor left behind).
void RunOrFailOnDeadlock(const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread worker([&] {
    body();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!ended.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
    std::fprintf(stderr, "deadlock: logging from inside the log sink never returned\n");
    std::_Exit(1);
  }
  lock.unlock();
  worker.join();
}

class LogSink : public ::testing::Test {
 protected:
  void TearDown() override { QSim_SetLogSink(nullptr, nullptr); }
  Recorder recorder_;
};

TEST_F(LogSink, LinesLoggedFromInsideTheSinkFollowTheLineInProgress) {
  QSim_SetLogSink(&Record, &recorder_);
  RunOrFailOnDeadlock([] { EXPECT_EQ(ConvertMissing(), 0); });
  QSim_SetLogSink(nullptr, nullptr);
  const std::vector<std::string> expected = {kOpenFailed, kTagFailed, kConvertFailed, kOpenFailed};
  EXPECT_EQ(recorder_.lines, expected);
  EXPECT_EQ(recorder_.deepest, 1) << "the sink was entered again while it ran";
}

TEST_F(LogSink, SinkMayRemoveItselfFromInside) {
  recorder_.unset_inside = true;
  QSim_SetLogSink(&Record, &recorder_);
  RunOrFailOnDeadlock([] { EXPECT_EQ(ConvertMissing(), 0); });
  // The line logged after the removal went to standard output.
  const std::vector<std::string> expected = {kOpenFailed, kTagFailed, kConvertFailed};
  EXPECT_EQ(recorder_.lines, expected);
}

// A C++ application's sink that throws: the export still returns its
// failure value, and the next line is logged (no turn left taken, no stale
// pointer to the lines of a call that has ended).
void QT_CALL Throw(const char*, uint32_t, void*) { throw std::runtime_error("sink failed"); }

TEST_F(LogSink, ASinkThatThrowsLeavesLoggingWorking) {
  QSim_SetLogSink(&Throw, nullptr);
  RunOrFailOnDeadlock([] { EXPECT_EQ(ConvertMissing(), 0); });
  QSim_SetLogSink(&Record, &recorder_);
  RunOrFailOnDeadlock([] { EXPECT_EQ(OpenMissing(), 0); });
  EXPECT_EQ(recorder_.lines, std::vector<std::string>{kOpenFailed});
}

TEST_F(LogSink, TwoThreadsLogWhileTheSinkLogs) {
  constexpr int kCalls = 200;
  QSim_SetLogSink(&Record, &recorder_);
  RunOrFailOnDeadlock([] {
    std::atomic<bool> go{false};
    auto run = [&go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) EXPECT_EQ(ConvertMissing(), 0);
    };
    std::thread a(run), b(run);
    go.store(true);
    a.join();
    b.join();
  });
  QSim_SetLogSink(nullptr, nullptr);
  const std::vector<std::string>& lines = recorder_.lines;
  EXPECT_EQ(recorder_.deepest, 1) << "the sink ran twice at once or was entered again";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kOpenFailed), 4 * kCalls);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kTagFailed), 2 * kCalls);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kConvertFailed), 2 * kCalls);
  // The line logged from inside comes right after the one that caused it.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kConvertFailed) continue;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1], kOpenFailed) << "line " << i;
  }
}

}  // namespace

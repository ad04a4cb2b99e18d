// Boxes at the edges of their life, through the exports as an application
// sees them: plugged in with a line already off-hook, released while they
// arrive, arriving together; and the thread that gets device-change reports.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/chips.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kOffHook = 0x8000;
constexpr uint32_t kOnHook = 0x8001;
constexpr uint32_t kChange = 0x8006;
constexpr uint64_t kFrame = 34;

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// A recording application on the test thread: it takes every message in
// order, starts a recording at 0x8000 and stops it at 0x8001.
class RecordingApp {
 public:
  struct Recording {
    std::string path;
    uint32_t device = 0, line = 0;
    // Blocks the watched box had sent at the start and the stop.
    uint32_t sent_at_start = 0, sent_at_stop = 0;
    bool started = false, stopped = false;
  };

  explicit RecordingApp(void* window) : window_(window) {}

  // The simulator box whose blocks the recordings are measured against.
  void Watch(uint32_t box) { box_ = box; }

  // Takes messages for `ms` of simulated time; waits for messages at least
  // once, also for 0 ms.
  void Run(uint32_t ms) {
    const uint64_t end = QSim_NowMs() + ms;
    uint64_t now = QSim_NowMs();
    do {
      Message m;
      if (QSim_GetMessage(window_, static_cast<uint32_t>(end - now), &m.message, &m.wparam,
                          &m.lparam) == 1) {
        On(m);
      }
      now = QSim_NowMs();
    } while (now < end);
  }

  std::vector<Message> messages;
  std::vector<Recording> recordings;

 private:
  void On(const Message& m) {
    messages.push_back(m);
    if (m.message == kOffHook) {
      Recording r;
      r.path = "call" + std::to_string(recordings.size()) + ".rec";
      r.device = m.lparam;
      r.line = m.wparam;
      r.sent_at_start = QSim_UsbBoxBlocksSent(box_);
      r.started = Kv_StartRecordFile(r.device, r.line, r.path.c_str()) == 1;
      recordings.push_back(r);
    } else if (m.message == kOnHook) {
      Kv_StopRecordFile(m.lparam, m.wparam);
      for (Recording& r : recordings) {
        if (r.device == m.lparam && r.line == m.wparam && !r.stopped) {
          r.stopped = true;
          r.sent_at_stop = QSim_UsbBoxBlocksSent(box_);
        }
      }
    }
  }

  void* window_;
  uint32_t box_ = 0;
};

class ArrivalTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    files_before_ = QSim_OpenFileCount();
  }
  // Between the rounds of a table: released, no message left, no box.
  void EndRound() {
    Kv_ReleaseCard();
    Kv_RegisteAppMainWndHandle(nullptr);
    while (Next(0).message != 0) {
    }
    QSim_Reset();
  }
  uint32_t files_before_ = 0;
};

struct HookCase {
  const char* name;
  bool present_at_start;  // found by Kv_InitialCard, else plugged in later
  bool window_first;      // the window registered before Kv_InitialCard
  double volts;           // line 1 from the start
  bool reused_slot;       // the slot held a box pulled out with a line off-hook
};

// Checks that a box whose line is off-hook (or dead, 0 V) from the start
// posts nothing before the application knows the box (0x8006 for a
// plugged-in box, Kv_InitialCard's return for one found at start-up), then
// 0x8000 once; a recording started on it gets every frame until 0x8001, and
// nothing is left open after the stop or the release. A slot used before
// posts nothing for the old box's lines.
TEST_F(ArrivalTest, OffHookAtPlugInPostsEachTransitionOnce) {
  const HookCase cases[] = {
      {"plugged in off-hook", false, false, QSIM_OFF_HOOK_VOLTS, false},
      {"plugged in at 0 V", false, false, 0.0, false},
      {"plugged into a reused slot", false, false, QSIM_OFF_HOOK_VOLTS, true},
      {"present, window registered first", true, true, QSIM_OFF_HOOK_VOLTS, false},
      {"present at 0 V, window registered first", true, true, 0.0, false},
      {"present, window registered after", true, false, QSIM_OFF_HOOK_VOLTS, false},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingApp app(window_);
    uint32_t box = 0;
    if (c.present_at_start) {
      box = QSim_AddUsbBox(4, 9);
      QSim_SetLineVoltage(box, 1, c.volts, 0);
    }
    if (c.window_first) Listen();
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), c.present_at_start ? 1 : 0);
    Listen();
    if (c.reused_slot) {
      const uint32_t old_box = QSim_AddUsbBox(8, 9);
      app.Watch(old_box);
      QSim_SetLineVoltage(old_box, 2, QSIM_OFF_HOOK_VOLTS, 0);
      app.Run(1500);
      ASSERT_EQ(app.messages.size(), 2u);
      EXPECT_EQ(app.messages[1].message, kOffHook);
      EXPECT_EQ(app.messages[1].wparam, 2u);
      QSim_UnplugUsbBox(old_box);
      app.Run(500);
      ASSERT_EQ(app.messages.size(), 3u);
      EXPECT_EQ(app.messages[2], (Message{kChange, 0, app.messages[1].lparam}));
      EXPECT_EQ(QSim_OpenFileCount(), files_before_) << "the pulled box's recording is closed";
      app.messages.clear();
      app.recordings.clear();
    }
    if (!c.present_at_start) {
      box = QSim_AddUsbBox(4, 9);
      QSim_SetLineVoltage(box, 1, c.volts, 0);
    }
    app.Watch(box);
    app.Run(1500);
    const uint32_t handle = Handle(0);
    ASSERT_NE(handle, kFreeSlot);
    std::vector<Message> expected;
    if (!c.present_at_start) expected.push_back({kChange, 3, handle});
    expected.push_back({kOffHook, 1, handle});
    EXPECT_EQ(app.messages, expected);

    QSim_SleepMs(1000);
    QSim_SetLineVoltage(box, 1, QSIM_ON_HOOK_VOLTS, 0);
    app.Run(1000);
    expected.push_back({kOnHook, 1, handle});
    EXPECT_EQ(app.messages, expected);
    ASSERT_EQ(app.recordings.size(), 1u);
    const RecordingApp::Recording& r = app.recordings[0];
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.stopped);
    const uint64_t size = FileSize(r.path);
    EXPECT_EQ(size % kFrame, 0u);
    // At most the block in flight at each end differs.
    const uint64_t sent = r.sent_at_stop - r.sent_at_start;
    EXPECT_GT(sent, 50u);
    EXPECT_GE(size / kFrame + 2, sent);
    EXPECT_LE(size / kFrame, sent + 2);
    EXPECT_EQ(QSim_OpenFileCount(), files_before_) << "left open after the stop";

    Kv_ReleaseCard();
    EXPECT_EQ(QSim_OpenFileCount(), files_before_) << "left open after the release";
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
    EndRound();
  }
}

// Checks that a record file the application asks for on a plugged-in box's
// line while the box identifies (its handle is already listed) is refused:
// the per-card start would close it, so a start that returned 1 would be a
// recording silently lost. No file is created or left open; once the box is
// announced the same start succeeds and records.
TEST_F(ArrivalTest, RecordingRefusedWhileTheBoxIsTakenUp) {
  RecordingApp app(window_);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
  Listen();
  const uint32_t box = QSim_AddUsbBox(4, 9);
  app.Run(100);
  const uint32_t early = KV_GetDevHandle(0);
  ASSERT_NE(early, kFreeSlot);
  EXPECT_EQ(Kv_StartRecordFile(early, 0, "early.rec"), 0);
  EXPECT_EQ(Kv_StartRecordFile(0, 1, "early_global.rec"), 0);
  EXPECT_EQ(QSim_OpenFileCount(), files_before_);
  EXPECT_FALSE(std::filesystem::exists("early.rec"));
  EXPECT_FALSE(std::filesystem::exists("early_global.rec"));
  app.Run(1000);
  EXPECT_EQ(app.messages, (std::vector<Message>{{kChange, 3, early}}));
  ASSERT_EQ(Kv_StartRecordFile(early, 0, "early.rec"), 1);
  app.Run(500);
  Kv_StopRecordFile(early, 0);
  EXPECT_GT(FileSize("early.rec"), 0u);
  EXPECT_EQ(FileSize("early.rec") % kFrame, 0u);
  Kv_ReleaseCard();
  EXPECT_EQ(QSim_OpenFileCount(), files_before_);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
}

// Checks Kv_ReleaseCard at every moment of an arrival, from the report to
// after the box is announced: afterwards no library thread runs, no box
// handle and no record file is open, and nothing happens later; a restart
// takes the box up.
TEST_F(ArrivalTest, ReleaseAtEveryMomentOfAnArrival) {
  std::vector<uint32_t> delays;
  for (uint32_t ms = 0; ms <= 700; ms += 25) delays.push_back(ms);
  for (uint32_t ms : {1u, 499u, 501u, 502u}) delays.push_back(ms);
  for (const uint32_t delay : delays) {
    SCOPED_TRACE(::testing::Message() << "release " << delay << " ms after the plug");
    RecordingApp app(window_);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
    Listen();
    const uint32_t box = QSim_AddUsbBox(4, 9);
    QSim_SetLineVoltage(box, 1, QSIM_OFF_HOOK_VOLTS, 0);
    app.Watch(box);
    app.Run(delay);
    Kv_ReleaseCard();
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
    EXPECT_EQ(QSim_UsbBoxStarted(box), 0);
    EXPECT_EQ(QSim_OpenFileCount(), files_before_);
    // What was posted before the release took effect is still queued.
    app.Run(0);
    const size_t seen = app.messages.size();
    app.Run(1500);
    EXPECT_EQ(app.messages.size(), seen) << "a message after the release";
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);

    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    EXPECT_EQ(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
    EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(Handle(0)) == 1; }, 500));
    Kv_ReleaseCard();
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
    EndRound();
  }
}

// Checks that boxes reported while an arrival pass is under way are all
// started and announced, each once.
TEST_F(ArrivalTest, BoxesArrivingTogetherAreAllTakenUp) {
  RecordingApp app(window_);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
  Listen();
  const uint32_t first = QSim_AddUsbBox(4, 9);
  app.Run(100);  // the pass for the first box waits for its identification
  const uint32_t second = QSim_AddUsbBox(8, 9);
  const uint32_t third = QSim_AddUsbBox(2, 9);
  app.Run(3000);
  ASSERT_EQ(app.messages.size(), 3u);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(app.messages[slot], (Message{kChange, 3, Handle(slot)}));
    EXPECT_TRUE(WaitFor([&] { return Kv_IsUsbOk(Handle(slot)) == 1; }, 100));
  }
  EXPECT_EQ(Kv_GetCardNumber(), 3u);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 14u);
  for (uint32_t box : {first, second, third}) {
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
    EXPECT_EQ(QSim_UsbBoxStarted(box), 1);
  }
  Kv_ReleaseCard();
  for (uint32_t box : {first, second, third}) EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
}

// Checks that device-change reports reach the library only while the thread
// that called Kv_InitialCard waits for messages: not while it sleeps, not
// through another thread's wait.
TEST_F(ArrivalTest, ReportsGoToTheStartingThreadsMessageWait) {
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
  Listen();
  const uint32_t box = QSim_AddUsbBox(4, 9);
  QSim_SleepMs(2000);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u) << "taken up while the thread slept";
  std::thread other([] {
    void* window = QSim_CreateWindow();
    uint32_t message = 0, wparam = 0, lparam = 0;
    QSim_GetMessage(window, 2000, &message, &wparam, &lparam);
    QSim_DestroyWindow(window);
  });
  QSim_ExternalBegin();
  other.join();
  QSim_ExternalEnd();
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u) << "taken up through another thread's wait";
  EXPECT_EQ(Kv_GetCardNumber(), 0u);
  const Message in = Next();
  EXPECT_EQ(in, (Message{kChange, 3, Handle(0)}));
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
}

std::atomic<uint32_t> g_reports{0};
std::atomic<std::thread::id> g_report_thread{};
void CountReport(uint32_t event) {
  g_reports.fetch_add(1);
  g_report_thread.store(std::this_thread::get_id());
  EXPECT_EQ(event, 3u);
}

// Checks the simulated chip library's callback: it runs on the registering
// thread within its wait for messages, on any of its windows, and a thread
// that registered and never waits never gets it.
TEST_F(ArrivalTest, NotifyCallbackRunsOnTheRegisteringThread) {
  g_reports.store(0);
  std::thread registrar([&] {
    chips::UsbSetNotify(CountReport);
    void* window = QSim_CreateWindow();
    QSim_SleepMs(10);
    QSim_AddUsbBox(4, 9);  // reported to this thread
    QSim_SleepMs(100);
    EXPECT_EQ(g_reports.load(), 0u) << "delivered outside a wait for messages";
    uint32_t message = 0, wparam = 0, lparam = 0;
    EXPECT_EQ(QSim_GetMessage(window, 0, &message, &wparam, &lparam), 0);
    EXPECT_EQ(g_reports.load(), 1u);
    EXPECT_EQ(g_report_thread.load(), std::this_thread::get_id());
    chips::UsbSetNotify(nullptr);
    QSim_DestroyWindow(window);
  });
  QSim_ExternalBegin();
  registrar.join();
  QSim_ExternalEnd();
  // Reports after the cancel reach no one, also not a waiting thread.
  QSim_AddUsbBox(4, 9);
  Next(100);
  EXPECT_EQ(g_reports.load(), 1u);
}

}  // namespace
}  // namespace quelltap::testing

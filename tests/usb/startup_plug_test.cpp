// Device changes that come while the library starts, while a box is being
// taken up, or grouped so that a box is back before the library looks: seen
// as the application sees them, through the exports. Every box in a socket at
// the end is started and records, every box gone is released, every change
// is announced once, and the last announcement matches what is plugged in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kChange = 0x8006;
constexpr uint32_t kArrival = 3;
constexpr uint32_t kRemoval = 0;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kFrame = 34;

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// Runs `change` on a thread of the simulated clock `at_ms` after the call,
// while the calling thread goes on (into Kv_InitialCard); Join waits for it.
class Changer {
 public:
  template <class F>
  Changer(uint32_t at_ms, F change) {
    QSim_ThreadCreating();
    thread_ = std::thread([at_ms, change] {
      QSim_ThreadStarted();
      QSim_SleepMs(at_ms);
      change();
      QSim_ThreadEnded();
    });
  }
  void Join() {
    QSim_ExternalBegin();
    thread_.join();
    QSim_ExternalEnd();
  }

 private:
  std::thread thread_;
};

class StartupPlugTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    files_before_ = QSim_OpenFileCount();
  }
  // The application's message loop for `ms` of simulated time; the 0x8006
  // messages it got.
  std::vector<Message> PumpChanges(uint32_t ms) { return Collect(kChange, ms); }
  // Released, nothing left running or open, an empty world.
  void EndRound() { ReleaseAndExpectNothingLeft(files_before_); }
  // The slot holding this handle, or -1.
  static int SlotOf(uint32_t handle) {
    for (uint32_t s = 0; s < kMaxCards; ++s) {
      if (InUse(Slot(s)) && Handle(s) == handle) return static_cast<int>(s);
    }
    return -1;
  }
  // The box behind this handle runs: its lines in the numbering, blocks
  // coming, and its last line records.
  void ExpectRunning(uint32_t handle, uint32_t lines, const char* file) {
    SCOPED_TRACE(file);
    ASSERT_GE(SlotOf(handle), 0) << "not in the table";
    EXPECT_EQ(Kv_GetLineIdNumber(handle), lines);
    EXPECT_EQ(Kv_IsUsbOk(handle), 1u);
    ASSERT_EQ(Kv_StartRecordFile(handle, lines - 1, file), 1);
    PumpChanges(500);
    Kv_StopRecordFile(handle, lines - 1);
    EXPECT_GE(FileSize(file) / kFrame, 20u);
    EXPECT_EQ(FileSize(file) % kFrame, 0u);
  }
  uint32_t files_before_ = 0;
};

enum class Change { kPlugThird, kPullSecond, kBounceFirst };

struct StartCase {
  Change change;
  uint32_t at_ms;  // after Kv_InitialCard is entered
};

// Checks a box plugged in, a box pulled out and a connector bouncing at
// moments all through Kv_InitialCard (two boxes: 0..500 ms the first box's
// identification, 500..1000 the second's, 1000..1100 the closing wait, then
// the per-card starts) and just after it: the change is not lost. A box
// plugged in runs at the end, taken up by the start or announced once; a box
// pulled out is gone from the table with its handles closed and at most one
// removal announced; a box that bounced runs, and if the start had opened it
// before the bounce its old handle's removal comes before the new one's
// arrival. The other boxes run throughout.
TEST_F(StartupPlugTest, ChangesDuringTheStartAreNotLost) {
  std::vector<StartCase> cases;
  for (const uint32_t at : {0u, 1u, 250u, 499u, 500u, 501u, 750u, 999u, 1000u, 1001u, 1050u,
                            1099u, 1100u, 1101u, 1200u}) {
    cases.push_back({Change::kPlugThird, at});
    cases.push_back({Change::kPullSecond, at});
    cases.push_back({Change::kBounceFirst, at});
  }
  for (const StartCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "change " << static_cast<int>(c.change) << " at "
                                      << c.at_ms << " ms into the start");
    const uint32_t first = QSim_AddUsbBox(4, 9);
    const uint32_t second = QSim_AddUsbBox(8, 9);
    uint32_t third = 0;
    Changer changer(c.at_ms, [&] {
      if (c.change == Change::kPlugThird) third = QSim_AddUsbBox(16, 9);
      if (c.change == Change::kPullSecond) QSim_UnplugUsbBox(second);
      if (c.change == Change::kBounceFirst) {
        QSim_UnplugUsbBox(first);
        QSim_PlugUsbBox(first);
      }
    });
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    // Handles the start gave, in slot order.
    std::vector<uint32_t> started;
    for (uint32_t s = 0; s < kMaxCards; ++s) {
      if (InUse(Slot(s))) started.push_back(Handle(s));
    }
    changer.Join();
    Listen();
    const std::vector<Message> changes = PumpChanges(3000);

    switch (c.change) {
      case Change::kPlugThird: {
        ASSERT_EQ(Kv_GetCardNumber(), 3u);
        EXPECT_EQ(Kv_GetLineIdNumber(0), 28u);
        EXPECT_EQ(QSim_UsbBoxOpenHandles(third), 2u);
        const uint32_t handle = Handle(2);
        if (started.size() == 3) {
          EXPECT_TRUE(changes.empty()) << "taken up by the start: nothing to announce";
        } else {
          EXPECT_EQ(changes, (std::vector<Message>{{kChange, kArrival, handle}}));
        }
        ExpectRunning(handle, 16, "third.rec");
        break;
      }
      case Change::kPullSecond: {
        ASSERT_EQ(Kv_GetCardNumber(), 1u);
        EXPECT_EQ(Kv_GetLineIdNumber(0), 4u);
        EXPECT_EQ(QSim_UsbBoxOpenHandles(second), 0u);
        // Opened by the start: its handle's removal; pulled before the start
        // listed it: a removal that matches no box.
        const uint32_t gone = started.size() == 2 ? started[1] : kNone;
        EXPECT_EQ(changes, (std::vector<Message>{{kChange, kRemoval, gone}}));
        QSim_SleepMs(1);
        EXPECT_EQ(KV_GetChangeEvent(), kRemoval);
        break;
      }
      case Change::kBounceFirst: {
        ASSERT_EQ(Kv_GetCardNumber(), 2u);
        EXPECT_EQ(Kv_GetLineIdNumber(0), 12u);
        EXPECT_EQ(QSim_UsbBoxOpenHandles(first), 2u);
        EXPECT_EQ(QSim_UsbBoxStarted(first), 1);
        const uint32_t handle = Handle(0);
        if (handle == started[0]) {
          EXPECT_TRUE(changes.empty()) << "opened after the bounce: nothing happened to it";
        } else {
          EXPECT_EQ(changes, (std::vector<Message>{{kChange, kRemoval, started[0]},
                                                   {kChange, kArrival, handle}}));
        }
        ExpectRunning(handle, 4, "first.rec");
        break;
      }
    }
    // The box that nothing happened to runs on under its handle.
    const uint32_t other = c.change == Change::kPullSecond ? started[0] : started.back();
    if (c.change != Change::kPlugThird || started.size() == 2) {
      EXPECT_EQ(Kv_IsUsbOk(other), 1u);
    }
    EndRound();
  }
}

struct GroupCase {
  const char* name;
  bool found_at_start;  // the box was there at Kv_InitialCard, else none was
  const char* reports;  // 'u' unplug, 'p' plug, all at one instant
  bool held;            // reports held back by the chip library for 300 ms
};

// Checks a connector whose reports reach the library together, so that the
// box is back before any pass looks: one removal for the handle the library
// had (none when it had none) and one arrival for the new handle, no removal
// that matches nothing, and KV_GetChangeEvent then says "arrived".
TEST_F(StartupPlugTest, BounceGroupedInOneBatchAnnouncesEachChangeOnce) {
  const GroupCase cases[] = {
      {"pulled and back twice", true, "upup", false},
      {"pulled and back five times, held", true, "upupupupup", true},
      {"pulled and back once", true, "up", false},
      {"plugged, pulled, plugged", false, "pup", false},
      {"plugged, pulled, plugged, held", false, "pupup", true},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t box = 0;
    if (c.found_at_start) box = QSim_AddUsbBox(4, 9);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), c.found_at_start ? 1 : 0);
    const uint32_t first = c.found_at_start ? Handle(0) : kNone;
    Listen();
    PumpChanges(500);
    if (c.held) QSim_HoldUsbNotify(1);
    for (const char* r = c.reports; *r != '\0'; ++r) {
      if (*r == 'u') {
        ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
      }
      if (*r == 'p') {
        if (box == 0) {
          box = QSim_AddUsbBox(4, 9);
        } else {
          ASSERT_EQ(QSim_PlugUsbBox(box), 1);
        }
      }
    }
    if (c.held) {
      PumpChanges(300);
      QSim_HoldUsbNotify(0);
    }
    const std::vector<Message> changes = PumpChanges(3000);
    const uint32_t handle = Handle(0);
    ASSERT_NE(handle, kFreeSlot);
    std::vector<Message> expected;
    if (c.found_at_start) {
      EXPECT_NE(handle, first) << "started afresh";
      expected.push_back({kChange, kRemoval, first});
    }
    expected.push_back({kChange, kArrival, handle});
    EXPECT_EQ(changes, expected);
    QSim_SleepMs(1);
    EXPECT_EQ(KV_GetChangeEvent(), kArrival);
    EXPECT_EQ(KV_GetChangeHandle(), handle);
    EXPECT_EQ(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
    ExpectRunning(handle, 4, "bounced.rec");
    EndRound();
  }
}

// Checks that a removal report that truly matches nothing the library has or
// had (a seventeenth box, never given a slot) is still announced, with no
// handle, and leaves the sixteen boxes running.
TEST_F(StartupPlugTest, RemovalOfABoxNeverTakenUpIsAnnouncedWithoutHandle) {
  std::vector<uint32_t> boxes;
  for (int i = 0; i < 17; ++i) boxes.push_back(QSim_AddUsbBox(1, 9));
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  ASSERT_EQ(Kv_GetCardNumber(), 16u);
  Listen();
  PumpChanges(100);
  ASSERT_EQ(QSim_UsbBoxOpenHandles(boxes[16]), 0u);
  ASSERT_EQ(QSim_UnplugUsbBox(boxes[16]), 1);
  EXPECT_EQ(PumpChanges(1500), (std::vector<Message>{{kChange, kRemoval, kNone}}));
  EXPECT_EQ(Kv_GetCardNumber(), 16u);
  for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(Kv_IsUsbOk(Handle(s)), 1u) << s;
}

// Checks a record start at every moment of a plugged-in box's take-up, from
// its report to after its announcement, through the handle it has in the
// table and through the global numbering: a start that returns 1 gets frames
// until its stop, one that returns 0 creates no file; after the 0x8006 every
// start succeeds.
TEST_F(StartupPlugTest, RecordStartWhileABoxIsTakenUpIsRefusedOrKept) {
  std::vector<uint32_t> delays;
  for (uint32_t ms = 0; ms <= 600; ms += 20) delays.push_back(ms);
  for (uint32_t ms : {1u, 499u, 501u, 502u}) delays.push_back(ms);
  for (const uint32_t delay : delays) {
    SCOPED_TRACE(::testing::Message() << "start " << delay << " ms after the plug-in");
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
    Listen();
    const uint32_t box = QSim_AddUsbBox(4, 9);
    std::vector<Message> changes = PumpChanges(delay);
    const uint32_t handle = KV_GetDevHandle(0);
    const bool announced = !changes.empty();
    if (handle == kFreeSlot) {
      EXPECT_FALSE(announced);
      EXPECT_EQ(Kv_StartRecordFile(0, 1, "global.rec"), 0);
      EndRound();
      continue;
    }
    const int32_t by_handle = Kv_StartRecordFile(handle, 0, "by_handle.rec");
    const int32_t by_global = Kv_StartRecordFile(0, 1, "global.rec");
    if (announced) {
      EXPECT_EQ(by_handle, 1);
      EXPECT_EQ(by_global, 1);
    }
    for (const auto& [result, file] :
         {std::pair{by_handle, "by_handle.rec"}, std::pair{by_global, "global.rec"}}) {
      if (result == 0) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
      }
    }
    for (const Message& m : PumpChanges(1500)) changes.push_back(m);
    EXPECT_EQ(changes, (std::vector<Message>{{kChange, kArrival, handle}}));
    EXPECT_EQ(QSim_OpenFileCount(), files_before_ + (by_handle == 1) + (by_global == 1))
        << "a started recording closed by the take-up";
    Kv_StopRecordFile(handle, 0);
    Kv_StopRecordFile(handle, 1);
    for (const auto& [result, file] :
         {std::pair{by_handle, "by_handle.rec"}, std::pair{by_global, "global.rec"}}) {
      if (result == 1) {
        EXPECT_GE(FileSize(file) / kFrame, 20u) << file;
        EXPECT_EQ(FileSize(file) % kFrame, 0u) << file;
      }
    }
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
    EndRound();
    std::filesystem::remove("by_handle.rec");
    std::filesystem::remove("global.rec");
  }
}

}  // namespace
}  // namespace quelltap::testing

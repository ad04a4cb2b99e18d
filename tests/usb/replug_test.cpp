// Device-change reports however they come: the boxes of a hub pulled at one
// instant while the application is busy, a connector that bounces at every
// moment of a box's start, a box swapped for another with both reports
// together, more reports than the library keeps unread. Seen as the
// application sees it: every change announced once with 0x8006, in order,
// every box that is gone released with its recording closed, every box that
// is there started and recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/registry.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kChange = 0x8006;
constexpr uint32_t kArrival = 3;
constexpr uint32_t kRemoval = 0;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kFrame = 34;

// The change event is set after the message is posted: let the plug thread
// finish its pass (it then blocks, so simulated time moves) before reading it.
void SettleChange() { QSim_SleepMs(1); }

// "stem<n>", the record file of a slot.
std::string Numbered(const char* stem, uint32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%u", stem, n);
  return name;
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

struct Timed {
  uint64_t at = 0;  // simulated ms
  Message m;
  bool operator==(const Timed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Timed& t) { return os << t.at << ": " << t.m; }

class ReplugTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    files_before_ = QSim_OpenFileCount();
  }

  // The application's message loop for `ms` of simulated time; it waits for
  // messages at least once, also for 0 ms.
  void Pump(uint32_t ms) {
    const uint64_t end = QSim_NowMs() + ms;
    uint64_t now = QSim_NowMs();
    do {
      Message m;
      if (QSim_GetMessage(window_, static_cast<uint32_t>(end - now), &m.message, &m.wparam,
                          &m.lparam) == 1) {
        seen_.push_back({QSim_NowMs(), m});
      }
      now = QSim_NowMs();
    } while (now < end);
  }
  // The application busy elsewhere: it waits for no messages meanwhile.
  static void Busy(uint32_t ms) { QSim_SleepMs(ms); }

  std::vector<Message> Changes() const {
    std::vector<Message> out;
    for (const Timed& t : seen_) {
      if (t.m.message == kChange) out.push_back(t.m);
    }
    return out;
  }

  // Released, no message left, nothing open, an empty world.
  void EndRound() {
    ReleaseAndExpectNothingLeft(files_before_);
    seen_.clear();
  }

  // Records line `line` of the box with this handle for `ms`; the frames the
  // file got.
  uint64_t RecordFor(uint32_t handle, uint32_t line, const std::string& path, uint32_t ms) {
    EXPECT_EQ(Kv_StartRecordFile(handle, line, path.c_str()), 1) << path;
    Pump(ms);
    Kv_StopRecordFile(handle, line);
    const uint64_t size = FileSize(path);
    EXPECT_EQ(size % kFrame, 0u) << path;
    return size / kFrame;
  }

  std::vector<Timed> seen_;
  uint32_t files_before_ = 0;
};

// Checks that the announcements tell a story an application can follow: a
// handle's arrival comes before its removal (a box found at start-up has its
// removal only), each at most once, and a handle never comes back.
void ExpectChangesInOrder(const std::vector<Message>& changes) {
  std::map<uint32_t, std::vector<uint32_t>> by_handle;
  for (const Message& m : changes) {
    ASSERT_EQ(m.message, kChange);
    ASSERT_TRUE(m.wparam == kArrival || m.wparam == kRemoval) << m;
    if (m.lparam == kNone) {
      EXPECT_EQ(m.wparam, kRemoval) << "only a removal can match no box";
      continue;
    }
    by_handle[m.lparam].push_back(m.wparam);
  }
  for (const auto& [handle, events] : by_handle) {
    SCOPED_TRACE(::testing::Message() << "handle " << std::hex << handle);
    const bool found_at_start = events.front() == kRemoval;
    ASSERT_LE(events.size(), found_at_start ? 1u : 2u) << "a handle announced again";
    if (events.size() == 2) {
      EXPECT_EQ(events[1], kRemoval);
    }
  }
}

struct HubCase {
  const char* name;
  uint32_t pulled;   // boxes pulled at one instant
  bool held;         // the reports held back by the chip library, else the application busy
  uint32_t late_ms;  // how long until the reports reach the library
};

// Checks boxes pulled at one instant (a hub) with their reports reaching the
// library together: each is released (its lines gone from the numbering, its
// handles and record file closed) and announced once, in slot order; a box
// that stays keeps its place, its lines and its recording.
TEST_F(ReplugTest, HubPulledWhileTheApplicationIsBusy) {
  const HubCase cases[] = {
      {"two boxes, application busy", 2, false, 300},
      {"four boxes, application busy", 4, false, 300},
      {"sixteen boxes, application busy", 16, false, 300},
      {"two boxes, application busy for 3 s", 2, false, 3000},
      {"four boxes, reports held back", 4, true, 300},
      {"sixteen boxes, reports held back", 16, true, 1200},
  };
  const uint32_t kCounts[] = {4, 8, 2, 1, 16};
  for (const HubCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Below 16 a box that stays sits between the pulled ones, in slot 1.
    const bool survivor = c.pulled < 16;
    const uint32_t total = c.pulled + (survivor ? 1 : 0);
    std::vector<uint32_t> boxes, lines;
    for (uint32_t i = 0; i < total; ++i) {
      lines.push_back(kCounts[i % 5]);
      boxes.push_back(QSim_AddUsbBox(lines.back(), 9));
    }
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    Listen();
    ASSERT_EQ(Kv_GetCardNumber(), total);
    std::vector<uint32_t> handles;
    for (uint32_t slot = 0; slot < total; ++slot) {
      handles.push_back(Handle(slot));
      ASSERT_EQ(Kv_StartRecordFile(handles[slot], 0, Numbered("box", slot).c_str()), 1);
    }
    Pump(400);
    ASSERT_EQ(QSim_OpenFileCount(), files_before_ + total);

    const uint32_t kept = 1;  // the survivor's slot
    if (c.held) QSim_HoldUsbNotify(1);
    for (uint32_t slot = 0; slot < total; ++slot) {
      if (survivor && slot == kept) continue;
      ASSERT_EQ(QSim_UnplugUsbBox(boxes[slot]), 1);
    }
    if (c.held) {
      Pump(c.late_ms);
      QSim_HoldUsbNotify(0);
    } else {
      Busy(c.late_ms);
    }
    EXPECT_EQ(Kv_GetCardNumber(), total) << "a box released before its report came";
    Pump(2000);

    std::vector<Message> expected;
    for (uint32_t slot = 0; slot < total; ++slot) {
      if (survivor && slot == kept) continue;
      expected.push_back({kChange, kRemoval, handles[slot]});
      EXPECT_FALSE(InUse(Slot(slot))) << "slot " << slot;
      EXPECT_EQ(QSim_UsbBoxOpenHandles(boxes[slot]), 0u) << "slot " << slot;
      const uint64_t size = FileSize(dir_.File(Numbered("box", slot)));
      EXPECT_GT(size, 0u) << "slot " << slot;
      EXPECT_EQ(size % kFrame, 0u) << "slot " << slot;
    }
    EXPECT_EQ(Changes(), expected);
    SettleChange();
    EXPECT_EQ(KV_GetChangeEvent(), kRemoval);
    EXPECT_EQ(KV_GetChangeHandle(), expected.back().lparam) << "the latest change";
    EXPECT_EQ(Kv_GetCardNumber(), survivor ? 1u : 0u);
    EXPECT_EQ(Kv_GetLineIdNumber(0), survivor ? lines[kept] : 0u) << "lines left in the numbering";
    EXPECT_EQ(QSim_OpenFileCount(), files_before_ + (survivor ? 1 : 0)) << "record files closed";
    if (survivor) {
      EXPECT_EQ(Handle(kept), handles[kept]);
      EXPECT_EQ(Kv_IsUsbOk(handles[kept]), 1u);
      const core::LineRef ref = core::ResolveLine(0, 0);
      EXPECT_EQ(ref.card, &Slot(kept)) << "global line 0 reaches the box that stayed";
      const uint64_t before = FileSize(dir_.File("box1"));
      Pump(400);
      EXPECT_GT(FileSize(dir_.File("box1")), before) << "the survivor still records";
    }
    EndRound();
  }
}

// Checks a box pulled at each moment of its start after plug-in (before and
// after its identification, during the 500 ms wait, at the announcement, once
// acquiring) and plugged in again 40 ms later, with the application taking
// messages throughout, or busy from the pull on so that both reports come
// together: the changes are announced in the order they happened, the box in
// the socket is started afresh under a new handle, acquires, records, and
// Kv_IsUsbOk is 1; nothing of the first start is left.
TEST_F(ReplugTest, ConnectorBouncingAtEveryMomentOfTheStart) {
  struct Bounce {
    uint32_t offset;
    bool busy;
  };
  std::vector<Bounce> bounces;
  for (uint32_t ms = 1; ms <= 20; ++ms) bounces.push_back({ms, false});
  for (uint32_t ms = 25; ms <= 500; ms += 5) bounces.push_back({ms, false});
  for (uint32_t ms : {459u, 461u, 499u, 501u, 520u, 600u}) bounces.push_back({ms, false});
  for (uint32_t ms = 1; ms <= 600; ms += 25) bounces.push_back({ms, true});
  for (const Bounce& b : bounces) {
    SCOPED_TRACE(::testing::Message() << "pulled " << b.offset << " ms after the plug-in"
                                      << (b.busy ? ", application busy" : ""));
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 0);
    Listen();
    const uint32_t box = QSim_AddUsbBox(4, 9);
    Pump(b.offset);
    const uint32_t first = Handle(0);
    ASSERT_NE(first, kFreeSlot) << "taken up at its report";
    ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
    if (b.busy) {
      Busy(40);
      ASSERT_EQ(QSim_PlugUsbBox(box), 1);
      Busy(100);
    } else {
      Pump(40);
      ASSERT_EQ(QSim_PlugUsbBox(box), 1);
    }
    Pump(1500);

    const uint32_t handle = Handle(0);
    ASSERT_NE(handle, kFreeSlot);
    EXPECT_NE(handle, first) << "started afresh";
    EXPECT_EQ(Changes(), (std::vector<Message>{{kChange, kArrival, first},
                                               {kChange, kRemoval, first},
                                               {kChange, kArrival, handle}}));
    EXPECT_EQ(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(Kv_GetLineIdNumber(handle), 4u);
    EXPECT_FALSE(InUse(Slot(1)));
    EXPECT_EQ(QSim_UsbBoxStarted(box), 1);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
    EXPECT_EQ(Kv_IsUsbOk(handle), 1u);
    EXPECT_GE(RecordFor(handle, 3, "bounce.rec", 1000), 48u) << "recording";
    EXPECT_EQ(QSim_OpenFileCount(), files_before_);
    EndRound();
  }
}

struct SwapCase {
  const char* name;
  uint32_t old_lines, new_lines;
  bool same_socket;  // the new box comes under the old one's device path
};

// Checks a box swapped for another of a different line count with both
// reports reaching the library together (the application busy): the old
// box's removal and the new box's arrival are announced in that order, the
// new one is taken up with its own line count in the freed slot, its last
// line records; the other box stays as it was.
TEST_F(ReplugTest, SwapForABoxOfAnotherLineCount) {
  const SwapCase cases[] = {
      {"4 for 8, another socket", 4, 8, false},   {"8 for 1, another socket", 8, 1, false},
      {"16 for 2, another socket", 16, 2, false}, {"4 for 16, the same socket", 4, 16, true},
      {"2 for 8, the same socket", 2, 8, true},   {"8 for 4, the same socket", 8, 4, true},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t old_box = QSim_AddUsbBox(c.old_lines, 9);
    const uint32_t other = QSim_AddUsbBox(4, 9);
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    Listen();
    const uint32_t old_handle = Handle(0), other_handle = Handle(1);
    ASSERT_EQ(Kv_StartRecordFile(old_handle, 0, "old.rec"), 1);
    Pump(300);

    ASSERT_EQ(QSim_UnplugUsbBox(old_box), 1);
    Busy(20);
    uint32_t new_box = 0;
    if (c.same_socket) {
      // Another box in the same socket has the same device path.
      new_box = old_box;
      QSim_SetUsbBoxIdent(new_box, 4, '0' + c.new_lines / 10);
      QSim_SetUsbBoxIdent(new_box, 5, '0' + c.new_lines % 10);
      ASSERT_EQ(QSim_PlugUsbBox(new_box), 1);
    } else {
      new_box = QSim_AddUsbBox(c.new_lines, 9);
    }
    Busy(200);
    Pump(1500);

    const uint32_t handle = Handle(0);
    ASSERT_NE(handle, kFreeSlot);
    EXPECT_NE(handle, old_handle);
    EXPECT_EQ(Changes(),
              (std::vector<Message>{{kChange, kRemoval, old_handle}, {kChange, kArrival, handle}}));
    EXPECT_EQ(Kv_GetLineIdNumber(handle), c.new_lines);
    EXPECT_EQ(Kv_GetLineIdNumber(0), c.new_lines + 4);
    EXPECT_EQ(Handle(1), other_handle);
    EXPECT_EQ(Kv_GetCardNumber(), 2u);
    EXPECT_EQ(QSim_OpenFileCount(), files_before_) << "the old box's recording is closed";
    EXPECT_EQ(QSim_UsbBoxOpenHandles(new_box), 2u);
    if (!c.same_socket) {
      EXPECT_EQ(QSim_UsbBoxOpenHandles(old_box), 0u);
    }
    EXPECT_EQ(Kv_IsUsbOk(handle), 1u);
    EXPECT_GE(RecordFor(handle, c.new_lines - 1, "new.rec", 1000), 48u);
    EXPECT_EQ(Kv_IsUsbOk(other_handle), 1u);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(other), 2u);
    EndRound();
  }
}

// Checks a connector bouncing a hundred times while its reports are held
// back, far more reports than wait unread: the box in the socket at the end
// is started once, afresh, and records; the first handle is released; what
// is announced stays in order.
TEST_F(ReplugTest, MoreReportsThanTheQueueHolds) {
  const uint32_t box = QSim_AddUsbBox(8, 9);
  const uint32_t other = QSim_AddUsbBox(2, 9);
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  const uint32_t first = Handle(0);
  QSim_HoldUsbNotify(1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(QSim_UnplugUsbBox(box), 1);
    ASSERT_EQ(QSim_PlugUsbBox(box), 1);
  }
  Pump(100);
  QSim_HoldUsbNotify(0);
  Pump(3000);

  const std::vector<Message> changes = Changes();
  ExpectChangesInOrder(changes);
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0], (Message{kChange, kRemoval, first}));
  const uint32_t handle = Handle(0);
  ASSERT_NE(handle, kFreeSlot);
  EXPECT_NE(handle, first);
  uint32_t arrivals = 0;
  for (const Message& m : changes) arrivals += m.wparam == kArrival ? 1 : 0;
  EXPECT_EQ(arrivals, 1u) << "started once";
  EXPECT_EQ(changes[1], (Message{kChange, kArrival, handle}));
  EXPECT_EQ(Kv_GetCardNumber(), 2u);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 2u);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(other), 2u);
  EXPECT_EQ(Kv_IsUsbOk(handle), 1u);
  EXPECT_GE(RecordFor(handle, 7, "last.rec", 1000), 48u);
}

// Checks an arrival whose report finds the queue of unread reports full (128
// removals of boxes pulled while the application was busy): the box is still
// taken up, after the removals, and records.
TEST_F(ReplugTest, ReportLostToAFullQueueIsMadeGood) {
  std::vector<uint32_t> boxes;
  for (int i = 0; i < 128; ++i) boxes.push_back(QSim_AddUsbBox(2, 9));
  ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
  Listen();
  ASSERT_EQ(Kv_GetCardNumber(), 16u) << "the first 16 listed";
  std::vector<uint32_t> started;
  for (uint32_t slot = 0; slot < 16; ++slot) started.push_back(Handle(slot));
  for (const uint32_t b : boxes) ASSERT_EQ(QSim_UnplugUsbBox(b), 1);
  const uint32_t late = QSim_AddUsbBox(8, 9);
  Busy(100);
  Pump(3000);

  const std::vector<Message> changes = Changes();
  ExpectChangesInOrder(changes);
  // The 16 boxes with a slot, in slot order; the other 112 removals match no
  // box (the first pass released all 16: 15 reports stay silent); then the
  // box whose report was lost.
  ASSERT_EQ(changes.size(), 16u + 112u + 1u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(changes[i], (Message{kChange, kRemoval, started[i]}));
  for (uint32_t i = 16; i < 128; ++i) EXPECT_EQ(changes[i], (Message{kChange, kRemoval, kNone}));
  const uint32_t handle = Handle(0);
  EXPECT_EQ(changes.back(), (Message{kChange, kArrival, handle}));
  EXPECT_EQ(Kv_GetCardNumber(), 1u);
  EXPECT_EQ(Kv_GetLineIdNumber(0), 8u);
  EXPECT_EQ(QSim_UsbBoxOpenHandles(late), 2u);
  EXPECT_EQ(Kv_IsUsbOk(handle), 1u);
  EXPECT_GE(RecordFor(handle, 7, "late.rec", 1000), 48u);
}

// Checks Kv_ReleaseCard at moments after the reports of a hub pulled and a
// box plugged in reach the library together: the plug thread leaves at once
// wherever it is, nothing is left running or open, and nothing is announced
// after the release.
TEST_F(ReplugTest, ReleaseWhileReportsAreWaiting) {
  for (const uint32_t delay : {0u, 1u, 2u, 5u, 20u, 100u, 400u, 600u}) {
    SCOPED_TRACE(::testing::Message() << "release " << delay << " ms after the reports");
    std::vector<uint32_t> boxes;
    for (int i = 0; i < 4; ++i) boxes.push_back(QSim_AddUsbBox(4, 9));
    ASSERT_EQ(Kv_InitialCard(0, 0, 0), 1);
    Listen();
    for (uint32_t slot = 0; slot < 4; ++slot) {
      ASSERT_EQ(Kv_StartRecordFile(Handle(slot), 0, Numbered("r", slot).c_str()), 1);
    }
    Pump(100);
    for (int i = 0; i < 3; ++i) QSim_UnplugUsbBox(boxes[i]);
    const uint32_t late = QSim_AddUsbBox(8, 9);
    Busy(50);
    Pump(delay);
    const uint64_t released_at = QSim_NowMs();
    Kv_ReleaseCard();
    EXPECT_LE(QSim_NowMs() - released_at, 3100u) << "the plug thread left within its bound";
    EXPECT_EQ(QSim_LiveThreadCount(), baseline_threads_);
    EXPECT_EQ(QSim_OpenFileCount(), files_before_);
    for (const uint32_t b : boxes) EXPECT_EQ(QSim_UsbBoxOpenHandles(b), 0u);
    EXPECT_EQ(QSim_UsbBoxOpenHandles(late), 0u);
    Pump(0);  // what was posted before the release
    const size_t seen = seen_.size();
    ExpectChangesInOrder(Changes());
    Pump(1500);
    EXPECT_EQ(seen_.size(), seen) << "a message after the release";
    EXPECT_EQ(QSim_UsbBoxOpenHandles(late), 0u);
    EndRound();
  }
}

// One run of a busy day: a hub pulled, a box swapped, a connector bouncing,
// a line taken off-hook and put down; every message with its simulated time
// from the start, handles by order of first appearance.
class ReplugDay : public ReplugTest {
 protected:
  std::vector<Timed> Run() {
    const uint64_t start = QSim_NowMs();
    std::vector<uint32_t> boxes;
    for (const uint32_t lines : {4u, 8u, 2u, 4u}) boxes.push_back(QSim_AddUsbBox(lines, 9));
    EXPECT_EQ(Kv_InitialCard(0, 0, 0), 1);
    Listen();
    QSim_SetLineVoltage(boxes[3], 1, QSIM_OFF_HOOK_VOLTS, 0);
    Pump(700);
    QSim_UnplugUsbBox(boxes[0]);
    QSim_UnplugUsbBox(boxes[1]);
    Busy(120);
    Pump(300);
    QSim_UnplugUsbBox(boxes[2]);
    const uint32_t swapped = QSim_AddUsbBox(16, 9);
    Busy(30);
    Pump(200);
    QSim_UnplugUsbBox(swapped);
    Pump(40);
    QSim_PlugUsbBox(swapped);
    Pump(1500);
    QSim_SetLineVoltage(boxes[3], 1, QSIM_ON_HOOK_VOLTS, 0);
    Pump(1000);
    std::map<uint32_t, uint32_t> names;
    std::vector<Timed> out;
    for (Timed t : seen_) {
      t.at -= start;
      if (t.m.lparam != kNone) t.m.lparam = names.emplace(t.m.lparam, names.size()).first->second;
      out.push_back(t);
    }
    EndRound();
    return out;
  }
};

// Checks that the same devices doing the same things give the same messages
// at the same simulated times, run after run.
TEST_F(ReplugDay, SameReportsGiveTheSameMessagesAtTheSameTimes) {
  const std::vector<Timed> first = Run();
  // Handles by first appearance: 0 the box that stays, 1 and 2 the hub's, 3
  // the swapped-out box, 4 and 5 the new box before and after its bounce.
  std::vector<Message> messages;
  for (const Timed& t : first) messages.push_back(t.m);
  EXPECT_EQ(messages, (std::vector<Message>{{0x8000, 1, 0},
                                            {kChange, kRemoval, 1},
                                            {kChange, kRemoval, 2},
                                            {kChange, kRemoval, 3},
                                            {kChange, kArrival, 4},
                                            {kChange, kRemoval, 4},
                                            {kChange, kArrival, 5},
                                            {0x8001, 1, 0}}));
  for (int run = 0; run < 3; ++run) EXPECT_EQ(Run(), first) << "run " << run + 2;
}

}  // namespace
}  // namespace quelltap::testing

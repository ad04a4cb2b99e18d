// The exports around the library's life, as an application calls them: a
// play file, a record file and a net listen before the start, while started
// (with a box, with nothing found), after the release, on an unplugged box
// and after a PCI release; and Kv_InitialCard / Kv_ReleaseCard from several
// threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quelltap/sim.h"
#include "support/test_support.h"
#include "usb/library_fixture.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kFrame = 34;
constexpr uint32_t kPlayFrames = 10;

enum class Stage {
  kNotStarted,      // before any Kv_InitialCard
  kStartedWithBox,  // a 4-line box running
  kStartedNoCard,   // started, nothing found
  kReleased,        // the box's library released
  kUnplugged,       // started, the box pulled out
  kPciReleased,     // a ZQ5810 card's library released
};
enum class Action { kPlay, kRecord, kListen };

struct LifeCase {
  const char* name;
  Stage stage;
  Action action;
  int32_t result;  // of the start; for a listen 1 when it delivers
};

void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

bool Exists(const std::string& path) { return std::filesystem::exists(path); }
uint64_t Size(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

class LifecycleTest : public LibraryTest, public ::testing::WithParamInterface<LifeCase> {
 protected:
  // Brings the library to the stage; returns the handle the application
  // holds then (0, global line numbers, where it has none of its own).
  uint32_t Reach(Stage stage) {
    switch (stage) {
      case Stage::kNotStarted: return 0;
      case Stage::kStartedNoCard: {
        EXPECT_EQ(Kv_InitialCard(0, 0, 0), 0);
        return 0;
      }
      case Stage::kStartedWithBox:
      case Stage::kReleased:
      case Stage::kUnplugged: {
        const uint32_t box = QSim_AddUsbBox(4, 9);
        EXPECT_EQ(Kv_InitialCard(0, 0, 0), 1);
        Listen();
        const uint32_t handle = Handle(0);
        QSim_SleepMs(200);
        if (stage == Stage::kReleased) {
          EXPECT_EQ(Kv_ReleaseCard(), 1);
        }
        if (stage == Stage::kUnplugged) {
          EXPECT_EQ(QSim_UnplugUsbBox(box), 1);
          const std::vector<Message> removal = Collect(0x8006, 500);
          EXPECT_EQ(removal, (std::vector<Message>{{0x8006, 0, handle}}));
        }
        return handle;
      }
      case Stage::kPciReleased:
        QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
        EXPECT_EQ(Kv_InitialCard(0, 0, 0), 1);
        QSim_SleepMs(200);
        EXPECT_EQ(Kv_ReleaseCard(), 1);
        return 0;
    }
    return 0;
  }

  // A record file of silence frames to play.
  static std::string PlayFile() {
    std::string bytes;
    for (uint32_t f = 0; f < kPlayFrames; ++f) {
      std::string frame(kFrame, '\0');
      frame[0] = static_cast<char>(0xD0);  // a valid GSM frame's signature nibble
      bytes += frame;
    }
    WriteFile("play.rec", bytes);
    return "play.rec";
  }
};

// Checks each start against the stage: the documented result where the card
// runs; refused (0) where no card or no sound card thread is there to take
// it; a play file that starts plays to its end, which Kv_CheckPlayFileEnd
// reports; nothing is left open and a refused record file is not created.
TEST_P(LifecycleTest, StartAgainstTheLibrarysStage) {
  const LifeCase c = GetParam();
  const uint32_t files_before = QSim_OpenFileCount();
  const std::string play = PlayFile();
  const uint32_t handle = Reach(c.stage);
  switch (c.action) {
    case Action::kPlay: {
      EXPECT_EQ(Kv_StartPlayFile(handle, 0, play.c_str(), 0), c.result);
      if (c.result == 1) {
        EXPECT_EQ(Kv_CheckPlayFileEnd(handle, 0), 0);
        EXPECT_TRUE(WaitFor([&] { return Kv_CheckPlayFileEnd(handle, 0) == 1; }, 2000))
            << "the play file never ended";
      }
      EXPECT_EQ(Kv_CheckPlayFileEnd(handle, 0), 1);
      break;
    }
    case Action::kRecord: {
      EXPECT_EQ(Kv_StartRecordFile(handle, 0, "line.rec"), c.result);
      QSim_SleepMs(200);
      if (c.result == 1) {
        EXPECT_GT(Size("line.rec"), 0u);
        EXPECT_EQ(Size("line.rec") % kFrame, 0u);
      } else {
        EXPECT_FALSE(Exists("line.rec")) << "a refused start created its file";
      }
      Kv_StopRecordFile(handle, 0);
      break;
    }
    case Action::kListen: {
      uint8_t dest[136];
      std::memset(dest, 0xAB, sizeof dest);
      void* event = QSim_CreateEvent();
      Kv_StartNetListen(handle, 0, dest, event);
      EXPECT_EQ(QSim_WaitEvent(event, 200), c.result);
      Kv_StopNetListen(handle, 0);
      QSim_WaitEvent(event, 0);
      const std::vector<uint8_t> at_stop(dest, dest + sizeof dest);
      QSim_SleepMs(200);
      EXPECT_EQ(QSim_WaitEvent(event, 0), 0);
      EXPECT_EQ(std::vector<uint8_t>(dest, dest + sizeof dest), at_stop);
      EXPECT_EQ(at_stop == std::vector<uint8_t>(sizeof dest, 0xAB), c.result == 0);
      QSim_CloseEvent(event);
      break;
    }
  }
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
  Kv_ReleaseCard();
  EXPECT_EQ(QSim_OpenFileCount(), files_before);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LifecycleTest,
    ::testing::Values(LifeCase{"PlayBeforeStart", Stage::kNotStarted, Action::kPlay, 0},
                      LifeCase{"PlayWithBox", Stage::kStartedWithBox, Action::kPlay, 1},
                      LifeCase{"PlayWithNoCard", Stage::kStartedNoCard, Action::kPlay, 1},
                      LifeCase{"PlayAfterRelease", Stage::kReleased, Action::kPlay, 0},
                      LifeCase{"PlayOnUnpluggedBox", Stage::kUnplugged, Action::kPlay, 1},
                      LifeCase{"PlayAfterPciRelease", Stage::kPciReleased, Action::kPlay, 0},
                      LifeCase{"RecordBeforeStart", Stage::kNotStarted, Action::kRecord, 0},
                      LifeCase{"RecordWithBox", Stage::kStartedWithBox, Action::kRecord, 1},
                      LifeCase{"RecordWithNoCard", Stage::kStartedNoCard, Action::kRecord, 0},
                      LifeCase{"RecordAfterRelease", Stage::kReleased, Action::kRecord, 0},
                      LifeCase{"RecordOnUnpluggedBox", Stage::kUnplugged, Action::kRecord, 0},
                      LifeCase{"RecordAfterPciRelease", Stage::kPciReleased, Action::kRecord, 0},
                      LifeCase{"ListenWithBox", Stage::kStartedWithBox, Action::kListen, 1},
                      LifeCase{"ListenAfterRelease", Stage::kReleased, Action::kListen, 0},
                      LifeCase{"ListenOnUnpluggedBox", Stage::kUnplugged, Action::kListen, 0},
                      LifeCase{"ListenAfterPciRelease", Stage::kPciReleased, Action::kListen, 0}),
    [](const auto& p) { return std::string(p.param.name); });

class StartLockTest : public LibraryTest {
 protected:
  // Runs `call` on `count` threads that take part in the clock from their
  // start, in creation order; returns their results.
  template <class F>
  std::vector<int32_t> AtOnce(uint32_t count, F call) {
    std::vector<int32_t> results(count, -1);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < count; ++i) {
      QSim_ThreadCreating();
      threads.emplace_back([&results, &call, i] {
        QSim_ThreadStarted();
        results[i] = call(i);
        QSim_ThreadEnded();
      });
    }
    QSim_ExternalBegin();
    for (std::thread& t : threads) t.join();
    QSim_ExternalEnd();
    return results;
  }
};

// Checks four threads in Kv_InitialCard at once, then four in Kv_ReleaseCard:
// one start takes the box up and the others find the library started (0),
// the box is counted once, and after the releases no library thread is left.
TEST_F(StartLockTest, StartsAndReleasesFromFourThreads) {
  QSim_AddUsbBox(4, 9);
  for (uint32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::vector<int32_t> started = AtOnce(4, [](uint32_t) { return Kv_InitialCard(0, 0, 0); });
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(Kv_GetLineIdNumber(Handle(0)), 4u);
    const std::vector<int32_t> released = AtOnce(4, [](uint32_t) { return Kv_ReleaseCard(); });
    EXPECT_EQ(released, (std::vector<int32_t>(4, 1)));
    EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == baseline_threads_; }, 3000))
        << QSim_LiveThreadCount() - baseline_threads_ << " library threads left running";
  }
}

// Checks starts and releases mixed on four threads: whatever order they take,
// a final release leaves no library thread and no handle of the box open.
TEST_F(StartLockTest, StartsAndReleasesMixed) {
#if defined(_WIN32)
  // Under Wine a thread of this test hangs in its exit in the third round
  // (the simulated clock's exit hook with mingw's emulated thread-local
  // storage); this runs on Linux, with and without TSan.
  GTEST_SKIP() << "a thread of the test hangs at its exit under Wine";
#endif
  const uint32_t box = QSim_AddUsbBox(8, 9);
  for (uint32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    AtOnce(4, [round](uint32_t i) {
      return (i + round) % 2 == 0 ? Kv_InitialCard(0, 0, 0) : Kv_ReleaseCard();
    });
    EXPECT_LE(Kv_GetCardNumber(), 1u);
    EXPECT_EQ(Kv_ReleaseCard(), 1);
    EXPECT_TRUE(WaitFor([&] { return QSim_LiveThreadCount() == baseline_threads_; }, 3000))
        << QSim_LiveThreadCount() - baseline_threads_ << " library threads left running";
    EXPECT_EQ(QSim_UsbBoxOpenHandles(box), 0u);
  }
}

}  // namespace
}  // namespace quelltap::testing

// The stop of a card's interrupt thread against a driver whose abort
// cancels only a wait in progress: a thread held between its steps by the
// test, the stop's steps in either order, and the stop itself.
#include <atomic>

#include "core/card.h"
#include "pci/pci_internal.h"
#include "pci_fixture.h"
#include "platform/chips.h"
#include "platform/os.h"

namespace quelltap::testing {
namespace {

// The interrupt thread is held once at `g_hold_at` until the test releases
// it, or (when g_release_on_aborts is above 0) until the card has counted
// that many aborts.
std::atomic<int> g_hold_at{-1};
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
std::atomic<uint32_t> g_release_on_aborts{0};
std::atomic<uint32_t> g_device{0};

uint32_t Aborts() {
  QSimPciCounters c{};
  QSim_GetPciCounters(g_device.load(), &c);
  return c.aborts;
}

void HoldStep(pci::InterruptStepPoint point) {
  int at = static_cast<int>(point);
  if (!g_hold_at.compare_exchange_strong(at, -1)) return;
  g_held = true;
  for (int i = 0; i < 5000 && !g_release.load(); ++i) {
    const uint32_t aborts = g_release_on_aborts.load();
    if (aborts != 0 && Aborts() >= aborts) break;
    os::SleepMs(1);
  }
}

class StopRaceTest : public PciTest {
 protected:
  void SetUp() override {
    PciTest::SetUp();
    g_hold_at = -1;
    g_held = false;
    g_release = false;
    g_release_on_aborts = 0;
    pci::SetInterruptStepHook(&HoldStep);
    device_ = QSim_AddPciCard(QSIM_PCI_ZQ5810, 4);
    g_device = device_;
    QSim_SetPciAbortOnlyInProgress(device_, 1);
    ASSERT_EQ(Start(), 1);
    WaitBlocks(g_card_table[0], 2);
  }
  void TearDown() override {
    g_release = true;
    PciTest::TearDown();
    pci::SetInterruptStepHook(nullptr);
  }
  // Holds the thread at `point` of its next step.
  void HoldAt(pci::InterruptStepPoint point) {
    g_hold_at = static_cast<int>(point);
    for (int i = 0; i < 1000 && !g_held.load(); ++i) QSim_SleepMs(1);
    ASSERT_TRUE(g_held.load());
  }
  uint32_t device_ = 0;
};

class StopOrderTest : public StopRaceTest, public ::testing::WithParamInterface<bool> {};

// Checks the race on the simulated driver, with the card silent and the
// thread about to read `running`: after an abort that found
// no wait, a thread that reads 1 starts a wait nothing ends (clearing
// `running` only after the abort, as the stop did), while one that reads 0
// leaves (clearing it first, as the stop does now).
TEST_P(StopOrderTest, RunningClearedBeforeTheAbortEndsTheThread) {
  const bool running_first = GetParam();
  CardRecord& card = g_card_table[0];
  HoldAt(pci::InterruptStepPoint::kBeforeRunningCheck);
  QSim_SetPciStalled(device_, 1);  // no more interrupts, whatever the watchdog does
  if (running_first) card.running.store(0);
  chips::PciAbortInterrupt(card.pci.index);  // no wait in progress: lost
  g_release = true;
  QSim_SleepMs(5);  // the thread reads `running` and waits, or leaves
  if (!running_first) card.running.store(0);
  const os::Event stopped = card.stopped_event.load();
  EXPECT_EQ(os::WaitEvent(stopped, 1000), running_first);
  if (!running_first) {
    // The wait is in progress now: an abort ends it.
    chips::PciAbortInterrupt(card.pci.index);
    EXPECT_TRUE(os::WaitEvent(stopped, 20));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, StopOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "RunningFirst" : "AbortFirst";
                         });

class StopPointTest : public StopRaceTest,
                      public ::testing::WithParamInterface<pci::InterruptStepPoint> {};

// Checks the stop itself with the thread held just before it reads
// `running`, or just after it has read 1 and before its wait: either way the
// thread has left when the stop waits for it (its event is closed), within
// the settle time rather than the time-out.
TEST_P(StopPointTest, StopEndsTheThreadWhereverItIs) {
  HoldAt(GetParam());
  g_release_on_aborts = Aborts() + 1;  // let it go on once the stop has aborted
  const uint64_t begin = QSim_NowMs();
  EXPECT_EQ(Kv_ReleaseCard(), 1);
  EXPECT_LT(QSim_NowMs() - begin, 1000u);
  EXPECT_EQ(g_card_table[0].stopped_event.load(), nullptr) << "the thread stopped in time";
  const QSimPciCounters c = Counters(device_);
  EXPECT_EQ(c.interrupt_open, 0u);
  EXPECT_EQ(c.open, 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, StopPointTest,
                         ::testing::Values(pci::InterruptStepPoint::kBeforeRunningCheck,
                                           pci::InterruptStepPoint::kBeforeWait),
                         [](const ::testing::TestParamInfo<pci::InterruptStepPoint>& p) {
                           return p.param == pci::InterruptStepPoint::kBeforeWait
                                      ? "BeforeWait"
                                      : "BeforeRunningCheck";
                         });

}  // namespace
}  // namespace quelltap::testing

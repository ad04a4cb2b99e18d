// The interrupt thread and the timers on running simulated cards: window
// cadence, hook state per line through every layout, the watchdog's
// restarts, the ADC read timer and the ADC ring messages.
#include "config/settings.h"
#include "core/card.h"
#include "pci/pci_internal.h"
#include "pci_fixture.h"
#include "platform/os.h"
#include "platform/sim/clock.h"

namespace quelltap::testing {
namespace {

using AcquisitionTest = PciTest;

uint32_t Hook(uint32_t line) { return g_card_table[0].line[line].hook_history.load(); }

// Checks that a ZQ5810 card runs the window analysis after blocks 3, 6, 9,
// each time on the voltages of the last three blocks.
TEST_F(AcquisitionTest, WindowEveryThirdBlock) {
  const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ZQ5810, 8);
  ASSERT_EQ(Start(), 1);
  const CardRecord& card = g_card_table[0];
  const uint32_t first = card.block_count.load();
  ASSERT_EQ(first % 3, card.pci.sub_block);
  // Off-hook level during exactly the three blocks of the next window.
  const uint32_t window_start = first + (3 - first % 3) % 3;
  WaitBlocks(card, window_start);
  QSim_SetLineVoltage(dev, 2, QSIM_OFF_HOOK_VOLTS, 0);
  const uint32_t before = Hook(2);
  for (uint32_t b = 1; b <= 3; ++b) {
    WaitBlocks(card, window_start + b);
    EXPECT_EQ(Hook(2), b < 3 ? before : before << 1) << b;
  }
  QSim_SetLineVoltage(dev, 2, QSIM_ON_HOOK_VOLTS, 0);
  for (uint32_t b = 4; b <= 6; ++b) {
    WaitBlocks(card, window_start + b);
    EXPECT_EQ(Hook(2), b < 6 ? before << 1 : (before << 2) | 1) << b;
  }
  EXPECT_EQ(Hook(1), 0xFFFFFFFFu);
  EXPECT_EQ(Hook(3), 0xFFFFFFFFu);
}

// Checks, for every layout, that a line's voltage reaches its own line:
// odd lines off-hook, even lines on-hook.
TEST_F(AcquisitionTest, HookFollowsEachLinesVoltage) {
  struct Case {
    uint32_t kind, lines_or_class, lines;
  } cases[] = {{QSIM_PCI_ZQ5810, 4, 4}, {QSIM_PCI_ZQ5810, 8, 8},  {QSIM_PCI_ZQ5810, 16, 16},
               {QSIM_PCI_ADC, 0x83, 8}, {QSIM_PCI_ADC, 0x82, 16}, {QSIM_PCI_ADC, 0x84, 16},
               {QSIM_PCI_ADC, 0x45, 4}, {QSIM_PCI_ADC, 0x81, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines_or_class);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(c.kind, c.lines_or_class);
    for (uint32_t n = 1; n < c.lines; n += 2) QSim_SetLineVoltage(dev, n, QSIM_OFF_HOOK_VOLTS, 0);
    ASSERT_EQ(Start(), 1);
    WaitBlocks(g_card_table[0], 13);
    for (uint32_t n = 0; n < c.lines; ++n) {
      EXPECT_EQ(Hook(n) & 0xF, n % 2 == 1 ? 0u : 0xFu) << "line " << n;
      EXPECT_EQ(Kv_PhoneIsPickUp(0, n), n % 2 == 1 ? 0 : 1) << "line " << n;
    }
    Kv_ReleaseCard();
  }
}

// Checks that one bad trailer costs one processor restart at the next tick.
TEST_F(AcquisitionTest, BadTrailerRestartsProcessorOnce) {
  const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ZQ5810, 16);
  ASSERT_EQ(Start(), 1);
  const CardRecord& card = g_card_table[0];
  WaitBlocks(card, 5);
  const uint32_t starts = Counters(dev).cpu_starts;
  const uint32_t errors = card.pci.sync_error_count.load();
  QSim_SetPciBadTrailers(dev, 1);
  WaitBlocks(card, card.block_count.load() + 1);
  EXPECT_EQ(card.pci.sync_error_count.load() - errors, 1u);
  EXPECT_EQ(card.pci.trailer[1], 0xAB);
  QSim_SleepMs(1000);
  EXPECT_EQ(Counters(dev).cpu_starts - starts, 1u);
  EXPECT_EQ(card.pci.sync_error.load(), 0u) << "cleared by the watchdog";
  EXPECT_EQ(card.pci.sync_error_count.load() - errors, 1u);
}

// Checks that a stalled card is restarted at every tick until blocks flow
// again: the processor of a ZQ5810 card, 0 then 7 on the data port of an
// ADC-family card.
TEST_F(AcquisitionTest, StalledCardRestartedEveryTick) {
  for (uint32_t kind : {QSIM_PCI_ZQ5810, QSIM_PCI_ADC}) {
    SCOPED_TRACE(kind);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(kind, kind == QSIM_PCI_ZQ5810 ? 8 : 0x83);
    ASSERT_EQ(Start(), 1);
    // The watchdog was started last: its ticks fall on t0 + 200 ms x k.
    const uint64_t t0 = QSim_NowMs();
    const CardRecord& card = g_card_table[0];
    WaitBlocks(card, 5);
    auto restarts = [&] {
      const QSimPciCounters c = Counters(dev);
      return kind == QSIM_PCI_ZQ5810 ? c.cpu_starts : c.acquisition_starts;
    };
    QSim_SetPciStalled(dev, 1);
    const uint32_t blocks = card.block_count.load();
    // Half-way between two ticks, one full tick after the stall (that tick
    // may still have seen new blocks).
    const uint64_t now = QSim_NowMs();
    QSim_SleepMs(static_cast<uint32_t>(200 - (now - t0) % 200 + 300));
    ASSERT_EQ((QSim_NowMs() - t0) % 200, 100u);
    const uint32_t before = restarts();
    QSim_SleepMs(2000);
    EXPECT_EQ(card.block_count.load(), blocks);
    EXPECT_EQ(restarts() - before, 10u);
    QSim_SetPciStalled(dev, 0);
    const uint32_t resumed = restarts();
    QSim_SleepMs(2000);
    EXPECT_EQ(restarts() - resumed, 0u);
    EXPECT_GE(card.block_count.load(), blocks + 99);
    Kv_ReleaseCard();
  }
}

// Checks the dual-sample variant: with one card and line_type 2 the ADC
// read timer takes a second set 10 ms after each block; a 4-line card reads
// 8 codes and mirrors them to entries 8..15.
TEST_F(AcquisitionTest, AdcReadTimerMirrorsFourLineEntries) {
  config::g_settings.line_type = 2;
  const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ADC, 0x45);
  for (uint32_t n = 0; n < 8; ++n) QSim_SetLineVoltage(dev, n, 5.0 * n - 20.0, 0);
  ASSERT_EQ(Start(), 1);
  const CardRecord& card = g_card_table[0];
  WaitBlocks(card, 4);
  QSim_SleepMs(10);  // the timer of the last block has fired
  const QSimPciCounters c = Counters(dev);
  EXPECT_EQ(c.adc_reads, 16 * card.block_count.load());
  EXPECT_EQ(c.adc_latches, 2 * card.block_count.load() + 1) << "one more by the class read";
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(card.pci.adc_timer_codes[8 + k].load(), card.pci.adc_timer_codes[k].load()) << k;
    EXPECT_EQ(card.pci.adc_block_codes[8 + k].load(), card.pci.adc_block_codes[k].load()) << k;
  }
  EXPECT_NE(card.pci.adc_timer_codes[0].load(), card.pci.adc_timer_codes[1].load());
  // The timer's analysis runs once per block: line 0 (-20 V) is on-hook,
  // line 1 (-15 V) off-hook.
  EXPECT_EQ(Hook(0) & 0xFF, 0xFFu);
  EXPECT_EQ(Hook(1) & 0xF, 0u);
}

// Checks that a ringing line of an ADC-family card posts 0x8002 at every
// 15th block and that off-hook and on-hook post 0x8000 and 0x8001.
TEST_F(AcquisitionTest, AdcRingAndHookMessages) {
  const uint32_t dev = QSim_AddPciCard(QSIM_PCI_ADC, 0x82);
  ASSERT_EQ(Start(), 1);
  const CardRecord& card = g_card_table[0];
  WaitBlocks(card, 1);
  Drain();
  const uint32_t base = card.block_count.load();
  QSim_SetLineVoltage(dev, 5, QSIM_ON_HOOK_VOLTS, QSIM_RING_VOLTS);
  uint32_t rings = 0;
  for (uint32_t b = base + 1; b <= base + 45; ++b) {
    WaitBlocks(card, b);
    for (const Message& m : Drain()) {
      EXPECT_EQ(m, (Message{0x8002, 5, 0}));
      EXPECT_EQ(b % 15, 0u) << "posted at block " << b;
      ++rings;
    }
  }
  EXPECT_GE(rings, 2u);
  EXPECT_LE(rings, 3u);
  EXPECT_EQ(Kv_PhoneIsRing(0, 5), 1);
  QSim_SetLineVoltage(dev, 5, QSIM_OFF_HOOK_VOLTS, 0);
  WaitBlocks(card, card.block_count.load() + 16);
  std::vector<Message> got = Drain();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), (Message{0x8000, 5, 0}));
  EXPECT_EQ(Kv_PhoneIsRing(0, 5), 0);
  QSim_SetLineVoltage(dev, 5, QSIM_ON_HOOK_VOLTS, 0);
  WaitBlocks(card, card.block_count.load() + 16);
  got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.front(), (Message{0x8001, 5, 0}));
}

// Checks the thread's failure paths: a device path that does not open ends
// the thread at once with its event signalled; a failed wait costs 5 ms and
// the loop goes on; `running` 0 ends the loop without waiting.
TEST(InterruptStepTest, FailurePaths) {
  auto card = std::make_unique<CardRecord>();
  SetDevicePath(*card, "\\\\?\\no-such-card");
  const os::Event stopped = os::CreateEvent(true, false);
  card->stopped_event.store(stopped);
  card->running.store(1);
  pci::InterruptThreadProc(card.get());
  EXPECT_TRUE(os::WaitEvent(stopped, 0));
  os::CloseEvent(stopped);

  pci::InterruptSession session;  // no handle: every wait fails
  uint64_t t = sim::NowNs();
  EXPECT_TRUE(pci::InterruptStep(*card, session));
  EXPECT_EQ(sim::NowNs() - t, 5 * sim::kNsPerMs);
  card->running.store(0);
  t = sim::NowNs();
  EXPECT_FALSE(pci::InterruptStep(*card, session));
  EXPECT_EQ(sim::NowNs(), t);
  EXPECT_EQ(card->block_count.load(), 0u);
}

}  // namespace
}  // namespace quelltap::testing

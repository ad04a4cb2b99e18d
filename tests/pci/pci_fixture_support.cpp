#include "pci_fixture.h"

#include "config/settings.h"

namespace quelltap::testing {

void PciTest::SetUp() {
  dir_ = std::make_unique<ScopedTempDir>();
  QSim_Reset();
  config::ResetToDefaults();
  // One window for the whole program (the simulator never frees windows).
  static void* const window = QSim_CreateWindow();
  window_ = window;
  Drain();
  Kv_RegisteAppMainWndHandle(window_);
}

void PciTest::TearDown() {
  Kv_ReleaseCard();
  Kv_RegisteAppMainWndHandle(nullptr);
  log_.reset();
  QSim_Reset();
  config::ResetToDefaults();
  dir_.reset();
}

int32_t PciTest::Start() {
  log_.reset();  // one capture at a time: a closing one detaches the sink
  log_ = std::make_unique<LogCapture>();
  return Kv_InitialCard(0, 0, 0);
}

QSimPciCounters PciTest::Counters(uint32_t device) {
  QSimPciCounters c{};
  EXPECT_EQ(QSim_GetPciCounters(device, &c), 1);
  return c;
}

void PciTest::WaitBlocks(const CardRecord& card, uint32_t blocks) {
  for (int i = 0; i < 100000 && card.block_count.load() < blocks; ++i) QSim_SleepMs(1);
  ASSERT_GE(card.block_count.load(), blocks);
  QSim_SleepMs(1);
}

std::vector<Message> PciTest::Drain() {
  std::vector<Message> out;
  Message m{};
  while (QSim_GetMessage(window_, 0, &m.message, &m.wparam, &m.lparam) == 1) out.push_back(m);
  return out;
}

}  // namespace quelltap::testing

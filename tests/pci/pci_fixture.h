// Simulated PCI cards started through Kv_InitialCard, with helpers that step
// the simulated clock block by block.
#ifndef QUELLTAP_TESTS_PCI_PCI_FIXTURE_H_
#define QUELLTAP_TESTS_PCI_PCI_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/card.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {

struct Message {
  uint32_t message, wparam, lparam;
  bool operator==(const Message&) const = default;
};

class PciTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Kv_InitialCard with the log captured; returns its result.
  int32_t Start();
  QSimPciCounters Counters(uint32_t device);
  // Sleeps until the card has read `blocks` blocks in all, then 1 ms more so
  // that the last block is fully handled and the next not yet due.
  void WaitBlocks(const CardRecord& card, uint32_t blocks);
  // Messages posted to the registered window so far.
  std::vector<Message> Drain();

  std::unique_ptr<ScopedTempDir> dir_;
  std::unique_ptr<LogCapture> log_;
  void* window_ = nullptr;
};

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_PCI_PCI_FIXTURE_H_

// The hook machine ages the newest digit while the pass stores digits on
// another thread: a digit stored between the analysis's reading and writing
// of its age must keep its fresh age, and one stored between the age check
// and the lone-digit drop must stay. A lost race shows as a digit that
// vanishes a few windows after it was stored, long before it is 20 windows
// old.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "config/settings.h"
#include "core/card.h"
#include "detect/detect.h"
#include "linestate/linestate.h"
#include "pipeline/pipeline.h"

namespace quelltap {
namespace {

constexpr uint8_t kOnHook = 189;  // 47.7 V: the line rests on-hook
constexpr uint8_t kKey = 5;

std::atomic<bool> g_report_key{false};

uint8_t KeyOnRequest(CardRecord&, uint32_t, const int16_t*, uint32_t) {
  return g_report_key.load(std::memory_order_relaxed) ? kKey : detect::kNoDigit;
}
uint32_t NoBytes(CardRecord&, uint32_t, const int16_t*, uint32_t, uint8_t*) { return 0; }
constexpr pipeline::PassStages kKeyStages = {&KeyOnRequest, &NoBytes};

TEST(DigitAgeRace, DigitStoredWhileTheLineRestsIsNotAgedAwayByTheAnalysis) {
  config::ResetToDefaults();
  CardRecord& card = g_card_table[kMaxCards - 2];
  card.DeviceHandle.store(0x7C40);
  card.card_type.store(0x91);
  card.line_count.store(1);
  core::InitLines(card);
  LineRecord& line = card.line[0];
  std::memset(line.voltage_stage, kOnHook, sizeof line.voltage_stage);
  std::fill(std::begin(line.input), std::end(line.input), int16_t{1000});  // loud enough

  // The status reader's side: windows back to back while it has some to run.
  // Each round gives it fewer than 20, so that a digit stored in the round is
  // never old enough to go, however the two threads are scheduled.
  constexpr int kWindowsPerRound = 12;
  std::atomic<bool> stop{false};
  std::atomic<int> budget{0};
  std::thread analysis([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (budget.load(std::memory_order_acquire) == 0) {
        std::this_thread::yield();
        continue;
      }
      linestate::UsbWindow(card);
      budget.fetch_sub(1, std::memory_order_release);
    }
  });

  // The block reader's side: an old lone digit has gone, then a key comes
  // while the analysis runs its windows.
  constexpr int kRounds = 40000;
  int lost = 0;
  for (int round = 0; round < kRounds && lost < 3; ++round) {
    line.dtmf_digit_count.store(0);
    line.blocks_since_digit.store(40);
    budget.store(kWindowsPerRound, std::memory_order_release);
    g_report_key.store(true, std::memory_order_relaxed);
    pipeline::RunPass(card, kKeyStages);
    g_report_key.store(false, std::memory_order_relaxed);
    while (budget.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    if (line.dtmf_digit_count.load() != 1) ++lost;
  }
  stop.store(true);
  analysis.join();
  card.DeviceHandle.store(kFreeSlot);
  EXPECT_EQ(lost, 0) << "keys dropped as lone digits fewer than 20 windows after they were stored";
}

}  // namespace
}  // namespace quelltap

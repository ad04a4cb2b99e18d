// The pass with the real detectors, on a card fixture: spandsp keys into the
// input slots, codes out of Kv_GetDtmfStr.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {
namespace {

std::vector<int16_t> Keys(const std::string& keys, int level_dbm0) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level_dbm0, 0);
  dtmf_tx_set_timing(tx, 70, 70);
  std::vector<int16_t> out;
  int16_t chunk[160];
  size_t next = 0;
  for (;;) {
    // spandsp 0.0.6 returns 0 once the key is queued (not the count added).
    if (next < keys.size() && dtmf_tx_put(tx, keys.c_str() + next, 1) == 0) ++next;
    const int n = dtmf_tx(tx, chunk, 160);
    if (n <= 0 && next >= keys.size()) break;
    out.insert(out.end(), chunk, chunk + std::max(n, 0));
  }
  dtmf_tx_free(tx);
  out.insert(out.end(), 1600, 0);
  return out;
}

// Checks that keys on one line of a card come out of that line in order,
// each once, on-hook and off-hook, and that the other lines stay empty.
TEST(DetectorsTest, KeysThroughThePass) {
  for (const uint32_t hook : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(hook);
    testing::CardFixture fx(4);
    for (uint32_t l = 0; l < 4; ++l) fx.line(l).hook_history.store(hook);
    const std::string keys = "0123456789*#";
    for (const auto& block : testing::SplitBlocks(Keys(keys, -10))) {
      fx.Set(2, block.data());
      RunPass(fx.card());
    }
    std::vector<uint32_t> got;
    for (uint32_t c; (c = Kv_GetDtmfStr(fx.device(), 2)) != 255 && got.size() < 100;)
      got.push_back(c);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15}));
    for (uint32_t l : {0u, 1u, 3u}) EXPECT_EQ(Kv_GetDtmfStr(fx.device(), l), 255u) << l;
  }
}

}  // namespace
}  // namespace quelltap::pipeline

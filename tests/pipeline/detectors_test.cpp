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
#include "pipeline/spandsp_keys.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {
namespace {

// Checks that keys on one line of a card come out of that line in order,
// each once, on-hook and off-hook, and that the other lines stay empty.
TEST(DetectorsTest, KeysThroughThePass) {
  for (const uint32_t hook : {0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(hook);
    testing::CardFixture fx(4);
    for (uint32_t l = 0; l < 4; ++l) fx.line(l).hook_history.store(hook);
    const std::string keys = "0123456789*#";
    for (const auto& block : testing::SplitBlocks(testing::SpandspKeys(keys, -10))) {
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

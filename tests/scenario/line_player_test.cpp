// The line's audio generator: repeats speech for the talk time and lets
// keys interrupt it.
#include "sim/line_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelltap::simworld {
namespace {

std::vector<int16_t> Take(LinePlayer& p, uint32_t count) {
  std::vector<int16_t> out(count, -1);
  p.Fill(out.data(), count);
  return out;
}

Samples Of(std::vector<int16_t> v) { return std::make_shared<const std::vector<int16_t>>(v); }

TEST(LinePlayer, RepeatsForTheTotalThenFallsSilent) {
  LinePlayer p;
  EXPECT_EQ(Take(p, 3), (std::vector<int16_t>{0, 0, 0}));
  p.Play(Of({1, 2, 3}), 7);
  EXPECT_EQ(Take(p, 5), (std::vector<int16_t>{1, 2, 3, 1, 2}));
  EXPECT_EQ(Take(p, 4), (std::vector<int16_t>{3, 1, 0, 0}));
}

TEST(LinePlayer, InterjectionPausesTheCurrentSound) {
  LinePlayer p;
  p.Play(Of({1, 2, 3, 4}));
  EXPECT_EQ(Take(p, 2), (std::vector<int16_t>{1, 2}));
  p.Interject(Of({9, 9}));
  EXPECT_EQ(Take(p, 5), (std::vector<int16_t>{9, 9, 3, 4, 0}));
  p.Play(Of({5}), 10);
  p.Stop();
  EXPECT_EQ(Take(p, 2), (std::vector<int16_t>{0, 0}));
}

}  // namespace
}  // namespace quelltap::simworld

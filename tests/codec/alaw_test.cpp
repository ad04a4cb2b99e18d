// The A-law expansion table, over all 256 codes.
#include "codec/alaw.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quelltap::codec {
namespace {

TEST(AlawTable, KnownEntriesAndSymmetry) {
  EXPECT_EQ(ExpandAlaw(0xD5), 8);
  EXPECT_EQ(ExpandAlaw(0x55), -8);
  EXPECT_EQ(ExpandAlaw(0xAA), 32256);
  EXPECT_EQ(ExpandAlaw(0x2A), -32256);
  EXPECT_EQ(ExpandAlaw(0x00), -5504);
  EXPECT_EQ(ExpandAlaw(0x01), -5248);
  int positive = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const int v = ExpandAlaw(static_cast<uint8_t>(b));
    EXPECT_EQ(ExpandAlaw(static_cast<uint8_t>(b ^ 0x80)), -v);
    EXPECT_NE(v, 0);
    EXPECT_GE(std::abs(v), 8);
    EXPECT_LE(std::abs(v), 32256);
    positive += v > 0;
  }
  EXPECT_EQ(positive, 128);
}

}  // namespace
}  // namespace quelltap::codec

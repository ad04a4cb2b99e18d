// The A-law expansion table against spandsp's G.711 decoder, code by code.
// Host only, as the other spandsp suites.
#include <gtest/gtest.h>

#include <spandsp.h>

#include "codec/alaw.h"

namespace quelltap::codec {
namespace {

TEST(AlawTable, EveryCodeExpandsAsSpandsp) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ExpandAlaw(static_cast<uint8_t>(code)), alaw_to_linear(static_cast<uint8_t>(code)));
  }
}

}  // namespace
}  // namespace quelltap::codec

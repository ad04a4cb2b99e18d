// Silence query, sense value and the neutral results of the voice exports.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "pipeline/card_fixture.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {
namespace {

using testing::CardFixture;

// Checks the silence window (seconds + 1 newest periods, seconds limited to
// 30, only the low 8 bits counting) and the voicecontrol 0 rules.
TEST(SilenceTest, WindowsAndLineRules) {
  CardFixture fx(2);
  struct Case {
    uint8_t voicecontrol;
    uint32_t history, present, hook;
    uint32_t seconds;
    int32_t silent;
  };
  constexpr Case kCases[] = {
      {1, 1u << 5, 1, 0, 4, 1},  // window 0..4
      {1, 1u << 5, 1, 0, 5, 0},  // window 0..5
      {1, 1u << 1, 1, 0, 0, 1},  // seconds 0: newest period only
      {1, 1u, 1, 0, 0, 0},
      {1, 1u << 30, 1, 0, 200, 0},                    // 200 -> 30: 31 periods
      {1, 1u << 31, 1, 0, 200, 1},                    // bit 31 is outside every window
      {1, 1u << 1, 1, 0, 256, 1},                     // 256 -> low 8 bits 0
      {1, 1u << 1, 1, 0, 257, 0},                     // 257 -> 1
      {1, 0, 1, 0xFFFFFFFF, 30, 1},                   // voicecontrol 1 ignores hook and presence
      {0, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 3, 1},  // 24 zero bits: no line, silent
      {0, 0, 0xFF800000, 0xFFFFFFFF, 3, 0},           // 23 zero bits, hook non-zero: not silent
      {0, 0, 0xFF800000, 0, 3, 1},                    // hook 0: the voice window decides
      {0, 1u << 3, 0xFF800000, 0, 3, 0},
      {0, 1u << 4, 0xFF800000, 0, 3, 1},
  };
  for (size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(c);
    const Case& k = kCases[c];
    config::g_settings.voicecontrol = k.voicecontrol;
    LineRecord& l = fx.line(1);
    l.voice_history.store(k.history);
    l.line_present_history.store(k.present);
    l.hook_history.store(k.hook);
    EXPECT_EQ(Kv_CheckSilenceDelay(fx.device(), 1, k.seconds), k.silent);
    // The same line addressed by its global number (the fixture is the only card).
    EXPECT_EQ(Kv_CheckSilenceDelay(0, 1, k.seconds), k.silent);
  }
}

// Checks that the setter keeps the low 16 bits and that missing lines give
// the neutral values and change nothing.
TEST(SilenceTest, SenseValueAndMissingLines) {
  CardFixture fx(4);
  Kv_SetSenseValue(fx.device(), 3, 0x12345);
  EXPECT_EQ(fx.line(3).sense_value.load(), 0x2345);
  Kv_SetSenseValue(fx.device() + 1, 3, 7);
  Kv_SetSenseValue(fx.device(), 16, 7);
  Kv_SetSenseValue(0, 99, 7);
  for (uint32_t i = 0; i < kMaxLines; ++i) {
    EXPECT_EQ(fx.line(i).sense_value.load(), i == 3 ? 0x2345 : 150) << i;
  }
  fx.line(0).block_level.store(777);
  fx.line(0).voice_history.store(1);
  EXPECT_EQ(Kv_GetVoiceActive(fx.device(), 0), 777u);
  EXPECT_EQ(Kv_GetVoiceActive(fx.device() + 1, 0), 0u);
  EXPECT_EQ(Kv_GetVoiceActive(fx.device(), 16), 0u);
  EXPECT_EQ(Kv_CheckSilenceDelay(fx.device(), 0, 3), 0);
  EXPECT_EQ(Kv_CheckSilenceDelay(fx.device() + 1, 0, 3), 1);
  EXPECT_EQ(Kv_CheckSilenceDelay(fx.device(), 16, 3), 1);
  // A line at or above the line count but below 16 is not rejected.
  fx.line(9).block_level.store(55);
  EXPECT_EQ(Kv_GetVoiceActive(fx.device(), 9), 55u);
}

}  // namespace
}  // namespace quelltap::pipeline

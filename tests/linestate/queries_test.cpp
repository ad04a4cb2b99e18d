// Line state queries and setters.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/card.h"
#include "quelltap/quelltap.h"

namespace quelltap {
namespace {

class QueriesTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kHandle = 0x7C30;
  void SetUp() override {
    config::ResetToDefaults();
    card_ = &g_card_table[kMaxCards - 1];
    card_->DeviceHandle.store(kHandle);
    card_->line_count.store(4);
  }
  void TearDown() override {
    card_->DeviceHandle.store(kFreeSlot);
    config::ResetToDefaults();
  }
  CardRecord* card_ = nullptr;
};

// Checks both ring rules of voltage-reporting cards, the sources of ADC
// cards, and the conditions that veto ringing.
TEST_F(QueriesTest, PhoneIsRing) {
  struct Case {
    const char* name;
    uint8_t channel_type, ring_detect_mode, ring_times_continued, line_type, call_direction;
    uint32_t hook;
    uint16_t ring, audio_flag;
    int32_t expect;
  };
  const Case cases[] = {
      {"8 newest ringing", 0x94, 0, 8, 1, 2, 7, 0x00FF, 0, 1},
      {"7 of 8", 0x94, 0, 8, 1, 2, 7, 0x00FE, 0, 0},
      {"alternating, count rule", 0x94, 0, 8, 1, 2, 7, 0x0055, 0, 0},
      {"alternating, mode rule", 0x94, 1, 8, 1, 2, 7, 0x0055, 0, 1},
      {"3 of 8, mode rule", 0x94, 1, 8, 1, 2, 7, 0xFF07, 0, 0},
      {"N = 0 always rings", 0x63, 0, 0, 1, 2, 7, 0, 0, 1},
      {"low nibble of 0x13 is 3", 0x94, 0, 0x13, 1, 2, 7, 0x0007, 0, 1},
      {"N = 15", 0x94, 0, 15, 1, 2, 7, 0x7FFF, 0, 1},
      {"off-hook line", 0x94, 0, 0, 1, 2, 6, 0xFFFF, 0, 0},
      {"call_direction 0", 0x94, 0, 0, 1, 0, 7, 0xFFFF, 0, 0},
      {"ADC line_type 0 audio", 0, 0, 8, 0, 2, 7, 0, 1, 1},
      {"ADC line_type 0 voltage only", 0, 0, 8, 0, 2, 7, 1, 0, 0},
      {"ADC line_type 2 voltage", 0, 0, 8, 2, 2, 7, 1, 0, 1},
      {"ADC line_type 1 audio only", 0, 0, 8, 1, 2, 7, 0, 1, 0},
      {"ADC line_type 3 either", 0, 0, 8, 3, 2, 7, 0, 1, 1},
      {"ADC line_type 3 none", 0, 0, 8, 3, 2, 7, 0, 0, 0},
  };
  config::Settings& s = config::g_settings;
  LineRecord& l = card_->line[1];
  for (const Case& c : cases) {
    l.channel_type.store(c.channel_type);
    s.ring_detect_mode = c.ring_detect_mode;
    s.ring_times_continued = c.ring_times_continued;
    s.line_type = c.line_type;
    s.call_direction = c.call_direction;
    l.hook_history.store(c.hook);
    l.ring_history.store(c.ring);
    l.audio_ring_flag.store(c.audio_flag);
    EXPECT_EQ(Kv_PhoneIsRing(kHandle, 1), c.expect) << c.name;
  }
}

// Checks the hook and presence queries and their neutral results.
TEST_F(QueriesTest, PickUpAndLineDetect) {
  LineRecord& l = card_->line[2];
  for (uint32_t hook : {7u, 0xFFFFFFF7u, 3u, 0xFFFFFFFEu}) {
    l.hook_history.store(hook);
    EXPECT_EQ(Kv_PhoneIsPickUp(kHandle, 2), (hook & 7) == 7 ? 1 : 0) << hook;
  }
  l.line_present_history.store(0x80000000u);
  EXPECT_EQ(Kv_LineDetect(kHandle, 2), 1);
  l.line_present_history.store(0);
  EXPECT_EQ(Kv_LineDetect(kHandle, 2), 0);
  // A line at or above the line count but below 16 is read as it is.
  card_->line[9].hook_history.store(7);
  card_->line[9].line_present_history.store(1);
  EXPECT_EQ(Kv_PhoneIsPickUp(kHandle, 9), 1);
  EXPECT_EQ(Kv_LineDetect(kHandle, 9), 1);
  for (uint32_t line : {16u, 17u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Kv_PhoneIsPickUp(kHandle, line), 0);
    EXPECT_EQ(Kv_LineDetect(kHandle, line), 0);
    EXPECT_EQ(Kv_PhoneIsRing(kHandle, line), 0);
  }
  EXPECT_EQ(Kv_LineDetect(0x1234567, 0), 0);
}

TEST_F(QueriesTest, Setters) {
  struct Case {
    uint32_t value;
    uint16_t stored;
  };
  for (const Case& c : {Case{150, 200}, Case{2500, 2000}, Case{1500, 1500}, Case{200, 200},
                        Case{2000, 2000}, Case{0x10000 + 300, 300}}) {
    Kv_SetPhoneRingThreshold(c.value);
    EXPECT_EQ(config::g_settings.ring_threshold.load(), c.stored) << c.value;
  }
  Kv_SetCidRcvGain(11);
  Kv_SetDialRcvGain(0xFF);
  EXPECT_EQ(config::g_settings.cid_rcv_gain.load(), 3);
  EXPECT_EQ(config::g_settings.dial_rcv_gain.load(), 7);
  EXPECT_EQ(Kv_GetDefaultCidRcvGain(), 3u);
  EXPECT_EQ(Kv_GetDefaultDialRcvGain(), 4u);
  config::g_settings.default_cid_rcv_gain = 6;
  EXPECT_EQ(Kv_GetDefaultCidRcvGain(), 6u);

  for (uint32_t line = 0; line < 4; ++line) card_->line[line].drop_line_threshold.store(10);
  for (uint32_t line = 0; line < 4; ++line) Kv_SetDropLineDetectThreshold(kHandle, line, 0x1FF);
  EXPECT_EQ(card_->line[0].drop_line_threshold.load(), 0xFF);
  EXPECT_EQ(card_->line[1].drop_line_threshold.load(), 0xFF);
  EXPECT_EQ(card_->line[2].drop_line_threshold.load(), 10);
  EXPECT_EQ(card_->line[3].drop_line_threshold.load(), 10);
  Kv_SetRingDetectDelayTime(1, 2, 3);
}

}  // namespace
}  // namespace quelltap

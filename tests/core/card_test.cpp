// Start-of-card state: a fresh line holds the documented start values, and
// the composed card start (core::InitLines) brings every line below
// line_count back to them, module by module.
#include "core/card.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/gsm.h"
#include "detect/detect.h"

namespace quelltap::core {
namespace {

constexpr uint32_t kDevice = 0x4C31;
constexpr uint32_t kLines = 4;

std::vector<int16_t> Noise(uint32_t seed) {
  std::vector<int16_t> samples(kBlockSamples);
  uint32_t x = seed * 2654435761u + 1;
  for (int16_t& s : samples) {
    x = x * 1103515245u + 12345u;
    s = static_cast<int16_t>(x >> 16);
  }
  return samples;
}

// Every field a card start sets, moved away from its start value, the way a
// line looks after a call.
void Dirty(LineRecord& l, uint32_t n) {
  l.hook_history.store(0x0F0F);
  l.ring_history.store(5);
  l.audio_ring_history.store(7);
  l.audio_ring_flag.store(1);
  l.offhook_windows.store(600);
  l.line_present_history.store(0);
  l.dtmf_detect_level.store(160);
  l.drop_line_threshold.store(3);
  l.adc_max_code = 200;
  l.adc_min_code = 20;

  for (uint8_t code : {1, 2, 3}) ASSERT_TRUE(detect::AppendDigit(l, code));
  uint8_t taken = 0;
  ASSERT_TRUE(detect::TakeDigit(l, &taken));
  for (uint32_t i = 0; i < 5; ++i) l.cid_bytes[i].store(static_cast<uint8_t>(0x80 + i));
  l.cid_byte_count.store(5);
  l.blocks_since_digit.store(7);
  l.cid_rearm_countdown.store(40);
  std::vector<int16_t> noise = Noise(n);
  uint8_t bytes[8];
  l.fsk.Process(noise.data(), kBlockSamples, bytes);
  l.fsk.RequestReset();
  l.dtmf.Process(noise.data(), kBlockSamples, l.dtmf_detect_level, true);

  l.sense_value.store(900);
  l.voice_history.store(0xF);
  uint8_t frame[codec::kGsmFrameBytes];
  codec::EncodeFrame(l.encoder, noise.data(), frame);
}

std::vector<uint8_t> NextFrame(codec::GSMPARA& encoder) {
  const std::vector<int16_t> block = Noise(99);
  std::vector<uint8_t> frame(codec::kGsmFrameBytes);
  codec::EncodeFrame(encoder, block.data(), frame.data());
  return frame;
}

// The documented start-of-card values, on a line that has been started or
// is fresh.
void ExpectDocumentedStart(const LineRecord& l) {
  EXPECT_EQ(l.hook_history.load(), 0xFFFFFFFFu);
  EXPECT_EQ(l.ring_history.load(), 0u);
  EXPECT_EQ(l.audio_ring_history.load(), 0u);
  EXPECT_EQ(l.audio_ring_flag.load(), 0u);
  EXPECT_EQ(l.offhook_windows.load(), 0u);
  EXPECT_EQ(l.line_present_history.load(), 1u);
  EXPECT_EQ(l.dtmf_detect_level.load(), 120u);
  EXPECT_EQ(l.drop_line_threshold.load(), 10u);
  EXPECT_EQ(l.adc_max_code, 127);
  EXPECT_EQ(l.adc_min_code, 127);
  EXPECT_EQ(l.dtmf_digit_count.load(), 0u);
  EXPECT_EQ(l.cid_byte_count.load(), 0u);
  for (size_t i = 0; i < kCidCapacity; ++i) ASSERT_EQ(l.cid_bytes[i].load(), 0u) << i;
  EXPECT_EQ(l.blocks_since_digit.load(), 0u);
  EXPECT_EQ(l.cid_rearm_countdown.load(), 0u);
  EXPECT_FALSE(l.fsk.ResetPending()) << "a reset asked for before the start is applied";
  EXPECT_EQ(l.sense_value.load(), 150u);
  EXPECT_EQ(l.voice_history.load(), 0u);
}

void ExpectStartState(LineRecord& l, LineRecord& fresh, uint32_t n) {
  SCOPED_TRACE(n);
  ExpectDocumentedStart(l);
  EXPECT_TRUE(l.fsk.state == fresh.fsk.state);
  EXPECT_TRUE(l.dtmf == detect::DtmfChannel{});
  EXPECT_EQ(NextFrame(l.encoder), NextFrame(fresh.encoder)) << "the encoder starts afresh";

  // The reader starts at the first digit stored after the start.
  ASSERT_TRUE(detect::AppendDigit(l, 9));
  uint8_t code = 0;
  ASSERT_TRUE(detect::TakeDigit(l, &code));
  EXPECT_EQ(code, 9);
  EXPECT_FALSE(detect::TakeDigit(l, &code));
}

TEST(CardStartTest, AFreshLineHasTheDocumentedStartValues) {
  const auto fresh = std::make_unique<CardRecord>();
  for (const LineRecord& l : fresh->line) {
    ExpectDocumentedStart(l);
    EXPECT_EQ(l.record_handle.load(), os::kInvalidFile);
    EXPECT_EQ(l.net_listen.active.load(), 0u);
  }
  EXPECT_EQ(fresh->adc_block_count, 0u);
}

TEST(CardStartTest, LinesBelowTheCountStartAsOnAFreshCard) {
  auto card = std::make_unique<CardRecord>();
  auto fresh = std::make_unique<CardRecord>();
  card->DeviceHandle.store(kDevice);
  card->line_count.store(kLines);
  for (uint32_t n = 0; n < kMaxLines; ++n) Dirty(card->line[n], n);
  card->adc_block_count = 9;

  InitLines(*card);

  for (uint32_t n = 0; n < kLines; ++n) ExpectStartState(card->line[n], fresh->line[n], n);
  EXPECT_EQ(card->adc_block_count, fresh->adc_block_count);
  // Lines the card does not have are left as they were.
  EXPECT_EQ(card->line[kLines].hook_history.load(), 0x0F0Fu);
  EXPECT_EQ(card->line[kLines].sense_value.load(), 900u);
  EXPECT_EQ(card->line[kLines].cid_byte_count.load(), 5u);
}

}  // namespace
}  // namespace quelltap::core

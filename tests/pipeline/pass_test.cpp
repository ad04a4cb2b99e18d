// The rules of the line pass, driven block by block on a card fixture, with
// scripted detectors standing in for DTMF and FSK.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "config/settings.h"
#include "monitor/monitor.h"
#include "pipeline/card_fixture.h"
#include "pipeline/pipeline.h"
#include "pipeline/voice.h"
#include "quelltap/quelltap.h"

namespace quelltap::pipeline {
namespace {

using detect::kNoDigit;
using testing::CardFixture;

// What the scripted detectors return on their next call per line, and what
// they were given.
struct Script {
  std::array<uint8_t, kMaxLines> digit;
  std::array<std::array<uint8_t, kFskBytesPerBlock>, kMaxLines> bytes;
  std::array<uint32_t, kMaxLines> byte_count;
  std::array<std::array<int16_t, kBlockSamples>, kMaxLines> dtmf_seen;
  std::array<std::array<int16_t, kBlockSamples>, kMaxLines> fsk_seen;
  std::array<uint32_t, kMaxLines> dtmf_calls;
};
Script g_script;

void ClearScript() {
  g_script = Script{};
  g_script.digit.fill(kNoDigit);
}

uint8_t ScriptedDtmf(CardRecord&, uint32_t line, const int16_t* samples, uint32_t count) {
  EXPECT_EQ(count, kBlockSamples);
  std::copy(samples, samples + count, g_script.dtmf_seen[line].begin());
  ++g_script.dtmf_calls[line];
  return std::exchange(g_script.digit[line], kNoDigit);
}

uint32_t ScriptedFsk(CardRecord&, uint32_t line, const int16_t* samples, uint32_t count,
                     uint8_t* bytes) {
  std::copy(samples, samples + count, g_script.fsk_seen[line].begin());
  const uint32_t n = std::exchange(g_script.byte_count[line], 0);
  std::copy(g_script.bytes[line].begin(), g_script.bytes[line].begin() + n, bytes);
  return n;
}

constexpr PassStages kScripted = {&ScriptedDtmf, &ScriptedFsk};

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearScript(); }
  void Pass() { RunPass(fx_.card(), kScripted); }
  std::vector<uint8_t> Digits(uint32_t line) {
    std::vector<uint8_t> out;
    LineRecord& l = fx_.line(line);
    for (uint16_t i = 0; i < l.dtmf_digit_count.load(); ++i) out.push_back(l.dtmf_digits[i].load());
    return out;
  }
  std::vector<uint8_t> CidBytes(uint32_t line) {
    std::vector<uint8_t> out;
    LineRecord& l = fx_.line(line);
    for (uint16_t i = 0; i < l.cid_byte_count.load(); ++i) out.push_back(l.cid_bytes[i].load());
    return out;
  }
  CardFixture fx_{4};
};

// Checks that both gain steps scale by their power of two, wrapping left
// shifts within 16 bits and shifting right arithmetically, and that the DTMF
// step takes the caller-ID gain while any bit of hook_history is set.
TEST_F(PassTest, GainStepsWrapAndFollowHookHistory) {
  struct Case {
    uint8_t cid_gain, dial_gain;
    uint32_t hook;
    int16_t in;
    int16_t fsk, dtmf;
  };
  constexpr Case kCases[] = {
      {3, 0, 0, 20000, 20000, -25536},      // DTMF code 0 doubles within 16 bits
      {3, 1, 0, 20000, 20000, 20000},       // DTMF code 1 is x1
      {0, 4, 0, 5000, -25536, 625},         // FSK x8 wraps: 40000 - 65536; DTMF /8
      {0, 4, 0, -5, -40, -1},               // arithmetic right shift rounds down
      {7, 4, 0, -32768, -2048, -4096},      // FSK /16
      {2, 7, 0, 12345, 24690, 192},         // DTMF /64
      {1, 4, 1u << 20, 3000, 12000, 3000},  // hook bit 20 only: DTMF takes cid code 1 (x1)
      {5, 0, 0xFFFFFFFF, 640, 160, 40},     // on-hook: DTMF takes cid code 5 (/16)
      {9, 4, 0, 1600, 100, 200},            // unmasked code above 7 acts as 7
  };
  for (size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(c);
    const Case& k = kCases[c];
    config::g_settings.cid_rcv_gain.store(k.cid_gain);
    config::g_settings.dial_rcv_gain.store(k.dial_gain);
    fx_.line(1).hook_history.store(k.hook);
    fx_.Fill(1, k.in);
    Pass();
    EXPECT_EQ(g_script.fsk_seen[1][0], k.fsk);
    EXPECT_EQ(g_script.fsk_seen[1][159], k.fsk);
    EXPECT_EQ(g_script.dtmf_seen[1][0], k.dtmf);
    EXPECT_EQ(g_script.dtmf_seen[1][159], k.dtmf);
    EXPECT_EQ(fx_.line(1).dtmf_work[0], k.dtmf);
    EXPECT_EQ(fx_.line(1).fsk_work[0], k.fsk);
  }
}

// Checks the level formula at the figures that matter and the voice flag's
// strict comparison with sense_value.
TEST_F(PassTest, BlockLevelAndVoiceFlag) {
  struct Case {
    int16_t value;
    uint16_t sense;
    uint16_t level;
    uint32_t voice;
  };
  constexpr Case kCases[] = {
      {1000, 937, 937, 0},     {1000, 936, 937, 1},      {-1000, 936, 937, 1},
      {-32768, 150, 30720, 1}, {32767, 30719, 30719, 0}, {0, 0, 0, 0},
  };
  for (size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(c);
    fx_.line(0).voice_seen.store(0);
    fx_.line(0).sense_value.store(kCases[c].sense);
    fx_.Fill(0, kCases[c].value);
    Pass();
    EXPECT_EQ(fx_.line(0).block_level.load(), kCases[c].level);
    EXPECT_EQ(Kv_GetVoiceActive(fx_.device(), 0), kCases[c].level);
    EXPECT_EQ(fx_.line(0).voice_seen.load(), kCases[c].voice);
  }
  // Mixed signs count by magnitude: 80 x 500 and 80 x -1500 -> 160000 * 3 / 512.
  for (size_t i = 0; i < kBlockSamples; ++i) fx_.line(2).input[i] = i % 2 ? 500 : -1500;
  Pass();
  EXPECT_EQ(fx_.line(2).block_level.load(), 160000u * 3 / 512);
}

// Checks that a digit is stored only when the block level is strictly above
// the threshold, which is cid_rcv_threshold while the low 16 bits of
// hook_history are set and dial_rcv_threshold otherwise.
TEST_F(PassTest, DigitThresholdBoundaries) {
  config::g_settings.cid_rcv_threshold = 500;
  config::g_settings.dial_rcv_threshold = 937;
  struct Case {
    uint32_t hook;
    int16_t value;  // level = value * 15 / 16 for a constant block
    bool stored;
  };
  constexpr Case kCases[] = {
      {0, 1000, false},         // level 937 == dial threshold
      {0, 1001, true},          // level 938
      {1u << 20, 600, false},   // level 562; low 16 bits zero: dial threshold
      {0x0001, 600, true},      // the same level against the cid threshold
      {0x8000, 534, false},     // level 500 == cid threshold
      {0xFFFFFFFF, 535, true},  // level 501
  };
  for (size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(c);
    const Case& k = kCases[c];
    fx_.line(3).dtmf_digit_count.store(0);
    fx_.line(3).blocks_since_digit.store(7);
    fx_.line(3).hook_history.store(k.hook);
    fx_.Fill(3, k.value);
    g_script.digit[3] = 9;
    Pass();
    const uint16_t level = fx_.line(3).block_level.load();
    const uint16_t threshold = (k.hook & 0xFFFF) ? 500 : 937;
    EXPECT_EQ(level > threshold, k.stored) << "level " << level;
    EXPECT_EQ(Digits(3), k.stored ? std::vector<uint8_t>{9} : std::vector<uint8_t>{});
    EXPECT_EQ(fx_.line(3).blocks_since_digit.load(), k.stored ? 1u : 7u);
  }
}

// Checks the 512-digit limit: later accepted digits are dropped but still
// mark blocks_since_digit; codes keep their arrival order.
TEST_F(PassTest, DigitBufferHolds512) {
  fx_.Fill(0, 20000);
  for (uint32_t n = 0; n < kDigitCapacity + 3; ++n) {
    fx_.line(0).blocks_since_digit.store(100);
    g_script.digit[0] = static_cast<uint8_t>(n % 16);
    Pass();
    ASSERT_EQ(fx_.line(0).blocks_since_digit.load(), 1u);
  }
  const std::vector<uint8_t> digits = Digits(0);
  ASSERT_EQ(digits.size(), kDigitCapacity);
  for (uint32_t n = 0; n < kDigitCapacity; ++n) ASSERT_EQ(digits[n], n % 16) << n;
  // Digits reach only their own line.
  EXPECT_TRUE(Digits(1).empty());
}

// Checks the caller-ID storage rule: an empty buffer takes nothing before the
// first 0x04 or 0x80 byte; a started one takes everything up to 512 bytes.
TEST_F(PassTest, CallerIdByteStorage) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> after;  // buffer content after the block
  };
  const Case kCases[] = {
      {{0x55, 0x80, 0x12}, {0x80, 0x12}},
      {{0x55, 0x04}, {0x80, 0x12, 0x55, 0x04}},  // started: nothing dropped
      {{0x04}, {0x80, 0x12, 0x55, 0x04, 0x04}},
  };
  for (size_t c = 0; c < std::size(kCases); ++c) {
    SCOPED_TRACE(c);
    std::copy(kCases[c].in.begin(), kCases[c].in.end(), g_script.bytes[2].begin());
    g_script.byte_count[2] = static_cast<uint32_t>(kCases[c].in.size());
    Pass();
    EXPECT_EQ(CidBytes(2), kCases[c].after);
  }
  // Into an empty buffer: no type byte at all drops the block; 0x04 starts it.
  fx_.line(2).cid_byte_count.store(0);
  const std::vector<uint8_t> noise = {0x55, 0x12, 0xFF};
  std::copy(noise.begin(), noise.end(), g_script.bytes[2].begin());
  g_script.byte_count[2] = 3;
  Pass();
  EXPECT_TRUE(CidBytes(2).empty());
  const std::vector<uint8_t> sdmf = {0x12, 0x04, 0x80};
  std::copy(sdmf.begin(), sdmf.end(), g_script.bytes[2].begin());
  g_script.byte_count[2] = 3;
  Pass();
  EXPECT_EQ(CidBytes(2), (std::vector<uint8_t>{0x04, 0x80}));
}

// Checks that the caller-ID buffer stops at 512 bytes.
TEST_F(PassTest, CallerIdBufferHolds512) {
  for (uint32_t block = 0; block < 200; ++block) {
    g_script.bytes[0] = {0x80, 0x01, 0x02};
    g_script.byte_count[0] = 3;
    Pass();
  }
  const std::vector<uint8_t> bytes = CidBytes(0);
  ASSERT_EQ(bytes.size(), kCidCapacity);
  constexpr uint8_t kPattern[] = {0x80, 0x01, 0x02};
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], kPattern[i % 3]) << i;
}

// Checks that only the card's lines are processed: the detectors are called
// once per line and block, never for lines beyond the line count.
TEST_F(PassTest, TouchesOnlyTheCardsLines) {
  fx_.Fill(5, 5000);
  Pass();
  Pass();
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g_script.dtmf_calls[i], 2u);
  for (uint32_t i = 4; i < kMaxLines; ++i) EXPECT_EQ(g_script.dtmf_calls[i], 0u);
  EXPECT_EQ(fx_.line(5).block_level.load(), 0);
}

// Checks that the 51st pass runs the voice tick, that a voice block counts
// only after the tick, and that the counter starts again from 0.
TEST_F(PassTest, VoiceTickEvery51Passes) {
  fx_.Fill(0, 1000);  // level 937 > 150: voice
  for (int n = 1; n <= 50; ++n) Pass();
  EXPECT_EQ(fx_.line(0).voice_history.load(), 0u);
  EXPECT_EQ(fx_.line(0).voice_seen.load(), 1u);
  Pass();  // 51st
  EXPECT_EQ(fx_.line(0).voice_history.load(), 1u);
  EXPECT_EQ(fx_.line(0).voice_seen.load(), 0u);
  EXPECT_EQ(fx_.line(1).voice_history.load(), 0u);  // quiet line
  fx_.Fill(0, 0);
  for (int n = 1; n <= 50; ++n) Pass();
  EXPECT_EQ(fx_.line(0).voice_history.load(), 1u);
  Pass();  // 102nd
  EXPECT_EQ(fx_.line(0).voice_history.load(), 2u);
  // One loud block anywhere in a period is enough.
  for (int n = 1; n <= 51; ++n) {
    fx_.Fill(0, n == 30 ? 1000 : 0);
    Pass();
  }
  EXPECT_EQ(fx_.line(0).voice_history.load(), 5u);
}

uint32_t Frame(int16_t s) {
  const uint32_t half = static_cast<uint16_t>(s);
  return half | (half << 16);
}

// Checks the monitor buffer rules: the listened line of this card is written
// to both halves; nothing listened writes zeros; a line of another card
// leaves the buffer alone.
TEST_F(PassTest, MonitorBufferRules) {
  monitor::MonitorState& m = monitor::g_monitor;
  auto fill_frames = [&m](uint32_t v) {
    for (auto& f : m.frames) f.store(v);
  };
  for (size_t i = 0; i < kBlockSamples; ++i) {
    fx_.line(2).input[i] = static_cast<int16_t>(i * 400 - 32000);
    fx_.line(1).input[i] = 1111;
  }
  // Listened line 2 of this card, agc_mode 0: the samples unchanged.
  m.listened_card.store(fx_.device());
  m.listened_line.store(2);
  fill_frames(0xDEADBEEF);
  Pass();
  for (size_t i = 0; i < kBlockSamples; ++i) {
    ASSERT_EQ(m.frames[i].load(), Frame(fx_.line(2).input[i])) << i;
  }
  // Nothing listened: zeros, whatever was there.
  monitor::ResetSelection();
  fill_frames(0xDEADBEEF);
  Pass();
  for (auto& f : m.frames) ASSERT_EQ(f.load(), 0u);
  // A line of another card: untouched.
  m.listened_card.store(fx_.device() + 1);
  m.listened_line.store(2);
  fill_frames(0x12345678);
  Pass();
  for (auto& f : m.frames) ASSERT_EQ(f.load(), 0x12345678u);
  // A listened line index beyond this card's lines: untouched as well.
  m.listened_card.store(fx_.device());
  m.listened_line.store(9);
  Pass();
  for (auto& f : m.frames) ASSERT_EQ(f.load(), 0x12345678u);
}

// Checks that the monitored samples pass through the gain stage agc_mode
// times, with the monitor gain state carried on (figures of the gain stage
// from its initial state: 16384 x 3 -> 13736, 13948, 14026).
TEST_F(PassTest, MonitorRunsGainStageAgcModeTimes) {
  monitor::MonitorState& m = monitor::g_monitor;
  m.listened_card.store(fx_.device());
  m.listened_line.store(0);
  fx_.line(0).input[0] = fx_.line(0).input[1] = fx_.line(0).input[2] = 16384;
  Kv_SetAgcMode(9);  // & 7 -> 1
  EXPECT_EQ(config::g_settings.agc_mode.load(), 1);
  Pass();
  EXPECT_EQ(m.frames[0].load(), Frame(13736));
  EXPECT_EQ(m.frames[1].load(), Frame(13948));
  EXPECT_EQ(m.frames[2].load(), Frame(14026));
  EXPECT_EQ(m.frames[3].load(), 0u);
  // The state went on: the same block again starts from a raised gain.
  Pass();
  EXPECT_NE(m.frames[0].load(), Frame(13736));
  EXPECT_NE(m.gain.gain, 1.0f);
  // agc_mode 0: the gain state stays as it is.
  Kv_SetAgcMode(0);
  const codec::GainStageState before = m.gain;
  Pass();
  EXPECT_EQ(m.frames[0].load(), Frame(16384));
  EXPECT_EQ(m.gain.gain, before.gain);
  EXPECT_EQ(m.gain.power, before.power);
}

}  // namespace
}  // namespace quelltap::pipeline

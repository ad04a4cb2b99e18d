// DTMF detector: the block form against the literal per-sample steps, the
// decision rules on chosen energies, and keys from spandsp's generator.
#include "detect/dtmf_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "detect/detect.h"
#include "reference.h"
#include "signals.h"

namespace quelltap::detect {
namespace {

using quelltap::testing::DtmfKeys;
using quelltap::testing::LiteralDtmf;

constexpr char kKeyChars[] = "0123456789ABCD*#";

CardRecord g_card;  // not in the table: the block call takes the record

// Checks that the table-and-steps quotient equals 15 restoring steps for
// every denominator, and floor(100 * 32768 / den) where that is exact.
TEST(DtmfQuotient, MatchesRestoringDivisionForEveryDenominator) {
  for (int den = 101; den <= 32767; ++den) {
    const int16_t d = static_cast<int16_t>(den);
    ASSERT_EQ(DtmfLevelQuotient(d), LiteralDtmf::Quotient(d)) << den;
    ASSERT_EQ(DtmfLevelQuotientLiteral(d), LiteralDtmf::Quotient(d)) << den;
    if (den <= 16384) {
      ASSERT_EQ(DtmfLevelQuotient(d), 3276800 / den) << den;
    }
  }
}

std::vector<int16_t> MixedSignal(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> s = DtmfKeys("159D*0#", -10, 50, 50);
  const std::vector<int16_t> quiet = DtmfKeys("2468", -40, 45, 30);
  s.insert(s.end(), quiet.begin(), quiet.end());
  std::uniform_int_distribution<int> full(-32768, 32767), small(-300, 300);
  for (int i = 0; i < 4000; ++i) s.push_back(static_cast<int16_t>(full(rng)));  // wrap paths
  for (int i = 0; i < 4000; ++i) s.push_back(static_cast<int16_t>(small(rng)));
  s.insert(s.end(), 2000, -32768);  // ring average 32768 reads negative
  s.insert(s.end(), 1000, 0);
  const std::vector<int16_t> loud = DtmfKeys("3A", 0, 60, 40);
  s.insert(s.end(), loud.begin(), loud.end());
  return s;
}

// Checks that the block form (running level sum, quotient table, runs of
// filter updates) reports the same digits and ends every call in the same
// state as the literal per-sample step, over random call lengths, level
// changes and shape-test switching.
TEST(DtmfDetector, BlockFormMatchesLiteralSteps) {
  using Form =
      uint8_t (DtmfChannel::*)(const int16_t*, uint32_t, const std::atomic<uint8_t>&, bool);
  for (const Form process : {Form{&DtmfChannel::Process}, Form{&DtmfChannel::ProcessPortable}})
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message()
                   << seed << (process == &DtmfChannel::Process ? "" : " portable"));
      std::mt19937 rng(seed * 7919);
      const std::vector<int16_t> s = MixedSignal(seed);
      DtmfChannel fast;
      LiteralDtmf slow;
      std::atomic<uint8_t> level{120};
      const uint8_t levels[] = {100, 120, 160};
      size_t pos = 0;
      int reports = 0;
      while (pos < s.size()) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rng() % 161), s.size() - pos);
        if (rng() % 8 == 0) level = levels[rng() % 3];
        const bool shape = rng() % 4 != 0;
        uint8_t expect = kNoDigit;
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t c = slow.Step(s[pos + i], level.load(), shape);
          if (c != 0xFF) expect = c;
        }
        ASSERT_EQ((fast.*process)(&s[pos], n, level, shape), expect) << pos;
        reports += expect != kNoDigit;
        pos += n;
        ASSERT_EQ(fast.countdown, slow.countdown);
        ASSERT_EQ(fast.candidate, slow.candidate);
        ASSERT_EQ(fast.armed, slow.armed);
        for (int k = 0; k < 8; ++k) {
          ASSERT_EQ(fast.a[k], slow.a[k]) << pos;
          ASSERT_EQ(fast.b[k], slow.b[k]) << pos;
          ASSERT_EQ(fast.energy[k], slow.energy[k]) << pos;
        }
      }
      EXPECT_GT(reports, 5);  // the comparison covered reports
    }
}

// Checks the vector and the plain filter bank against each other: after
// every call, at call lengths of 1 to 400, the whole channel is equal.
TEST(DtmfDetector, VectorAndPortableBanksKeepEqualState) {
  const std::vector<int16_t> s = MixedSignal(4);
  std::mt19937 rng(4);
  DtmfChannel vec, plain;
  std::atomic<uint8_t> level{100};
  size_t pos = 0;
  int reports = 0;
  while (pos < s.size()) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(1 + rng() % 400), s.size() - pos);
    if (rng() % 8 == 0) level = static_cast<uint8_t>(100 + rng() % 61);
    const bool shape = rng() % 4 != 0;
    const uint8_t got = vec.Process(&s[pos], n, level, shape);
    ASSERT_EQ(plain.ProcessPortable(&s[pos], n, level, shape), got) << pos;
    ASSERT_TRUE(vec == plain) << pos;
    reports += got != kNoDigit;
    pos += n;
  }
  EXPECT_GT(reports, 5);
}

struct DecideRow {
  int16_t energy[8];
  uint8_t level;
  uint8_t expect;
  uint8_t candidate_after;
  uint32_t armed_after;
};

void RunRows(DtmfChannel& ch, const std::vector<DecideRow>& rows, bool shape = true) {
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const DecideRow& r = rows[i];
    std::copy(r.energy, r.energy + 8, ch.energy);
    EXPECT_EQ(ch.Decide(r.level, shape), r.expect);
    EXPECT_EQ(ch.candidate, r.candidate_after);
    EXPECT_EQ(ch.armed, r.armed_after);
  }
}

// Checks the energy thresholds: with level 100 a sum of 1000 is neither loud
// nor quiet, 1001 is loud; 2000 / 2001 at other levels; at most 400 re-arms.
TEST(DtmfDecide, EnergyThresholds) {
  DtmfChannel ch;
  RunRows(ch, {
                  //  697  770  852  941 1209 1336 1477 1633   level  result candidate armed
                  {{500, 0, 0, 0, 500, 0, 0, 0}, 100, kNoDigit, 16, 1},    // 1000: between
                  {{501, 0, 0, 0, 500, 0, 0, 0}, 100, kNoDigit, 1, 1},     // 1001: loud, key 1
                  {{1000, 0, 0, 0, 1000, 0, 0, 0}, 120, kNoDigit, 1, 1},   // 2000 at 120: between
                  {{1001, 0, 0, 0, 1000, 0, 0, 0}, 160, 1, 16, 0},         // loud again: reported
                  {{0, 0, 0, 3000, 0, 3000, 0, 0}, 120, kNoDigit, 16, 0},  // disarmed: ignored
                  {{201, 0, 0, 0, 200, 0, 0, 0}, 120, kNoDigit, 16, 0},    // 401: not quiet
                  {{200, 0, 0, 0, 200, 0, 0, 0}, 120, kNoDigit, 16, 1},    // 400: quiet, re-armed
                  {{0, 0, 0, 3000, 0, 3000, 0, 0}, 120, kNoDigit, 0, 1},   // key 0 (941, 1336)
                  {{0, 0, 0, 3000, 0, 3000, 0, 0}, 120, 0, 16, 0},
              });
}

// Checks twist, purity and the tie rule, and that a block failing a test in
// between keeps the candidate: key 5, a twisted 5, key 5 reports at the third.
TEST(DtmfDecide, ShapeTestsAndConfirmation) {
  DtmfChannel ch;
  // (larger * 4259) >> 15 for 3000 is 389: the smaller must exceed it.
  RunRows(ch, {
                  {{0, 3000, 0, 0, 0, 3000, 0, 0}, 120, kNoDigit, 5, 1},  // key 5
                  {{0, 3000, 0, 0, 0, 389, 0, 0}, 120, kNoDigit, 5, 1},   // twist fails
                  {{0, 3000, 0, 0, 0, 3000, 0, 0}, 120, 5, 16, 0},        // reported
              });
  DtmfChannel ch2;
  // (3000 * 4915) >> 15 = 449: a second peak of 449 passes, 450 fails.
  RunRows(ch2, {
                   {{0, 3000, 449, 0, 0, 3000, 0, 0}, 120, kNoDigit, 5, 1},
                   {{0, 3000, 450, 0, 0, 3000, 0, 0}, 120, kNoDigit, 5, 1},
                   {{0, 3000, 0, 0, 0, 3000, 0, 450}, 120, kNoDigit, 5, 1},
                   {{3000, 3000, 0, 0, 0, 3000, 0, 0}, 120, kNoDigit, 5, 1},  // tie: purity fails
                   {{0, 3000, 0, 0, 0, 390, 0, 0}, 120, 5, 16, 0},            // twist 390 passes
               });
  DtmfChannel ch3;
  // Shape tests off: a twisted and impure block still counts.
  RunRows(ch3,
          {
              {{0, 3000, 2900, 0, 0, 100, 0, 0}, 120, kNoDigit, 5, 1},
              {{0, 3000, 2900, 0, 0, 100, 0, 0}, 120, 5, 16, 0},
          },
          false);
}

// Feeds a signal through the block call as the pipeline does off-hook (DTMF
// gain code 4: / 8), 160 samples per call; returns the reported keys.
std::string Detect(const std::vector<int16_t>& s, uint8_t level, uint32_t hook = 0, int shift = 3) {
  LineRecord& l = g_card.line[3];
  l.dtmf.Reset();
  l.dtmf_detect_level = level;
  l.hook_history = hook;
  std::string keys;
  int16_t block[160];
  for (size_t pos = 0; pos + 160 <= s.size() + 159; pos += 160) {
    for (size_t i = 0; i < 160; ++i) {
      block[i] = pos + i < s.size() ? static_cast<int16_t>(s[pos + i] >> shift) : 0;
    }
    const uint8_t code = DetectDtmfBlock(g_card, 3, block, 160);
    if (code != kNoDigit) keys += kKeyChars[code];
  }
  return keys;
}

class DtmfKeysAtLevel : public ::testing::TestWithParam<uint8_t> {};

bool IsSubsequence(const std::string& part, const std::string& whole) {
  size_t j = 0;
  for (char c : whole) {
    if (j < part.size() && part[j] == c) ++j;
  }
  return j == part.size();
}

// Checks that every key at -10 dBm0 per tone, 50 ms on and 50 ms off, is
// reported exactly once, in order, for each analysis length and every
// alignment of the keys to the analysis blocks. With 161-sample blocks a
// 50 ms key holds only 2.5 blocks and the one at its onset fails purity, so
// there a key can be missed (never doubled or mistaken); 60 ms keys are all
// reported.
TEST_P(DtmfKeysAtLevel, AllSixteenKeysOnce) {
  const std::string keys = "123A456B789C*0#D";
  const uint8_t level = GetParam();
  for (int on_ms : {50, 60}) {
    const std::vector<int16_t> tones = DtmfKeys(keys, -10, on_ms, 50);
    int exact = 0;
    for (size_t offset = 0; offset <= level; ++offset) {
      std::vector<int16_t> s(800 + offset, 0);
      s.insert(s.end(), tones.begin(), tones.end());
      const std::string got = Detect(s, level);
      if (level != 160 || on_ms != 50) {
        ASSERT_EQ(got, keys) << "on " << on_ms << " offset " << offset;
      } else {
        ASSERT_TRUE(IsSubsequence(got, keys)) << got << " offset " << offset;
        exact += got == keys;
      }
    }
    if (level == 160 && on_ms == 50) {
      EXPECT_GT(exact, 60);
    }
  }
}

// Checks that a key held for a second is reported once, and again after a
// pause.
TEST_P(DtmfKeysAtLevel, HeldKeyOnceThenAgainAfterPause) {
  EXPECT_EQ(Detect(DtmfKeys("5", -10, 1000, 100), GetParam()), "5");
  EXPECT_EQ(Detect(DtmfKeys("55", -10, 1000, 60), GetParam()), "55");
}

INSTANTIATE_TEST_SUITE_P(Levels, DtmfKeysAtLevel, ::testing::Values(100, 120, 160));

// Checks rejection: silence, a lone tone and a 1 kHz tone give nothing.
TEST(DtmfDetector, RejectsNonKeys) {
  EXPECT_EQ(Detect(std::vector<int16_t>(8000, 0), 120), "");
  EXPECT_EQ(Detect(quelltap::testing::Tone(770, 7000, 8000), 120), "");
  EXPECT_EQ(Detect(quelltap::testing::Tone(1000, 7000, 8000), 120), "");
}

// Checks that on-hook caller-ID mode (cid_rcv_mode set, hook_history not 0)
// accepts a key with 20 dB twist that the shape tests reject otherwise.
TEST(DtmfDetector, CidModeSkipsShapeTestsOnHook) {
  // 697 Hz at -10 dBm0 plus 1209 Hz at -30 dBm0: key 1 with 20 dB twist.
  const std::vector<int16_t> lo = quelltap::testing::Tone(697, 22000 * 0.316, 800);
  const std::vector<int16_t> hi = quelltap::testing::Tone(1209, 22000 * 0.0316, 800);
  std::vector<int16_t> s(400, 0);
  for (size_t i = 0; i < lo.size(); ++i) s.push_back(static_cast<int16_t>(lo[i] + hi[i]));
  s.resize(s.size() + 800, 0);
  struct {
    uint8_t mode;
    uint32_t hook;
    const char* keys;
  } const cases[] = {{0, 0, ""}, {0, 0xFFFFFFFF, ""}, {1, 0, ""}, {1, 0x100000, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    config::g_settings.cid_rcv_mode = c.mode;
    EXPECT_EQ(Detect(s, 120, c.hook), c.keys) << c.hook;
  }
  config::g_settings.cid_rcv_mode = 0;
}

// Checks that Reset restores the start-up state.
TEST(DtmfDetector, ResetEqualsFresh) {
  DtmfChannel ch;
  std::atomic<uint8_t> level{100};
  const std::vector<int16_t> s = DtmfKeys("7", -10, 100, 10);
  ch.Process(s.data(), 150, level, true);
  ch.Reset();
  DtmfChannel fresh;
  EXPECT_EQ(ch.countdown, 100u);
  EXPECT_EQ(ch, fresh);
}

}  // namespace
}  // namespace quelltap::detect

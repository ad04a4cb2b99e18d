// FSK demodulator: the block form against the literal per-sample steps, the
// framing rules on exact bit sequences from spandsp's FSK transmitter, and
// caller-ID messages from spandsp's ADSI transmitter through demodulator,
// storage rule and decoder.
#include "detect/fsk_demodulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "detect/cid_decoder.h"
#include "detect/detect.h"
#include "reference.h"
#include "signals.h"

extern "C" {
#include <spandsp.h>
}

namespace quelltap::detect {
namespace {

using quelltap::testing::AdsiOptions;
using quelltap::testing::AdsiSignal;
using quelltap::testing::CidFields;
using quelltap::testing::CidTones;
using quelltap::testing::LiteralFsk;

CardRecord g_card;  // not in the table: the block calls take the record

// Checks the reciprocal quotient against 15 restoring steps for every
// numerator and denominator the normaliser can meet.
TEST(FskQuotient, MatchesRestoringDivision) {
  for (int m = 1; m < 2048; ++m) {
    for (int t = 0; t < m; ++t) {
      int32_t rem = t, q = 0;
      for (int i = 0; i < 15; ++i) {
        rem <<= 1;
        q <<= 1;
        if (rem >= m) {
          rem -= m;
          ++q;
        }
      }
      ASSERT_EQ(FskLevelQuotient(t, m), q) << t << "/" << m;
    }
  }
}

// Bits as Bell 202 (or V.23) audio from spandsp's FSK transmitter at -14
// dBm0, after `lead` samples of silence.
std::vector<int16_t> BitsSignal(const std::vector<int>& bits, int fsk = FSK_BELL202,
                                size_t lead = 80) {
  struct Source {
    const std::vector<int>* bits;
    size_t next = 0;
  } src{&bits};
  auto get_bit = [](void* user) -> int {
    auto* s = static_cast<Source*>(user);
    return s->next < s->bits->size() ? (*s->bits)[s->next++] : 1;
  };
  fsk_tx_state_t* tx = fsk_tx_init(nullptr, &preset_fsk_specs[fsk], get_bit, &src);
  fsk_tx_power(tx, -14.0f);
  std::vector<int16_t> out(lead, 0);
  const size_t n = bits.size() * 20 / 3 + 40;
  out.resize(lead + n);
  fsk_tx(tx, out.data() + lead, static_cast<int>(n));
  fsk_tx_free(tx);
  return out;
}

// Framing: `lead_marks` ones, `seizure` alternating bits from 0, `marks` ones,
// then each byte as start bit, 8 data bits LSB first and the stop bit.
std::vector<int> Frame(int lead_marks, int seizure, int marks, const std::vector<uint8_t>& bytes,
                       int stop_bit = 1) {
  std::vector<int> b(lead_marks, 1);
  for (int i = 0; i < seizure; ++i) b.push_back(i & 1);
  b.insert(b.end(), marks, 1);
  for (uint8_t byte : bytes) {
    b.push_back(0);
    for (int i = 0; i < 8; ++i) b.push_back((byte >> i) & 1);
    b.push_back(stop_bit);
  }
  b.insert(b.end(), 10, 1);
  return b;
}

std::vector<uint8_t> Demodulate(FskChannel& ch, const std::vector<int16_t>& s, size_t chunk = 160) {
  std::vector<uint8_t> out;
  uint8_t bytes[64];
  for (size_t pos = 0; pos < s.size(); pos += chunk) {
    const uint32_t n = static_cast<uint32_t>(std::min(chunk, s.size() - pos));
    const uint32_t got = ch.Process(&s[pos], n, bytes);
    EXPECT_LE(got, FskMaxBytes(n));
    out.insert(out.end(), bytes, bytes + got);
  }
  return out;
}

std::vector<int16_t> MixedSignal(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> s;
  auto add = [&s](const std::vector<int16_t>& v) { s.insert(s.end(), v.begin(), v.end()); };
  const CidFields f{"12250930", "5551234", "WINTER"};
  add(AdsiSignal(quelltap::testing::SingleDataMessage(f), {}));
  AdsiOptions quiet;
  quiet.gain = quelltap::testing::DbGain(-16);
  quiet.tones = CidTones::kV23;
  add(AdsiSignal(quelltap::testing::MultipleDataMessage(f), quiet));
  std::uniform_int_distribution<int> full(-32768, 32767), small(-40, 40);
  for (int i = 0; i < 3000; ++i) s.push_back(static_cast<int16_t>(full(rng)));
  for (int i = 0; i < 3000; ++i) s.push_back(static_cast<int16_t>(small(rng)));
  for (int i = 0; i < 500; ++i) s.push_back(static_cast<int16_t>(i % 37 == 0 ? 30000 : 3));
  s.insert(s.end(), 1000, -32768);
  add(BitsSignal(Frame(30, 200, 60, {0x80, 0x55, 0xFF, 0x00})));
  return s;
}

// Checks that the block form (running level sum, reciprocal quotient, block
// FIRs, split calls, reset mid-block on carrier loss) delivers the same
// bytes as the literal per-sample step over random call lengths, and ends
// each call with the same framing state.
TEST(FskDemodulator, BlockFormMatchesLiteralSteps) {
  using Form = uint32_t (FskChannel::*)(const int16_t*, uint32_t, uint8_t*);
  for (const Form process : {Form{&FskChannel::Process}, Form{&FskChannel::ProcessPortable}})
    for (uint32_t seed : {11u, 12u}) {
      SCOPED_TRACE(::testing::Message()
                   << seed << (process == &FskChannel::Process ? "" : " portable"));
      std::mt19937 rng(seed);
      const std::vector<int16_t> s = MixedSignal(seed);
      FskChannel fast;
      LiteralFsk slow;
      size_t pos = 0, total = 0;
      uint8_t bytes[64];
      while (pos < s.size()) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rng() % 400), s.size() - pos);
        std::vector<uint8_t> expect;
        for (uint32_t i = 0; i < n; ++i) {
          const int b = slow.Step(s[pos + i]);
          if (b >= 0) expect.push_back(static_cast<uint8_t>(b));
        }
        const uint32_t got = (fast.*process)(&s[pos], n, bytes);
        ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + got), expect) << pos;
        total += got;
        pos += n;
        const FskState& st = fast.state;
        ASSERT_EQ(st.framer.seizure_seen, slow.seizure);
        ASSERT_EQ(st.framer.mark_seen, slow.mark);
        ASSERT_EQ(st.framer.receiving, slow.receiving);
        ASSERT_EQ(st.framer.alternations, slow.alternations);
        ASSERT_EQ(st.framer.marks, slow.marks);
        ASSERT_EQ(st.clock.samples_since_crossing, slow.since_crossing);
        ASSERT_EQ(st.clock.countdown, slow.countdown);
        ASSERT_EQ(st.clock.bit_number, slow.bit_number);
        ASSERT_EQ(st.framer.bit_index, slow.bit_index);
        ASSERT_EQ(st.clock.previous_output, slow.previous);
        ASSERT_EQ(st.framer.shift_register, slow.shift);
        ASSERT_EQ(st.carrier.sum, slow.carrier[0] + slow.carrier[1] + slow.carrier[2] +
                                      slow.carrier[3] + slow.carrier[4] + slow.carrier[5] +
                                      slow.carrier[6]);
        for (int k = 0; k < 30; ++k) ASSERT_EQ(st.band_pass.history[k], slow.bp[29 - k]);
      }
      EXPECT_GT(total, 40u);  // the comparison covered messages
    }
}

// Checks the vector and the plain kernels step for step: after every call
// (lengths not multiples of 8, a requested reset now and then, a carrier
// loss inside a call) the whole state, filter histories included, is equal.
TEST(FskDemodulator, VectorAndPortableKernelsKeepEqualState) {
  std::vector<int16_t> s = MixedSignal(13);
  // A message whose carrier stops in the middle of a 157-sample call.
  std::vector<int16_t> msg = BitsSignal(Frame(20, 200, 60, {0x04, 0x31, 0x32}));
  msg.resize(msg.size() + 300, 0);
  const size_t msg_start = s.size();
  s.insert(s.end(), msg.begin(), msg.end());
  std::mt19937 rng(13);
  FskChannel vec, plain;
  uint8_t vb[64], pb[64];
  size_t pos = 0, total = 0;
  bool loss_inside_call = false;
  while (pos < s.size()) {
    uint32_t n = pos >= msg_start ? 157 : static_cast<uint32_t>(1 + rng() % 399);
    n = std::min<uint32_t>(n, static_cast<uint32_t>(s.size() - pos));
    const bool requested = rng() % 32 == 0;
    if (requested) {
      vec.RequestReset();
      plain.RequestReset();
    }
    const bool was_receiving = plain.state.framer.receiving != 0;
    const uint32_t got = vec.Process(&s[pos], n, vb);
    ASSERT_EQ(plain.ProcessPortable(&s[pos], n, pb), got) << pos;
    ASSERT_EQ(std::vector<uint8_t>(vb, vb + got), std::vector<uint8_t>(pb, pb + got)) << pos;
    ASSERT_TRUE(vec.state == plain.state) << pos;
    if (was_receiving && !requested && plain.state.framer.receiving == 0) loss_inside_call = true;
    total += got;
    pos += n;
  }
  EXPECT_GT(total, 40u);
  EXPECT_TRUE(loss_inside_call);
}

// Checks that each SSE2 kernel gives the plain kernel's results on random
// and extreme inputs, at every length from 1 to a whole chunk (the vector
// kernels' groups of 8 and the tails after them). The scaling has its own
// test below.
TEST(FskKernelSets, Sse2GivesThePlainResults) {
  const FskKernels* sse2 = Sse2FskKernels();
  if (sse2 == nullptr) GTEST_SKIP() << "built without SSE2";
  const FskKernels& plain = PlainFskKernels();
  std::mt19937 rng(21);
  auto value = [&rng](int scale) {
    const uint32_t pick = rng() % 8;
    if (pick == 0) return int16_t{-32768};
    if (pick == 1) return int16_t{32767};
    return static_cast<int16_t>(std::uniform_int_distribution<int>(-scale, scale)(rng));
  };
  constexpr int kRoom = kFskBandPassTaps - 1;  // history in front, enough for every kernel
  for (int round = 0; round < 12; ++round) {
    const int scale = round % 3 == 0 ? 40 : (round % 3 == 1 ? 2500 : 32767);
    for (uint32_t count = 1; count <= kFskChunkSamples; ++count) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", " << count << " samples");
      int16_t level_in[kFskLevelRing + kFskChunkSamples];
      for (int16_t& v : level_in) v = value(scale);
      uint32_t sum = 0;
      for (int i = 0; i < kFskLevelRing; ++i) sum += static_cast<uint32_t>(std::abs(level_in[i]));
      int16_t averages[kFskChunkSamples], averages_plain[kFskChunkSamples];
      int16_t copy[kFskChunkSamples], copy_plain[kFskChunkSamples];
      ASSERT_EQ(sse2->level_averages(level_in, count, sum, averages, copy),
                plain.level_averages(level_in, count, sum, averages_plain, copy_plain));
      ASSERT_TRUE(std::equal(averages, averages + count, averages_plain));
      ASSERT_TRUE(std::equal(copy, copy + count, level_in + kFskLevelRing));
      ASSERT_TRUE(std::equal(copy_plain, copy_plain + count, level_in + kFskLevelRing));

      // Inputs after their history, zeros up to whole groups of 8.
      alignas(16) int16_t in[kRoom + kFskPaddedChunk] = {};
      for (uint32_t i = 0; i < kRoom + count; ++i) in[i] = value(scale);
      alignas(16) int16_t out[kFskPaddedChunk], out_plain[kFskPaddedChunk];
      sse2->band_pass(in + kRoom, count, out);
      plain.band_pass(in + kRoom, count, out_plain);
      ASSERT_TRUE(std::equal(out, out + count, out_plain)) << "band-pass";
      sse2->low_pass(in + kRoom, count, out);
      plain.low_pass(in + kRoom, count, out_plain);
      ASSERT_TRUE(std::equal(out, out + count, out_plain)) << "low-pass";
      sse2->all_pass_forward(in + kRoom, count, out);
      plain.all_pass_forward(in + kRoom, count, out_plain);
      ASSERT_TRUE(std::equal(out, out + count, out_plain)) << "all-pass";
      alignas(16) int16_t z[kFskPaddedChunk] = {};
      std::copy(in + kRoom, in + kRoom + count, z);
      sse2->magnitudes(z, count, out);
      plain.magnitudes(z, count, out_plain);
      ASSERT_TRUE(std::equal(out, out + count, out_plain)) << "magnitudes";
    }
  }
}

struct LevelCase {
  const char* what;
  CidTones tones;
  double gain_db;  // relative to the transmitter's -14 dBm0
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.what; }

class KernelSetsOnCallerId : public ::testing::TestWithParam<LevelCase> {};

// Checks that the build's kernel set, the plain set and the literal steps
// give the same bytes call by call, and the two sets the same state, on a
// caller-ID message from spandsp's ADSI transmitter, in the pipeline's
// 160-sample blocks and in calls of odd lengths, and that the bytes hold
// the message.
TEST_P(KernelSetsOnCallerId, GiveTheSameBytes) {
  const LevelCase& c = GetParam();
  const std::vector<uint8_t> msg =
      quelltap::testing::MultipleDataMessage(CidFields{"12250715", "0301234567", "ANNA"});
  AdsiOptions o;
  o.tones = c.tones;
  o.gain = quelltap::testing::DbGain(c.gain_db);
  const std::vector<int16_t> s = AdsiSignal(msg, o);
  for (const uint32_t call : {160u, 37u, 203u}) {
    SCOPED_TRACE(::testing::Message() << "calls of " << call);
    FskChannel build, plain;
    LiteralFsk slow;
    std::vector<uint8_t> all;
    uint8_t bb[FskMaxBytes(203)], pb[FskMaxBytes(203)];
    for (size_t pos = 0; pos < s.size(); pos += call) {
      const uint32_t n = std::min<uint32_t>(call, static_cast<uint32_t>(s.size() - pos));
      std::vector<uint8_t> expect;
      for (uint32_t i = 0; i < n; ++i) {
        const int b = slow.Step(s[pos + i]);
        if (b >= 0) expect.push_back(static_cast<uint8_t>(b));
      }
      const uint32_t got = build.ProcessWith(BuildFskKernels(), &s[pos], n, bb);
      ASSERT_EQ(std::vector<uint8_t>(bb, bb + got), expect) << pos;
      const uint32_t got_plain = plain.ProcessWith(PlainFskKernels(), &s[pos], n, pb);
      ASSERT_EQ(std::vector<uint8_t>(pb, pb + got_plain), expect) << pos;
      ASSERT_TRUE(build.state == plain.state) << pos;
      all.insert(all.end(), expect.begin(), expect.end());
    }
    EXPECT_NE(std::search(all.begin(), all.end(), msg.begin(), msg.end()), all.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelSetsOnCallerId,
                         ::testing::Values(LevelCase{"Bell202At8", CidTones::kBell202, 6},
                                           LevelCase{"Bell202At14", CidTones::kBell202, 0},
                                           LevelCase{"Bell202At24", CidTones::kBell202, -10},
                                           LevelCase{"Bell202At34", CidTones::kBell202, -20},
                                           LevelCase{"Bell202At44", CidTones::kBell202, -30},
                                           LevelCase{"V23At14", CidTones::kV23, 0},
                                           LevelCase{"V23At34", CidTones::kV23, -20}),
                         [](const ::testing::TestParamInfo<LevelCase>& i) {
                           return std::string(i.param.what);
                         });

// Checks the normaliser's scaling, vector and plain, against the 15-step
// restoring division for every average below 2048 and every |x| >> 4 of
// both signs, and that averages of 2048 and more leave samples unchanged.
TEST(FskDemodulator, ScaleToAverageMatchesRestoringDivision) {
  std::vector<int16_t> avg, x;
  for (int m = 1; m < 2048; ++m) {
    for (int t = 0; t <= 2048; ++t) {
      for (int sign : {1, -1}) {
        avg.push_back(static_cast<int16_t>(m));
        x.push_back(static_cast<int16_t>(std::max(-32768, sign * ((t << 4) + (t + m) % 16))));
      }
    }
  }
  // A ring full of -32768 averages -32768 (the sum's 16-bit view).
  avg.push_back(-32768);
  x.push_back(-32768);
  for (int m : {2048, 2049, 9000, 32767}) {
    for (int v : {-32768, -1000, 0, 5, 32767}) {
      avg.push_back(static_cast<int16_t>(m));
      x.push_back(static_cast<int16_t>(v));
    }
  }
  avg.push_back(1000);  // an odd tail for the vector form
  x.push_back(-7777);
  std::vector<int16_t> expect(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const int m = avg[i];
    int v = x[i];
    if (m < 2048) {
      const int t = std::abs(v) >> 4;
      int q = 0;
      if (t >= m) {
        q = 32767;
      } else {
        int rem = t;
        for (int step = 0; step < 15; ++step) {
          rem <<= 1;
          q <<= 1;
          if (rem >= m) {
            rem -= m;
            ++q;
          }
        }
      }
      if (t == 0) q = 0;
      v = v < 0 ? -q : q;
    }
    expect[i] = static_cast<int16_t>(v);
  }
  std::vector<int16_t> vec = x, plain = x;
  FskScaleToAverage(avg.data(), vec.data(), static_cast<uint32_t>(vec.size()));
  FskScaleToAveragePortable(avg.data(), plain.data(), static_cast<uint32_t>(plain.size()));
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(vec[i], expect[i]) << x[i] << " at average " << avg[i];
    ASSERT_EQ(plain[i], expect[i]) << x[i] << " at average " << avg[i];
  }
}

// Checks steady tones: 1200 Hz gives 1 bits, 2200 Hz 0 bits, about 1200
// bits a second either way (no zero crossing: timing by the countdown).
TEST(FskDemodulator, SteadyTonesGiveSteadyBits) {
  struct {
    double hz;
    uint32_t bit;
  } const cases[] = {{1200, 1}, {1300, 1}, {2100, 0}, {2200, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    LiteralFsk ref;
    const std::vector<int16_t> s = quelltap::testing::Tone(c.hz, 4500, 8000);
    for (int16_t x : s) ref.Step(x);
    ASSERT_GT(ref.bits.size(), 1190u);
    EXPECT_LT(ref.bits.size(), 1210u);
    for (size_t i = 20; i < ref.bits.size(); ++i) ASSERT_EQ(ref.bits[i], c.bit) << i;
    FskChannel ch;
    Demodulate(ch, s);
    EXPECT_EQ(ch.state.framer.last_bit, c.bit);
    EXPECT_EQ(ch.state.framer.seizure_seen, 0);
  }
}

// Checks the seizure and mark counts on exact bit sequences: 150
// alternations then two equal bits recognise the seizure, 149 do not; 50
// marks then a zero recognise the mark period, 49 do not; the next 8 bits
// form the first byte; a 0 stop bit still delivers the byte.
TEST(FskDemodulator, SeizureAndMarkCounts) {
  struct {
    int seizure, marks, stop;
    std::vector<uint8_t> expect;
  } const cases[] = {
      {150, 50, 1, {0x04, 0x5A, 0xC3}},  // 150 bits from a mark: 150 changes
      {149, 50, 1, {}},
      {150, 49, 1, {}},
      {300, 80, 1, {0x04, 0x5A, 0xC3}},
      {300, 80, 0, {0x04, 0x5A, 0xC3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seizure << " " << c.marks << " " << c.stop);
    FskChannel ch;
    // The first mark after the alternation is its last change, the second
    // ends the seizure search: both precede the counted marks.
    const std::vector<int16_t> s =
        BitsSignal(Frame(20, c.seizure - 1, c.marks + 2, {0x04, 0x5A, 0xC3}, c.stop));
    EXPECT_EQ(Demodulate(ch, s), c.expect);
  }
}

// Checks that a run of silence after a message resets the channel, so that
// a following message without seizure and mark gives nothing, and that a
// reset asked for from another thread applies at the next block only.
TEST(FskDemodulator, CarrierLossAndRequestedReset) {
  FskChannel ch;
  std::vector<int16_t> s = BitsSignal(Frame(20, 200, 60, {0x04, 0x31}));
  s.resize(s.size() + 400, 0);
  EXPECT_EQ(Demodulate(ch, s), (std::vector<uint8_t>{0x04, 0x31}));
  EXPECT_EQ(ch.state.framer.seizure_seen, 0);
  EXPECT_EQ(ch.state.framer.receiving, 0);
  EXPECT_EQ(Demodulate(ch, BitsSignal(Frame(60, 0, 0, {0x04, 0x31}))), std::vector<uint8_t>{});

  FskChannel ch2;
  const std::vector<int16_t> msg =
      BitsSignal(Frame(20, 200, 60, {0x04, 0x31, 0x32}), FSK_BELL202, 0);
  const size_t cut = (20 + 200 + 60 + 5) * 20 / 3 + 30;  // inside the first character
  Demodulate(ch2, std::vector<int16_t>(msg.begin(), msg.begin() + cut));
  ASSERT_EQ(ch2.state.framer.mark_seen, 1);
  ch2.RequestReset();
  EXPECT_EQ(ch2.state.framer.mark_seen, 1);  // not before the next block
  EXPECT_EQ(Demodulate(ch2, std::vector<int16_t>(msg.begin() + cut, msg.end())),
            std::vector<uint8_t>{});
  EXPECT_EQ(ch2.state.framer.mark_seen, 0);
}

// Checks the normaliser on a quiet line: a sample of 16 times the average
// magnitude or more becomes full scale, a smaller one is scaled by 2048 /
// average. The band-pass history shows the normalised sample.
TEST(FskDemodulator, QuietLineIsAmplified) {
  struct {
    int16_t quiet, sample, expect;
  } const cases[] = {
      {10, 320, 32767},                        // average (31 * 10 + 320) / 32 = 19, 320 >> 4 = 20
      {10, -320, -32767}, {10, 160, 23405},    // average 14: 10 * 32768 / 14
      {10, 15, 0},                             // 15 >> 4 = 0
      {0, 0, 0},          {2000, 2500, 2536},  // average 2015, below 2048: 156 * 32768 / 2015
      {2100, 2500, 2500},                      // average 2112: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    FskChannel ch;
    std::vector<int16_t> s(32, c.quiet);
    s.push_back(c.sample);
    Demodulate(ch, s, s.size());
    LiteralFsk ref;
    for (int16_t x : s) ref.Step(x);
    EXPECT_EQ(ch.state.band_pass.history[29], ref.bp[0]);
    EXPECT_EQ(ch.state.band_pass.history[29], c.expect);
  }
}

// Checks that Reset equals a fresh channel and takes pending requests.
TEST(FskDemodulator, ResetEqualsFresh) {
  FskChannel ch;
  Demodulate(ch, BitsSignal(Frame(20, 200, 60, {0x04})));
  FskChannel fresh;
  EXPECT_FALSE(ch.state == fresh.state);
  ch.RequestReset();
  ch.Reset();
  EXPECT_TRUE(ch.state == fresh.state);
  EXPECT_EQ(ch.resets_applied, ch.reset_requests.load());
}

struct CidCase {
  const char* what;
  bool multiple;
  CidTones tones;
  double gain_db;  // relative to the transmitter's -14 dBm0
  bool alaw;       // through A-law and back, as A-law hardware delivers it
};

class CallerIdLoopback : public ::testing::TestWithParam<CidCase> {};

// Checks caller ID end to end: spandsp's ADSI transmitter, the FSK gain
// step of the default code (x 1), the block call, the storage rule (bytes
// before the first 0x04 / 0x80 dropped), then the decoder gives exactly the
// fields sent, and the stored bytes are exactly the message.
TEST_P(CallerIdLoopback, DecodesFieldsSent) {
  const CidCase& c = GetParam();
  const CidFields f{"12241830", "0123456789", "MARTHA JONES"};
  const std::vector<uint8_t> msg = c.multiple ? quelltap::testing::MultipleDataMessage(f)
                                              : quelltap::testing::SingleDataMessage(f);
  AdsiOptions o;
  o.tones = c.tones;
  o.gain = quelltap::testing::DbGain(c.gain_db);
  std::vector<int16_t> s = AdsiSignal(msg, o);
  if (c.alaw) {
    for (int16_t& x : s) x = alaw_to_linear(linear_to_alaw(x));
  }
  LineRecord& l = g_card.line[5];
  l.fsk.Reset();
  l.cid_byte_count = 0;
  uint8_t bytes[FskMaxBytes(160)];
  for (size_t pos = 0; pos + 160 <= s.size(); pos += 160) {
    const uint32_t n = DemodulateFskBlock(g_card, 5, &s[pos], 160, bytes);
    ASSERT_LE(n, 3u);
    StoreCidBytes(l, bytes, n);
  }
  const uint32_t count = l.cid_byte_count;
  uint8_t stored[kCidBufferBytes] = {};
  for (size_t i = 0; i < kCidBufferBytes; ++i) stored[i] = l.cid_bytes[i];
  ASSERT_GE(count, msg.size());
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + msg.size()), msg);
  CidText text;
  ASSERT_EQ(DecodeFskCid(stored, count, &text), FskCidStatus::kDecoded);
  EXPECT_STREQ(text.date, f.date.c_str());
  EXPECT_STREQ(text.number, f.number.c_str());
  EXPECT_STREQ(text.name, c.multiple ? f.name.c_str() : "");
}

INSTANTIATE_TEST_SUITE_P(
    Variants, CallerIdLoopback,
    ::testing::Values(CidCase{"Bell202Single", false, CidTones::kBell202, 0, false},
                      CidCase{"Bell202Multiple", true, CidTones::kBell202, 0, false},
                      CidCase{"Bell202SingleAt30", false, CidTones::kBell202, -16, false},
                      CidCase{"Bell202MultipleAt30", true, CidTones::kBell202, -16, false},
                      CidCase{"Bell202MultipleAt30Alaw", true, CidTones::kBell202, -16, true},
                      CidCase{"V23Single", false, CidTones::kV23, 0, false},
                      CidCase{"V23Multiple", true, CidTones::kV23, 0, false},
                      CidCase{"V23SingleAt30", false, CidTones::kV23, -16, false},
                      CidCase{"V23MultipleAt30Alaw", true, CidTones::kV23, -16, true}),
    [](const ::testing::TestParamInfo<CidCase>& i) { return std::string(i.param.what); });

// Checks the storage rule: into an empty buffer bytes before the first
// 0x04 / 0x80 are dropped; later all are stored, up to 512.
TEST(StoreCidBytes, DropsLeadingBytesAndBoundsCount) {
  LineRecord& l = g_card.line[6];
  l.cid_byte_count = 0;
  const uint8_t first[] = {0x55, 0x80, 0x12};
  const uint8_t later[] = {0x55, 0x04};
  const uint8_t none[] = {0x11, 0x22};
  StoreCidBytes(l, none, 2);
  EXPECT_EQ(l.cid_byte_count, 0);
  StoreCidBytes(l, first, 3);
  StoreCidBytes(l, later, 2);
  ASSERT_EQ(l.cid_byte_count, 4);
  const uint8_t expect[] = {0x80, 0x12, 0x55, 0x04};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.cid_bytes[i], expect[i]);
  for (int i = 0; i < 300; ++i) StoreCidBytes(l, later, 2);
  EXPECT_EQ(l.cid_byte_count, 512);
}

}  // namespace
}  // namespace quelltap::detect

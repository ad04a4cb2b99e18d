// The own GSM 06.10 coder against libgsm: every kernel set over an hour of
// audio, arbitrary frames into both decoders, reset, and each vector kernel
// against the plain one on random and extreme inputs. Built for Windows too.
#include <gsm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/gsm.h"
#include "codec/gsm_corpus.h"
#include "codec/gsm_full_rate.h"
#include "codec/gsm_kernels.h"

namespace quelltap::codec {
namespace {

using testing::AvailableKernelSets;
using testing::CorpusComparison;
using testing::KernelSetName;
using testing::ScopedKernels;

TEST(OwnGsmCoder, EveryFrameMatchesLibgsmOverAnHourOfAudio) {
  CorpusComparison compare;
  testing::FeedPortableCorpus(
      [&](const std::string& kind, const std::vector<int16_t>& s) { compare.Feed(kind, s); });
  EXPECT_GE(compare.frames(), 50u * 3600);
  compare.ExpectAllEqual();
}

TEST(OwnGsmCoder, ArbitraryFramesDecodeAsLibgsmDecodesThem) {
  std::mt19937 rng(23);
  std::vector<uint8_t> frames(20000 * 33);
  for (auto& b : frames) b = static_cast<uint8_t>(rng());
  for (size_t f = 0; f < frames.size(); f += 33) {
    // Every other frame with a lag outside 40..120 and the largest gains, so
    // the lag memory and the saturations are used often.
    if ((f / 33) % 2 == 0) frames[f + 5] |= 0xC0;
  }
  for (const fr::KernelSet set : AvailableKernelSets()) {
    ScopedKernels use(set);
    gsm ref = gsm_create();
    fr::State own;
    fr::Reset(own);
    size_t bad = 0;
    for (size_t f = 0; f < frames.size(); f += 33) {
      uint8_t frame[33];
      std::memcpy(frame, &frames[f], 33);
      int16_t mine[160];
      fr::Decode(own, frame, mine);  // before libgsm sees it: the nibble is ignored here
      frame[0] = static_cast<uint8_t>(0xD0 | (frame[0] & 0x0F));
      int16_t theirs[160];
      ASSERT_EQ(gsm_decode(ref, frame, theirs), 0);
      if (std::memcmp(mine, theirs, sizeof mine) != 0 && bad++ < 3) {
        ADD_FAILURE() << KernelSetName(set) << ": frame " << f / 33 << " decodes unlike libgsm";
      }
    }
    gsm_destroy(ref);
    EXPECT_EQ(bad, 0u) << KernelSetName(set);
  }
}

TEST(OwnGsmCoder, ResetGivesAFreshCodersState) {
  const std::vector<int16_t> first = testing::WhiteNoise(160 * 50, 20000, 7);
  const std::vector<int16_t> second = quelltap::testing::SpeechLikeSamples(50);
  fr::State enc;
  fr::State dec;
  fr::Reset(enc);
  fr::Reset(dec);
  uint8_t frame[33];
  int16_t pcm[160];
  for (size_t i = 0; i < first.size(); i += 160) {
    fr::Encode(enc, &first[i], frame);
    fr::Decode(dec, frame, pcm);
  }
  fr::Reset(enc);
  fr::Reset(dec);
  gsm ref_enc = gsm_create();
  gsm ref_dec = gsm_create();
  for (size_t i = 0; i < second.size(); i += 160) {
    uint8_t want[33];
    gsm_encode(ref_enc, const_cast<gsm_signal*>(&second[i]), want);
    fr::Encode(enc, &second[i], frame);
    ASSERT_EQ(std::memcmp(frame, want, 33), 0) << "frame " << i / 160;
    int16_t want_pcm[160];
    gsm_decode(ref_dec, want, want_pcm);
    fr::Decode(dec, want, pcm);
    ASSERT_EQ(std::memcmp(pcm, want_pcm, sizeof pcm), 0) << "frame " << i / 160;
  }
  gsm_destroy(ref_enc);
  gsm_destroy(ref_dec);
}

TEST(OwnGsmCoder, PackAndUnpackAreInverse) {
  std::mt19937 rng(5);
  constexpr int kWidths[fr::kParameters] = {
      6, 6, 5, 5, 4, 4, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7,
      2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int round = 0; round < 200; ++round) {
    int16_t params[fr::kParameters];
    for (int i = 0; i < fr::kParameters; ++i)
      params[i] = static_cast<int16_t>(rng() & ((1u << kWidths[i]) - 1));
    uint8_t frame[33];
    fr::Pack(params, frame);
    EXPECT_EQ(frame[0] >> 4, 0xD);
    gsm g = gsm_create();
    gsm_signal theirs[fr::kParameters];
    ASSERT_EQ(gsm_explode(g, frame, theirs), 0);
    gsm_destroy(g);
    int16_t back[fr::kParameters];
    fr::Unpack(frame, back);
    for (int i = 0; i < fr::kParameters; ++i) {
      ASSERT_EQ(back[i], params[i]) << "parameter " << i;
      ASSERT_EQ(theirs[i], params[i]) << "parameter " << i;
    }
  }
}

#if QUELLTAP_GSM_OWN
TEST(OwnGsmCoder, TheLibrarysStatesCodeWithTheOwnCoder) {
  GSMPARA state;
  fr::State own;
  fr::Reset(own);
  const std::vector<int16_t> s = quelltap::testing::SpeechLikeSamples(20);
  for (size_t i = 0; i < s.size(); i += 160) {
    uint8_t a[33];
    uint8_t b[33];
    EncodeFrame(state, &s[i], a);
    fr::Encode(own, &s[i], b);
    ASSERT_EQ(std::memcmp(a, b, 33), 0);
  }
  state.Reset();
  fr::Reset(own);
  EXPECT_EQ(std::memcmp(&state.state(), &own, sizeof own), 0);
}
#endif

// ---- Kernels --------------------------------------------------------------------

class Kernels : public ::testing::TestWithParam<fr::KernelSet> {
 protected:
  const fr::Kernels& plain_ = fr::PlainKernels();
  std::mt19937 rng_{11};

  int16_t Uniform(int lo, int hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng_));
  }
  // Mostly uniform, some values at the ends of the range.
  int16_t Value(int lo, int hi) {
    const uint32_t pick = rng_() % 8;
    return pick == 0 ? static_cast<int16_t>(lo)
                     : (pick == 1 ? static_cast<int16_t>(hi) : Uniform(lo, hi));
  }
};

TEST_P(Kernels, GiveThePlainKernelsResults) {
  ScopedKernels use(GetParam());
  ASSERT_TRUE(use.ok());
  const fr::Kernels& k = fr::ActiveKernels();
  for (int round = 0; round < 3000; ++round) {
    const int scale = round % 3 == 0 ? 1 : (round % 3 == 1 ? 64 : 0);  // quiet, loud, full scale

    alignas(16) int16_t s[160];
    for (auto& v : s) v = scale == 1 ? Uniform(-40, 40) : Value(-2048, 2048);
    int32_t acf_plain[9];
    int32_t acf[9];
    plain_.autocorrelation(s, acf_plain);
    k.autocorrelation(s, acf);
    ASSERT_EQ(std::memcmp(acf, acf_plain, sizeof acf), 0) << "autocorrelation, round " << round;

    int16_t wt[40];
    int16_t history[120];
    for (auto& v : wt) v = scale == 1 ? Uniform(-3, 3) : Value(-512, 511);
    for (auto& v : history) v = scale == 1 ? Uniform(-100, 100) : Value(-32768, 32767);
    int32_t max_plain = 0;
    int32_t max = 0;
    const int lag_plain = plain_.ltp_search(wt, history + 120, &max_plain);
    const int lag = k.ltp_search(wt, history + 120, &max);
    ASSERT_EQ(lag, lag_plain) << "lag search, round " << round;
    ASSERT_EQ(max, max_plain) << "lag search, round " << round;

    int16_t e[50] = {};
    for (int i = 5; i < 45; ++i) e[i] = scale == 1 ? Uniform(-300, 300) : Value(-32768, 32767);
    int16_t x_plain[40];
    int16_t x[40];
    plain_.weighting(e + 5, x_plain);
    k.weighting(e + 5, x);
    ASSERT_EQ(std::memcmp(x, x_plain, sizeof x), 0) << "weighting, round " << round;
    ASSERT_EQ(k.grid(x), plain_.grid(x)) << "grid, round " << round;
    if (round % 5 == 0) std::fill(x, x + 40, int16_t{-32768});  // ties: the first grid wins
    ASSERT_EQ(k.grid(x), plain_.grid(x)) << "grid, round " << round;

    alignas(16) int16_t rp[4][8];
    for (auto& seg : rp) {
      for (auto& v : seg) v = Value(-32767, 32767);
    }
    int16_t u_plain[8];
    for (auto& v : u_plain) v = Value(-32768, 32767);
    int16_t u[8];
    std::memcpy(u, u_plain, sizeof u);
    int16_t d_plain[160];
    for (auto& v : d_plain) v = scale == 1 ? Uniform(-500, 500) : Value(-32768, 32767);
    int16_t d[160];
    std::memcpy(d, d_plain, sizeof d);
    plain_.analysis(u_plain, rp, d_plain);
    k.analysis(u, rp, d);
    ASSERT_EQ(std::memcmp(d, d_plain, sizeof d), 0) << "analysis lattice, round " << round;
    ASSERT_EQ(std::memcmp(u, u_plain, sizeof u), 0) << "analysis lattice state, round " << round;

    int16_t v_plain[9];
    for (auto& v : v_plain) v = Value(-32768, 32767);
    int16_t v[9];
    std::memcpy(v, v_plain, sizeof v);
    int16_t msr_plain = Value(-32768, 32767);
    int16_t msr = msr_plain;
    int16_t out_plain[160];
    int16_t out[160];
    plain_.synthesis(v_plain, &msr_plain, rp, d_plain, out_plain);
    k.synthesis(v, &msr, rp, d_plain, out);
    ASSERT_EQ(std::memcmp(out, out_plain, sizeof out), 0) << "synthesis lattice, round " << round;
    ASSERT_EQ(std::memcmp(v, v_plain, sizeof v), 0) << "synthesis lattice state, round " << round;
    ASSERT_EQ(msr, msr_plain) << "de-emphasis state, round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Kernels, ::testing::ValuesIn(AvailableKernelSets()),
                         [](const ::testing::TestParamInfo<fr::KernelSet>& param) {
                           return std::string(KernelSetName(param.param));
                         });

}  // namespace
}  // namespace quelltap::codec

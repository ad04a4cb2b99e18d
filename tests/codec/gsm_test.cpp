// GSM 06.10 operations (against libgsm's own repacking), the gain stage and
// the WAV headers. Built for Windows too; the peer programs are in
// gsm_peers_test.cpp.
#include <gsm.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "data/signal.h"
#include "support/test_support.h"

namespace quelltap::codec {
namespace {

std::vector<int16_t> SpeechSamples() { return testing::SpeechLikeSamples(); }

class AgcMode {
 public:
  explicit AgcMode(uint8_t passes) { config::g_settings.agc_mode.store(passes); }
  ~AgcMode() { config::g_settings.agc_mode.store(0); }
};

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& samples) {
  GSMPARA encoder;
  std::vector<uint8_t> frames(samples.size() / kFrameSamples * kGsmFrameBytes);
  for (size_t i = 0; i < samples.size() / kFrameSamples; ++i) {
    EncodeFrame(encoder, samples.data() + i * kFrameSamples, frames.data() + i * kGsmFrameBytes);
  }
  return frames;
}

TEST(GsmFrames, ResetGivesAFreshCoder) {
  const std::vector<int16_t> speech = SpeechSamples();
  GSMPARA used;
  uint8_t scratch[kGsmFrameBytes];
  for (int i = 0; i < 20; ++i) EncodeFrame(used, speech.data() + i * kFrameSamples, scratch);
  used.Reset();
  GSMPARA fresh;
  for (int i = 0; i < 50; ++i) {
    uint8_t a[kGsmFrameBytes], b[kGsmFrameBytes];
    EncodeFrame(used, speech.data() + i * kFrameSamples, a);
    EncodeFrame(fresh, speech.data() + i * kFrameSamples, b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << i;
  }
}

TEST(GsmFrames, SilenceFrameCarriesTheSignature) {
  GSMPARA encoder;
  const int16_t zeros[kFrameSamples] = {};
  uint8_t record[kRecordFrameBytes];
  EncodeRecordFrame(encoder, zeros, true, record);
  EXPECT_EQ(record[0] >> 4, 0xD);
  EXPECT_EQ(record[33], 0xFF);
  EncodeRecordFrame(encoder, zeros, false, record);
  EXPECT_EQ(record[33], 0x00);
}

TEST(GsmFrames, SignatureNibbleIsNotTestedAndAnyBytesDecode) {
  const std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  GSMPARA a, b;
  int16_t x[kFrameSamples], y[kFrameSamples];
  for (size_t i = 0; i < 40; ++i) {
    uint8_t odd[kGsmFrameBytes];
    std::memcpy(odd, frames.data() + i * kGsmFrameBytes, kGsmFrameBytes);
    odd[0] = static_cast<uint8_t>((odd[0] & 0x0F) | ((i % 16) << 4));
    DecodeFrame(a, frames.data() + i * kGsmFrameBytes, x);
    DecodeFrame(b, odd, y);
    ASSERT_EQ(std::memcmp(x, y, sizeof x), 0) << "frame " << i;
  }
  std::mt19937 rng(7);
  GSMPARA c;
  uint8_t garbage[kWavBlockBytes];
  int16_t out[kPairSamples];
  for (int i = 0; i < 2000; ++i) {
    for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(rng());
    DecodeFrame(c, garbage, out);
    DecodeBlock(c, garbage, out);
  }
}

// libgsm's own repacking: explode in the standard packing, implode with the
// WAV49 option (frame index 1 for the first frame, 0 for the second).
struct LibgsmRepack {
  gsm standard = gsm_create();
  gsm wav = gsm_create();
  LibgsmRepack() {
    int one = 1;
    gsm_option(wav, GSM_OPT_WAV49, &one);
  }
  ~LibgsmRepack() {
    gsm_destroy(standard);
    gsm_destroy(wav);
  }
  void ToBlock(const uint8_t* first, const uint8_t* second, uint8_t* block) {
    gsm_signal params[76];
    int index = 1;
    gsm_explode(standard, const_cast<uint8_t*>(first), params);
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &index);
    gsm_implode(wav, params, block);
    index = 0;
    gsm_explode(standard, const_cast<uint8_t*>(second), params);
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &index);
    gsm_implode(wav, params, block + 32);
  }
  void ToPair(const uint8_t* block, uint8_t* first, uint8_t* second) {
    gsm_signal params[76];
    int index = 1;
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &index);
    gsm_explode(wav, const_cast<uint8_t*>(block), params);
    gsm_implode(standard, params, first);
    index = 0;
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &index);
    gsm_explode(wav, const_cast<uint8_t*>(block + 33), params);
    gsm_implode(standard, params, second);
  }
};

TEST(GsmPacking, RepackingMatchesLibgsmExplodeAndImplode) {
  std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  std::mt19937 rng(5);
  LibgsmRepack lib;
  for (int i = 0; i < 3000; ++i) {
    uint8_t pair[2 * kGsmFrameBytes], block[kWavBlockBytes], want[kWavBlockBytes];
    if (static_cast<size_t>(i) < frames.size() / kGsmFrameBytes / 2) {
      std::memcpy(pair, frames.data() + 2 * i * kGsmFrameBytes, sizeof pair);
    } else {
      for (uint8_t& b : pair) b = static_cast<uint8_t>(rng());
      pair[0] = static_cast<uint8_t>(0xD0 | (pair[0] & 0x0F));
      pair[kGsmFrameBytes] = static_cast<uint8_t>(0xD0 | (pair[kGsmFrameBytes] & 0x0F));
    }
    PairToBlock(pair, pair + kGsmFrameBytes, block);
    lib.ToBlock(pair, pair + kGsmFrameBytes, want);
    ASSERT_EQ(std::memcmp(block, want, sizeof block), 0) << "pair " << i;
    // Any block, back: as libgsm unpacks it.
    uint8_t random_block[kWavBlockBytes];
    for (uint8_t& b : random_block) b = static_cast<uint8_t>(rng());
    uint8_t a1[kGsmFrameBytes], a2[kGsmFrameBytes], b1[kGsmFrameBytes], b2[kGsmFrameBytes];
    BlockToPair(random_block, a1, a2);
    lib.ToPair(random_block, b1, b2);
    ASSERT_EQ(std::memcmp(a1, b1, sizeof a1), 0) << "block " << i;
    ASSERT_EQ(std::memcmp(a2, b2, sizeof a2), 0) << "block " << i;
  }
  // The signature nibble of a standard frame plays no part.
  uint8_t pair[2 * kGsmFrameBytes];
  std::memcpy(pair, frames.data(), sizeof pair);
  uint8_t x[kWavBlockBytes], y[kWavBlockBytes];
  PairToBlock(pair, pair + kGsmFrameBytes, x);
  pair[0] = static_cast<uint8_t>(pair[0] & 0x0F);
  pair[kGsmFrameBytes] = static_cast<uint8_t>(pair[kGsmFrameBytes] | 0xF0);
  PairToBlock(pair, pair + kGsmFrameBytes, y);
  EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
}

TEST(GsmPacking, PairToBlockAndBackIsIdentityOnEveryFrame) {
  std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {  // plus random parameter patterns
    for (uint32_t k = 0; k < kGsmFrameBytes; ++k) frames.push_back(static_cast<uint8_t>(rng()));
    frames[frames.size() - kGsmFrameBytes] = static_cast<uint8_t>(0xD0 | (rng() & 0x0F));
  }
  if (frames.size() / kGsmFrameBytes % 2) frames.resize(frames.size() - kGsmFrameBytes);
  for (size_t p = 0; p < frames.size() / kGsmFrameBytes / 2; ++p) {
    const uint8_t* first = frames.data() + 2 * p * kGsmFrameBytes;
    uint8_t block[kWavBlockBytes];
    uint8_t slots[2 * kRecordFrameBytes] = {};
    PairToBlock(first, first + kGsmFrameBytes, block);
    BlockToPair(block, slots, slots + kRecordFrameBytes);
    ASSERT_EQ(std::memcmp(slots, first, kGsmFrameBytes), 0) << "pair " << p;
    ASSERT_EQ(std::memcmp(slots + kRecordFrameBytes, first + kGsmFrameBytes, kGsmFrameBytes), 0)
        << "pair " << p;
  }
}

TEST(GsmBlocks, BlockCodingEqualsFrameCodingOnTheHalves) {
  const std::vector<int16_t> speech = SpeechSamples();
  GSMPARA block_enc, frame_enc, block_dec, frame_dec;
  for (size_t b = 0; b + kPairSamples <= speech.size() && b < 60 * kPairSamples;
       b += kPairSamples) {
    uint8_t block[kWavBlockBytes];
    uint8_t f1[kGsmFrameBytes], f2[kGsmFrameBytes];
    EncodeBlock(block_enc, speech.data() + b, block);
    EncodeFrame(frame_enc, speech.data() + b, f1);
    EncodeFrame(frame_enc, speech.data() + b + kFrameSamples, f2);
    uint8_t repacked[kWavBlockBytes];
    PairToBlock(f1, f2, repacked);
    ASSERT_EQ(std::memcmp(block, repacked, sizeof block), 0) << "block " << b / kPairSamples;
    int16_t x[kPairSamples], y[kPairSamples];
    DecodeBlock(block_dec, block, x);
    DecodeFrame(frame_dec, f1, y);
    DecodeFrame(frame_dec, f2, y + kFrameSamples);
    ASSERT_EQ(std::memcmp(x, y, sizeof x), 0) << "block " << b / kPairSamples;
  }
}

TEST(GainStage, ThreeSamplesFromTheInitialState) {
  GainStageState state;
  int16_t samples[3] = {16384, 16384, 16384};
  RunGainStage(state, samples, 3, 1);
  EXPECT_EQ(samples[0], 13736);
  EXPECT_EQ(samples[1], 13948);
  EXPECT_EQ(samples[2], 14026);
  EXPECT_NEAR(state.gain, 1.0701220, 5e-7);
  EXPECT_NEAR(state.power, 0.2480000, 5e-7);
  EXPECT_NEAR(state.outPower, 0.2840000, 5e-7);
}

TEST(GainStage, ClampsBothWaysAndCapsTheGain) {
  struct Case {
    int16_t in;
    int16_t out;
  } cases[] = {{-32768, -32768}, {32767, 32767}, {20000, 32767}, {-20000, -32768}};
  for (const Case& c : cases) {
    GainStageState state{20.0f, 0.0f, 0.0f};
    int16_t x = c.in;
    RunGainStage(state, &x, 1, 1);
    EXPECT_EQ(x, c.out) << c.in;
    EXPECT_LE(state.gain, 20.0f);
    EXPECT_LE(state.outPower, 10.0f);
  }
  // A long quiet stretch drives the gain to its cap and no further.
  GainStageState state;
  std::vector<int16_t> quiet(200000, 300);
  RunGainStage(state, quiet.data(), static_cast<uint32_t>(quiet.size()), 1);
  EXPECT_FLOAT_EQ(state.gain, 20.0f);
  EXPECT_EQ(quiet.back(), 4800);
}

TEST(GainStage, PassCountChainsPassesAndZeroTouchesNothing) {
  int16_t once[160], twice[160];
  for (int i = 0; i < 160; ++i) once[i] = twice[i] = static_cast<int16_t>(3000 * std::sin(i * 0.3));
  GainStageState a, b;
  RunGainStage(a, once, 160, 1);
  RunGainStage(a, once, 160, 1);
  RunGainStage(b, twice, 160, 2);
  EXPECT_EQ(std::memcmp(once, twice, sizeof once), 0);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  GainStageState c;
  int16_t copy[160];
  std::memcpy(copy, twice, sizeof copy);
  RunGainStage(c, twice, 160, 0);
  EXPECT_EQ(std::memcmp(copy, twice, sizeof copy), 0);
  EXPECT_EQ(c.gain, 1.0f);
}

TEST(GainStage, FrameDecoderAppliesAgcModePassesOnTheSharedState) {
  const std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  const GainStageState start = SharedGainState();
  GainStageState mirror = start;
  AgcMode mode(3);
  GSMPARA a, b;
  for (size_t i = 0; i < 30; ++i) {
    int16_t got[kFrameSamples], want[kFrameSamples];
    DecodeFrame(a, frames.data() + i * kGsmFrameBytes, got);
    DecodeFrameRaw(b, frames.data() + i * kGsmFrameBytes, want);
    RunGainStage(mirror, want, kFrameSamples, 3);
    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "frame " << i;
  }
  const GainStageState end = SharedGainState();
  EXPECT_EQ(std::memcmp(&end, &mirror, sizeof end), 0);
  SetSharedGainState(start);
}

TEST(SharedDecoders, PlayAndBlockDecodersAreIndependentAndReset) {
  const std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  ResetPlayDecoder();
  ResetBlockDecoder();
  GSMPARA reference;
  for (size_t i = 0; i < 10; ++i) {
    int16_t play[kFrameSamples], block[kFrameSamples], want[kFrameSamples];
    DecodePlayFrame(frames.data() + i * kGsmFrameBytes, play);
    DecodeFrameRaw(reference, frames.data() + i * kGsmFrameBytes, want);
    ASSERT_EQ(std::memcmp(play, want, sizeof play), 0);
    if (i < 5) {
      DecodeBlockDecoderFrame(frames.data() + i * kGsmFrameBytes, block);
      ASSERT_EQ(std::memcmp(block, want, sizeof block), 0);
    }
  }
  ResetPlayDecoder();
  GSMPARA fresh;
  int16_t play[kFrameSamples], want[kFrameSamples];
  DecodePlayFrame(frames.data() + 20 * kGsmFrameBytes, play);
  DecodeFrameRaw(fresh, frames.data() + 20 * kGsmFrameBytes, want);
  EXPECT_EQ(std::memcmp(play, want, sizeof play), 0);
}

TEST(WavHeaders, SizesForTheGivenFrameCounts) {
  struct Case {
    uint32_t data_size;
    uint32_t riff;
    uint32_t samples;
  } gsm_cases[] = {{3250, 3302, 16000}, {0, 52, 0}, {65, 117, 320}, {64, 116, 0}};
  for (const Case& c : gsm_cases) {
    uint8_t h[kGsmHeaderBytes];
    GSMWAVEHEAD head;
    head.data_size = c.data_size;
    head.Pack(h);
    EXPECT_EQ(LoadLe32(h + 4), c.riff);
    EXPECT_EQ(LoadLe32(h + 48), c.samples);
    EXPECT_EQ(LoadLe32(h + 56), c.data_size);
  }
  const uint8_t empty_gsm[kGsmHeaderBytes] = {
      'R', 'I', 'F', 'F', 52, 0,  0, 0,   'W',  'A',  'V',  'E', 'f', 'm',  't',
      ' ', 20,  0,   0,   0,  49, 0, 1,   0,    0x40, 0x1F, 0,   0,   0x59, 0x06,
      0,   0,   65,  0,   0,  0,  2, 0,   0x40, 0x01, 'f',  'a', 'c', 't',  4,
      0,   0,   0,   0,   0,  0,  0, 'd', 'a',  't',  'a',  0,   0,   0,    0};
  uint8_t h[kGsmHeaderBytes];
  GSMWAVEHEAD{}.Pack(h);
  EXPECT_EQ(std::memcmp(h, empty_gsm, sizeof h), 0);

  const uint8_t pcm_32000[kPcmHeaderBytes] = {
      'R', 'I', 'F', 'F', 0x24, 0x7D, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
      ' ', 16,  0,   0,   0,    1,    0,   1,   0,   0x40, 0x1F, 0,    0,   0x80, 0x3E,
      0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a',  0x00, 0x7D, 0,   0};
  uint8_t p[kPcmHeaderBytes];
  PCMWAVEHEAD pcm;
  pcm.data_size = 32000;
  pcm.Pack(p);
  EXPECT_EQ(std::memcmp(p, pcm_32000, sizeof p), 0);
}

TEST(WavHeaders, ReaderTakesTheFixedLayoutAndNeverReadsPastTheEnd) {
  uint8_t h[kGsmHeaderBytes];
  GSMWAVEHEAD{}.Pack(h);
  HeaderView view;
  ASSERT_TRUE(ReadHeader(h, sizeof h, &view));
  EXPECT_TRUE(view.riff);
  EXPECT_EQ(view.format, kFormatGsm);
  EXPECT_EQ(view.data_offset, 60u);

  struct Case {
    uint16_t code;
    uint32_t offset;
  } codes[] = {{1, 44}, {6, 60}, {17, 60}, {49, 60}, {85, 0}};
  for (const Case& c : codes) {
    StoreLe16(h + 20, c.code);
    ASSERT_TRUE(ReadHeader(h, sizeof h, &view));
    EXPECT_EQ(view.format, c.code);
    EXPECT_EQ(view.data_offset, c.offset);
  }
  h[0] = 'X';
  ASSERT_TRUE(ReadHeader(h, sizeof h, &view));
  EXPECT_FALSE(view.riff);
  EXPECT_EQ(view.format, 0);
  EXPECT_EQ(view.data_offset, 0u);

  // A truncated header is reported; with exactly the bytes given on the heap,
  // AddressSanitizer catches any read past them.
  for (size_t length : {0u, 1u, 44u, 59u}) {
    std::vector<uint8_t> exact(h, h + length);
    EXPECT_FALSE(ReadHeader(exact.data(), exact.size(), &view)) << length;
  }
  EXPECT_FALSE(ReadHeader(nullptr, 60, &view));
}

}  // namespace
}  // namespace quelltap::codec

// GSM 06.10 coding against libgsm's toast and untoast, and repacked WAV
// files against the readers of sox, ffmpeg and libsndfile, on speech from
// espeak-ng. Host only: the peers run through the shell (not cross-built, as
// the spandsp suites are not).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "codec/wav_header.h"
#include "data/speech.h"
#include "support/test_support.h"

namespace quelltap::codec {
namespace {

using testing::ScopedTempDir;
using testing::Shell;
using testing::Slurp;
using testing::SpeechSamples;
using testing::Spit;
using testing::ToSamples;

std::vector<uint8_t> EncodeAll(const std::vector<int16_t>& samples) {
  GSMPARA encoder;
  std::vector<uint8_t> frames(samples.size() / kFrameSamples * kGsmFrameBytes);
  for (size_t i = 0; i < samples.size() / kFrameSamples; ++i) {
    EncodeFrame(encoder, samples.data() + i * kFrameSamples, frames.data() + i * kGsmFrameBytes);
  }
  return frames;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A GSM WAV file made by repacking standard frames pair by pair.
std::vector<uint8_t> RepackToWav(const std::vector<uint8_t>& frames) {
  const size_t pairs = frames.size() / kGsmFrameBytes / 2;
  std::vector<uint8_t> wav(kGsmHeaderBytes + pairs * kWavBlockBytes);
  GSMWAVEHEAD head;
  head.data_size = static_cast<uint32_t>(pairs * kWavBlockBytes);
  head.Pack(wav.data());
  for (size_t p = 0; p < pairs; ++p) {
    PairToBlock(frames.data() + 2 * p * kGsmFrameBytes,
                frames.data() + (2 * p + 1) * kGsmFrameBytes,
                wav.data() + kGsmHeaderBytes + p * kWavBlockBytes);
  }
  return wav;
}

TEST(GsmFrames, EncodeAndDecodeMatchToastAndUntoast) {
  ScopedTempDir dir;
  const std::vector<int16_t> speech = SpeechSamples();
  ASSERT_GT(speech.size(), 8000u * 3);
  Spit(dir.File("speech.raw"), speech.data(), speech.size() * 2);
  ASSERT_EQ(
      Shell("toast -l -c < '" + dir.File("speech.raw") + "' > '" + dir.File("speech.gsm") + "'"),
      0);
  const std::vector<uint8_t> ours = EncodeAll(speech);
  EXPECT_EQ(ours, Bytes(Slurp(dir.File("speech.gsm"))));

  ASSERT_EQ(
      Shell("untoast -l -c < '" + dir.File("speech.gsm") + "' > '" + dir.File("untoast.raw") + "'"),
      0);
  const std::vector<int16_t> expected = ToSamples(Slurp(dir.File("untoast.raw")));
  GSMPARA decoder;
  std::vector<int16_t> decoded(speech.size());
  const GainStageState before = SharedGainState();
  for (size_t i = 0; i < ours.size() / kGsmFrameBytes; ++i) {
    DecodeFrame(decoder, ours.data() + i * kGsmFrameBytes, decoded.data() + i * kFrameSamples);
  }
  EXPECT_EQ(decoded, expected);
  const GainStageState after = SharedGainState();  // pass count 0: untouched
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(GsmPacking, RepackedWavDecodesAlikeInSoxFfmpegAndLibsndfile) {
  ScopedTempDir dir;
  const std::vector<uint8_t> frames = EncodeAll(SpeechSamples());
  const std::vector<uint8_t> wav = RepackToWav(frames);
  Spit(dir.File("g.wav"), wav.data(), wav.size());

  // Ours: Decode block over the blocks, pass count 0.
  const size_t blocks = (wav.size() - kGsmHeaderBytes) / kWavBlockBytes;
  GSMPARA decoder;
  std::vector<int16_t> ours(blocks * kPairSamples);
  for (size_t b = 0; b < blocks; ++b) {
    DecodeBlock(decoder, wav.data() + kGsmHeaderBytes + b * kWavBlockBytes,
                ours.data() + b * kPairSamples);
  }
  // The same as decoding the standard frames in order.
  GSMPARA frame_decoder;
  std::vector<int16_t> direct(blocks * kPairSamples);
  for (size_t f = 0; f < blocks * 2; ++f) {
    DecodeFrameRaw(frame_decoder, frames.data() + f * kGsmFrameBytes,
                   direct.data() + f * kFrameSamples);
  }
  EXPECT_EQ(ours, direct);

  const std::string in = "'" + dir.File("g.wav") + "'";
  struct Peer {
    const char* name;
    std::string command;
  } peers[] = {
      {"sox", "sox " + in + " -t raw -e signed-integer -b 16 '" + dir.File("sox.raw") + "'"},
      {"ffmpeg", "ffmpeg -v error -y -i " + in + " -f s16le '" + dir.File("ffmpeg.raw") + "'"},
      {"sndfile", "sndfile-convert -pcm16 " + in + " '" + dir.File("sndfile.raw") + "'"},
  };
  for (const Peer& peer : peers) {
    ASSERT_EQ(Shell(peer.command), 0) << peer.name;
    EXPECT_EQ(ToSamples(Slurp(dir.File(std::string(peer.name) + ".raw"))), ours) << peer.name;
  }
  EXPECT_EQ(Shell("sndfile-info " + in + " | grep -q WAVE_FORMAT_GSM610"), 0);
}

}  // namespace
}  // namespace quelltap::codec

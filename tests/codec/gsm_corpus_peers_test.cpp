// The own GSM 06.10 coder against libgsm over more than an hour of audio
// with real speech and real tones: espeak-ng voices at several levels and
// clipped, spandsp's DTMF and caller-ID transmitters, then the portable
// corpus. Host only (espeak-ng runs through the shell; spandsp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "codec/gsm.h"
#include "codec/gsm_corpus.h"
#include "codec/wav_header.h"
#include "config/settings.h"
#include "data/speech.h"
#include "detect/signals.h"
#include "quelltap/quelltap.h"
#include "support/test_support.h"

namespace quelltap::codec {
namespace {

using quelltap::testing::DataDir;
using quelltap::testing::Shell;
using quelltap::testing::Slurp;
using quelltap::testing::ToSamples;

// One voice reading two sentences at two speeds, 8 kHz, normalised to -1 dBFS
// (made once per build directory).
std::vector<int16_t> Voice(const std::string& voice) {
  const std::string raw = DataDir() + "/gsm-voice-" + voice + ".raw";
  std::error_code ec;
  if (std::filesystem::file_size(raw, ec) == 0 || ec) {
    const std::string tmp = raw + "." + std::to_string(std::random_device{}());
    const std::string text =
        "Good morning, you are through to the recording line. Please leave your name, your number "
        "and the reason for your call after the tone, and we will ring you back before six in the evening.";
    std::string script;
    for (const char* speed : {"140", "220"}) {
      script += "espeak-ng -v '" + voice + "' -s " + speed + " -w '" + tmp + "." + speed + ".wav' '" + text +
                "' >/dev/null 2>&1 && ";
    }
    script += "sox -R '" + tmp + ".140.wav' '" + tmp + ".220.wav' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + tmp +
              "' norm -1 && mv '" + tmp + "' '" + raw + "'; rm -f '" + tmp + "'.*.wav";
    Shell(script);
  }
  return ToSamples(Slurp(raw));
}

// A caller-ID message (date, number, name) from spandsp's ADSI transmitter,
// repeated with 300 ms of silence between, scaled by `gain`.
std::vector<int16_t> CallerId(int standard, double gain, size_t samples) {
  std::vector<uint8_t> m = {0x80, 0};
  auto add = [&m](uint8_t type, const std::string& data) {
    m.push_back(type);
    m.push_back(static_cast<uint8_t>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
  };
  add(0x01, "12241830");
  add(0x02, "5551234567");
  add(0x07, "QUELLTAP TEST");
  m[1] = static_cast<uint8_t>(m.size() - 2);
  std::vector<int16_t> out;
  while (out.size() < samples) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    adsi_tx_put_message(tx, m.data(), static_cast<int>(m.size()));
    int16_t buf[160];
    for (int n; (n = adsi_tx(tx, buf, 160)) > 0;) {
      for (int i = 0; i < n; ++i) out.push_back(testing::Clip(buf[i] * gain));
    }
    adsi_tx_free(tx);
    out.resize(out.size() + 2400, 0);
  }
  out.resize(samples);
  return out;
}

TEST(OwnGsmCoderPeers, EveryFrameMatchesLibgsmOnSpeechAndTelephoneTones) {
  testing::CorpusComparison compare;
  auto feed = [&](const std::string& kind, const std::vector<int16_t>& s) { compare.Feed(kind, s); };
  size_t speech_frames = 0;
  for (const char* voice : {"en-us", "en-gb", "de", "fr", "en-us+f3", "en-us+m7"}) {
    const std::vector<int16_t> v = Voice(voice);
    ASSERT_GT(v.size(), 8000u * 10) << voice << ": espeak-ng or sox failed";
    // Quiet, loud, and clipped by 12 and 24 dB.
    for (const double gain : {0.05, 0.3, 1.0, 4.0, 16.0}) {
      feed(std::string(voice) + " x" + std::to_string(gain), testing::Scaled(v, gain));
      speech_frames += v.size() / 160;
    }
  }
  EXPECT_GE(speech_frames, 50u * 60 * 8);  // eight minutes of espeak-ng speech at least
  const std::string keys = "0123456789*#ABCD";
  for (const int level : {-3, -13, -26}) {
    std::vector<int16_t> tones;
    while (tones.size() < testing::kSamplesPerMinute) {
      for (const int on_ms : {40, 70, 100}) {
        const std::vector<int16_t> burst = quelltap::testing::DtmfKeys(keys, level, on_ms, on_ms);
        tones.insert(tones.end(), burst.begin(), burst.end());
      }
    }
    feed("dtmf " + std::to_string(level) + " dBm0", tones);
  }
  for (const double gain : {0.2, 1.0, 5.0}) {
    feed("caller id bell202 x" + std::to_string(gain), CallerId(ADSI_STANDARD_CLASS, gain, testing::kSamplesPerMinute));
    feed("caller id v23 x" + std::to_string(gain), CallerId(ADSI_STANDARD_CLIP, gain, testing::kSamplesPerMinute / 2));
  }
  testing::FeedPortableCorpus(feed, 0.8);
  EXPECT_GE(compare.frames(), 50u * 3600);
  compare.ExpectAllEqual();
}

// From the outside: a record file whose frames libgsm's toast made from loud,
// clipped speech becomes through Kv_Gsm2WaveFile the samples untoast decodes;
// the record file stays as it was and nothing else is left beside the WAV.
TEST(OwnGsmCoderPeers, RecordFileFromToastConvertsAsUntoastDecodesIt) {
  quelltap::testing::ScopedTempDir dir;
  const std::vector<int16_t> speech = testing::Scaled(Voice("en-gb"), 6.0);
  ASSERT_GT(speech.size(), 8000u * 10);
  quelltap::testing::Spit(dir.File("s.raw"), speech.data(), speech.size() * 2);
  ASSERT_EQ(Shell("toast -l -c < '" + dir.File("s.raw") + "' > '" + dir.File("s.gsm") + "'"), 0);
  ASSERT_EQ(Shell("untoast -l -c < '" + dir.File("s.gsm") + "' > '" + dir.File("u.raw") + "'"), 0);
  const std::string frames = Slurp(dir.File("s.gsm"));
  ASSERT_EQ(frames.size() % kGsmFrameBytes, 0u);
  std::string record;
  for (size_t f = 0; f < frames.size(); f += kGsmFrameBytes) {
    record += frames.substr(f, kGsmFrameBytes);
    record += static_cast<char>((f / kGsmFrameBytes) % 3 == 0 ? kHookOffHook : kHookOnHook);
  }
  quelltap::testing::Spit(dir.File("r.dat"), record.data(), record.size());
  std::remove(dir.File("s.raw").c_str());
  std::remove(dir.File("s.gsm").c_str());

  ASSERT_EQ(config::g_settings.agc_mode.load(), 0);
  ASSERT_EQ(Kv_Gsm2WaveFile(dir.File("r.dat").c_str(), dir.File("p.wav").c_str()), 1);
  const std::string wav = Slurp(dir.File("p.wav"));
  ASSERT_GE(wav.size(), kPcmHeaderBytes);
  const std::string untoast = Slurp(dir.File("u.raw"));
  EXPECT_EQ(wav.size() - kPcmHeaderBytes, untoast.size());
  EXPECT_TRUE(wav.compare(kPcmHeaderBytes, std::string::npos, untoast) == 0) << "samples unlike untoast's";
  EXPECT_EQ(Slurp(dir.File("r.dat")), record);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // r.dat, u.raw, p.wav
}

}  // namespace
}  // namespace quelltap::codec

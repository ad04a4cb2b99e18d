// The standards DTMF receiver (dtmf_standard_mode) against tables of
// signals from spandsp's generators: DTMF keys (dtmf_tx) at levels, twists,
// durations and pauses; tone pairs off frequency (tone_gen, the generator
// dtmf_tx is built on); white noise (awgn) at several signal-to-noise
// ratios; and speech for talk-off. The signals go through the block call as
// the pass gives them off-hook: divided by 8 (dial gain code 4), 160 samples
// per call.
#include "detect/dtmf_standard_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "config/settings.h"
#include "data/speech.h"
#include "detect/detect.h"
#include "signals.h"

namespace quelltap::detect {
namespace {

constexpr char kKeyChars[] = "0123456789ABCD*#";
constexpr const char* kAllKeys = "123A456B789C*0#D";
constexpr int kLowHz[4] = {697, 770, 852, 941};
constexpr int kHighHz[4] = {1209, 1336, 1477, 1633};
const char kKeyAt[4][5] = {"123A", "456B", "789C", "*0#D"};

CardRecord g_card;  // not in the table: the block call takes the record

// The standards mode for the life of a test.
struct StandardMode {
  StandardMode() { config::g_settings.dtmf_standard_mode = 1; }
  ~StandardMode() { config::g_settings.dtmf_standard_mode = 0; }
};

// Keys the line's detector reports, fed as the pass feeds an off-hook line.
std::string Receive(const std::vector<int16_t>& s, uint32_t hook = 0) {
  LineRecord& l = g_card.line[2];
  l.Init();
  l.hook_history = hook;
  l.dtmf_detect_level = 160;  // as in a call
  std::string keys;
  int16_t block[160];
  // 200 ms of silence after the signal ends any key still held.
  const size_t total = s.size() + 1600;
  for (size_t pos = 0; pos < total; pos += 160) {
    for (size_t i = 0; i < 160; ++i) {
      block[i] = pos + i < s.size() ? static_cast<int16_t>(s[pos + i] >> 3) : 0;
    }
    const uint8_t code = DetectDtmfBlock(g_card, 2, block, 160);
    if (code != kNoDigit) keys += kKeyChars[code];
  }
  return keys;
}

// spandsp's DTMF generator: low tone at `level`, high tone at level + twist.
std::vector<int16_t> Keys(const std::string& keys, int level, int twist, int on_ms, int off_ms,
                          size_t lead = 400) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level, twist);
  dtmf_tx_set_timing(tx, on_ms, off_ms);
  dtmf_tx_put(tx, keys.c_str(), -1);
  std::vector<int16_t> out(lead, 0);
  int16_t buf[160];
  for (int n; (n = dtmf_tx(tx, buf, 160)) > 0;) out.insert(out.end(), buf, buf + n);
  dtmf_tx_free(tx);
  return out;
}

// spandsp's tone generator: one tone pair at any frequencies, `on_ms` on,
// then `off_ms` off, `count` times.
std::vector<int16_t> Pair(int low_hz, int low_dbm0, int high_hz, int high_dbm0, int on_ms,
                          int off_ms, int count = 1) {
  tone_gen_descriptor_t* desc = tone_gen_descriptor_init(nullptr, low_hz, low_dbm0, high_hz,
                                                         high_dbm0, on_ms, off_ms, 0, 0, 0);
  std::vector<int16_t> out(400, 0);
  for (int c = 0; c < count; ++c) {
    tone_gen_state_t* gen = tone_gen_init(nullptr, desc);
    const size_t want = out.size() + static_cast<size_t>(on_ms + off_ms) * 8;
    int16_t buf[160];
    while (out.size() < want) {
      const int n = tone_gen(gen, buf, 160);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    out.resize(want, 0);
    tone_gen_free(gen);
  }
  tone_gen_descriptor_free(desc);
  return out;
}

// spandsp's white Gaussian noise at `dbm0` added, saturating.
std::vector<int16_t> WithNoise(std::vector<int16_t> s, double dbm0, int seed) {
  awgn_state_t* noise = awgn_init_dbm0(nullptr, seed, static_cast<float>(dbm0));
  for (int16_t& x : s) {
    x = static_cast<int16_t>(std::clamp(x + awgn(noise), -32768, 32767));
  }
  awgn_free(noise);
  return s;
}

std::string Repeat(const std::string& keys, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += keys;
  return r;
}

// Checks every key against tones off frequency by the tolerances, per tone:
// each of the eight tones, paired with each on-frequency tone of the other
// group, at +-(1.5 % + 2 Hz) (rounded inwards) is the key, at +-3.5 %
// (rounded outwards) and at +-5 % nothing.
TEST(StandardDtmfTable, FrequencyOffsetPerTone) {
  StandardMode mode;
  int cases = 0;
  for (int group = 0; group < 2; ++group)
    for (int t = 0; t < 4; ++t)
      for (int other = 0; other < 4; ++other) {
        const int hz = group == 0 ? kLowHz[t] : kHighHz[t];
        const int accept = static_cast<int>(std::floor(0.015 * hz + 2));
        const int reject = static_cast<int>(std::ceil(0.035 * hz));
        const int far = static_cast<int>(std::ceil(0.05 * hz));
        const char key = group == 0 ? kKeyAt[t][other] : kKeyAt[other][t];
        for (int sign : {-1, 1})
          for (const auto& [offset, expect] :
               {std::pair{accept, std::string(1, key)}, std::pair{reject, std::string()},
                std::pair{far, std::string()}}) {
            const int f = hz + sign * offset;
            const std::vector<int16_t> s = group == 0 ? Pair(f, -10, kHighHz[other], -10, 60, 60)
                                                      : Pair(kLowHz[other], -10, f, -10, 60, 60);
            EXPECT_EQ(Receive(s), expect) << "tone " << hz << " at " << f << " Hz";
            ++cases;
          }
      }
  EXPECT_EQ(cases, 192);
}

// Checks both tones off at once, every key and every corner: both within
// the accept tolerance is the key; both at the reject limit is nothing; one
// accepted and one rejected is nothing.
TEST(StandardDtmfTable, FrequencyOffsetBothTones) {
  StandardMode mode;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const int lo = kLowHz[r], hi = kHighHz[c];
      const int lo_ok = static_cast<int>(std::floor(0.015 * lo + 2));
      const int hi_ok = static_cast<int>(std::floor(0.015 * hi + 2));
      const int lo_bad = static_cast<int>(std::ceil(0.035 * lo));
      const int hi_bad = static_cast<int>(std::ceil(0.035 * hi));
      const std::string key(1, kKeyAt[r][c]);
      for (int sl : {-1, 1})
        for (int sh : {-1, 1}) {
          SCOPED_TRACE(key + " signs " + std::to_string(sl) + " " + std::to_string(sh));
          EXPECT_EQ(Receive(Pair(lo + sl * lo_ok, -10, hi + sh * hi_ok, -10, 60, 60)), key);
          EXPECT_EQ(Receive(Pair(lo + sl * lo_bad, -10, hi + sh * hi_bad, -10, 60, 60)), "");
          EXPECT_EQ(Receive(Pair(lo + sl * lo_ok, -10, hi + sh * hi_bad, -10, 60, 60)), "");
          EXPECT_EQ(Receive(Pair(lo + sl * lo_bad, -10, hi + sh * hi_ok, -10, 60, 60)), "");
        }
    }
}

// Checks a sweep of one tone from 10 % below to 10 % above its frequency in
// 1 Hz steps: never a key beyond 3.5 %, always the key within 1.5 % + 2 Hz,
// never a wrong key anywhere (the high tones sweep into their neighbours'
// tolerances, which report the neighbour's key).
TEST(StandardDtmfTable, FrequencySweepNeverWrong) {
  StandardMode mode;
  for (int t = 0; t < 8; ++t) {
    const int hz = t < 4 ? kLowHz[t] : kHighHz[t - 4];
    for (int f = hz * 90 / 100; f <= hz * 110 / 100; ++f) {
      const std::vector<int16_t> s =
          t < 4 ? Pair(f, -15, 1336, -15, 50, 50) : Pair(770, -15, f, -15, 50, 50);
      const std::string got = Receive(s);
      const double off = std::abs(f - hz);
      const char own = t < 4 ? kKeyAt[t][1] : kKeyAt[1][t - 4];
      SCOPED_TRACE(std::to_string(hz) + " at " + std::to_string(f));
      if (off <= 0.015 * hz + 2) {
        EXPECT_EQ(got, std::string(1, own));
      } else if (off >= 0.035 * hz) {
        EXPECT_NE(got, std::string(1, own));
      }
      ASSERT_LE(got.size(), 1u);
      if (!got.empty() && got[0] != own) {
        // Only a neighbour's key, and only within the neighbour's tolerance.
        bool near_neighbour = false;
        for (int n = 0; n < 4; ++n) {
          const int nh = t < 4 ? kLowHz[n] : kHighHz[n];
          const char nk = t < 4 ? kKeyAt[n][1] : kKeyAt[1][n];
          if (nk == got[0] && std::abs(f - nh) < 0.035 * nh) near_neighbour = true;
        }
        EXPECT_TRUE(near_neighbour) << got;
      }
    }
  }
}

// Checks twist for every key: the high tone up to 4 dB above the low one
// (normal twist) or up to 8 dB below it (reverse twist) is the key; 5 dB
// above or 9 dB below and beyond is nothing.
TEST(StandardDtmfTable, Twist) {
  StandardMode mode;
  struct Row {
    int low_dbm0, twist;
    bool accept;
  };
  const Row rows[] = {{-10, 0, true},   {-12, 4, true},   {-12, 2, true},  {-6, -8, true},
                      {-6, -4, true},   {-20, 4, true},   {-14, -8, true}, {-12, 5, false},
                      {-12, 6, false},  {-12, 10, false}, {-6, -9, false}, {-6, -10, false},
                      {-6, -14, false}, {-20, 5, false},  {-14, -9, false}};
  for (const Row& row : rows) {
    for (int k = 0; k < 16; ++k) {
      const std::string key(1, kAllKeys[k]);
      EXPECT_EQ(Receive(Keys(key, row.low_dbm0, row.twist, 60, 60)), row.accept ? key : "")
          << key << " low " << row.low_dbm0 << " twist " << row.twist;
    }
  }
}

// Checks the level window: every key with both tones from -3 down to
// -28 dBm0 is received, each once; at -32 dBm0 and below nothing; a pair
// with one tone at -33 dBm0 and the other at -27 dBm0 is nothing either.
TEST(StandardDtmfTable, Levels) {
  StandardMode mode;
  for (int level : {-3, -6, -10, -15, -20, -25, -26, -27, -28}) {
    EXPECT_EQ(Receive(Keys(kAllKeys, level, 0, 50, 50)), kAllKeys) << level;
  }
  for (int level : {-32, -33, -35, -40, -50}) {
    EXPECT_EQ(Receive(Keys(kAllKeys, level, 0, 50, 50)), "") << level;
  }
  EXPECT_EQ(Receive(Keys(kAllKeys, -33, 6, 50, 50)), "");
  EXPECT_EQ(Receive(Keys(kAllKeys, -27, -6, 50, 50)), "");
}

// Checks durations and pauses: tones of 40 ms and more with pauses of 40 ms
// and more are every key once, at every alignment of the signal to the
// analysis; tones of 23 ms and less are nothing at every alignment.
TEST(StandardDtmfTable, DurationsAndPauses) {
  StandardMode mode;
  struct Row {
    int on_ms, off_ms;
    bool accept;
  };
  const Row rows[] = {{40, 40, true},  {41, 40, true},  {45, 40, true},  {50, 40, true},
                      {40, 60, true},  {40, 100, true}, {100, 40, true}, {500, 40, true},
                      {23, 40, false}, {20, 40, false}, {15, 40, false}, {10, 40, false},
                      {23, 23, false}, {23, 100, false}};
  for (const Row& row : rows) {
    const std::vector<int16_t> tones = Keys(kAllKeys, -10, 0, row.on_ms, row.off_ms, 0);
    for (size_t lead = 0; lead < kStdSubBlock; lead += 4) {
      std::vector<int16_t> s(lead + 100, 0);
      s.insert(s.end(), tones.begin(), tones.end());
      ASSERT_EQ(Receive(s), row.accept ? kAllKeys : "")
          << row.on_ms << " ms on, " << row.off_ms << " ms off, lead " << lead;
    }
  }
  // The same key again after a 40 ms pause is a second key.
  EXPECT_EQ(Receive(Keys("55551111", -10, 0, 40, 40)), "55551111");
  // A key held for two seconds is one key.
  EXPECT_EQ(Receive(Keys("7", -10, 0, 2000, 40)), "7");
}

// Checks that a break of 10 ms inside a key does not make two keys of it.
TEST(StandardDtmfTable, ShortBreakInsideAKey) {
  StandardMode mode;
  for (int lead = 0; lead < kStdSubBlock; lead += 3) {
    std::vector<int16_t> s(static_cast<size_t>(lead), 0);
    for (int part = 0; part < 2; ++part) {
      const std::vector<int16_t> p = Pair(852, -10, 1477, -10, 60, 10);
      s.insert(s.end(), p.begin() + 400, p.end());
    }
    EXPECT_EQ(Receive(s), "9") << lead;
  }
}

// Checks white noise at several signal-to-noise ratios (pair power against
// noise power over the band): every key at -20 dBm0 per tone, 40 or 50 ms
// on and 40 or 50 ms off, three times over, with ten draws of the noise, is
// received exactly; noise alone is nothing.
TEST(StandardDtmfTable, NoiseAtSeveralRatios) {
  StandardMode mode;
  const double pair_dbm0 = -20 + 10 * std::log10(2.0);
  for (double snr : {30.0, 24.0, 18.0, 15.0, 12.0}) {
    for (int on_ms : {40, 50}) {
      for (int seed = 1; seed <= 10; ++seed) {
        const std::vector<int16_t> s = WithNoise(Keys(Repeat(kAllKeys, 3), -20, 0, on_ms, on_ms),
                                                 pair_dbm0 - snr, seed * 97 + on_ms);
        EXPECT_EQ(Receive(s), Repeat(kAllKeys, 3))
            << "SNR " << snr << " on " << on_ms << " seed " << seed;
      }
    }
  }
  for (double dbm0 : {-40.0, -30.0, -20.0, -10.0}) {
    EXPECT_EQ(Receive(WithNoise(std::vector<int16_t>(80000, 0), dbm0, 5)), "") << dbm0;
  }
}

// Checks talk-off on speech: five seconds of espeak-ng speech at several
// levels gives no key, and keys played over the speech 20 dB below them are
// all received.
TEST(StandardDtmfTable, SpeechTalkOffAndKeysOverSpeech) {
  StandardMode mode;
  const std::vector<int16_t> speech = quelltap::testing::SpeechSamples();
  ASSERT_GT(speech.size(), 16000u);
  for (double gain : {0.1, 0.3, 1.0, 3.0}) {
    std::vector<int16_t> s(speech.size());
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<int16_t>(std::clamp(std::lround(speech[i] * gain), -32768L, 32767L));
    }
    EXPECT_EQ(Receive(s), "") << gain;
  }
  const std::vector<int16_t> keys = Keys(Repeat(kAllKeys, 2), -10, 0, 60, 60);
  double speech_power = 0, key_power = 0;
  for (int16_t x : speech) speech_power += double(x) * x;
  for (int16_t x : keys) key_power += double(x) * x;
  speech_power /= speech.size();
  key_power /= keys.size();
  const double g = std::sqrt(key_power / speech_power * 0.01);
  std::vector<int16_t> mix = keys;
  for (size_t i = 0; i < mix.size(); ++i) {
    mix[i] = static_cast<int16_t>(
        std::clamp(mix[i] + std::lround(speech[i % speech.size()] * g), -32768L, 32767L));
  }
  EXPECT_EQ(Receive(mix), Repeat(kAllKeys, 2));
}

// espeak-ng speaking `text` (cached in the build's test data), as 8 kHz
// samples.
std::vector<int16_t> Spoken(const std::string& name, const std::string& voice, int wpm, int pitch,
                            const std::string& text) {
  const std::string raw = quelltap::testing::DataDir() + "/" + name + ".raw";
  std::error_code ec;
  if (std::filesystem::file_size(raw, ec) == 0 || ec) {
    const std::string tmp = raw + "." + std::to_string(std::random_device{}());
    const std::string wav = tmp + ".wav";
    quelltap::testing::Shell("espeak-ng -v " + voice + " -s " + std::to_string(wpm) + " -p " +
                             std::to_string(pitch) + " -w '" + wav + "' '" + text +
                             "' >/dev/null 2>&1 && sox -R '" + wav +
                             "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + tmp +
                             "' && mv '" + tmp + "' '" + raw + "'; rm -f '" + wav + "'");
  }
  return quelltap::testing::ToSamples(quelltap::testing::Slurp(raw));
}

// Checks two utterances whose steady high voices put harmonics on both tones
// of a key for 100 ms (a `*` from harmonics 7 and 9 of 134 Hz, a `7`): no key
// at any level, loud enough to clip included, and at every alignment.
TEST(StandardDtmfTable, HighVoicesWithHarmonicsOnAKey) {
  StandardMode mode;
  const std::vector<int16_t> utterances[] = {
      Spoken("talkoff-annie", "en+Annie", 120, 50,
             "and the shells she sells are surely seashells."),
      Spoken("talkoff-female1", "ja+female1", 120, 99,
             "Peter Piper picked a peck of pickled peppers.")};
  for (const std::vector<int16_t>& speech : utterances) {
    ASSERT_GT(speech.size(), 16000u);
    for (double gain : {0.05, 0.25, 0.5, 1.0, 2.0}) {
      for (size_t lead = 0; lead < kStdSubBlock; lead += 6) {
        std::vector<int16_t> s(lead, 0);
        for (int16_t x : speech) {
          s.push_back(static_cast<int16_t>(std::clamp(std::lround(x * gain), -32768L, 32767L)));
        }
        ASSERT_EQ(Receive(s), "") << "gain " << gain << " lead " << lead;
      }
    }
  }
}

// Checks every key at the twist limits, 20 times in a row at 40 and 50 ms:
// reverse twist of 8 dB (the low tone of `*`, 941 Hz, leaks into the 1209 Hz
// filter of the short window) and normal twist of 4 dB, loud and quiet.
TEST(StandardDtmfTable, EveryKeyRepeatedAtTheTwistLimits) {
  StandardMode mode;
  for (int twist : {-8, 4}) {
    for (int low : {-10, -18}) {
      for (int on_ms : {40, 50}) {
        for (int k = 0; k < 16; ++k) {
          const std::string keys = Repeat(std::string(1, kAllKeys[k]), 20);
          EXPECT_EQ(Receive(Keys(keys, low, twist, on_ms, on_ms)), keys)
              << kAllKeys[k] << " twist " << twist << " low " << low << " on " << on_ms;
        }
      }
    }
  }
}

// Checks that a key held for a second in white noise is one key, at the
// twist limits, noise 12 dB below the pair (697 Hz at -14 and 1209 Hz at
// -10 dBm0 with noise at -22 dBm0) and 12 dB below the weaker tone at -8 dB
// reverse twist; and that keys of 40 ms at the twist limits with noise
// 12 dB below the weaker tone are received.
TEST(StandardDtmfTable, KeysInNoiseAtTheTwistLimits) {
  StandardMode mode;
  for (int seed = 1; seed <= 10; ++seed) {
    EXPECT_EQ(Receive(WithNoise(Pair(697, -14, 1209, -10, 1000, 300), -22, seed)), "1") << seed;
    EXPECT_EQ(Receive(WithNoise(Pair(941, -10, 1477, -18, 1000, 300), -30, seed)), "#") << seed;
  }
  const std::string keys = Repeat(kAllKeys, 4);
  for (const auto& [twist, noise] : {std::pair{4, -28}, std::pair{-8, -36}}) {
    int missed = 0;
    for (int seed = 1; seed <= 5; ++seed) {
      const std::string got = Receive(WithNoise(Keys(keys, -16, twist, 40, 40), noise, seed));
      // Never a wrong or doubled key, at most a missed one.
      size_t at = 0;
      for (char c : got) {
        at = keys.find(c, at);
        ASSERT_NE(at, std::string::npos) << got;
        ++at;
      }
      missed += static_cast<int>(keys.size() - got.size());
    }
    EXPECT_LE(missed, 2) << "twist " << twist;  // of 320
  }
}

// Checks a DC offset of 3 % of full scale and mains hum (50 and 60 Hz at the
// tones' level and 6 dB above): every key is received; the offset or the hum
// alone is nothing.
TEST(StandardDtmfTable, DcOffsetAndHum) {
  StandardMode mode;
  const std::vector<int16_t> keys = Keys(Repeat(kAllKeys, 2), -20, 0, 50, 50);
  const double tone = 22786 * 0.1;  // -20 dBm0
  auto with = [](std::vector<int16_t> s, double dc, double hz, double amplitude) {
    for (size_t i = 0; i < s.size(); ++i) {
      const double v = s[i] + dc + amplitude * std::sin(2 * 3.14159265358979 * hz * i / 8000);
      s[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return s;
  };
  for (const auto& [dc, hz, amplitude] :
       {std::tuple{983.0, 0.0, 0.0}, std::tuple{-1966.0, 0.0, 0.0}, std::tuple{0.0, 50.0, tone},
        std::tuple{0.0, 50.0, 2 * tone}, std::tuple{0.0, 60.0, tone},
        std::tuple{983.0, 50.0, tone}}) {
    EXPECT_EQ(Receive(with(keys, dc, hz, amplitude)), Repeat(kAllKeys, 2))
        << "dc " << dc << " hum " << hz << " Hz " << amplitude;
    EXPECT_EQ(Receive(with(std::vector<int16_t>(16000, 0), dc, hz, amplitude)), "")
        << "dc " << dc << " hum " << hz << " Hz " << amplitude;
  }
}

// Checks talk-off on signals built to look like keys: a key's two tones with
// a third tone, with the high tone's second harmonic, with third partials
// (per sub-block and over the key's run); a sweep across the band, alone and
// over a steady low tone.
TEST(StandardDtmfTable, NearMissSignalsAreNoKeys) {
  StandardMode mode;
  using quelltap::testing::Tone;
  auto mix = [](std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> s(4000, 0);
    for (const auto& p : parts) {
      for (size_t i = 0; i < s.size() && i < p.size(); ++i) {
        s[i] = static_cast<int16_t>(std::clamp(s[i] + p[i], -32768, 32767));
      }
    }
    return s;
  };
  const double a = 22786 * 0.316;  // -10 dBm0
  // The key's pair alone is a key (the fixture is right)...
  EXPECT_EQ(Receive(mix({Tone(770, a, 2400), Tone(1336, a, 2400)})), "5");
  // ... but with a third tone at the same level, nothing.
  EXPECT_EQ(Receive(mix({Tone(770, a, 2400), Tone(1336, a, 2400), Tone(2000, a, 2400)})), "");
  EXPECT_EQ(Receive(mix({Tone(770, a, 2400), Tone(1336, a, 2400), Tone(500, a, 2400)})), "");
  // With the high tone's second harmonic 6 dB down, nothing.
  EXPECT_EQ(Receive(mix({Tone(770, a, 2400), Tone(1336, a, 2400), Tone(2672, a / 2, 2400)})), "");
  // The pair with a third partial of each 3 dB down: more outside the two
  // tones than 0.8 of the weaker one.
  EXPECT_EQ(Receive(mix({Tone(697, a, 2400), Tone(1209, a, 2400), Tone(2091, a * 0.7, 2400),
                         Tone(3627, a * 0.7, 2400)})),
            "");
  // Third partials 6 dB down pass each sub-block but leave more than 0.27 of
  // the weaker tone over the run.
  EXPECT_EQ(Receive(mix({Tone(697, a, 2400), Tone(1209, a, 2400), Tone(2091, a * 0.5, 2400),
                         Tone(3627, a * 0.5, 2400)})),
            "");
  // 14 dB down they are a key with a little distortion.
  EXPECT_EQ(Receive(mix({Tone(697, a, 2400), Tone(1209, a, 2400), Tone(2091, a * 0.2, 2400),
                         Tone(3627, a * 0.2, 2400)})),
            "1");
  // Sweeps from 300 to 3400 Hz in half a second, alone and with a steady
  // low tone: the sweep stays within a high tone's tolerance for under 10 ms.
  std::vector<int16_t> sweep(4000);
  double phase = 0;
  for (size_t i = 0; i < sweep.size(); ++i) {
    phase += 2 * 3.14159265358979 * (300 + 3100.0 * i / sweep.size()) / 8000;
    sweep[i] = static_cast<int16_t>(a * std::sin(phase));
  }
  EXPECT_EQ(Receive(sweep), "");
  std::vector<int16_t> s = sweep;
  const std::vector<int16_t> low = Tone(852, a, sweep.size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + low[i]);
  EXPECT_EQ(Receive(s), "");
}

// Checks that the vector and the plain filter banks give the same reports
// and the same state after every call, over keys, noise and speech in
// calls of 1 to 400 samples.
TEST(StandardDtmfReceiverForms, VectorAndPortableAgree) {
  std::vector<int16_t> s = WithNoise(Keys(kAllKeys, -15, 2, 45, 45), -40, 3);
  const std::vector<int16_t> speech = quelltap::testing::SpeechSamples();
  s.insert(s.end(), speech.begin(), speech.end());
  const std::vector<int16_t> tail = Keys("0#D", -3, 0, 60, 60);
  s.insert(s.end(), tail.begin(), tail.end());
  std::mt19937 rng(11);
  StandardDtmfReceiver vec, plain;
  size_t pos = 0;
  std::string keys;
  while (pos < s.size()) {
    const uint32_t n = std::min<uint32_t>(1 + rng() % 400, static_cast<uint32_t>(s.size() - pos));
    const int shift = static_cast<int>(rng() % 3);
    const uint8_t got = vec.Process(&s[pos], n, shift);
    ASSERT_EQ(plain.ProcessPortable(&s[pos], n, shift), got) << pos;
    ASSERT_TRUE(vec == plain) << pos;
    if (got != kNoDigit) keys += kKeyChars[got];
    pos += n;
  }
  EXPECT_EQ(keys, std::string(kAllKeys) + "0#D");
}

// Checks that the documented detector is what runs with the setting off: a
// key 5 % off frequency is reported there (as the documented tests expect of
// it) and not in the standards mode; keys A..D come out of both.
TEST(StandardDtmfMode, SettingChoosesTheDetector) {
  const std::vector<int16_t> off = Pair(797, -10, 1336, -10, 80, 80);
  ASSERT_EQ(config::g_settings.dtmf_standard_mode, 0);
  EXPECT_EQ(Receive(off), "5");
  {
    StandardMode mode;
    EXPECT_EQ(Receive(off), "");
    EXPECT_EQ(Receive(Keys("ABCD", -10, 0, 60, 60)), "ABCD");
  }
  EXPECT_EQ(Receive(Keys("ABCD", -10, 0, 60, 60)), "ABCD");
}

// Checks that the receiver's level limits are those of the line whatever the
// gain code the pass used: the same -27 dBm0 key is received and the same
// -33 dBm0 key is not at dial gain codes 2 to 6, and on-hook at the caller-ID
// gain codes.
TEST(StandardDtmfMode, LevelLimitsFollowTheGainCode) {
  StandardMode mode;
  const std::vector<int16_t> loud = Keys("3", -27, 0, 60, 60);
  const std::vector<int16_t> quiet = Keys("3", -33, 0, 60, 60);
  for (uint8_t code = 2; code <= 6; ++code) {
    for (uint32_t hook : {0u, 0xFFFFFFFFu}) {
      config::g_settings.dial_rcv_gain = hook == 0 ? code : 4;
      config::g_settings.cid_rcv_gain = hook == 0 ? 3 : code;
      for (const auto& [signal, expect] : {std::pair{&loud, "3"}, std::pair{&quiet, ""}}) {
        LineRecord& l = g_card.line[5];
        l.Init();
        l.hook_history = hook;
        std::string keys;
        int16_t block[160];
        std::vector<int16_t> s = *signal;
        s.resize(s.size() + 1600, 0);
        const int shift = DtmfWorkShift(code);
        for (size_t pos = 0; pos + 160 <= s.size(); pos += 160) {
          for (int i = 0; i < 160; ++i) block[i] = static_cast<int16_t>(s[pos + i] >> shift);
          const uint8_t c = DetectDtmfBlock(g_card, 5, block, 160);
          if (c != kNoDigit) keys += kKeyChars[c];
        }
        EXPECT_EQ(keys, expect) << "code " << int(code) << " hook " << hook;
      }
    }
  }
  config::g_settings.dial_rcv_gain = 4;
  config::g_settings.cid_rcv_gain = 3;
}

// Checks the scale a sub-block's powers are in, on which the level floor
// rests: for a pair at -20 dBm0 per tone from spandsp's generator, each tone
// measures A*A/2 (A = 22786 at 0 dBm0) within 0.3 dB, the whole sub-block the
// sum of both, the neighbouring tones less, the harmonics next to nothing.
TEST(StandardDtmfReceiverForms, PowersAreInDbm0) {
  const std::vector<int16_t> s = Keys("9", -20, 0, 200, 0);  // 852 + 1477 Hz
  StandardDtmfReceiver r;
  const double a = 22786 * std::pow(10.0, -20 / 20.0);
  const double tone = a * a / 2;
  int checked = 0;
  for (size_t pos = 400 + 2 * kStdSubBlock; pos + kStdSubBlock < 400 + 1400; pos += kStdSubBlock) {
    r.Process(&s[pos], kStdSubBlock, 0);
    if (r.last().energy == 0) continue;  // the first call only finishes a sub-block
    const auto& b = r.last();
    EXPECT_NEAR(10 * std::log10(b.tone[2] / tone), 0, 0.3);
    EXPECT_NEAR(10 * std::log10(b.tone[6] / tone), 0, 0.3);
    EXPECT_NEAR(10 * std::log10(b.energy / (2 * tone)), 0, 0.3);
    // The short window's neighbours see much of a tone, but less.
    for (int k : {0, 1, 3}) EXPECT_LT(b.tone[k], b.tone[2] * 0.8) << k;
    for (int k : {4, 5, 7}) EXPECT_LT(b.tone[k], b.tone[6] * 0.8) << k;
    for (float h : b.harmonic) EXPECT_LT(h, tone * 1e-3);
    EXPECT_EQ(b.key, 9);
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

// Checks that Reset restores the fresh state.
TEST(StandardDtmfReceiverForms, ResetEqualsFresh) {
  StandardDtmfReceiver r;
  const std::vector<int16_t> s = Keys("8", -10, 0, 60, 60);
  r.Process(s.data(), static_cast<uint32_t>(s.size() - 100), 0);
  EXPECT_FALSE(r == StandardDtmfReceiver{});
  r.Reset();
  EXPECT_TRUE(r == StandardDtmfReceiver{});
}

}  // namespace
}  // namespace quelltap::detect

// The comparison of the own GSM 06.10 coder with libgsm over long streams of
// audio, and the signals of the corpus that need no tools (built for
// Windows too). One encoder and one decoder per side run over every stream
// in turn, so state is carried across frames and across kinds of signal.
#ifndef QUELLTAP_TESTS_CODEC_GSM_CORPUS_H_
#define QUELLTAP_TESTS_CODEC_GSM_CORPUS_H_

#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/gsm_full_rate.h"
#include "codec/gsm_kernels.h"
#include "data/signal.h"

namespace quelltap::codec::testing {

// The kernel sets this build and CPU run.
inline std::vector<fr::KernelSet> AvailableKernelSets() {
  std::vector<fr::KernelSet> sets = {fr::KernelSet::kPlain};
  if (fr::Sse2Kernels() != nullptr) sets.push_back(fr::KernelSet::kSse2);
  if (fr::Avx2Kernels() != nullptr) sets.push_back(fr::KernelSet::kAvx2);
  return sets;
}

inline const char* KernelSetName(fr::KernelSet set) {
  switch (set) {
    case fr::KernelSet::kPlain:
      return "plain";
    case fr::KernelSet::kSse2:
      return "sse2";
    case fr::KernelSet::kAvx2:
      return "avx2";
  }
  return "?";
}

// Puts the chosen set back when a test is done with another.
class ScopedKernels {
 public:
  explicit ScopedKernels(fr::KernelSet set) { ok_ = fr::SelectKernels(set); }
  ~ScopedKernels() { fr::SelectKernels(fr::BestKernelSet()); }
  ScopedKernels(const ScopedKernels&) = delete;
  ScopedKernels& operator=(const ScopedKernels&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// libgsm and the own coder side by side, the own one once per kernel set.
class CorpusComparison {
 public:
  CorpusComparison() : ref_enc_(gsm_create()), ref_dec_(gsm_create()), sets_(AvailableKernelSets()) {
    sides_.resize(sets_.size());
    for (Side& side : sides_) {
      fr::Reset(side.enc);
      fr::Reset(side.dec);
    }
  }
  ~CorpusComparison() {
    gsm_destroy(ref_enc_);
    gsm_destroy(ref_dec_);
  }
  CorpusComparison(const CorpusComparison&) = delete;
  CorpusComparison& operator=(const CorpusComparison&) = delete;

  // Codes the whole frames of `samples` (the rest is dropped) on every side.
  void Feed(const std::string& kind, const std::vector<int16_t>& samples) {
    const size_t frames = samples.size() / 160;
    std::vector<uint8_t> ref_frames(frames * 33);
    std::vector<int16_t> ref_pcm(frames * 160);
    for (size_t f = 0; f < frames; ++f) {
      gsm_encode(ref_enc_, const_cast<gsm_signal*>(samples.data() + f * 160), ref_frames.data() + f * 33);
      gsm_decode(ref_dec_, ref_frames.data() + f * 33, ref_pcm.data() + f * 160);
    }
    for (size_t s = 0; s < sets_.size(); ++s) {
      ScopedKernels use(sets_[s]);
      Side& side = sides_[s];
      for (size_t f = 0; f < frames; ++f) {
        uint8_t frame[33];
        fr::Encode(side.enc, samples.data() + f * 160, frame);
        if (std::memcmp(frame, ref_frames.data() + f * 33, 33) != 0) Note(side.enc_bad, kind, f, sets_[s], "encoder");
        int16_t pcm[160];
        fr::Decode(side.dec, ref_frames.data() + f * 33, pcm);
        if (std::memcmp(pcm, ref_pcm.data() + f * 160, sizeof pcm) != 0) {
          Note(side.dec_bad, kind, f, sets_[s], "decoder");
        }
      }
    }
    frames_ += frames;
  }

  size_t frames() const { return frames_; }

  void ExpectAllEqual() const {
    for (size_t s = 0; s < sets_.size(); ++s) {
      EXPECT_EQ(sides_[s].enc_bad, 0u) << KernelSetName(sets_[s]) << ": frames unlike libgsm's of " << frames_;
      EXPECT_EQ(sides_[s].dec_bad, 0u) << KernelSetName(sets_[s]) << ": decodings unlike libgsm's of " << frames_;
    }
  }

 private:
  struct Side {
    fr::State enc;
    fr::State dec;
    size_t enc_bad = 0;
    size_t dec_bad = 0;
  };

  static void Note(size_t& count, const std::string& kind, size_t frame, fr::KernelSet set, const char* what) {
    if (count++ < 3) {
      ADD_FAILURE() << KernelSetName(set) << " " << what << " differs from libgsm in " << kind << ", frame " << frame;
    }
  }

  gsm ref_enc_;
  gsm ref_dec_;
  std::vector<fr::KernelSet> sets_;
  std::vector<Side> sides_;
  size_t frames_ = 0;
};

// ---- Signals -------------------------------------------------------------------

inline constexpr size_t kSamplesPerMinute = 8000 * 60;

inline int16_t Clip(double x) {
  return static_cast<int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
}

inline std::vector<int16_t> Scaled(const std::vector<int16_t>& in, double gain) {
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = Clip(in[i] * gain);
  return out;
}

// Uniform white noise of the given peak, from a fixed seed.
inline std::vector<int16_t> WhiteNoise(size_t samples, double peak, uint32_t seed) {
  std::vector<int16_t> out(samples);
  uint32_t x = seed;
  for (auto& s : out) {
    x = x * 1664525u + 1013904223u;
    s = Clip((static_cast<int32_t>(x >> 16) - 32768) / 32768.0 * peak);
  }
  return out;
}

inline std::vector<int16_t> Constant(size_t samples, int16_t value) { return std::vector<int16_t>(samples, value); }

// Full-scale square wave, -32768 and 32767, `half` samples each.
inline std::vector<int16_t> Square(size_t samples, size_t half) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = (i / half) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
  return out;
}

// A full-scale sweep from 0 to 4 kHz and back.
inline std::vector<int16_t> Sweep(size_t samples) {
  std::vector<int16_t> out(samples);
  const double kPi = 3.14159265358979323846;
  double phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double pos = static_cast<double>(i) / static_cast<double>(samples);
    const double hz = 4000.0 * (pos < 0.5 ? 2 * pos : 2 - 2 * pos);
    phase += 2 * kPi * hz / 8000.0;
    out[i] = Clip(32767.0 * std::sin(phase));
  }
  return out;
}

// Isolated full-scale clicks of both signs between stretches of silence.
inline std::vector<int16_t> Clicks(size_t samples) {
  std::vector<int16_t> out(samples, 0);
  for (size_t i = 37; i < samples; i += 997) out[i] = (i / 997) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
  return out;
}

// The sixteen DTMF pairs in turn, 50 ms on and 50 ms off, each tone at `peak`.
inline std::vector<int16_t> DualTones(size_t samples, double peak) {
  static constexpr double kRow[4] = {697, 770, 852, 941};
  static constexpr double kCol[4] = {1209, 1336, 1477, 1633};
  const double kPi = 3.14159265358979323846;
  std::vector<int16_t> out(samples, 0);
  for (size_t i = 0; i < samples; ++i) {
    const size_t burst = i / 400;
    if (burst % 2 != 0) continue;
    const size_t key = (burst / 2) % 16;
    const double t = static_cast<double>(i) / 8000.0;
    out[i] = Clip(peak * (std::sin(2 * kPi * kRow[key / 4] * t) + std::sin(2 * kPi * kCol[key % 4] * t)));
  }
  return out;
}

// Phase-continuous Bell 202 FSK (1200 / 2200 Hz, 1200 baud) of random bits.
inline std::vector<int16_t> Fsk(size_t samples, double peak, uint32_t seed) {
  const double kPi = 3.14159265358979323846;
  std::vector<int16_t> out(samples);
  uint32_t x = seed;
  bool mark = true;
  double phase = 0;
  size_t bit = ~size_t{0};
  for (size_t i = 0; i < samples; ++i) {
    if (i * 1200 / 8000 != bit) {
      bit = i * 1200 / 8000;
      x = x * 1664525u + 1013904223u;
      mark = (x >> 31) != 0;
    }
    phase += 2 * kPi * (mark ? 1200.0 : 2200.0) / 8000.0;
    out[i] = Clip(peak * std::sin(phase));
  }
  return out;
}

// The corpus without tools, about an hour: speech-like sound at five levels
// (the loudest two clipped), noise, DC, silence, squares, a sweep, clicks.
template <typename Sink>
void FeedPortableCorpus(Sink&& feed, double minutes_scale = 1.0) {
  auto len = [minutes_scale](double minutes) {
    return static_cast<size_t>(minutes * minutes_scale * kSamplesPerMinute) / 160 * 160;
  };
  const std::vector<int16_t> voice = quelltap::testing::SpeechLikeSamples(len(6) / 160);
  for (const double gain : {0.03, 0.3, 1.0, 3.0, 12.0}) feed("speech-like x" + std::to_string(gain), Scaled(voice, gain));
  feed("white noise full scale", WhiteNoise(len(4), 32767, 1));
  feed("white noise -20 dB", WhiteNoise(len(4), 3276, 2));
  feed("white noise -50 dB", WhiteNoise(len(3), 103, 3));
  for (const int16_t dc : {int16_t{1}, int16_t{-1}, int16_t{100}, int16_t{-5000}, int16_t{16384}, int16_t{32767},
                           int16_t{-32768}}) {
    feed("dc " + std::to_string(dc), Constant(len(0.4), dc));
  }
  feed("silence", Constant(len(3), 0));
  for (const size_t half : {80u, 20u, 4u, 1u}) feed("square half " + std::to_string(half), Square(len(1), half));
  feed("dual tones", DualTones(len(2), 8000));
  feed("dual tones loud", DualTones(len(1), 16384));
  feed("fsk", Fsk(len(3), 6000, 4));
  feed("sweep", Sweep(len(3)));
  feed("clicks", Clicks(len(1)));
}

}  // namespace quelltap::codec::testing

#endif  // QUELLTAP_TESTS_CODEC_GSM_CORPUS_H_

#include "detect/dtmf_standard_state.h"

#include <array>
#include <cmath>

#include "detect/dtmf_detector.h"

#if defined(__SSE__) || defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUELLTAP_STD_DTMF_SSE 1
#else
#define QUELLTAP_STD_DTMF_SSE 0
#endif

namespace quelltap::detect {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 8000.0;
constexpr double kHighPassHz = 120.0;

// Compile-time sine and cosine (the tables must not depend on the C
// library): reduced to [-pi, pi], then the Taylor series to 1e-17.
constexpr double Reduce(double x) {
  while (x > kPi) x -= 2 * kPi;
  while (x < -kPi) x += 2 * kPi;
  return x;
}
constexpr double Sin(double x) {
  x = Reduce(x);
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double Cos(double x) { return Sin(x + kPi / 2); }

constexpr double kFreq[kStdLanes] = {697,  770,  852,  941,  1209, 1336,
                                     1477, 1633, 2418, 2672, 2954, 3266};

struct Tables {
  alignas(16) float coef[kStdLanes];  // 2 cos(w)
  float cos_w[kStdTones], sin_w[kStdTones];
  // Phase a tone exactly on frequency advances from one sub-block to the
  // next, to be taken out: cos and -sin of 2 pi f M / rate.
  float rot_re[kStdTones], rot_im[kStdTones];
  float max_advance[kStdTones];  // radians per sub-block
  float window[kStdSubBlock];
  float tone_scale;    // |Y|^2 to the power of a tone
  float energy_scale;  // window-weighted sum of squares to power
  // Y of a tone turned to the sub-block's centre sample: Z = Y exp(-jw 26)
  // = sum w x cos(w (n - 26)) - j sum w x sin(w (n - 26)).
  float centre_re[kStdTones], centre_im[kStdTones];
  // Per key (low * 4 + high): inverses of the window-weighted Gram matrices
  // of the pair's cosines and of its sines about the centre (symmetric 2x2:
  // [0] [1] / [1] [2]). The window is symmetric, so cosines and sines do
  // not mix and the least-squares fit of the pair is two 2x2 solves.
  float inv_cos[16][3], inv_sin[16][3];
  // High-pass biquad (120 Hz, Q 0.707) ahead of the bank: DC and mains hum
  // leave no energy in the fit's leftover.
  float hp_b0, hp_b1, hp_a1, hp_a2;
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int k = 0; k < kStdLanes; ++k) {
    const double w = 2 * kPi * kFreq[k] / kRate;
    t.coef[k] = static_cast<float>(2 * Cos(w));
    if (k < kStdTones) {
      t.cos_w[k] = static_cast<float>(Cos(w));
      t.sin_w[k] = static_cast<float>(Sin(w));
      t.rot_re[k] = static_cast<float>(Cos(w * kStdSubBlock));
      t.rot_im[k] = static_cast<float>(-Sin(w * kStdSubBlock));
      // 30 % of the way from the accept limit (1.5 % + 2 Hz) to the reject
      // limit (3.5 %): music's equal-tempered notes near a key's tones fall
      // in between, most of them beyond this.
      const double accept_hz = 0.015 * kFreq[k] + 2.0, reject_hz = 0.035 * kFreq[k];
      const double limit_hz = accept_hz + 0.3 * (reject_hz - accept_hz);
      t.max_advance[k] = static_cast<float>(2 * kPi * limit_hz * kStdSubBlock / kRate);
    }
  }
  double sum = 0;
  double win[kStdSubBlock] = {};
  for (int n = 0; n < kStdSubBlock; ++n) {
    const double s = Sin(kPi * (n + 0.5) / kStdSubBlock);
    win[n] = s * s;
    t.window[n] = static_cast<float>(s * s);
    sum += s * s;
  }
  // A tone of amplitude A gives |Y| = A/2 * sum(w), and weighted squares of
  // A*A/2 * sum(w): both become A*A/2.
  t.tone_scale = static_cast<float>(2.0 / (sum * sum));
  t.energy_scale = static_cast<float>(1.0 / sum);
  constexpr int kCentre = kStdSubBlock / 2;
  for (int k = 0; k < kStdTones; ++k) {
    const double w = 2 * kPi * kFreq[k] / kRate;
    t.centre_re[k] = static_cast<float>(Cos(w * (kStdSubBlock - 1 - kCentre)));
    t.centre_im[k] = static_cast<float>(-Sin(w * (kStdSubBlock - 1 - kCentre)));
  }
  for (int lo = 0; lo < 4; ++lo) {
    for (int hi = 0; hi < 4; ++hi) {
      const double w1 = 2 * kPi * kFreq[lo] / kRate, w2 = 2 * kPi * kFreq[4 + hi] / kRate;
      double c11 = 0, c12 = 0, c22 = 0, s11 = 0, s12 = 0, s22 = 0;
      for (int n = 0; n < kStdSubBlock; ++n) {
        const double m = n - kCentre;
        const double ca = Cos(w1 * m), cb = Cos(w2 * m), sa = Sin(w1 * m), sb = Sin(w2 * m);
        c11 += win[n] * ca * ca;
        c12 += win[n] * ca * cb;
        c22 += win[n] * cb * cb;
        s11 += win[n] * sa * sa;
        s12 += win[n] * sa * sb;
        s22 += win[n] * sb * sb;
      }
      const double dc = c11 * c22 - c12 * c12, ds = s11 * s22 - s12 * s12;
      float* ic = t.inv_cos[lo * 4 + hi];
      float* is = t.inv_sin[lo * 4 + hi];
      ic[0] = static_cast<float>(c22 / dc);
      ic[1] = static_cast<float>(-c12 / dc);
      ic[2] = static_cast<float>(c11 / dc);
      is[0] = static_cast<float>(s22 / ds);
      is[1] = static_cast<float>(-s12 / ds);
      is[2] = static_cast<float>(s11 / ds);
    }
  }
  {
    // Bilinear high-pass, Butterworth (Q = 1/sqrt 2), normalised by a0.
    const double w0 = 2 * kPi * kHighPassHz / kRate;
    const double cw = Cos(w0), alpha = Sin(w0) / (2 * 0.70710678118654752);
    const double a0 = 1 + alpha;
    t.hp_b0 = static_cast<float>((1 + cw) / 2 / a0);
    t.hp_b1 = static_cast<float>(-(1 + cw) / a0);
    t.hp_a1 = static_cast<float>(-2 * cw / a0);
    t.hp_a2 = static_cast<float>((1 - alpha) / a0);
  }
  return t;
}
constexpr Tables kTables = MakeTables();

// Power of one tone of amplitude A at 0 dBm0 on the line (peak 3.14 dB below
// full scale, as G.711 has it), and the floor per tone: -30 dBm0.
constexpr double kZeroDbm0Peak = 22786.0;
constexpr float kMinToneAtLine = static_cast<float>(kZeroDbm0Peak * kZeroDbm0Peak / 2 * 1e-3);
// Twist as high tone / low tone power: +4.5 dB, -8.5 dB.
constexpr float kMaxTwist = 2.8183829f;
constexpr float kMinTwist = 0.14125375f;
constexpr float kMaxResidual = 0.8f;      // of the weaker tone, per sub-block
constexpr float kMaxRunResidual = 0.27f;  // the same summed over the run
constexpr float kMaxHarmonic = 0.1f;      // of the high tone
constexpr float kReportAfter = 4.3f;      // sub-blocks of tone, 28.5 ms
// Change of a tone's phase advance between sub-blocks: 0.8 rad is 19 Hz.
constexpr float kMaxDrift = 0.8f;
constexpr uint8_t kMaxGap = 1;        // failing sub-blocks tolerated inside a run
constexpr uint8_t kReleaseAfter = 4;  // sub-blocks without the held key

constexpr uint8_t kNone = 16;

// Once a key is reported it is held while its pair stays on looser terms,
// so that noise or a level dip inside one key does not end it: each tone at
// least -33 dBm0, twist +7.5 dB to -11.5 dB, leftover at most twice the
// weaker tone. A pause (nothing of the pair) still ends it.
constexpr float kHoldMinTone = 0.5f;  // of the floor
constexpr float kLooseMaxTwist = 5.6234133f;
constexpr float kLooseMinTwist = 0.070794578f;
constexpr float kHoldMaxResidual = 2.0f;

// Direct form II transposed; b2 = b0.
inline float HighPass(float x, float& z1, float& z2) {
  const float y = kTables.hp_b0 * x + z1;
  z1 = kTables.hp_b1 * x - kTables.hp_a1 * y + z2;
  z2 = kTables.hp_b0 * x - kTables.hp_a2 * y;
  return y;
}

inline int BestOf4(const float* p) {
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (p[k] > p[best]) best = k;
  }
  return best;
}

}  // namespace

uint8_t StandardDtmfReceiver::Process(const int16_t* samples, uint32_t count, int input_shift) {
  return ProcessWith<QUELLTAP_STD_DTMF_SSE != 0>(samples, count, input_shift);
}

uint8_t StandardDtmfReceiver::ProcessPortable(const int16_t* samples, uint32_t count,
                                              int input_shift) {
  return ProcessWith<false>(samples, count, input_shift);
}

template <bool kVector>
uint8_t StandardDtmfReceiver::ProcessWith(const int16_t* samples, uint32_t count, int input_shift) {
  // The floor in the units of `samples`: 6 dB per step of shift.
  const float min_tone = std::ldexp(kMinToneAtLine, -2 * input_shift);
  uint8_t result = kNoDigit;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t run_end = i + (kStdSubBlock - pos < count - i ? kStdSubBlock - pos : count - i);
    float e = energy;
    float z1 = hp_z1, z2 = hp_z2;
#if QUELLTAP_STD_DTMF_SSE
    if constexpr (kVector) {
      const __m128 c0 = _mm_load_ps(&kTables.coef[0]);
      const __m128 c1 = _mm_load_ps(&kTables.coef[4]);
      const __m128 c2 = _mm_load_ps(&kTables.coef[8]);
      __m128 a0 = _mm_loadu_ps(&s1[0]), a1 = _mm_loadu_ps(&s1[4]), a2 = _mm_loadu_ps(&s1[8]);
      __m128 b0 = _mm_loadu_ps(&s2[0]), b1 = _mm_loadu_ps(&s2[4]), b2 = _mm_loadu_ps(&s2[8]);
      for (; i < run_end; ++i) {
        const float f = HighPass(static_cast<float>(samples[i]), z1, z2);
        const float x = f * kTables.window[pos++];
        e += x * f;
        const __m128 vx = _mm_set1_ps(x);
        // s0 = c * s1 + (x - s2), in the order the plain bank takes: only
        // the multiply and one add lie on the chain from sample to sample.
        const __m128 n0 = _mm_add_ps(_mm_mul_ps(c0, a0), _mm_sub_ps(vx, b0));
        const __m128 n1 = _mm_add_ps(_mm_mul_ps(c1, a1), _mm_sub_ps(vx, b1));
        const __m128 n2 = _mm_add_ps(_mm_mul_ps(c2, a2), _mm_sub_ps(vx, b2));
        b0 = a0;
        b1 = a1;
        b2 = a2;
        a0 = n0;
        a1 = n1;
        a2 = n2;
      }
      _mm_storeu_ps(&s1[0], a0);
      _mm_storeu_ps(&s1[4], a1);
      _mm_storeu_ps(&s1[8], a2);
      _mm_storeu_ps(&s2[0], b0);
      _mm_storeu_ps(&s2[4], b1);
      _mm_storeu_ps(&s2[8], b2);
    }
#endif
    if constexpr (!kVector || !QUELLTAP_STD_DTMF_SSE) {
      for (; i < run_end; ++i) {
        const float f = HighPass(static_cast<float>(samples[i]), z1, z2);
        const float x = f * kTables.window[pos++];
        e += x * f;
        for (int k = 0; k < kStdLanes; ++k) {
          const float n = kTables.coef[k] * s1[k] + (x - s2[k]);
          s2[k] = s1[k];
          s1[k] = n;
        }
      }
    }
    energy = e;
    hp_z1 = z1;
    hp_z2 = z2;
    if (pos == kStdSubBlock) {
      const uint8_t code = EndSubBlock(min_tone);
      if (code != kNoDigit) result = code;
    }
  }
  return result;
}

uint8_t StandardDtmfReceiver::EndSubBlock(float min_tone) {
  const Tables& t = kTables;
  float re[kStdTones], im[kStdTones];
  SubBlock& sb = last_;
  for (int k = 0; k < kStdTones; ++k) {
    // Y = s1 - exp(-jw) s2.
    re[k] = s1[k] - t.cos_w[k] * s2[k];
    im[k] = t.sin_w[k] * s2[k];
    sb.tone[k] = (re[k] * re[k] + im[k] * im[k]) * t.tone_scale;
  }
  for (int k = 0; k < 4; ++k) {
    const int lane = kStdTones + k;
    const float p = s1[lane] * s1[lane] + s2[lane] * s2[lane] - t.coef[lane] * s1[lane] * s2[lane];
    sb.harmonic[k] = p * t.tone_scale;
  }
  const float weighted = energy;
  sb.energy = weighted * t.energy_scale;
  for (int k = 0; k < kStdLanes; ++k) {
    s1[k] = 0;
    s2[k] = 0;
  }
  energy = 0;
  pos = 0;

  const int low = BestOf4(&sb.tone[0]);
  const int high = BestOf4(&sb.tone[4]);
  const uint8_t pair = static_cast<uint8_t>(low * 4 + high);
  // Least-squares fit of the pair: the two tones' amplitudes with the
  // leakage of each into the other's filter taken out (941 and 1209 Hz lie
  // inside one main lobe of the short window), and the energy the pair
  // leaves (other tones, harmonics, speech, noise).
  const int tones[2] = {low, 4 + high};
  float rc[2], rs[2];
  for (int g = 0; g < 2; ++g) {
    const int k = tones[g];
    rc[g] = re[k] * t.centre_re[k] - im[k] * t.centre_im[k];
    rs[g] = -(re[k] * t.centre_im[k] + im[k] * t.centre_re[k]);
  }
  const float* ic = t.inv_cos[pair];
  const float* is = t.inv_sin[pair];
  const float a[2] = {ic[0] * rc[0] + ic[1] * rc[1], ic[1] * rc[0] + ic[2] * rc[1]};
  const float b[2] = {is[0] * rs[0] + is[1] * rs[1], is[1] * rs[0] + is[2] * rs[1]};
  const float fitted = a[0] * rc[0] + a[1] * rc[1] + b[0] * rs[0] + b[1] * rs[1];
  const float tl = (a[0] * a[0] + b[0] * b[0]) * 0.5f;
  const float th = (a[1] * a[1] + b[1] * b[1]) * 0.5f;
  const float left = weighted - fitted > 0 ? (weighted - fitted) * t.energy_scale : 0.0f;
  const float weaker = tl < th ? tl : th;
  bool shows = tl >= min_tone && th >= min_tone;
  // Twist is held to its limits over the run (below); a sub-block only has
  // to be near them, so that noise on the weaker tone does not break a run.
  shows = shows && th <= tl * kLooseMaxTwist && th >= tl * kLooseMinTwist;
  shows = shows && left <= kMaxResidual * weaker;
  shows = shows && sb.harmonic[high] <= kMaxHarmonic * th;
  const uint8_t key = shows ? kDtmfCode[low][high] : kNone;
  sb.key = key;
  // The tones' phases at the sub-block's centre: x = Re((a - jb) e^(jwm)).
  const float ph_re[2] = {a[0], a[1]};
  const float ph_im[2] = {-b[0], -b[1]};

  uint8_t reported = kNoDigit;
  if (key != kNone) {
    const float amp = std::sqrt(tl + th);
    bool steady = true;
    float lag_re[2] = {}, lag_im[2] = {};
    if (key == candidate && prev_key == key) {
      // Phase advance since the previous sub-block, less the nominal one.
      for (int g = 0; g < 2; ++g) {
        const int k = tones[g];
        const float pr = ph_re[g] * prev_re[g] + ph_im[g] * prev_im[g];
        const float pi = ph_im[g] * prev_re[g] - ph_re[g] * prev_im[g];
        lag_re[g] = pr * t.rot_re[k] - pi * t.rot_im[k];
        lag_im[g] = pr * t.rot_im[k] + pi * t.rot_re[k];
        if (lags > 0) {
          // A key's tones keep their frequency; a glide (speech, a sweep)
          // changes the advance from one sub-block to the next.
          const float dr = lag_re[g] * last_lag_re[g] + lag_im[g] * last_lag_im[g];
          const float di = lag_im[g] * last_lag_re[g] - lag_re[g] * last_lag_im[g];
          steady = steady && std::fabs(std::atan2(di, dr)) <= kMaxDrift;
        }
      }
    }
    if (key == candidate && steady) {
      if (run < 255) ++run;
      amp_sum += amp;
      if (amp > amp_max) amp_max = amp;
      residual_sum += amp * left;
      weaker_sum += amp * weaker;
      low_sum += tl;
      high_sum += th;
      if (prev_key == key) {
        // Summed as complex products: weighted by the powers.
        for (int g = 0; g < 2; ++g) {
          adv_re[g] += lag_re[g];
          adv_im[g] += lag_im[g];
          last_lag_re[g] = lag_re[g];
          last_lag_im[g] = lag_im[g];
        }
        if (lags < 255) ++lags;
      }
    } else {
      candidate = key;
      run = 1;
      lags = 0;
      amp_sum = amp_max = amp;
      residual_sum = amp * left;
      weaker_sum = amp * weaker;
      low_sum = tl;
      high_sum = th;
      adv_re[0] = adv_re[1] = adv_im[0] = adv_im[1] = 0;
    }
    gap = 0;
  } else if (candidate != kNone && ++gap > kMaxGap) {
    candidate = kNone;
    run = 0;
    lags = 0;
  }
  if (held != kNone) {
    const float floor = kHoldMinTone * min_tone;
    const bool holds = pair == held_pair && tl >= floor && th >= floor &&
                       th <= tl * kLooseMaxTwist && th >= tl * kLooseMinTwist &&
                       left <= kHoldMaxResidual * weaker;
    held_miss = holds ? 0 : static_cast<uint8_t>(held_miss + 1);
    if (held_miss >= kReleaseAfter) {
      held = kNone;
      held_miss = 0;
    }
  }
  // The run's amplitudes against its largest: sub-blocks the tone covers
  // only in part count in part, so this is the tone's duration so far.
  if (key != kNone && key == candidate && key != held && amp_sum >= kReportAfter * amp_max &&
      residual_sum <= kMaxRunResidual * weaker_sum && high_sum <= kMaxTwist * low_sum &&
      high_sum >= kMinTwist * low_sum) {
    bool on_frequency = lags > 0;
    for (int g = 0; g < 2 && on_frequency; ++g) {
      const float advance = std::atan2(adv_im[g], adv_re[g]);
      on_frequency = std::fabs(advance) <= t.max_advance[tones[g]];
    }
    if (on_frequency) {
      held = candidate;
      held_pair = pair;
      held_miss = 0;
      reported = candidate;
    }
  }
  for (int g = 0; g < 2; ++g) {
    prev_re[g] = ph_re[g];
    prev_im[g] = ph_im[g];
  }
  prev_key = key;
  return reported;
}

}  // namespace quelltap::detect

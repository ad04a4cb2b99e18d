// GSM 06.10 full-rate coder, following the structure and the arithmetic of
// libgsm so that frames and samples are the same bit for bit.
//
// Derived from libgsm 1.0:
//   Copyright 1992, 1993, 1994 by Jutta Degener and Carsten Bormann,
//   Technische Universitaet Berlin
//
//   Any use of this software is permitted provided that this notice is not
//   removed and that neither the authors nor the Technische Universitaet
//   Berlin are deemed to have made any representations as to the suitability
//   of this software for any purpose nor are held responsible for any
//   defects of this software.  THERE IS ABSOLUTELY NO WARRANTY FOR THIS
//   SOFTWARE.
//
//   Permission to use, copy, modify, and distribute this software for any
//   purpose with or without fee is hereby granted, provided that this notice
//   is not removed and that neither the authors nor the Technische
//   Universitaet Berlin are deemed to have made any representations as to
//   the suitability of this software for any purpose nor are held
//   responsible for any defects of this software.  THERE IS ABSOLUTELY NO
//   WARRANTY FOR THIS SOFTWARE.  (Berkeley/Bremen, 05.04.2009)
#include "codec/gsm_full_rate.h"

#include <cstring>

#include "codec/gsm_kernels.h"
#include "codec/gsm_word.h"

namespace quelltap::codec::fr {
namespace {

// The rest of libgsm's word arithmetic (gsm_word.h has the common forms).
inline int16_t Mult(int32_t a, int32_t b) { return Word((a * b) >> 15); }
inline int16_t Abs(int16_t a) { return a < 0 ? (a == -32768 ? int16_t{32767} : Word(-a)) : a; }
inline int32_t LAdd(int32_t a, int32_t b) {
  const int64_t s = int64_t{a} + b;
  return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s));
}

// Left shifts that normalise a (libgsm's gsm_norm); 31 for 0 and -1.
inline int Norm(int32_t a) {
  if (a < 0) {
    if (a <= -1073741824) return 0;
    a = ~a;
  }
  return a == 0 ? 31 : __builtin_clz(static_cast<uint32_t>(a)) - 1;
}

// libgsm's gsm_div, a restoring division of 15 quotient bits (0 < num <=
// denum): floor(num * 2^15 / denum), which for num == denum saturates to 32767.
int16_t Div(int16_t num, int16_t denum) {
  if (num == 0) return 0;
  const int32_t q = (int32_t{num} << 15) / denum;
  return static_cast<int16_t>(q > 32767 ? 32767 : q);
}

// The largest GSM_ABS of x[0..n-1] (|-32768| counts as 32767), in a form
// the compiler runs in vector registers.
inline int16_t MaxAbs(const int16_t* x, int n) {
  int32_t hi = 0;
  int32_t lo = 0;
  for (int k = 0; k < n; ++k) {
    hi = x[k] > hi ? x[k] : hi;
    lo = x[k] < lo ? x[k] : lo;
  }
  const int32_t m = -lo > hi ? -lo : hi;
  return static_cast<int16_t>(m > 32767 ? 32767 : m);
}

// ---- Encoder ---------------------------------------------------------------

void Preprocess(State& st, const int16_t* s, int16_t* so) {
  int16_t z1 = st.z1;
  int32_t l_z2 = st.L_z2;
  int16_t mp = Word(st.mp);
  for (int k = 0; k < 160; ++k) {
    const int16_t so_k = Word((s[k] >> 3) << 2);
    const int16_t s1 = Word(so_k - z1);
    z1 = so_k;
    int32_t l_s2 = int32_t{s1} << 15;
    const int16_t msp = Word(l_z2 >> 15);
    const int16_t lsp = Word(l_z2 - (int32_t{msp} << 15));
    l_s2 += (int32_t{lsp} * 32735 + 16384) >> 15;
    l_z2 = LAdd(int32_t{msp} * 32735, l_s2);
    const int32_t l_temp = LAdd(l_z2, 16384);
    const int16_t emph = MultR(mp, -28180);
    mp = Word(l_temp >> 15);
    so[k] = Add(mp, emph);
  }
  st.z1 = z1;
  st.L_z2 = l_z2;
  st.mp = mp;
}

void Autocorrelation(const Kernels& kernels, int16_t* s, int32_t* l_acf) {
  const int16_t smax = MaxAbs(s, 160);
  const int scalauto = smax == 0 ? 0 : 4 - Norm(int32_t{smax} << 16);
  if (scalauto > 0) {
    const int32_t factor = 16384 >> (scalauto - 1);
    for (int k = 0; k < 160; ++k) s[k] = MultR(s[k], factor);
  }
  kernels.autocorrelation(s, l_acf);
  for (int k = 0; k <= 8; ++k) l_acf[k] <<= 1;
  if (scalauto > 0) {
    for (int k = 0; k < 160; ++k) s[k] = Word(s[k] << scalauto);
  }
}

void ReflectionCoefficients(const int32_t* l_acf, int16_t* r) {
  if (l_acf[0] == 0) {
    for (int i = 0; i < 8; ++i) r[i] = 0;
    return;
  }
  const int temp = Norm(l_acf[0]);
  int16_t acf[9];
  int16_t p[9];
  int16_t k[9];
  for (int i = 0; i <= 8; ++i)
    acf[i] = Word(static_cast<int32_t>(static_cast<uint32_t>(l_acf[i]) << temp) >> 16);
  for (int i = 1; i <= 7; ++i) k[i] = acf[i];
  for (int i = 0; i <= 8; ++i) p[i] = acf[i];
  for (int n = 1; n <= 8; ++n, ++r) {
    const int16_t t = Abs(p[1]);
    if (p[0] < t) {
      for (int i = n; i <= 8; ++i) *r++ = 0;
      return;
    }
    *r = Div(t, p[0]);
    if (p[1] > 0) *r = Word(-*r);
    if (n == 8) return;
    p[0] = Add(p[0], MultR(p[1], *r));
    for (int m = 1; m <= 8 - n; ++m) {
      p[m] = Add(p[m + 1], MultR(k[m], *r));
      k[m] = Add(k[m], MultR(p[m + 1], *r));
    }
  }
}

void TransformationToLogAreaRatios(int16_t* r) {
  for (int i = 0; i < 8; ++i) {
    int16_t t = Abs(r[i]);
    if (t < 22118) {
      t = Word(t >> 1);
    } else if (t < 31130) {
      t = Word(t - 11059);
    } else {
      t = Word((t - 26112) << 2);
    }
    r[i] = r[i] < 0 ? Word(-t) : t;
  }
}

// The smallest value of each coded LAR: the coder stores LARc - kMic.
constexpr int16_t kMic[8] = {-32, -32, -16, -16, -8, -8, -4, -4};

void QuantizationAndCoding(int16_t* lar) {
  static constexpr int16_t kA[8] = {20480, 20480, 20480, 20480, 13964, 15360, 8534, 9036};
  static constexpr int16_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
  static constexpr int16_t kMac[8] = {31, 31, 15, 15, 7, 7, 3, 3};
  for (int i = 0; i < 8; ++i) {
    int16_t t = Mult(kA[i], lar[i]);
    t = Add(t, kB[i]);
    t = Add(t, 256);
    t = Word(t >> 9);
    lar[i] = t > kMac[i] ? Word(kMac[i] - kMic[i]) : (t < kMic[i] ? int16_t{0} : Word(t - kMic[i]));
  }
}

void LpcAnalysis(const Kernels& kernels, int16_t* s, int16_t* larc) {
  int32_t l_acf[9];
  Autocorrelation(kernels, s, l_acf);
  ReflectionCoefficients(l_acf, larc);
  TransformationToLogAreaRatios(larc);
  QuantizationAndCoding(larc);
}

// ---- Short-term filtering (both directions) ---------------------------------

void DecodeLars(const int16_t* larc, int16_t* larpp) {
  static constexpr int16_t kBTimesTwo[8] = {0, 0, 4096, -5120, 188, -3584, -682, -2288};
  static constexpr int16_t kInvA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
  for (int i = 0; i < 8; ++i) {
    int16_t t = Word(Add(larc[i], kMic[i]) << 10);
    t = Sub(t, kBTimesTwo[i]);
    t = MultR(kInvA[i], t);
    larpp[i] = Add(t, t);
  }
}

// LARp for the four interpolation segments: samples 0..12, 13..26, 27..39, 40..159.
void Interpolate(int segment, const int16_t* prev, const int16_t* cur, int16_t* larp) {
  for (int i = 0; i < 8; ++i) {
    switch (segment) {
      case 0: larp[i] = Add(Add(prev[i] >> 2, cur[i] >> 2), prev[i] >> 1); break;
      case 1: larp[i] = Add(prev[i] >> 1, cur[i] >> 1); break;
      case 2: larp[i] = Add(Add(prev[i] >> 2, cur[i] >> 2), cur[i] >> 1); break;
      default: larp[i] = cur[i]; break;
    }
  }
}

void LarpToRp(int16_t* larp) {
  for (int i = 0; i < 8; ++i) {
    const int16_t x = larp[i];
    const int16_t t = x < 0 ? (x == -32768 ? int16_t{32767} : Word(-x)) : x;
    const int16_t r = t < 11059 ? Word(t << 1) : (t < 20070 ? Word(t + 11059) : Add(t >> 2, 26112));
    larp[i] = x < 0 ? Word(-r) : r;
  }
}

// Decodes this frame's LARs, swaps them in as current, and gives the reflection
// coefficients of the four interpolation segments.
void SegmentCoefficients(State& st, const int16_t* larc, int16_t (*rp)[8]) {
  int16_t* larpp_j = st.LARpp[st.j];
  st.j = static_cast<int16_t>(st.j ^ 1);
  const int16_t* larpp_j_1 = st.LARpp[st.j];
  DecodeLars(larc, larpp_j);
  for (int seg = 0; seg < 4; ++seg) {
    Interpolate(seg, larpp_j_1, larpp_j, rp[seg]);
    LarpToRp(rp[seg]);
  }
}

void ShortTermAnalysis(const Kernels& kernels, State& st, const int16_t* larc, int16_t* s) {
  alignas(16) int16_t rp[4][8];
  SegmentCoefficients(st, larc, rp);
  kernels.analysis(st.u, rp, s);
}

void ShortTermSynthesis(const Kernels& kernels, State& st, const int16_t* larcr, const int16_t* wt,
                        int16_t* s) {
  alignas(16) int16_t rrp[4][8];
  SegmentCoefficients(st, larcr, rrp);
  kernels.synthesis(st.v, &st.msr, rrp, wt, s);
}

// ---- Long-term prediction ----------------------------------------------------

constexpr int16_t kDlb[4] = {6554, 16384, 26214, 32767};
constexpr int16_t kQlb[4] = {3277, 11469, 21299, 32767};

void LtpParameters(const Kernels& kernels, const int16_t* d, const int16_t* dp, int16_t* bc_out,
                   int16_t* nc_out) {
  const int16_t dmax = MaxAbs(d, 40);
  const int temp = dmax == 0 ? 0 : Norm(int32_t{dmax} << 16);
  const int scal = temp > 6 ? 0 : 6 - temp;
  int16_t wt[40];
  for (int k = 0; k < 40; ++k) wt[k] = Word(d[k] >> scal);

  int32_t found = 0;
  const int nc = kernels.ltp_search(wt, dp, &found);
  *nc_out = static_cast<int16_t>(nc);
  int64_t l_max = (int64_t{found} << 1) >> (6 - scal);

  int64_t l_power = 0;
  for (int k = 0; k < 40; ++k) {
    const int32_t t = dp[k - nc] >> 3;
    l_power += t * t;
  }
  l_power <<= 1;

  if (l_max <= 0) {
    *bc_out = 0;
    return;
  }
  if (l_max >= l_power) {
    *bc_out = 3;
    return;
  }
  const int shift = Norm(static_cast<int32_t>(l_power));
  const int16_t r = Word(static_cast<int32_t>(l_max << shift) >> 16);
  const int16_t s = Word(static_cast<int32_t>(l_power << shift) >> 16);
  int16_t bc = 0;
  while (bc <= 2 && r > Mult(s, kDlb[bc])) ++bc;
  *bc_out = bc;
}

void LongTermPredictor(const Kernels& kernels, const int16_t* d, const int16_t* dp, int16_t* e,
                       int16_t* dpp, int16_t* nc, int16_t* bc) {
  LtpParameters(kernels, d, dp, bc, nc);
  const int16_t bp = kQlb[*bc];
  int16_t past[40];  // the lag is at least 40: only the past is read
  std::memcpy(past, dp - *nc, sizeof past);
  for (int k = 0; k < 40; ++k) {
    dpp[k] = MultR(bp, past[k]);
    e[k] = Sub(d[k], dpp[k]);
  }
}

// ---- RPE ---------------------------------------------------------------------

constexpr int16_t kNrFac[8] = {29128, 26215, 23832, 21846, 20165, 18725, 17476, 16384};
constexpr int16_t kFac[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};

void XmaxcToExpMant(int16_t xmaxc, int16_t* exp_out, int16_t* mant_out) {
  int16_t exp = 0;
  if (xmaxc > 15) exp = Word((xmaxc >> 3) - 1);
  int16_t mant = Word(xmaxc - (exp << 3));
  if (mant == 0) {
    exp = -4;
    mant = 7;
  } else {
    while (mant <= 7) {
      mant = Word(mant << 1 | 1);
      --exp;
    }
    mant = Word(mant - 8);
  }
  *exp_out = exp;
  *mant_out = mant;
}

void ApcmQuantization(const int16_t* xm, int16_t* xmc, int16_t* mant_out, int16_t* exp_out,
                      int16_t* xmaxc_out) {
  const int16_t xmax = MaxAbs(xm, 13);
  int16_t exp = 0;
  int16_t t = Word(xmax >> 9);
  bool itest = false;
  for (int i = 0; i <= 5; ++i) {
    itest = itest || t <= 0;
    t = Word(t >> 1);
    if (!itest) ++exp;
  }
  const int16_t xmaxc = Add(xmax >> (exp + 5), exp << 3);
  int16_t mant = 0;
  XmaxcToExpMant(xmaxc, &exp, &mant);
  const int temp1 = 6 - exp;
  const int16_t temp2 = kNrFac[mant];
  for (int i = 0; i <= 12; ++i) {
    int16_t v = Word(xm[i] << temp1);
    v = Mult(v, temp2);
    v = Word(v >> 12);
    xmc[i] = Word(v + 4);
  }
  *mant_out = mant;
  *exp_out = exp;
  *xmaxc_out = xmaxc;
}

void ApcmInverseQuantization(const int16_t* xmc, int16_t mant, int16_t exp, int16_t* xmp) {
  const int16_t temp1 = kFac[mant];
  const int16_t temp2 = Sub(6, exp);
  // gsm_asl(1, temp2 - 1): temp2 is 0..10 here, so -1 gives 0.
  const int16_t temp3 = temp2 >= 1 ? Word(1 << (temp2 - 1)) : int16_t{0};
  for (int i = 0; i < 13; ++i) {
    int16_t t = Word((xmc[i] << 1) - 7);
    t = Word(t << 12);
    t = MultR(temp1, t);
    t = Add(t, temp3);
    xmp[i] = Word(t >> temp2);
  }
}

void GridPositioning(int mc, const int16_t* xmp, int16_t* ep) {
  for (int k = 0; k < 40; ++k) ep[k] = 0;
  for (int i = 0; i <= 12; ++i) ep[mc + 3 * i] = xmp[i];
}

void RpeEncoding(const Kernels& kernels, int16_t* e, int16_t* xmaxc, int16_t* mc_out,
                 int16_t* xmc) {
  int16_t x[40];
  kernels.weighting(e, x);
  const int mc = kernels.grid(x);
  int16_t xm[13];
  for (int i = 0; i <= 12; ++i) xm[i] = x[mc + 3 * i];
  int16_t mant = 0;
  int16_t exp = 0;
  ApcmQuantization(xm, xmc, &mant, &exp, xmaxc);
  int16_t xmp[13];
  ApcmInverseQuantization(xmc, mant, exp, xmp);
  GridPositioning(mc, xmp, e);
  *mc_out = static_cast<int16_t>(mc);
}

// ---- Decoder -----------------------------------------------------------------

void LongTermSynthesis(State& st, int16_t ncr, int16_t bcr, const int16_t* erp, int16_t* drp) {
  const int16_t nr = ncr < 40 || ncr > 120 ? st.nrp : ncr;
  st.nrp = nr;
  const int16_t brp = kQlb[bcr & 3];
  // The lag is at least 40: the estimate reads only the past, so a copy of it
  // lets the loop run in vector registers.
  int16_t past[40];
  std::memcpy(past, drp - nr, sizeof past);
  for (int k = 0; k < 40; ++k) drp[k] = Add(erp[k], MultR(brp, past[k]));
  std::memmove(drp - 120, drp - 80, 120 * sizeof(int16_t));
}

// Field widths of the standard packing, in parameter order.
constexpr uint8_t kWidths[kParameters] = {
    6, 6, 5, 5, 4, 4, 3, 3,                              // LARc
    7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,   // sub-frame 0
    7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,   // 1
    7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,   // 2
    7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};  // 3

}  // namespace

void Reset(State& state) {
  std::memset(&state, 0, sizeof state);
  state.nrp = 40;
}

void Pack(const int16_t* params, uint8_t* frame) {
  uint64_t acc = 0xD;
  int bits = 4;
  int out = 0;
  for (int i = 0; i < kParameters; ++i) {
    const int w = kWidths[i];
    acc = (acc << w) | (static_cast<uint64_t>(static_cast<uint16_t>(params[i])) & ((1u << w) - 1));
    bits += w;
    while (bits >= 8) {
      bits -= 8;
      frame[out++] = static_cast<uint8_t>(acc >> bits);
    }
  }
}

void Unpack(const uint8_t* frame, int16_t* params) {
  uint64_t acc = frame[0] & 0x0F;
  int bits = 4;
  int in = 1;
  for (int i = 0; i < kParameters; ++i) {
    const int w = kWidths[i];
    while (bits < w) {
      acc = (acc << 8) | frame[in++];
      bits += 8;
    }
    bits -= w;
    params[i] = static_cast<int16_t>((acc >> bits) & ((1u << w) - 1));
  }
}

void Encode(State& st, const int16_t* samples, uint8_t* frame) {
  const Kernels& kernels = ActiveKernels();
  int16_t params[kParameters];
  int16_t so[160];
  Preprocess(st, samples, so);
  LpcAnalysis(kernels, so, params);
  ShortTermAnalysis(kernels, st, params, so);
  int16_t* dp = st.dp0 + 120;
  for (int k = 0; k < 4; ++k) {
    int16_t* sub = params + 8 + 17 * k;  // Nc, bc, Mc, xmaxc, xMc[13]
    int16_t* e = st.e + 5;
    LongTermPredictor(kernels, so + 40 * k, dp, e, dp, &sub[0], &sub[1]);
    RpeEncoding(kernels, e, &sub[3], &sub[2], sub + 4);
    for (int i = 0; i < 40; ++i) dp[i] = Add(e[i], dp[i]);
    dp += 40;
  }
  std::memmove(st.dp0, st.dp0 + 160, 120 * sizeof(int16_t));
  Pack(params, frame);
}

void Decode(State& st, const uint8_t* frame, int16_t* samples) {
  int16_t params[kParameters];
  Unpack(frame, params);
  int16_t wt[160];
  int16_t* drp = st.dp0 + 120;
  for (int k = 0; k < 4; ++k) {
    const int16_t* sub = params + 8 + 17 * k;
    int16_t exp = 0;
    int16_t mant = 0;
    XmaxcToExpMant(sub[3], &exp, &mant);
    int16_t xmp[13];
    ApcmInverseQuantization(sub + 4, mant, exp, xmp);
    int16_t erp[40];
    GridPositioning(sub[2], xmp, erp);
    LongTermSynthesis(st, sub[0], sub[1], erp, drp);
    std::memcpy(wt + 40 * k, drp, 40 * sizeof(int16_t));
  }
  ShortTermSynthesis(ActiveKernels(), st, params, wt, samples);
}

}  // namespace quelltap::codec::fr

// The data-parallel steps of the GSM 06.10 encoder, in plain C++ and in
// SSE2 / AVX2 kernels that give the same results bit for bit. The best set
// the CPU runs is chosen when the library loads; tests switch between them.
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
#ifndef QUELLTAP_CODEC_GSM_KERNELS_H_
#define QUELLTAP_CODEC_GSM_KERNELS_H_

#include <cstdint>

namespace quelltap::codec::fr {

struct Kernels {
  const char* name;
  // acf[k] = sum over i = k..159 of s[i] * s[i - k], k = 0..8; |s[i]| <= 2048.
  void (*autocorrelation)(const int16_t* s, int32_t* acf);
  // The long-term lag search over 40..120 of d' (dp[-120..-1]) against the
  // scaled residual wt[0..39] (|wt| <= 512), each correlation summed in
  // single precision term by term as libgsm's USE_FLOAT_MUL build does.
  // Returns the first lag of the largest positive sum (40 if none) and that sum.
  int (*ltp_search)(const int16_t* wt, const int16_t* dp, int32_t* l_max);
  // The RPE weighting filter: e[-5..44] (zeros outside 0..39) -> x[0..39].
  void (*weighting)(const int16_t* e, int16_t* x);
  // The RPE grid of the largest energy of x[m + 3i] >> 2 (the first on a tie).
  int (*grid)(const int16_t* x);
  // The short-term lattices over one frame, rp[0..3] the reflection
  // coefficients of samples 0..12, 13..26, 27..39 and 40..159 (never -32768).
  // Analysis: s[0..159] in place, u[0..7] carried. Synthesis: wt -> sr
  // with v[0..8] carried, each output sample then through the decoder's
  // de-emphasis, truncation and upscaling (msr carried).
  void (*analysis)(int16_t* u, const int16_t (*rp)[8], int16_t* s);
  void (*synthesis)(int16_t* v, int16_t* msr, const int16_t (*rrp)[8], const int16_t* wt,
                    int16_t* sr);
};

inline int16_t Postprocess(int16_t& msr, int16_t sample) {
  const int32_t t = (int32_t{msr} * 28180 + 16384) >> 15;
  int32_t m = int32_t{sample} + t;
  m = m < -32768 ? -32768 : (m > 32767 ? 32767 : m);
  msr = static_cast<int16_t>(m);
  int32_t up = 2 * m;
  up = up < -32768 ? -32768 : (up > 32767 ? 32767 : up);
  return static_cast<int16_t>(up & 0xFFF8);
}

inline constexpr int kSegmentStart[5] = {0, 13, 27, 40, 160};

enum class KernelSet { kPlain, kSse2, kAvx2 };

// The set the coder uses now (one relaxed atomic load).
const Kernels& ActiveKernels();
// false (nothing changed) when the build or the CPU lacks the set.
bool SelectKernels(KernelSet set);
// The best set for this CPU, as chosen at load.
KernelSet BestKernelSet();

const Kernels& PlainKernels();
const Kernels* Sse2Kernels();  // nullptr when not built
const Kernels* Avx2Kernels();  // nullptr when not built or not supported by the CPU

}  // namespace quelltap::codec::fr

#endif  // QUELLTAP_CODEC_GSM_KERNELS_H_

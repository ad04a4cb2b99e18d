// Plain C++ kernels of the GSM 06.10 encoder and the choice of kernel set.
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
#include "codec/gsm_kernels.h"

#include <atomic>

#include "codec/gsm_word.h"

namespace quelltap::codec::fr {
namespace {

void AutocorrelationPlain(const int16_t* s, int32_t* acf) {
  for (int k = 0; k <= 8; ++k) {
    int32_t sum = 0;
    for (int i = k; i < 160; ++i) sum += int32_t{s[i]} * s[i - k];
    acf[k] = sum;
  }
}

// The value a single-precision float holds for integer x (round to nearest,
// ties to even): the sums reach 2^30, past the 24-bit mantissa. In integers,
// so the result does not depend on the FPU this runs on.
inline int32_t RoundToFloat(int32_t x) {
  const uint32_t a = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  if (a <= (1u << 24)) return x;
  const int shift = 8 - __builtin_clz(a);  // bit length - 24
  const uint32_t half = 1u << (shift - 1);
  const uint32_t rem = a & ((1u << shift) - 1);
  uint32_t q = a >> shift;
  if (rem > half || (rem == half && (q & 1u) != 0)) ++q;
  const auto r = static_cast<int32_t>(q << shift);
  return x < 0 ? -r : r;
}

int LtpSearchPlain(const int16_t* wt, const int16_t* dp, int32_t* l_max) {
  int32_t best = 0;
  int nc = 40;
  for (int lambda = 40; lambda <= 120; ++lambda) {
    int32_t sum = 0;
    for (int k = 0; k < 40; ++k) sum = RoundToFloat(sum + int32_t{wt[k]} * dp[k - lambda]);
    if (sum > best) {
      best = sum;
      nc = lambda;
    }
  }
  *l_max = best;
  return nc;
}

constexpr int16_t kH[11] = {-134, -374, 0, 2054, 5741, 8192, 5741, 2054, 0, -374, -134};

void WeightingPlain(const int16_t* e, int16_t* x) {
  for (int k = 0; k < 40; ++k) {
    int32_t sum = 4096;
    for (int i = 0; i < 11; ++i) sum += int32_t{e[k + i - 5]} * kH[i];
    sum >>= 13;
    x[k] = Sat(sum);
  }
}

int GridPlain(const int16_t* x) {
  int32_t best = -1;
  int mc = 0;
  for (int m = 0; m < 4; ++m) {
    int32_t sum = 0;
    for (int i = 0; i <= 12; ++i) {
      const int32_t t = x[m + 3 * i] >> 2;
      sum += t * t;
    }
    if (sum > best) {
      best = sum;
      mc = m;
    }
  }
  return mc;
}

// rp is never -32768, so MultR's rounded product always fits.
void AnalysisPlain(int16_t* u_state, const int16_t (*rp)[8], int16_t* s) {
  int16_t u[8];
  for (int i = 0; i < 8; ++i) u[i] = u_state[i];
  for (int seg = 0; seg < 4; ++seg) {
    const int16_t* r = rp[seg];
    for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
      int16_t di = s[k];
      int16_t sav = di;
      for (int i = 0; i < 8; ++i) {
        const int16_t ui = u[i];
        u[i] = sav;
        sav = Add(ui, MultR(r[i], di));
        di = Add(di, MultR(r[i], ui));
      }
      s[k] = di;
    }
  }
  for (int i = 0; i < 8; ++i) u_state[i] = u[i];
}

void SynthesisPlain(int16_t* v_state, int16_t* msr, const int16_t (*rrp)[8], const int16_t* wt,
                    int16_t* sr) {
  int16_t v[9];
  for (int i = 0; i < 9; ++i) v[i] = v_state[i];
  for (int seg = 0; seg < 4; ++seg) {
    const int16_t* r = rrp[seg];
    for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
      int16_t sri = wt[k];
      for (int i = 7; i >= 0; --i) {
        sri = Sub(sri, MultR(r[i], v[i]));
        v[i + 1] = Add(v[i], MultR(r[i], sri));
      }
      v[0] = sri;
      sr[k] = Postprocess(*msr, sri);
    }
  }
  for (int i = 0; i < 9; ++i) v_state[i] = v[i];
}

constexpr Kernels kPlain = {"plain",   AutocorrelationPlain, LtpSearchPlain, WeightingPlain,
                            GridPlain, AnalysisPlain,        SynthesisPlain};

const Kernels* KernelsOf(KernelSet set) {
  switch (set) {
    case KernelSet::kPlain: return &kPlain;
    case KernelSet::kSse2: return Sse2Kernels();
    case KernelSet::kAvx2: return Avx2Kernels();
  }
  return nullptr;
}

KernelSet ChooseBest() {
  if (Avx2Kernels() != nullptr) return KernelSet::kAvx2;
  if (Sse2Kernels() != nullptr) return KernelSet::kSse2;
  return KernelSet::kPlain;
}

std::atomic<const Kernels*>& Active() {
  static std::atomic<const Kernels*> active{KernelsOf(BestKernelSet())};
  return active;
}

}  // namespace

const Kernels& PlainKernels() { return kPlain; }

const Kernels& ActiveKernels() { return *Active().load(std::memory_order_relaxed); }

bool SelectKernels(KernelSet set) {
  const Kernels* k = KernelsOf(set);
  if (k == nullptr) return false;
  Active().store(k, std::memory_order_relaxed);
  return true;
}

KernelSet BestKernelSet() {
  static const KernelSet best = ChooseBest();
  return best;
}

}  // namespace quelltap::codec::fr

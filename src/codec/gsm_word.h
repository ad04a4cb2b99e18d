// libgsm's 16-bit word arithmetic, for the coder and its plain kernels. A
// result stored into a word wraps as it does there; the saturating forms
// saturate.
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
#ifndef QUELLTAP_CODEC_GSM_WORD_H_
#define QUELLTAP_CODEC_GSM_WORD_H_

#include <cstdint>

namespace quelltap::codec::fr {

inline int16_t Word(int32_t x) { return static_cast<int16_t>(x); }
inline int16_t Sat(int32_t x) {
  return static_cast<int16_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}
inline int16_t Add(int32_t a, int32_t b) { return Sat(a + b); }
inline int16_t Sub(int32_t a, int32_t b) { return Sat(a - b); }
inline int16_t MultR(int32_t a, int32_t b) { return Word((a * b + 16384) >> 15); }

}  // namespace quelltap::codec::fr

#endif  // QUELLTAP_CODEC_GSM_WORD_H_

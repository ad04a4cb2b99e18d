// GSM 06.10 full-rate encoder and decoder of the library's own, giving the
// same frames and samples as libgsm 1.0 built the way Debian builds it
// (SASR, USE_FLOAT_MUL, WAV49; neither FAST nor LTP_CUT). The data-parallel
// steps run in vector kernels chosen at start-up; see gsm_kernels.h.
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
#ifndef QUELLTAP_CODEC_GSM_FULL_RATE_H_
#define QUELLTAP_CODEC_GSM_FULL_RATE_H_

#include <cstdint>

namespace quelltap::codec::fr {

// libgsm's struct gsm_state, less its options: the same fields with the
// same meaning, so a state here and a libgsm state stay in step frame by frame.
struct State {
  int16_t dp0[280];  // reconstructed short-term residual, 120 past + 160
  int16_t e[50];     // RPE input with five zeros each side
  int16_t z1;        // offset compensation
  int32_t L_z2;
  int32_t mp;    // pre-emphasis
  int16_t u[8];  // short-term analysis lattice
  int16_t LARpp[2][8];
  int16_t j;
  int16_t nrp;   // long-term synthesis lag memory
  int16_t v[9];  // short-term synthesis lattice
  int16_t msr;   // de-emphasis
};

// A freshly created coder: every field zero, lag memory 40.
void Reset(State& state);

// 160 samples -> 33-byte standard frame (signature nibble 0xD).
void Encode(State& state, const int16_t* samples, uint8_t* frame);
// 33-byte standard frame -> 160 samples; the signature nibble is not looked at.
void Decode(State& state, const uint8_t* frame, int16_t* samples);

// The 76 parameters of a frame in GSM 06.10 order (LARc[8], then per
// sub-frame Nc, bc, Mc, xmaxc, xMc[13]) and the standard packing.
inline constexpr int kParameters = 76;
void Pack(const int16_t* params, uint8_t* frame);
void Unpack(const uint8_t* frame, int16_t* params);

}  // namespace quelltap::codec::fr

#endif  // QUELLTAP_CODEC_GSM_FULL_RATE_H_

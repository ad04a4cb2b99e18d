// GSM 06.10 coder state (owned by the codec module): the library's own coder
// (QUELLTAP_GSM=own) or libgsm's (QUELLTAP_GSM=libgsm).
#ifndef QUELLTAP_CODEC_GSM_CODER_H_
#define QUELLTAP_CODEC_GSM_CODER_H_

#if QUELLTAP_GSM_OWN
#include "codec/gsm_full_rate.h"
#else
struct gsm_state;
#endif

namespace quelltap::codec {

#if QUELLTAP_GSM_OWN

// One GSM coding stream (encoder or decoder), held in place: nothing is
// allocated, so a state embedded in a LineRecord is ready as it stands.
class GSMPARA {
 public:
  GSMPARA() { Reset(); }
  GSMPARA(const GSMPARA&) = delete;
  GSMPARA& operator=(const GSMPARA&) = delete;

  // The state of a freshly created coder (every field zero, lag memory 40).
  void Reset() { fr::Reset(state_); }

  fr::State& state() { return state_; }

 private:
  fr::State state_;
};

#else

// One GSM coding stream (encoder or decoder): libgsm's coder state. The
// library state is allocated here and at Reset only, never while coding, so a
// state embedded in a LineRecord is ready for the block path as it stands.
class GSMPARA {
 public:
  GSMPARA();
  ~GSMPARA();
  GSMPARA(const GSMPARA&) = delete;
  GSMPARA& operator=(const GSMPARA&) = delete;

  // The state of a freshly created coder (every field zero, lag memory 40).
  void Reset();

  // nullptr only when memory ran out; the coding calls then produce silence.
  gsm_state* handle() const { return state_; }

 private:
  gsm_state* state_ = nullptr;
};

#endif

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GSM_CODER_H_

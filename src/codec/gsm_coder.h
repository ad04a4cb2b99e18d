// GSM 06.10 coder state over libgsm (owned by the codec module).
#ifndef QUELLTAP_CODEC_GSM_CODER_H_
#define QUELLTAP_CODEC_GSM_CODER_H_

struct gsm_state;

namespace quelltap::codec {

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

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GSM_CODER_H_

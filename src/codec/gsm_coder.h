// GSM 06.10 coder state over libgsm (owned by the codec module).
#ifndef QUELLTAP_CODEC_GSM_CODER_H_
#define QUELLTAP_CODEC_GSM_CODER_H_

namespace quelltap::codec {

// One GSM coding stream (encoder or decoder): libgsm's coder state.
class GSMPARA {
 public:
  void Reset() {}
};

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GSM_CODER_H_

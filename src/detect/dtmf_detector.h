// Per-line DTMF detector state (owned by the detection module).
#ifndef QUELLTAP_DETECT_DTMF_DETECTOR_H_
#define QUELLTAP_DETECT_DTMF_DETECTOR_H_

#include <cstdint>

namespace quelltap::detect {

struct DtmfChannel {
  uint32_t countdown = 100;
  uint16_t line = 0;
  uint32_t device = 0;
  // Back to the start-up state, owned by `line` of card `device`.
  void Reset(uint16_t line_index, uint32_t device_handle) {
    *this = DtmfChannel{};
    line = line_index;
    device = device_handle;
  }
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_DTMF_DETECTOR_H_

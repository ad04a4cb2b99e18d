// Per-line FSK demodulator state (owned by the detection module).
#ifndef QUELLTAP_DETECT_FSK_DEMODULATOR_H_
#define QUELLTAP_DETECT_FSK_DEMODULATOR_H_

#include <cstdint>

namespace quelltap::detect {

struct FskChannel {
  uint32_t countdown = 4;
  void Reset() { *this = FskChannel{}; }
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_DEMODULATOR_H_

// Per-line state of tone and caller-ID detection (owned by the detect
// module): the DTMF detector and FSK demodulator, the digit buffer and the
// caller-ID bytes.
//
// The detectors run on the card's acquisition thread. The buffers are shared
// with application threads (Kv_GetDtmfStr, Kv_GetCidStr, Kv_ReadyReceive*) and
// the line analysis: the pass stores a code or byte, then raises the count
// (release); a reader reads below the count it loaded (acquire).
#ifndef QUELLTAP_DETECT_LINE_DETECTORS_H_
#define QUELLTAP_DETECT_LINE_DETECTORS_H_

#include <atomic>
#include <cstdint>

#include "core/limits.h"
#include "detect/digit_buffer.h"
#include "detect/dtmf_detector.h"
#include "detect/dtmf_standard_state.h"
#include "detect/fsk_demodulator.h"

namespace quelltap::detect {

struct LineDetectors {
  DtmfChannel dtmf;                    // acquisition thread
  StandardDtmfReceiver dtmf_standard;  // acquisition thread, dtmf_standard_mode only
  // Loaded by Kv_GetCidStr, counted down by the USB block reader / ADC
  // analysis, which re-arm digits and caller ID when it runs out.
  std::atomic<uint16_t> cid_rearm_countdown{0};

  FskChannel fsk;  // acquisition thread; see detect/fsk_demodulator.h

  // Digit codes. Count and read index carry clear generations: see
  // detect/digit_buffer.h.
  std::atomic<uint8_t> dtmf_digits[kDigitCapacity] = {};
  DigitCount dtmf_digit_count;
  DigitReadIndex dtmf_read_index;
  // Caller-ID bytes, published like the digits.
  std::atomic<uint8_t> cid_bytes[kCidCapacity] = {};
  std::atomic<uint16_t> cid_byte_count{0};

  // Age of the newest digit: set to 1 by the pass when it stores one, counted
  // up by the line analysis, 0 when the digits are re-armed.
  std::atomic<uint32_t> blocks_since_digit{0};

  // Card start (the acquisition thread does not run yet): empty buffers and
  // fresh detectors. The digit codes stay: nothing reads above the count.
  void Init() {
    constexpr auto kRelaxed = std::memory_order_relaxed;
    dtmf_digit_count.store(0, kRelaxed);
    dtmf_read_index.store(0, kRelaxed);
    cid_byte_count.store(0, kRelaxed);
    for (auto& b : cid_bytes) b.store(0, kRelaxed);
    blocks_since_digit.store(0, kRelaxed);
    cid_rearm_countdown.store(0, kRelaxed);
    fsk.Reset();
    dtmf.Reset();
    dtmf_standard.Reset();
  }
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_LINE_DETECTORS_H_

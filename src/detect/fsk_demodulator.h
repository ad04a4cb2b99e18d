// Per-line FSK demodulator for 1200 bit/s caller ID (mark 1200/1300 Hz,
// space 2200/2100 Hz): level normaliser, 31-tap band-pass, all-pass
// delay-and-multiply discriminator, 15-tap low-pass whose sign is the bit,
// bit timing from the zero crossings, then channel seizure, mark period and
// 8N1 character assembly. The filter stages are in fsk_filters.h, the
// decisions in fsk_framer.h, the kernels of both sets in fsk_kernels.h;
// FskChannel runs them over each chunk.
//
// Runs on the card's acquisition thread. Other threads ask for a reset with
// RequestReset(); it takes effect at the start of the next Process() call,
// so a block is never demodulated half with old and half with new state.
#ifndef QUELLTAP_DETECT_FSK_DEMODULATOR_H_
#define QUELLTAP_DETECT_FSK_DEMODULATOR_H_

#include <atomic>
#include <cstdint>

#include "detect/fsk_filters.h"
#include "detect/fsk_framer.h"
#include "detect/fsk_kernels.h"

namespace quelltap::detect {

// Everything a reset restores, stage by stage in signal order; copyable so
// that a reset is one assignment.
struct FskState {
  FskLevelNormaliser level;
  FskFir<kFskBandPassTaps> band_pass;
  FskDiscriminator discriminator;
  FskFir<kFskLowPassTaps> low_pass;
  FskCarrierWatch carrier;
  FskBitClock clock;
  FskFramer framer;

  bool operator==(const FskState&) const = default;
};

struct FskChannel {
  FskState state;
  // Raised by any thread to ask for a reset; the acquisition thread applies
  // each new value once, at the start of a block.
  std::atomic<uint32_t> reset_requests{0};
  uint32_t resets_applied = 0;  // acquisition thread

  // Immediate reset; only while no block is being demodulated (card start).
  void Reset() {
    state = FskState{};
    resets_applied = reset_requests.load(std::memory_order_relaxed);
  }
  // From any thread: reset before the next block. Callers that also empty
  // the line's caller-ID bytes do so after this, with a release store.
  void RequestReset() { reset_requests.fetch_add(1, std::memory_order_relaxed); }
  // Acquisition thread: a reset was asked for since the current block began,
  // so the bytes of this block belong to a discarded transmission.
  bool ResetPending() const {
    return reset_requests.load(std::memory_order_relaxed) != resets_applied;
  }

  // Demodulates `count` samples, appending each completed byte to `bytes`
  // (room for count / 40 + 1 bytes suffices: bits
  // are at least 4 samples apart). Returns the number appended.
  uint32_t Process(const int16_t* samples, uint32_t count, uint8_t* bytes);
  // Same results by the plain C++ filter kernels, which builds without SSE2
  // use for Process; kept callable everywhere so that tests check both.
  uint32_t ProcessPortable(const int16_t* samples, uint32_t count, uint8_t* bytes);
  // Process by the given kernel set (Process: BuildFskKernels()).
  uint32_t ProcessWith(const FskKernels& kernels, const int16_t* samples, uint32_t count,
                       uint8_t* bytes);
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_DEMODULATOR_H_

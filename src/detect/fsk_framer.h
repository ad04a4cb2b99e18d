// The decisions of the FSK demodulator over the low-pass output z, whose
// sign is the bit: the bit clock from the zero crossings of z, the framer
// (channel seizure, mark period, 8N1 characters) and the carrier watch that
// ends a message when |z| stays small.
#ifndef QUELLTAP_DETECT_FSK_FRAMER_H_
#define QUELLTAP_DETECT_FSK_FRAMER_H_

#include <cstdint>

#include "detect/fsk_kernels.h"

namespace quelltap::detect {

inline constexpr int kFskCarrierWindow = 7;
inline constexpr int kFskCarrierLossSum = 140;
inline constexpr uint32_t kFskSeizureAlternations = 150;
inline constexpr uint32_t kFskMarkBits = 50;

// One chunk's magnitudes |z| behind the window of the 7 before it.
struct FskMagnitudes {
  alignas(16) int16_t buffer[kFskCarrierWindow + 1 + kFskPaddedChunk];
  int16_t* chunk() { return buffer + kFskCarrierWindow + 1; }  // aligned, sample 0
  // window()[i + 7] is sample i, window()[0..7) the 7 before the chunk.
  const int16_t* window() const { return buffer + 1; }
  int16_t* window() { return buffer + 1; }
};

// The sum of |z| over the last 7 samples. While a message is received it
// runs from sample to sample (in FskDecide), and falling below
// kFskCarrierLossSum ends the message; otherwise it is formed from the
// window at the end of a chunk.
struct FskCarrierWatch {
  int16_t window[kFskCarrierWindow] = {};  // |z| of the last 7 samples, oldest at `pos`
  uint8_t pos = 0;
  int32_t sum = 0;

  // The window oldest first, then the magnitudes of z[0..count) (z padded to
  // whole groups, 16-byte aligned).
  void Load(const FskKernels& kernels, const int16_t* z, uint32_t count, FskMagnitudes& m) const;
  // The magnitudes of samples at - 6 .. at summed.
  static int32_t WindowSum(const FskMagnitudes& m, uint32_t at);
  // Keeps the last 7 magnitudes of the chunk and the sum after it.
  void Store(const FskMagnitudes& m, uint32_t count, int32_t sum_after);

  bool operator==(const FskCarrierWatch&) const = default;
};

// Bit n after a zero crossing of z is taken at the first sample, from 4 on
// after the crossing or the previous bit, whose count since the crossing
// lies within 8/3 of n * 20/3 (20/3 samples a bit at 8 kHz).
struct FskBitClock {
  uint32_t samples_since_crossing = 0;
  uint32_t countdown = 4;
  uint32_t bit_number = 1;  // of the next bit since the crossing
  int16_t previous_output = 0;

  // Takes the next z; returns the bit taken at it (0 or 1), or -1.
  int Step(int16_t z);

  bool operator==(const FskBitClock&) const = default;
};

// Channel seizure: 150 alternations, then two equal bits. Mark period: 50
// ones, then a zero, the first start bit. Then characters: start bit, 8 data
// bits LSB first, a stop bit of either value, idle marks between them.
struct FskFramer {
  enum class Step : uint8_t {
    kNone,
    kOpened,  // the first data bit of the message: the carrier is watched from it on
    kByte,    // the bit completed `byte`
  };

  uint32_t last_bit = 0;
  uint32_t alternations = 0;
  uint32_t marks = 0;
  uint32_t bit_index = 1;
  uint16_t shift_register = 0;
  uint8_t byte = 0;  // completed last
  uint8_t seizure_seen = 0;
  uint8_t mark_seen = 0;
  uint8_t receiving = 0;

  Step Take(uint32_t bit);

  bool operator==(const FskFramer&) const = default;
};

struct FskDecided {
  uint32_t samples;   // consumed
  bool carrier_lost;  // by the last of them: the caller resets the channel
};

// The decision stages over one chunk's low-pass output z[0..count) (padded
// to whole groups, 16-byte aligned): the bits through the framer, the
// carrier watched from the sample that opens a message on, each completed
// byte appended to bytes[*appended]. Stops after a sample whose carrier loss
// ends the message; the rest of the chunk belongs to the reset channel.
FskDecided FskDecide(const FskKernels& kernels, FskCarrierWatch& carrier, FskBitClock& clock,
                     FskFramer& framer, const int16_t* z, uint32_t count, uint8_t* bytes,
                     uint32_t* appended);

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_FSK_FRAMER_H_

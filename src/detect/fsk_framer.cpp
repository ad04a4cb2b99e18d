#include "detect/fsk_framer.h"

namespace quelltap::detect {

void FskCarrierWatch::Load(const FskKernels& kernels, const int16_t* z, uint32_t count,
                           FskMagnitudes& m) const {
  int16_t* w = m.window();
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) w[j] = window[(pos + j) % kFskCarrierWindow];
  kernels.magnitudes(z, count, m.chunk());
}

int32_t FskCarrierWatch::WindowSum(const FskMagnitudes& m, uint32_t at) {
  const int16_t* w = m.window();
  int32_t s = 0;
  for (uint32_t j = at + 1; j < at + 1 + kFskCarrierWindow; ++j) s += w[j];
  return s;
}

void FskCarrierWatch::Store(const FskMagnitudes& m, uint32_t count, int32_t sum_after) {
  const int16_t* w = m.window();
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) {
    window[(pos + count + j) % kFskCarrierWindow] = w[count + j];
  }
  pos = static_cast<uint8_t>((pos + count) % kFskCarrierWindow);
  sum = sum_after;
}

int FskBitClock::Step(int16_t z) {
  // ((previous * z) >> 15) < 0 exactly when the product is negative.
  if (previous_output * z < 0) {
    samples_since_crossing = 0;
    countdown = 4;
    bit_number = 1;
  }
  ++samples_since_crossing;
  --countdown;
  previous_output = z;
  if (countdown != 0) return -1;

  countdown = 1;
  const int64_t dev = 20 * int64_t{bit_number} - 3 * int64_t{samples_since_crossing};
  if (dev > 8 || dev < -8) return -1;
  ++bit_number;
  countdown = 4;
  return z > 0 ? 1 : 0;
}

FskFramer::Step FskFramer::Take(uint32_t bit) {
  if (!seizure_seen) {
    if (bit != last_bit) {
      last_bit = bit;
      ++alternations;
    } else if (alternations >= kFskSeizureAlternations) {
      seizure_seen = 1;
    } else {
      alternations = 0;
    }
    return Step::kNone;
  }
  if (!mark_seen) {
    if (bit) {
      ++marks;
    } else if (marks >= kFskMarkBits) {
      mark_seen = 1;
    } else {
      marks = 0;
    }
    return Step::kNone;
  }
  // The opening bit follows the start bit that ended the mark period: the
  // first data bit, never the stop bit.
  const Step step = receiving ? Step::kNone : Step::kOpened;
  receiving = 1;
  const uint32_t j = ++bit_index;
  if (j == 1) {
    if (bit) bit_index = 0;  // idle mark between characters
  } else if (j <= 9) {
    shift_register = static_cast<uint16_t>((shift_register + (bit ? 0x200 : 0)) >> 1);
  } else {
    byte = static_cast<uint8_t>(shift_register >> 1);
    shift_register = 0;
    bit_index = 0;
    return Step::kByte;
  }
  return step;
}

FskDecided FskDecide(const FskKernels& kernels, FskCarrierWatch& carrier, FskBitClock& clock,
                     FskFramer& framer, const int16_t* z, uint32_t count, uint8_t* bytes,
                     uint32_t* appended) {
  FskMagnitudes mags;
  carrier.Load(kernels, z, count, mags);
  const int16_t* w = mags.window();
  // The per-sample state in locals: the byte stores could alias the stages'.
  FskBitClock c = clock;
  int32_t sum = carrier.sum;
  bool receiving = framer.receiving != 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (receiving) {
      sum += w[i + kFskCarrierWindow] - w[i];
      if (sum < kFskCarrierLossSum) return {i + 1, true};
    }
    const int bit = c.Step(z[i]);
    if (bit < 0) continue;
    switch (framer.Take(static_cast<uint32_t>(bit))) {
      case FskFramer::Step::kOpened:
        receiving = true;
        sum = FskCarrierWatch::WindowSum(mags, i);
        break;
      case FskFramer::Step::kByte: bytes[(*appended)++] = framer.byte; break;
      case FskFramer::Step::kNone: break;
    }
  }
  clock = c;
  carrier.Store(mags, count, receiving ? sum : FskCarrierWatch::WindowSum(mags, count - 1));
  return {count, false};
}

}  // namespace quelltap::detect

#include "detect/fsk_framer.h"

namespace quelltap::detect {

void FskCarrierWatch::Load(const FskKernels& kernels, const int16_t* z, uint32_t count,
                           FskMagnitudes& m) const {
  int16_t* w = m.window();
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) w[j] = window[(pos + j) % kFskCarrierWindow];
  kernels.magnitudes(z, count, m.chunk());
}

uint32_t FskCarrierWatch::Track(const FskMagnitudes& m, uint32_t from, uint32_t to) {
  const int16_t* w = m.window();
  int32_t s = sum;
  for (uint32_t i = from; i < to; ++i) {
    s += w[i + kFskCarrierWindow] - w[i];
    if (s < kFskCarrierLossSum) {
      sum = s;
      return i;
    }
  }
  sum = s;
  return to;
}

void FskCarrierWatch::Open(const FskMagnitudes& m, uint32_t at) {
  const int16_t* w = m.window();
  int32_t s = 0;
  for (uint32_t j = at + 1; j < at + 1 + kFskCarrierWindow; ++j) s += w[j];
  sum = s;
}

void FskCarrierWatch::Store(const FskMagnitudes& m, uint32_t count, bool tracking) {
  const int16_t* w = m.window();
  for (uint32_t j = 0; j < kFskCarrierWindow; ++j) {
    window[(pos + count + j) % kFskCarrierWindow] = w[count + j];
  }
  pos = static_cast<uint8_t>((pos + count) % kFskCarrierWindow);
  if (!tracking) Open(m, count - 1);
}

uint32_t FskBitClock::Process(const int16_t* z, uint32_t count, uint16_t* bits) {
  FskBitClock c = *this;  // in registers: stores to `bits` could alias it
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int16_t zi = z[i];
    // ((previous * zi) >> 15) < 0 exactly when the product is negative.
    if (c.previous_output * zi < 0) {
      c.samples_since_crossing = 0;
      c.countdown = 4;
      c.bit_number = 1;
    }
    ++c.samples_since_crossing;
    --c.countdown;
    c.previous_output = zi;
    if (c.countdown != 0) continue;

    c.countdown = 1;
    const int64_t dev = 20 * int64_t{c.bit_number} - 3 * int64_t{c.samples_since_crossing};
    if (dev > 8 || dev < -8) continue;
    ++c.bit_number;
    c.countdown = 4;
    bits[n++] = static_cast<uint16_t>((i << 1) | (zi > 0 ? 1u : 0u));
  }
  *this = c;
  return n;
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
  uint16_t bits[kFskMaxChunkBits];
  const uint32_t n = clock.Process(z, count, bits);
  // While receiving, the carrier is watched over the rest of the chunk in
  // one pass; the bits count only before the sample that loses it.
  uint32_t lost = framer.receiving ? carrier.Track(mags, 0, count) : count;
  for (uint32_t b = 0; b < n && (bits[b] >> 1) < lost; ++b) {
    switch (framer.Take(bits[b] & 1u)) {
      case FskFramer::Step::kOpened: {
        const uint32_t at = bits[b] >> 1;
        carrier.Open(mags, at);
        lost = carrier.Track(mags, at + 1, count);
        break;
      }
      case FskFramer::Step::kByte:
        bytes[(*appended)++] = framer.byte;
        break;
      case FskFramer::Step::kNone:
        break;
    }
  }
  if (lost < count) return {lost + 1, true};
  carrier.Store(mags, count, framer.receiving != 0);
  return {count, false};
}

}  // namespace quelltap::detect

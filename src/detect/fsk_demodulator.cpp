#include "detect/fsk_demodulator.h"

namespace quelltap::detect {
namespace {

constexpr uint32_t kBandPassRoom = FskFir<kFskBandPassTaps>::kHistory;
constexpr uint32_t kLowPassRoom = FskFir<kFskLowPassTaps>::kHistory;
constexpr uint32_t kDiscriminatorRoom = 2;

// The filter stages over one chunk: z[0..count) the low-pass output (padded
// to whole groups).
void Filter(FskState& s, const FskKernels& k, const int16_t* samples, uint32_t count,
            int16_t* z) {
  // Each stage's input, with room in front for its history.
  alignas(16) int16_t normalised[kBandPassRoom + kFskPaddedChunk];
  alignas(16) int16_t band[kDiscriminatorRoom + kFskPaddedChunk];
  alignas(16) int16_t products[kLowPassRoom + kFskPaddedChunk];
  s.level.Process(k, samples, count, normalised + kBandPassRoom);
  s.band_pass.Process(k.band_pass, normalised + kBandPassRoom, count, band + kDiscriminatorRoom);
  s.discriminator.Process(k, band + kDiscriminatorRoom, count, products + kLowPassRoom);
  s.low_pass.Process(k.low_pass, products + kLowPassRoom, count, z);
}

// The bits of the chunk through the framer, the carrier watched from the
// sample that opens a message on. Returns the samples consumed: all of them,
// or up to and including the one whose carrier loss reset the channel.
uint32_t Decide(FskState& s, const FskKernels& k, const int16_t* z, uint32_t count,
                uint8_t* bytes, uint32_t* appended) {
  FskMagnitudes mags;
  s.carrier.Load(k, z, count, mags);
  uint16_t bits[kFskMaxChunkBits];
  const uint32_t n = s.clock.Process(z, count, bits);
  uint32_t watched = 0;  // samples before this one the carrier watch has seen
  for (uint32_t b = 0; b < n; ++b) {
    const uint32_t at = bits[b] >> 1;
    if (s.framer.receiving) {
      const uint32_t lost = s.carrier.Track(mags, watched, at + 1);
      if (lost <= at) {
        s = FskState{};
        return lost + 1;
      }
    }
    watched = at + 1;
    switch (s.framer.Take(bits[b] & 1u)) {
      case FskFramer::Step::kOpened:
        s.carrier.Open(mags, at);
        break;
      case FskFramer::Step::kByte:
        bytes[(*appended)++] = s.framer.byte;
        break;
      case FskFramer::Step::kNone:
        break;
    }
  }
  if (s.framer.receiving) {
    const uint32_t lost = s.carrier.Track(mags, watched, count);
    if (lost < count) {
      s = FskState{};
      return lost + 1;
    }
  }
  s.carrier.Store(mags, count, s.framer.receiving != 0);
  return count;
}

}  // namespace

uint32_t FskChannel::Process(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith(BuildFskKernels(), samples, count, bytes);
}

uint32_t FskChannel::ProcessPortable(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith(PlainFskKernels(), samples, count, bytes);
}

uint32_t FskChannel::ProcessWith(const FskKernels& kernels, const int16_t* samples,
                                 uint32_t count, uint8_t* bytes) {
  const uint32_t requested = reset_requests.load(std::memory_order_relaxed);
  if (requested != resets_applied) {
    state = FskState{};
    resets_applied = requested;
  }
  uint32_t appended = 0;
  uint32_t pos = 0;
  while (pos < count) {
    const uint32_t chunk = count - pos < kFskChunkSamples ? count - pos : kFskChunkSamples;
    alignas(16) int16_t z[kFskPaddedChunk];
    Filter(state, kernels, samples + pos, chunk, z);
    pos += Decide(state, kernels, z, chunk, bytes, &appended);
  }
  return appended;
}

}  // namespace quelltap::detect

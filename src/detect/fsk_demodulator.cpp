#include "detect/fsk_demodulator.h"

namespace quelltap::detect {
namespace {

constexpr uint32_t kBandPassRoom = FskFir<kFskBandPassTaps>::kHistory;
constexpr uint32_t kLowPassRoom = FskFir<kFskLowPassTaps>::kHistory;
constexpr uint32_t kDiscriminatorRoom = 2;

// The filter stages over one chunk: z[0..count) the low-pass output (padded
// to whole groups).
void Filter(FskState& s, const FskKernels& k, const int16_t* samples, uint32_t count, int16_t* z) {
  // Each stage's input, with room in front for its history.
  alignas(16) int16_t normalised[kBandPassRoom + kFskPaddedChunk];
  alignas(16) int16_t band[kDiscriminatorRoom + kFskPaddedChunk];
  alignas(16) int16_t products[kLowPassRoom + kFskPaddedChunk];
  s.level.Process(k, samples, count, normalised + kBandPassRoom);
  s.band_pass.Process(k.band_pass, normalised + kBandPassRoom, count, band + kDiscriminatorRoom);
  s.discriminator.Process(k, band + kDiscriminatorRoom, count, products + kLowPassRoom);
  s.low_pass.Process(k.low_pass, products + kLowPassRoom, count, z);
}

}  // namespace

uint32_t FskChannel::Process(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith(BuildFskKernels(), samples, count, bytes);
}

uint32_t FskChannel::ProcessPortable(const int16_t* samples, uint32_t count, uint8_t* bytes) {
  return ProcessWith(PlainFskKernels(), samples, count, bytes);
}

uint32_t FskChannel::ProcessWith(const FskKernels& kernels, const int16_t* samples, uint32_t count,
                                 uint8_t* bytes) {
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
    const FskDecided d =
        FskDecide(kernels, state.carrier, state.clock, state.framer, z, chunk, bytes, &appended);
    if (d.carrier_lost) state = FskState{};
    pos += d.samples;
  }
  return appended;
}

}  // namespace quelltap::detect

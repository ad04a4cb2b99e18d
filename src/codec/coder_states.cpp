// The play decoder and the block decoder: one each in the library, used by
// the sound-card playback thread and by application threads.
#include "codec/coder_states.h"

#include <mutex>

#include "codec/gsm.h"

namespace quelltap::codec {
namespace {

struct SharedDecoder {
  std::mutex mutex;
  GSMPARA state;  // guarded by mutex
};

SharedDecoder& PlayDecoder() {
  static SharedDecoder decoder;
  return decoder;
}

SharedDecoder& BlockDecoder() {
  static SharedDecoder decoder;
  return decoder;
}

void Reset(SharedDecoder& decoder) {
  std::lock_guard<std::mutex> lock(decoder.mutex);
  decoder.state.Reset();
}

void Decode(SharedDecoder& decoder, const uint8_t* frame, int16_t* samples) {
  {
    std::lock_guard<std::mutex> lock(decoder.mutex);
    DecodeFrameRaw(decoder.state, frame, samples);
  }
  RunSharedGainStageAgcMode(samples, kFrameSamples);
}

}  // namespace

void ResetBlockDecoder() { Reset(BlockDecoder()); }
void ResetPlayDecoder() { Reset(PlayDecoder()); }

void DecodePlayFrame(const uint8_t* frame, int16_t* samples) {
  Decode(PlayDecoder(), frame, samples);
}
void DecodeBlockDecoderFrame(const uint8_t* frame, int16_t* samples) {
  Decode(BlockDecoder(), frame, samples);
}

}  // namespace quelltap::codec

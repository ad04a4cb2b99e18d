// The library's single coder states (play decoder, block decoder). Each is
// used from several threads; the calls here serialise them.
#ifndef QUELLTAP_CODEC_CODER_STATES_H_
#define QUELLTAP_CODEC_CODER_STATES_H_

#include <cstdint>

namespace quelltap::codec {

// Kv_InitialCard, before the card search.
void ResetBlockDecoder();
// With the line encoder states at every card start.
void ResetPlayDecoder();

// Decode frame (33 bytes -> 160 samples, with the gain stage) on the play
// decoder state: sound-card playback of a record file.
void DecodePlayFrame(const uint8_t* frame, int16_t* samples);
// The same on the block decoder state: Kv_DecodeWaveFileData.
void DecodeBlockDecoderFrame(const uint8_t* frame, int16_t* samples);

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_CODER_STATES_H_

// The library's single coder states (play decoder, block decoder).
#ifndef QUELLTAP_CODEC_CODER_STATES_H_
#define QUELLTAP_CODEC_CODER_STATES_H_

namespace quelltap::codec {

// Kv_InitialCard, before the card search.
void ResetBlockDecoder();
// With the line encoder states at every card start.
void ResetPlayDecoder();

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_CODER_STATES_H_

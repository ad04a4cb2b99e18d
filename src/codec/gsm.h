// GSM 06.10 frame and block operations over libgsm, the record frame, and the
// library's shared decoding states. The one header other modules include.
//
//   pipeline: EncodeRecordFrame (or EncodeFrame) with LineRecord::encoder;
//             RunGainStage(monitor::g_monitor.gain, ...) on the listened line.
//   monitor:  DecodePlayFrame for record-file playback.
//   convert:  call-local GSMPARA states with the frame/block operations,
//             DecodeBlockDecoderFrame for Kv_DecodeWaveFileData.
#ifndef QUELLTAP_CODEC_GSM_H_
#define QUELLTAP_CODEC_GSM_H_

#include <cstdint>

#include "codec/coder_states.h"
#include "codec/frame_sizes.h"
#include "codec/gain_stage.h"
#include "codec/gsm_coder.h"

namespace quelltap::codec {

inline constexpr uint8_t kHookOffHook = 0xFF;
inline constexpr uint8_t kHookOnHook = 0x00;

// 160 samples -> 33-byte standard frame (signature nibble 0xD), advancing `state`.
void EncodeFrame(GSMPARA& state, const int16_t* samples, uint8_t* frame);

// The record frame: the encoded block in bytes 0..32, the hook byte at 33.
inline void EncodeRecordFrame(GSMPARA& state, const int16_t* samples, bool off_hook,
                              uint8_t* record_frame) {
  EncodeFrame(state, samples, record_frame);
  record_frame[kGsmFrameBytes] = off_hook ? kHookOffHook : kHookOnHook;
}

// 33-byte frame -> 160 samples, whatever the signature nibble holds, then the
// shared gain stage `agc_mode` times. Any 33 bytes decode without fault.
void DecodeFrame(GSMPARA& state, const uint8_t* frame, int16_t* samples);
// The same without the gain stage (libgsm's output as it is).
void DecodeFrameRaw(GSMPARA& state, const uint8_t* frame, int16_t* samples);

// 320 samples -> one 65-byte WAV49 block: both halves coded in turn with `state`.
void EncodeBlock(GSMPARA& state, const int16_t* samples, uint8_t* block);
// 65-byte block -> 320 samples; the gain stage runs over each half after it
// is decoded.
void DecodeBlock(GSMPARA& state, const uint8_t* block, int16_t* samples);

// Repacking without decoding: two standard frames <-> one WAV49 block. No coder
// state is involved; safe from any thread.
void PairToBlock(const uint8_t* first, const uint8_t* second, uint8_t* block);
// Each output frame is 33 bytes with signature nibble 0xD.
void BlockToPair(const uint8_t* block, uint8_t* first, uint8_t* second);

// The shared gain stage (every frame decoder and the file AGC), `passes`
// times over `count` samples. Serialised against every other user.
void RunSharedGainStage(int16_t* samples, uint32_t count, uint32_t passes);
// `agc_mode` passes, as the frame decoders apply.
void RunSharedGainStageAgcMode(int16_t* samples, uint32_t count);
GainStageState SharedGainState();
void SetSharedGainState(const GainStageState& state);  // tests

}  // namespace quelltap::codec

#endif  // QUELLTAP_CODEC_GSM_H_

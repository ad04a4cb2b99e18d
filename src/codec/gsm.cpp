// GSM 06.10 operations on the library's own coder or on libgsm.
#include "codec/gsm.h"

#if !QUELLTAP_GSM_OWN
#include <gsm.h>
#endif

#include <cstring>
#include <mutex>

#include "config/settings.h"

namespace quelltap::codec {

#if !QUELLTAP_GSM_OWN
GSMPARA::GSMPARA() : state_(gsm_create()) {}

GSMPARA::~GSMPARA() {
  if (state_ != nullptr) gsm_destroy(state_);
}

void GSMPARA::Reset() {
  if (state_ != nullptr) gsm_destroy(state_);
  state_ = gsm_create();
}
#endif

namespace {

#if !QUELLTAP_GSM_OWN
constexpr uint8_t kSignature = 0xD0;

void SetOption(gsm state, int option, int value) { gsm_option(state, option, &value); }
#endif

// ---- Repacking ------------------------------------------------------------
//
// Both packings hold the same 76 parameters in the same order, 260 bits a
// frame: the standard one after a 4-bit signature, most significant bit first;
// WAV49 from bit 0 (the second frame from bit 260), least significant bit
// first. Reversing the bits of every byte turns the standard stream into a
// least-significant-first one whose parameters have their bits reversed; so
// repacking is that byte reversal, a 4-bit shift, and reversing the bits of
// every parameter in place. The parameters are moved in five chunks a frame
// (the LARs, 36 bits, and four sub-frames of 56), each reversed with six
// delta swaps, in registers: over twice as fast as libgsm's explode and implode.

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

inline uint64_t ReverseBitsOfBytes(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
  return x;
}

// Swap masks by distance 1..6 that reverse each field of the given widths.
struct ChunkMasks {
  uint64_t by_distance[7] = {};
};

template <size_t N>
constexpr ChunkMasks MasksFor(const int (&widths)[N]) {
  ChunkMasks m;
  int offset = 0;
  for (int w : widths) {
    for (int j = 0; j < w / 2; ++j) m.by_distance[w - 1 - 2 * j] |= uint64_t{1} << (offset + j);
    offset += w;
  }
  return m;
}

constexpr int kLarWidths[] = {6, 6, 5, 5, 4, 4, 3, 3};
constexpr int kSubframeWidths[] = {7, 2, 2, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
constexpr ChunkMasks kLarMasks = MasksFor(kLarWidths);
constexpr ChunkMasks kSubframeMasks = MasksFor(kSubframeWidths);
constexpr int kLarBits = 36;
constexpr int kSubframeBits = 56;
constexpr int kFrameBits = 260;

inline uint64_t ReverseFields(uint64_t x, const ChunkMasks& m) {
  for (int d = 1; d <= 6; ++d) {
    const uint64_t t = ((x >> d) ^ x) & m.by_distance[d];
    x ^= t ^ (t << d);
  }
  return x;
}

std::mutex g_shared_gain_mutex;
GainStageState g_shared_gain;  // guarded by g_shared_gain_mutex

}  // namespace

#if QUELLTAP_GSM_OWN

void EncodeFrame(GSMPARA& state, const int16_t* samples, uint8_t* frame) {
  fr::Encode(state.state(), samples, frame);
}

void DecodeFrameRaw(GSMPARA& state, const uint8_t* frame, int16_t* samples) {
  fr::Decode(state.state(), frame, samples);
}

void DecodeFrame(GSMPARA& state, const uint8_t* frame, int16_t* samples) {
  DecodeFrameRaw(state, frame, samples);
  RunSharedGainStageAgcMode(samples, kFrameSamples);
}

// The WAV49 block holds the same parameters as two standard frames.
void EncodeBlock(GSMPARA& state, const int16_t* samples, uint8_t* block) {
  uint8_t first[kGsmFrameBytes];
  uint8_t second[kGsmFrameBytes];
  EncodeFrame(state, samples, first);
  EncodeFrame(state, samples + kFrameSamples, second);
  PairToBlock(first, second, block);
}

void DecodeBlock(GSMPARA& state, const uint8_t* block, int16_t* samples) {
  uint8_t first[kGsmFrameBytes];
  uint8_t second[kGsmFrameBytes];
  BlockToPair(block, first, second);
  DecodeFrame(state, first, samples);
  DecodeFrame(state, second, samples + kFrameSamples);
}

#else

void EncodeFrame(GSMPARA& state, const int16_t* samples, uint8_t* frame) {
  if (state.handle() == nullptr) {
    std::memset(frame, 0, kGsmFrameBytes);
    frame[0] = kSignature;
    return;
  }
  // gsm_encode only reads its source, whatever its prototype says.
  gsm_encode(state.handle(), const_cast<gsm_signal*>(samples), frame);
}

void DecodeFrameRaw(GSMPARA& state, const uint8_t* frame, int16_t* samples) {
  if (state.handle() == nullptr) {
    std::memset(samples, 0, kFrameSamples * sizeof(int16_t));
    return;
  }
  gsm_byte copy[kGsmFrameBytes];
  std::memcpy(copy, frame, kGsmFrameBytes);
  copy[0] = static_cast<gsm_byte>(kSignature | (copy[0] & 0x0F));
  gsm_decode(state.handle(), copy, samples);
}

void DecodeFrame(GSMPARA& state, const uint8_t* frame, int16_t* samples) {
  DecodeFrameRaw(state, frame, samples);
  RunSharedGainStageAgcMode(samples, kFrameSamples);
}

void EncodeBlock(GSMPARA& state, const int16_t* samples, uint8_t* block) {
  gsm s = state.handle();
  if (s == nullptr) {
    std::memset(block, 0, kWavBlockBytes);
    return;
  }
  SetOption(s, GSM_OPT_WAV49, 1);
  SetOption(s, GSM_OPT_FRAME_INDEX, 0);  // encode toggles it: first, then second half
  gsm_encode(s, const_cast<gsm_signal*>(samples), block);
  gsm_encode(s, const_cast<gsm_signal*>(samples + kFrameSamples), block + 32);
  SetOption(s, GSM_OPT_WAV49, 0);
}

void DecodeBlock(GSMPARA& state, const uint8_t* block, int16_t* samples) {
  gsm s = state.handle();
  if (s == nullptr) {
    std::memset(samples, 0, kPairSamples * sizeof(int16_t));
    return;
  }
  // gsm_decode reads through a non-const pointer but does not write.
  auto* bytes = const_cast<gsm_byte*>(block);
  SetOption(s, GSM_OPT_WAV49, 1);
  SetOption(s, GSM_OPT_FRAME_INDEX, 0);
  gsm_decode(s, bytes, samples);
  RunSharedGainStageAgcMode(samples, kFrameSamples);
  gsm_decode(s, bytes + 33, samples + kFrameSamples);
  RunSharedGainStageAgcMode(samples + kFrameSamples, kFrameSamples);
  SetOption(s, GSM_OPT_WAV49, 0);
}

#endif  // QUELLTAP_GSM_OWN

namespace {

// Bits of a stream held in 64-bit words, least significant first. With the
// positions constant after unrolling, these fold to a shift or two.
inline uint64_t GetBits(const uint64_t* w, int pos, int bits) {
  const int i = pos >> 6;
  const int o = pos & 63;
  uint64_t v = w[i] >> o;
  if (o != 0 && o + bits > 64) v |= w[i + 1] << (64 - o);
  return v & ((uint64_t{1} << bits) - 1);
}

inline void OrBits(uint64_t* w, int pos, int bits, uint64_t v) {
  const int i = pos >> 6;
  const int o = pos & 63;
  w[i] |= v << o;
  if (o != 0 && o + bits > 64) w[i + 1] |= v >> (64 - o);
}

// A standard frame as five words, the bits of every byte reversed.
inline void LoadStandard(const uint8_t* frame, uint64_t* w) {
  for (int i = 0; i < 4; ++i) w[i] = ReverseBitsOfBytes(Load64(frame + 8 * i));
  w[4] = ReverseBitsOfBytes(frame[32]);
}

inline void StoreStandard(const uint64_t* w, uint8_t* frame) {
  for (int i = 0; i < 4; ++i) Store64(frame + 8 * i, ReverseBitsOfBytes(w[i]));
  frame[32] = static_cast<uint8_t>(ReverseBitsOfBytes(w[4]));
}

}  // namespace

void PairToBlock(const uint8_t* first, const uint8_t* second, uint8_t* block) {
  uint64_t in[2][5];
  LoadStandard(first, in[0]);
  LoadStandard(second, in[1]);
  uint64_t out[9] = {};
#pragma GCC unroll 2
  for (int f = 0; f < 2; ++f) {
    const int base = f * kFrameBits;
    OrBits(out, base, kLarBits, ReverseFields(GetBits(in[f], 4, kLarBits), kLarMasks));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const uint64_t sub = GetBits(in[f], 4 + kLarBits + k * kSubframeBits, kSubframeBits);
      OrBits(out, base + kLarBits + k * kSubframeBits, kSubframeBits,
             ReverseFields(sub, kSubframeMasks));
    }
  }
  for (int i = 0; i < 8; ++i) Store64(block + 8 * i, out[i]);
  block[64] = static_cast<uint8_t>(out[8]);
}

void BlockToPair(const uint8_t* block, uint8_t* first, uint8_t* second) {
  uint64_t in[9];
  for (int i = 0; i < 8; ++i) in[i] = Load64(block + 8 * i);
  in[8] = block[64];
  uint64_t out[2][5] = {{0x0B}, {0x0B}};  // the signature 0xD, bits reversed
#pragma GCC unroll 2
  for (int f = 0; f < 2; ++f) {
    const int base = f * kFrameBits;
    OrBits(out[f], 4, kLarBits, ReverseFields(GetBits(in, base, kLarBits), kLarMasks));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const uint64_t sub = GetBits(in, base + kLarBits + k * kSubframeBits, kSubframeBits);
      OrBits(out[f], 4 + kLarBits + k * kSubframeBits, kSubframeBits,
             ReverseFields(sub, kSubframeMasks));
    }
  }
  StoreStandard(out[0], first);
  StoreStandard(out[1], second);
}

void RunSharedGainStage(int16_t* samples, uint32_t count, uint32_t passes) {
  if (passes == 0) return;
  std::lock_guard<std::mutex> lock(g_shared_gain_mutex);
  RunGainStage(g_shared_gain, samples, count, passes);
}

void RunSharedGainStageAgcMode(int16_t* samples, uint32_t count) {
  RunSharedGainStage(samples, count, config::g_settings.agc_mode.load(std::memory_order_relaxed));
}

GainStageState SharedGainState() {
  std::lock_guard<std::mutex> lock(g_shared_gain_mutex);
  return g_shared_gain;
}

void SetSharedGainState(const GainStageState& state) {
  std::lock_guard<std::mutex> lock(g_shared_gain_mutex);
  g_shared_gain = state;
}

}  // namespace quelltap::codec

// GSM 06.10 operations on top of libgsm.
#include "codec/gsm.h"

#include <gsm.h>

#include <cstring>
#include <mutex>

#include "config/settings.h"

namespace quelltap::codec {

GSMPARA::GSMPARA() : state_(gsm_create()) {}

GSMPARA::~GSMPARA() {
  if (state_ != nullptr) gsm_destroy(state_);
}

void GSMPARA::Reset() {
  if (state_ != nullptr) gsm_destroy(state_);
  state_ = gsm_create();
}

namespace {

constexpr uint8_t kSignature = 0xD0;

void SetOption(gsm state, int option, int value) { gsm_option(state, option, &value); }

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
// delta swaps - several times faster than libgsm's explode and implode.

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

inline uint64_t TakeBits(const uint8_t* stream, int pos, int bits) {
  return (Load64(stream + pos / 8) >> (pos % 8)) & ((uint64_t{1} << bits) - 1);
}

inline void PutBits(uint8_t* stream, int pos, uint64_t value) {
  uint8_t* at = stream + pos / 8;
  Store64(at, Load64(at) | value << (pos % 8));
}

// A standard frame's parameters into a least-significant-first stream at `base`.
void StandardToStream(const uint8_t* frame, uint8_t* stream, int base) {
  uint8_t rev[40] = {};
  std::memcpy(rev, frame, kGsmFrameBytes);
  for (int i = 0; i < 40; i += 8) Store64(rev + i, ReverseBitsOfBytes(Load64(rev + i)));
  PutBits(stream, base, ReverseFields(TakeBits(rev, 4, kLarBits), kLarMasks));
  for (int k = 0; k < 4; ++k) {
    const int from = 4 + kLarBits + k * kSubframeBits;
    const int to = base + kLarBits + k * kSubframeBits;
    PutBits(stream, to, ReverseFields(TakeBits(rev, from, kSubframeBits), kSubframeMasks));
  }
}

// The reverse: the frame at `base` of the stream as a standard frame.
void StreamToStandard(const uint8_t* stream, int base, uint8_t* frame) {
  uint8_t rev[40] = {0x0B};  // the signature 0xD, bits reversed
  PutBits(rev, 4, ReverseFields(TakeBits(stream, base, kLarBits), kLarMasks));
  for (int k = 0; k < 4; ++k) {
    const int from = base + kLarBits + k * kSubframeBits;
    const int to = 4 + kLarBits + k * kSubframeBits;
    PutBits(rev, to, ReverseFields(TakeBits(stream, from, kSubframeBits), kSubframeMasks));
  }
  for (int i = 0; i < 40; i += 8) Store64(rev + i, ReverseBitsOfBytes(Load64(rev + i)));
  std::memcpy(frame, rev, kGsmFrameBytes);
}

std::mutex g_shared_gain_mutex;
GainStageState g_shared_gain;  // guarded by g_shared_gain_mutex

}  // namespace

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

void PairToBlock(const uint8_t* first, const uint8_t* second, uint8_t* block) {
  uint8_t stream[72] = {};
  StandardToStream(first, stream, 0);
  StandardToStream(second, stream, kFrameBits);
  std::memcpy(block, stream, kWavBlockBytes);
}

void BlockToPair(const uint8_t* block, uint8_t* first, uint8_t* second) {
  uint8_t stream[72] = {};
  std::memcpy(stream, block, kWavBlockBytes);
  StreamToStandard(stream, 0, first);
  StreamToStandard(stream, kFrameBits, second);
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

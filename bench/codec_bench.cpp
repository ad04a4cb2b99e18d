// GSM 06.10 operations against libgsm's calls, in one run. Targets: Encode
// frame <= 0.5x gsm_encode (0.35x stretch), Decode frame <= 0.6x gsm_decode;
// Pair to block within 1.5x of libgsm's explode + implode of the same pair.
// The own coder is also timed with each kernel set (0 plain, 1 SSE2, 2 AVX2).
#include <benchmark/benchmark.h>
#include <gsm.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/gsm.h"
#include "codec/gsm_full_rate.h"
#include "codec/gsm_kernels.h"

namespace {

using namespace quelltap::codec;

std::vector<int16_t> Signal() {
  std::vector<int16_t> s(kFrameSamples * 50);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(6000 * std::sin(i * 0.07) + 2500 * std::sin(i * 0.53 + 1) +
                                (static_cast<int>(i * 7919 % 997) - 498));
  }
  return s;
}

std::vector<uint8_t> Frames(const std::vector<int16_t>& s) {
  GSMPARA enc;
  std::vector<uint8_t> f(s.size() / kFrameSamples * kGsmFrameBytes);
  for (size_t i = 0; i < s.size() / kFrameSamples; ++i) {
    EncodeFrame(enc, s.data() + i * kFrameSamples, f.data() + i * kGsmFrameBytes);
  }
  return f;
}

const std::vector<int16_t> g_signal = Signal();
const std::vector<uint8_t> g_frames = Frames(g_signal);
constexpr size_t kFrames = 50;

void BM_EncodeFrame(benchmark::State& state) {
  GSMPARA enc;
  uint8_t out[kGsmFrameBytes];
  size_t i = 0;
  for (auto _ : state) {
    EncodeFrame(enc, g_signal.data() + (i++ % kFrames) * kFrameSamples, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeFrame);

void BM_LibgsmEncode(benchmark::State& state) {
  gsm enc = gsm_create();
  std::vector<int16_t> copy = g_signal;
  gsm_byte out[kGsmFrameBytes];
  size_t i = 0;
  for (auto _ : state) {
    gsm_encode(enc, copy.data() + (i++ % kFrames) * kFrameSamples, out);
    benchmark::DoNotOptimize(out);
  }
  gsm_destroy(enc);
}
BENCHMARK(BM_LibgsmEncode);

void BM_DecodeFrame(benchmark::State& state) {
  GSMPARA dec;
  int16_t out[kFrameSamples];
  size_t i = 0;
  for (auto _ : state) {
    DecodeFrame(dec, g_frames.data() + (i++ % kFrames) * kGsmFrameBytes, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DecodeFrame);

void BM_LibgsmDecode(benchmark::State& state) {
  gsm dec = gsm_create();
  std::vector<uint8_t> copy = g_frames;
  gsm_signal out[kFrameSamples];
  size_t i = 0;
  for (auto _ : state) {
    gsm_decode(dec, copy.data() + (i++ % kFrames) * kGsmFrameBytes, out);
    benchmark::DoNotOptimize(out);
  }
  gsm_destroy(dec);
}
BENCHMARK(BM_LibgsmDecode);

// The kernel set given by the argument, or a skip when the CPU lacks it.
bool UseKernels(benchmark::State& state) {
  if (fr::SelectKernels(static_cast<fr::KernelSet>(state.range(0)))) return true;
  state.SkipWithError("kernel set not available");
  return false;
}

void BM_OwnEncodeWith(benchmark::State& state) {
  if (!UseKernels(state)) return;
  fr::State enc;
  fr::Reset(enc);
  uint8_t out[kGsmFrameBytes];
  size_t i = 0;
  for (auto _ : state) {
    fr::Encode(enc, g_signal.data() + (i++ % kFrames) * kFrameSamples, out);
    benchmark::DoNotOptimize(out);
  }
  fr::SelectKernels(fr::BestKernelSet());
}
BENCHMARK(BM_OwnEncodeWith)->Arg(0)->Arg(1)->Arg(2);

void BM_OwnDecodeWith(benchmark::State& state) {
  if (!UseKernels(state)) return;
  fr::State dec;
  fr::Reset(dec);
  int16_t out[kFrameSamples];
  size_t i = 0;
  for (auto _ : state) {
    fr::Decode(dec, g_frames.data() + (i++ % kFrames) * kGsmFrameBytes, out);
    benchmark::DoNotOptimize(out);
  }
  fr::SelectKernels(fr::BestKernelSet());
}
BENCHMARK(BM_OwnDecodeWith)->Arg(0)->Arg(1)->Arg(2);

void BM_PairToBlock(benchmark::State& state) {
  uint8_t block[kWavBlockBytes];
  size_t i = 0;
  for (auto _ : state) {
    const uint8_t* pair = g_frames.data() + (i++ % (kFrames / 2)) * 2 * kGsmFrameBytes;
    PairToBlock(pair, pair + kGsmFrameBytes, block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_PairToBlock);

void BM_LibgsmExplodeImplode(benchmark::State& state) {
  gsm standard = gsm_create();
  gsm wav = gsm_create();
  int one = 1, zero = 0;
  gsm_option(wav, GSM_OPT_WAV49, &one);
  std::vector<uint8_t> copy = g_frames;
  gsm_signal params[76];
  uint8_t block[kWavBlockBytes];
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* pair = copy.data() + (i++ % (kFrames / 2)) * 2 * kGsmFrameBytes;
    gsm_explode(standard, pair, params);
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &one);
    gsm_implode(wav, params, block);
    gsm_explode(standard, pair + kGsmFrameBytes, params);
    gsm_option(wav, GSM_OPT_FRAME_INDEX, &zero);
    gsm_implode(wav, params, block + 32);
    benchmark::DoNotOptimize(block);
  }
  gsm_destroy(standard);
  gsm_destroy(wav);
}
BENCHMARK(BM_LibgsmExplodeImplode);

}  // namespace

BENCHMARK_MAIN();

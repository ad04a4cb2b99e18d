// A one-hour record file (180000 frames, 6.12 MB) converted by the library
// against its peers, in one run:
//   to GSM WAV (repacking)   vs  cp of a file of the same size   (goal <= 3x)
//   to PCM WAV (decoding)    vs  untoast of the same 33-byte frames (goal <= 1.1x)
//   and, for the table, sox and ffmpeg decoding the GSM WAV file to PCM WAV;
//   also converting with the delete (Kv_ConvertRecordFileToWavFile) and the
//   file AGC, each on a fresh copy of the hour (the copy is not timed).
// Peers run as processes (their start-up is part of their time); files live in
// the build directory's bench-data folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/gsm.h"
#include "platform/os.h"
#include "quelltap/quelltap.h"

namespace {

using namespace quelltap;

constexpr uint32_t kHourFrames = 180000;

struct Files {
  std::string dir, record, frames, same_size, gsm_wav;
};

const Files& Setup() {
  static const Files files = [] {
    Files f;
    f.dir = "bench-data";
    ::mkdir(f.dir.c_str(), 0755);
    f.record = f.dir + "/hour.dat";
    f.frames = f.dir + "/hour.gsm";
    f.same_size = f.dir + "/hour.bin";
    f.gsm_wav = f.dir + "/hour.wav";
    // 10 s of a speech-like signal, encoded once, repeated to an hour.
    codec::GSMPARA enc;
    std::vector<uint8_t> ten_seconds;
    int16_t samples[160];
    uint8_t frame[34];
    for (uint32_t i = 0; i < 500; ++i) {
      for (int k = 0; k < 160; ++k) {
        const double t = (i * 160 + k) / 8000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        samples[k] = static_cast<int16_t>(envelope * (5000 * std::sin(2 * M_PI * 180 * t) +
                                                      2500 * std::sin(2 * M_PI * 720 * t + 1) +
                                                      800 * std::sin(2 * M_PI * 2300 * t)));
      }
      codec::EncodeRecordFrame(enc, samples, i % 2 == 0, frame);
      ten_seconds.insert(ten_seconds.end(), frame, frame + 34);
    }
    FILE* rec = std::fopen(f.record.c_str(), "wb");
    FILE* gsm = std::fopen(f.frames.c_str(), "wb");
    FILE* bin = std::fopen(f.same_size.c_str(), "wb");
    for (uint32_t r = 0; r < kHourFrames / 500; ++r) {
      std::fwrite(ten_seconds.data(), 1, ten_seconds.size(), rec);
      std::fwrite(ten_seconds.data(), 1, ten_seconds.size(), bin);
      for (size_t i = 0; i < ten_seconds.size(); i += 34) std::fwrite(&ten_seconds[i], 1, 33, gsm);
    }
    std::fclose(rec);
    std::fclose(gsm);
    std::fclose(bin);
    os::SetLogSink([](const char*, size_t, void*) {}, nullptr);
    Kv_RecordFileToWaveFile(f.record.c_str(), f.gsm_wav.c_str());
    return f;
  }();
  return files;
}

void Run(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
}

void BM_ToGsmWav(benchmark::State& state) {
  const Files& f = Setup();
  const std::string out = f.dir + "/out_gsm.wav";
  for (auto _ : state) {
    if (Kv_RecordFileToWaveFile(f.record.c_str(), out.c_str()) != 1) state.SkipWithError("convert");
  }
}
BENCHMARK(BM_ToGsmWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerCp(benchmark::State& state) {
  const Files& f = Setup();
  Run(state, "cp '" + f.same_size + "' '" + f.dir + "/out.bin'");
}
BENCHMARK(BM_PeerCp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToPcmWav(benchmark::State& state) {
  const Files& f = Setup();
  const std::string out = f.dir + "/out_pcm.wav";
  for (auto _ : state) {
    if (Kv_ConvertRecordFileToPcmWaveFile(f.record.c_str(), out.c_str(), 0) != 1) {
      state.SkipWithError("convert");
    }
  }
}
BENCHMARK(BM_ToPcmWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerUntoast(benchmark::State& state) {
  const Files& f = Setup();
  Run(state, "untoast -l -c < '" + f.frames + "' > '" + f.dir + "/out_untoast.raw'");
}
BENCHMARK(BM_PeerUntoast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GsmWavToPcm(benchmark::State& state) {
  const Files& f = Setup();
  const std::string out = f.dir + "/out_gsm_pcm.wav";
  for (auto _ : state) {
    if (Kv_ConvertRecordFileToPcmWaveFile(f.gsm_wav.c_str(), out.c_str(), 0) != 1) {
      state.SkipWithError("convert");
    }
  }
}
BENCHMARK(BM_GsmWavToPcm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh copy of `from` at `to`, outside the timing.
void FreshCopy(benchmark::State& state, const std::string& from, const std::string& to) {
  state.PauseTiming();
  if (std::system(("cp '" + from + "' '" + to + "'").c_str()) != 0) state.SkipWithError("cp");
  state.ResumeTiming();
}

void BM_ConvertAndDelete(benchmark::State& state) {
  const Files& f = Setup();
  const std::string in = f.dir + "/copy.dat";
  const std::string out = f.dir + "/out_deleted.wav";
  for (auto _ : state) {
    FreshCopy(state, f.record, in);
    if (Kv_ConvertRecordFileToWavFile(in.c_str(), out.c_str()) != 1) state.SkipWithError("convert");
  }
}
BENCHMARK(BM_ConvertAndDelete)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgcRecordFile(benchmark::State& state) {
  const Files& f = Setup();
  const std::string in = f.dir + "/copy.dat";
  for (auto _ : state) {
    FreshCopy(state, f.record, in);
    if (Kv_AgcRecordFile(in.c_str(), 1) != 1) state.SkipWithError("agc");
  }
}
BENCHMARK(BM_AgcRecordFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSox(benchmark::State& state) {
  const Files& f = Setup();
  Run(state, "sox '" + f.gsm_wav + "' -e signed-integer -b 16 '" + f.dir + "/out_sox.wav'");
}
BENCHMARK(BM_PeerSox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerFfmpeg(benchmark::State& state) {
  const Files& f = Setup();
  Run(state,
      "ffmpeg -v error -y -i '" + f.gsm_wav + "' -acodec pcm_s16le '" + f.dir + "/out_ffmpeg.wav'");
}
BENCHMARK(BM_PeerFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

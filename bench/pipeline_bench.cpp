// Line pass cost against its main peer, libgsm coding the same blocks.
//
//   pipeline_bench                      (a) pass over 16 recorded lines vs 16
//                                       bare libgsm encodes, (b) the same pass
//                                       with no line recorded, and the ratio
//                                       (d) both with record_from_pickup,
//                                       also taken in turn with today's,
//                                       against (a) and (b), and the pass in
//                                       which 16 files attached at the
//                                       off-hook message get their kept
//                                       blocks from a 16-line USB box's pick-up
//   pipeline_bench --capacity[=SECONDS] (c) 16 simulated 16-line USB boxes,
//                                       all 256 lines recorded at speed 1
//                                       (default 60 s): CPU share, drops
//
// Record files go to /dev/shm (tmpfs), so the figures are of the pass and
// the write call, not of a disk.
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
#include "core/process.h"
#include "monitor/monitor.h"
#include "pipeline/line_recording.h"
#include "pipeline/pipeline.h"
#include "pipeline/voice.h"
#include "quelltap/quelltap.h"
#include "quelltap/sim.h"

namespace {

using namespace quelltap;

constexpr uint32_t kLines = 16;
constexpr uint32_t kBlocksPerLine = 64;  // cycled; different audio per line
constexpr uint32_t kBenchDevice = 0xBE00;

// Speech-like test audio: a few drifting harmonics under noise, with a
// syllable-rate envelope, so that the coder does real work.
std::vector<int16_t> MakeAudio(uint32_t seed, size_t samples) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> out(samples);
  const double f0 = 110.0 + 15.0 * (seed % 7);
  for (size_t n = 0; n < samples; ++n) {
    const double t = double(n) / 8000.0;
    const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * t);
    double v = 0;
    for (int h = 1; h <= 8; ++h)
      v += std::sin(2 * M_PI * f0 * h * t * (1 + 0.01 * std::sin(t))) / h;
    out[n] = static_cast<int16_t>(
        std::lround(std::clamp(env * 5000.0 * v + noise(rng), -32768.0, 32767.0)));
  }
  return out;
}

struct BenchCard {
  std::vector<std::vector<int16_t>> audio;  // per line
  CardRecord& card;
  explicit BenchCard(uint32_t slot = 0) : card(g_card_table[slot]) {
    config::ResetToDefaults();
    pipeline::BuildMaskTable();
    monitor::ResetSelection();
    card.DeviceHandle.store(kBenchDevice + slot);
    card.line_count.store(kLines);
    core::InitLines(card);
    for (uint32_t i = 0; i < kLines; ++i) {
      card.line[i].encoder.Reset();
      audio.push_back(MakeAudio(i + 1, kBlocksPerLine * kBlockSamples));
    }
  }
  ~BenchCard() { card.DeviceHandle.store(kFreeSlot); }
  const int16_t* Block(uint32_t line, uint64_t n) const {
    return audio[line].data() + (n % kBlocksPerLine) * kBlockSamples;
  }
  void Load(uint64_t n) {
    for (uint32_t i = 0; i < kLines; ++i)
      std::memcpy(card.line[i].input, Block(i, n), kBlockSamples * 2);
  }
};

std::string RecordPath(uint32_t card, uint32_t line) {
  return "/dev/shm/qt_pipeline_bench_" + std::to_string(getpid()) + "_" + std::to_string(card) +
         "_" + std::to_string(line) + ".rec";
}

void PassRecording16(benchmark::State& state, bool from_pickup) {
  BenchCard bc;
  config::g_settings.record_from_pickup = from_pickup ? 1 : 0;
  for (uint32_t i = 0; i < kLines; ++i) {
    if (Kv_StartRecordFile(kBenchDevice, i, RecordPath(0, i).c_str()) != 1) {
      state.SkipWithError("cannot create a record file in /dev/shm");
      return;
    }
  }
  uint64_t n = 0;
  for (auto _ : state) {
    bc.Load(n++);
    pipeline::RunPass(bc.card);
  }
  for (uint32_t i = 0; i < kLines; ++i) {
    Kv_StopRecordFile(kBenchDevice, i);
    std::remove(RecordPath(0, i).c_str());
  }
  state.counters["lines"] =
      benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
void BM_PassRecording16(benchmark::State& state) { PassRecording16(state, false); }
BENCHMARK(BM_PassRecording16);
// The same with record_from_pickup: every block also kept, every frame too.
void BM_PassRecording16FromPickup(benchmark::State& state) { PassRecording16(state, true); }
BENCHMARK(BM_PassRecording16FromPickup);

void PassIdle16(benchmark::State& state, bool from_pickup) {
  BenchCard bc;
  config::g_settings.record_from_pickup = from_pickup ? 1 : 0;
  uint64_t n = 0;
  for (auto _ : state) {
    bc.Load(n++);
    pipeline::RunPass(bc.card);
  }
}
void BM_PassIdle16(benchmark::State& state) { PassIdle16(state, false); }
BENCHMARK(BM_PassIdle16);
void BM_PassIdle16FromPickup(benchmark::State& state) { PassIdle16(state, true); }
BENCHMARK(BM_PassIdle16FromPickup);

// With record_from_pickup: the pass right after 16 record files were
// attached at their lines' off-hook messages, each coding the 32 blocks kept
// since a 16-line USB box's pick-up before its live one (timed alone; the
// files are attached and closed outside the timing).
void BM_PassAttachingFromPickup16(benchmark::State& state) {
  BenchCard bc;
  config::g_settings.record_from_pickup = 1;
  constexpr uint32_t kKept = 32;
  uint64_t n = 0;
  for (uint32_t k = 0; k < pipeline::kPickupBlocks; ++k) {
    bc.Load(n++);
    pipeline::RunPass(bc.card);
  }
  for (auto _ : state) {
    state.PauseTiming();
    const uint32_t now = bc.card.pass_serial.load();
    for (uint32_t i = 0; i < kLines; ++i) {
      bc.card.line[i].pickup_block.store(now - kKept);
      if (Kv_StartRecordFile(kBenchDevice, i, RecordPath(1, i).c_str()) != 1) {
        state.SkipWithError("cannot create a record file in /dev/shm");
        return;
      }
    }
    bc.Load(n++);
    state.ResumeTiming();
    pipeline::RunPass(bc.card);
    state.PauseTiming();
    for (uint32_t i = 0; i < kLines; ++i) Kv_StopRecordFile(kBenchDevice, i);
    for (uint32_t k = 0; k < kKept; ++k) {  // the next round's kept blocks, uncoded
      bc.Load(n++);
      pipeline::RunPass(bc.card);
    }
    state.ResumeTiming();
  }
  for (uint32_t i = 0; i < kLines; ++i) std::remove(RecordPath(1, i).c_str());
}
BENCHMARK(BM_PassAttachingFromPickup16)->Iterations(300);

// The peer: what the recorded pass has to do at the least, 16 libgsm encodes
// of the same blocks (one state per line, as the line encoders).
void BM_BareGsmEncode16(benchmark::State& state) {
  BenchCard bc;
  gsm states[kLines];
  for (auto& s : states) s = gsm_create();
  gsm_byte frame[33];
  gsm_signal in[kBlockSamples];
  uint64_t n = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLines; ++i) {
      std::memcpy(in, bc.Block(i, n), sizeof in);
      gsm_encode(states[i], in, frame);
      benchmark::DoNotOptimize(frame);
    }
    ++n;
  }
  for (auto& s : states) gsm_destroy(s);
}
BENCHMARK(BM_BareGsmEncode16);

class CaptureReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;  // real time per iteration
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        ns[r.benchmark_name()] =
            r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond   ? 1e3
                                       : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                                : 1.0);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void QT_CALL NoiseSource(void* context, uint64_t first, int16_t* samples, uint32_t count) {
  const auto& audio = *static_cast<const std::vector<int16_t>*>(context);
  for (uint32_t k = 0; k < count; ++k) samples[k] = audio[(first + k) % audio.size()];
}

// Seconds of one pass over 16 recorded lines, timed here as in (a).
double RecordedPassSeconds() {
  BenchCard bc;
  for (uint32_t i = 0; i < kLines; ++i)
    Kv_StartRecordFile(kBenchDevice, i, RecordPath(99, i).c_str());
  constexpr int kPasses = 1000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < kPasses; ++n) {
    bc.Load(static_cast<uint64_t>(n));
    pipeline::RunPass(bc.card);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (uint32_t i = 0; i < kLines; ++i) {
    Kv_StopRecordFile(kBenchDevice, i);
    std::remove(RecordPath(99, i).c_str());
  }
  return s / kPasses;
}

// (d) as a ratio that the machine's load does not sway: passes of two
// cards taken in turn, one without record_from_pickup and one with it, each
// timed on its own; the median of the per-round ratios of 2000 rounds.
double InterleavedPickupRatio(bool recorded) {
  BenchCard today(0), pickup(1);
  BenchCard* cards[2] = {&today, &pickup};
  if (recorded) {
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < kLines; ++i)
        Kv_StartRecordFile(kBenchDevice + c, i, RecordPath(50 + c, i).c_str());
    }
  }
  constexpr int kRounds = 2000;
  std::vector<double> ratios;
  ratios.reserve(kRounds);
  for (int n = 0; n < kRounds + 100; ++n) {
    double ns[2];
    for (uint32_t c = 0; c < 2; ++c) {
      config::g_settings.record_from_pickup = static_cast<uint8_t>(c);
      cards[c]->Load(static_cast<uint64_t>(n));
      const auto t0 = std::chrono::steady_clock::now();
      pipeline::RunPass(cards[c]->card);
      ns[c] =
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    if (n >= 100) ratios.push_back(ns[1] / ns[0]);  // after the first kept blocks
  }
  config::g_settings.record_from_pickup = 0;
  if (recorded) {
    for (uint32_t c = 0; c < 2; ++c) {
      for (uint32_t i = 0; i < kLines; ++i) {
        Kv_StopRecordFile(kBenchDevice + c, i);
        std::remove(RecordPath(50 + c, i).c_str());
      }
    }
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  return ratios[kRounds / 2];
}

// (c): 256 lines recorded in real time on simulated boxes.
void QT_CALL DropLog(const char*, uint32_t, void*) {}

int RunCapacity(double seconds) {
  constexpr uint32_t kBoxes = 16;
  QSim_SetLogSink(&DropLog, nullptr);  // start-up diagnostics
  const double pass_seconds = RecordedPassSeconds();
  QSim_Reset();
  std::vector<std::vector<int16_t>> audio;
  for (uint32_t l = 0; l < kLines; ++l) audio.push_back(MakeAudio(l + 1, 8000 * 3));
  uint32_t ids[kBoxes];
  for (uint32_t b = 0; b < kBoxes; ++b) {
    ids[b] = QSim_AddUsbBox(16, 9);
    for (uint32_t l = 0; l < kLines; ++l)
      QSim_SetLineAudioSource(ids[b], l, &NoiseSource, &audio[l]);
  }
  QSim_SetSpeed(1.0);
  if (Kv_InitialCard(0, 0, 0) != 1 || Kv_GetCardNumber() != kBoxes) {
    std::printf("capacity: %u of %u boxes started\n", Kv_GetCardNumber(), kBoxes);
    return 1;
  }
  // Let the boxes identify themselves before the lines are addressed.
  QSim_SleepMs(500);
  for (uint32_t g = 0; g < kBoxes * kLines; ++g) {
    if (Kv_StartRecordFile(0, g, RecordPath(g / kLines, g % kLines).c_str()) != 1) {
      std::printf("capacity: cannot record global line %u\n", g);
      return 1;
    }
  }
  uint32_t sent_before[kBoxes], dropped_before[kBoxes];
  for (uint32_t b = 0; b < kBoxes; ++b) {
    sent_before[b] = QSim_UsbBoxBlocksSent(ids[b]);
    dropped_before[b] = QSim_UsbBoxDroppedPackets(ids[b]);
  }
  uint32_t dropped_at_start = 0;
  for (uint32_t b = 0; b < kBoxes; ++b) dropped_at_start += dropped_before[b];
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  QSim_SleepMs(static_cast<uint32_t>(seconds * 1000));
  const double cpu = CpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  uint32_t dropped = 0;
  uint32_t blocks = 0;
  for (uint32_t b = 0; b < kBoxes; ++b) {
    dropped += QSim_UsbBoxDroppedPackets(ids[b]) - dropped_before[b];
    blocks += QSim_UsbBoxBlocksSent(ids[b]) - sent_before[b];
  }
  for (uint32_t g = 0; g < kBoxes * kLines; ++g) Kv_StopRecordFile(0, g);
  // Every line's file against the blocks its box sent.
  int64_t min_frames = INT64_MAX, max_frames = 0;
  for (uint32_t g = 0; g < kBoxes * kLines; ++g) {
    struct stat st {};
    const std::string path = RecordPath(g / kLines, g % kLines);
    const int64_t frames = ::stat(path.c_str(), &st) == 0 ? st.st_size / 34 : 0;
    min_frames = std::min(min_frames, frames);
    max_frames = std::max(max_frames, frames);
    std::remove(path.c_str());
  }
  Kv_ReleaseCard();
  const double expected = seconds * 50;
  std::printf(
      "capacity: %u boxes x %u lines recorded for %.1f s (wall %.1f s)\n"
      "  process CPU %.2f s = %.1f %% of one core (the simulated world included)\n"
      "  line passes: %.1f us per 16-line pass -> %.1f %% of one core (goal < 25 %%)\n"
      "  blocks sent %u (expected about %.0f), packets dropped %u (before the recordings: %u)\n"
      "  record frames per line: min %lld, max %lld (expected about %.0f)\n",
      kBoxes, kLines, seconds, wall, cpu, 100.0 * cpu / wall, pass_seconds * 1e6,
      100.0 * pass_seconds * blocks / wall, blocks, expected * kBoxes, dropped, dropped_at_start,
      static_cast<long long>(min_frames), static_cast<long long>(max_frames), expected);
  const bool ok = dropped == 0 && min_frames >= static_cast<int64_t>(expected) - 60;
  std::printf("  %s\n", ok ? "no block dropped" : "BLOCKS LOST");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--capacity", 10) == 0) {
      const double seconds = argv[i][10] == '=' ? std::atof(argv[i] + 11) : 60.0;
      return RunCapacity(seconds > 0 ? seconds : 60.0);
    }
  }
  QSim_SetSpeed(0);
  benchmark::Initialize(&argc, argv);
  CaptureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto rec = reporter.ns.find("BM_PassRecording16");
  const auto idle = reporter.ns.find("BM_PassIdle16");
  const auto rec_pickup = reporter.ns.find("BM_PassRecording16FromPickup");
  const auto idle_pickup = reporter.ns.find("BM_PassIdle16FromPickup");
  const auto attach = reporter.ns.find("BM_PassAttachingFromPickup16/iterations:300");
  const auto bare = reporter.ns.find("BM_BareGsmEncode16");
  if (rec != reporter.ns.end() && bare != reporter.ns.end()) {
    std::printf("\nrecorded pass / bare encodes = %.3f (goal <= 1.25)\n",
                rec->second / bare->second);
    std::printf("recorded lines per core in real time = %.0f (goal >= 1300)\n",
                16.0 * 20e6 / rec->second);
  }
  if (idle != reporter.ns.end() && bare != reporter.ns.end()) {
    std::printf("idle pass / bare encodes = %.3f\n", idle->second / bare->second);
  }
  if (rec != reporter.ns.end() && rec_pickup != reporter.ns.end()) {
    std::printf("recorded pass from the pick-up / recorded pass = %.3f (goal <= 1.05)\n",
                rec_pickup->second / rec->second);
  }
  if (idle != reporter.ns.end() && idle_pickup != reporter.ns.end()) {
    std::printf("idle pass from the pick-up / idle pass = %.3f\n",
                idle_pickup->second / idle->second);
  }
  std::printf(
      "recorded pass from the pick-up / recorded pass, taken in turn = %.3f (goal <= 1.05)\n",
      InterleavedPickupRatio(true));
  std::printf("idle pass from the pick-up / idle pass, taken in turn = %.3f\n",
              InterleavedPickupRatio(false));
  if (attach != reporter.ns.end()) {
    std::printf("pass attaching 16 files with 32 kept blocks each = %.2f ms (block time 20 ms)\n",
                attach->second / 1e6);
  }
  return 0;
}

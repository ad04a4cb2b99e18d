// DTMF and FSK cost per sample of one line, next to spandsp's dtmf_rx and
// fsk_rx (Bell 202) on the same signal, in 160-sample blocks. The literal
// per-sample forms kept with the tests show what the block forms save.
//
// detect_bench --talkoff=DIR counts instead the false keys of both DTMF
// modes (through the line pass, as a line in a call) and of spandsp's
// dtmf_rx over every *.raw file in DIR (8 kHz 16-bit mono, no key in it):
// bench/talkoff_peers.sh makes the set and prints the table rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/detect/reference.h"
#include "config/settings.h"
#include "core/card.h"
#include "detect/detect.h"
#include "detect/dtmf_detector.h"
#include "detect/dtmf_standard_state.h"
#include "detect/fsk_demodulator.h"
#include "monitor/monitor.h"
#include "pipeline/pipeline.h"
#include "pipeline/voice.h"

extern "C" {
#include <spandsp.h>
}

namespace {

using quelltap::detect::DtmfChannel;
using quelltap::detect::FskChannel;
using quelltap::detect::StandardDtmfReceiver;

constexpr size_t kBlock = 160;

// Keys at -10 dBm0, 50 ms on / 50 ms off, padded to whole blocks: 3.2 s.
const std::vector<int16_t>& DtmfSignal() {
  static const std::vector<int16_t> s = [] {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_set_level(tx, -10, 0);
    dtmf_tx_set_timing(tx, 50, 50);
    dtmf_tx_put(tx, "123A456B789C*0#D123A456B789C*0#D", -1);
    std::vector<int16_t> out;
    int16_t buf[kBlock];
    for (int n; (n = dtmf_tx(tx, buf, kBlock)) > 0;) out.insert(out.end(), buf, buf + n);
    dtmf_tx_free(tx);
    out.resize((out.size() / kBlock + 1) * kBlock, 0);
    return out;
  }();
  return s;
}

// A multiple data message from spandsp's ADSI transmitter (Bell 202), at
// its -14 dBm0 or scaled to -30 dBm0 (where the normaliser divides).
std::vector<int16_t> MakeFskSignal(double gain) {
  adsi_tx_state_t* tx = adsi_tx_init(nullptr, ADSI_STANDARD_CLASS);
  uint8_t msg[64] = {0x80, 0,   1,  8,   '1', '2', '2', '4', '1', '8', '3',
                     '0',  2,   10, '0', '1', '2', '3', '4', '5', '6', '7',
                     '8',  '9', 7,  5,   'J', 'O', 'N', 'E', 'S'};
  adsi_tx_put_message(tx, msg, 31);
  std::vector<int16_t> out;
  int16_t buf[kBlock];
  for (int n; (n = adsi_tx(tx, buf, kBlock)) > 0;) out.insert(out.end(), buf, buf + n);
  adsi_tx_free(tx);
  out.resize((out.size() / kBlock + 1) * kBlock, 0);
  for (int16_t& x : out) x = static_cast<int16_t>(x * gain);
  return out;
}

const std::vector<int16_t>& FskSignal(int64_t level_dbm0) {
  static const std::vector<int16_t> loud = MakeFskSignal(1.0);
  static const std::vector<int16_t> quiet = MakeFskSignal(0.158);
  return level_dbm0 == -14 ? loud : quiet;
}

void Finish(benchmark::State& state, size_t samples_per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples_per_iteration));
  // Seconds per sample (shown as e.g. "5.2n").
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(samples_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Dtmf_Quelltap(benchmark::State& state) {
  const std::vector<int16_t>& s = DtmfSignal();
  DtmfChannel ch;
  std::atomic<uint8_t> level{120};
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      benchmark::DoNotOptimize(ch.Process(&s[pos], kBlock, level, true));
    }
  }
  Finish(state, s.size());
}
BENCHMARK(BM_Dtmf_Quelltap);

// The standards receiver on the same signal, as it comes (no gain step).
void BM_DtmfStandard_Quelltap(benchmark::State& state) {
  const std::vector<int16_t>& s = DtmfSignal();
  StandardDtmfReceiver rx;
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      benchmark::DoNotOptimize(rx.Process(&s[pos], kBlock, 0));
    }
  }
  Finish(state, s.size());
}
BENCHMARK(BM_DtmfStandard_Quelltap);

void BM_DtmfStandard_Portable(benchmark::State& state) {
  const std::vector<int16_t>& s = DtmfSignal();
  StandardDtmfReceiver rx;
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      benchmark::DoNotOptimize(rx.ProcessPortable(&s[pos], kBlock, 0));
    }
  }
  Finish(state, s.size());
}
BENCHMARK(BM_DtmfStandard_Portable);

void BM_Dtmf_Literal(benchmark::State& state) {
  const std::vector<int16_t>& s = DtmfSignal();
  quelltap::testing::LiteralDtmf ch;
  for (auto _ : state) {
    for (int16_t x : s) benchmark::DoNotOptimize(ch.Step(x, 120, true));
  }
  Finish(state, s.size());
}
BENCHMARK(BM_Dtmf_Literal);

void BM_Dtmf_SpandspDtmfRx(benchmark::State& state) {
  const std::vector<int16_t>& s = DtmfSignal();
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  char digits[128];
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      dtmf_rx(rx, &s[pos], kBlock);
    }
    benchmark::DoNotOptimize(dtmf_rx_get(rx, digits, sizeof digits - 1));
  }
  dtmf_rx_free(rx);
  Finish(state, s.size());
}
BENCHMARK(BM_Dtmf_SpandspDtmfRx);

void BM_Fsk_Quelltap(benchmark::State& state) {
  const std::vector<int16_t>& s = FskSignal(state.range(0));
  FskChannel ch;
  uint8_t bytes[8];
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      benchmark::DoNotOptimize(ch.Process(&s[pos], kBlock, bytes));
    }
  }
  Finish(state, s.size());
}
BENCHMARK(BM_Fsk_Quelltap)->Arg(-14)->Arg(-30);

void BM_Fsk_Literal(benchmark::State& state) {
  const std::vector<int16_t>& s = FskSignal(state.range(0));
  quelltap::testing::LiteralFsk ch;
  for (auto _ : state) {
    for (int16_t x : s) benchmark::DoNotOptimize(ch.Step(x));
    ch.bits.clear();
  }
  Finish(state, s.size());
}
BENCHMARK(BM_Fsk_Literal)->Arg(-14)->Arg(-30);

void BM_Fsk_SpandspFskRx(benchmark::State& state) {
  const std::vector<int16_t>& s = FskSignal(state.range(0));
  int ones = 0;
  auto put_bit = [](void* user, int bit) { *static_cast<int*>(user) += bit > 0; };
  fsk_rx_state_t* rx =
      fsk_rx_init(nullptr, &preset_fsk_specs[FSK_BELL202], FSK_FRAME_MODE_ASYNC, put_bit, &ones);
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kBlock) {
      fsk_rx(rx, &s[pos], kBlock);
    }
  }
  benchmark::DoNotOptimize(ones);
  fsk_rx_free(rx);
  Finish(state, s.size());
}
BENCHMARK(BM_Fsk_SpandspFskRx)->Arg(-14)->Arg(-30);

// Talk-off: keys reported over signals that hold none.
struct FalseKeys {
  uint64_t documented = 0, standard = 0, spandsp = 0;
};

// Keys an application would read from a line in a call fed `s` by the pass,
// with dtmf_standard_mode set or not (the documented mode hands out no A..D).
uint64_t PassKeys(const std::vector<int16_t>& s, bool standard) {
  using namespace quelltap;
  config::ResetToDefaults();
  config::g_settings.dtmf_standard_mode = standard ? 1 : 0;
  pipeline::BuildMaskTable();
  monitor::ResetSelection();
  CardRecord& card = g_card_table[0];
  card.DeviceHandle.store(0xBE01);
  card.line_count.store(1);
  core::InitLines(card);
  LineRecord& line = card.line[0];
  line.hook_history.store(0);         // off-hook
  line.dtmf_detect_level.store(160);  // as after the first seconds of a call
  uint64_t keys = 0;
  for (size_t pos = 0; pos + kBlock <= s.size(); pos += kBlock) {
    std::memcpy(line.input, &s[pos], kBlock * sizeof(int16_t));
    pipeline::RunPass(card);
    for (uint8_t code; detect::TakeDigit(line, &code);) {
      keys += standard || code <= 9 || code >= 14;
    }
  }
  card.DeviceHandle.store(kFreeSlot);
  config::ResetToDefaults();
  return keys;
}

uint64_t SpandspKeys(const std::vector<int16_t>& s) {
  uint64_t keys = 0;
  auto count = [](void* user, const char* digits, int len) {
    *static_cast<uint64_t*>(user) += static_cast<uint64_t>(std::max(len, 0));
    (void)digits;
  };
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, count, &keys);
  for (size_t pos = 0; pos + kBlock <= s.size(); pos += kBlock) {
    dtmf_rx(rx, &s[pos], kBlock);
  }
  dtmf_rx_free(rx);
  return keys;
}

int TalkOff(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".raw") files.push_back(e.path());
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "detect_bench: no .raw files in \"%s\"\n", dir.c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());
  FalseKeys total;
  uint64_t samples = 0;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    s.resize(s.size() / kBlock * kBlock);
    FalseKeys k{PassKeys(s, false), PassKeys(s, true), SpandspKeys(s)};
    std::printf(
        "talkoff %s %.1f s: documented %llu standard %llu spandsp %llu\n", f.filename().c_str(),
        s.size() / 8000.0, static_cast<unsigned long long>(k.documented),
        static_cast<unsigned long long>(k.standard), static_cast<unsigned long long>(k.spandsp));
    total.documented += k.documented;
    total.standard += k.standard;
    total.spandsp += k.spandsp;
    samples += s.size();
  }
  std::printf("talkoff total %.2f min in %zu files: documented %llu standard %llu spandsp %llu\n",
              samples / 8000.0 / 60.0, files.size(),
              static_cast<unsigned long long>(total.documented),
              static_cast<unsigned long long>(total.standard),
              static_cast<unsigned long long>(total.spandsp));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--talkoff=", 10) == 0) return TalkOff(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

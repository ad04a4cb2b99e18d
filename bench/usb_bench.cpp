// USB block demultiplexing per layout and the window analysis per card.
// Peers in the same run: memcpy of the same bytes (the floor of any
// demultiplexer) and spandsp's alaw_to_linear over a 16-line block.
#include <benchmark/benchmark.h>

#include <spandsp.h>

#include <cstring>
#include <memory>

#include "codec/alaw.h"
#include "core/card.h"
#include "linestate/linestate.h"
#include "usb/acquisition.h"

namespace {

using quelltap::CardRecord;

CardRecord& Card() {
  static auto* card = new CardRecord;
  return *card;
}

uint8_t* Block() {
  static uint8_t block[quelltap::usb::kBlockBufferBytes];
  static bool filled = [] {
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    return true;
  }();
  (void)filled;
  return block;
}

void BM_SpreadBlock(benchmark::State& state) {
  quelltap::codec::BuildAlawTable();
  const uint32_t lines = static_cast<uint32_t>(state.range(0));
  CardRecord& card = Card();
  uint8_t* block = Block();
  for (auto _ : state) {
    quelltap::usb::SpreadBlock(card, lines, block, quelltap::usb::kBlockBufferBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * quelltap::usb::PacketsPerBlock(lines) * 64);
}
BENCHMARK(BM_SpreadBlock)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

void BM_PeerMemcpy(benchmark::State& state) {
  const size_t bytes = quelltap::usb::PacketsPerBlock(static_cast<uint32_t>(state.range(0))) * 64;
  static uint8_t out[quelltap::usb::kBlockBufferBytes];
  uint8_t* block = Block();
  for (auto _ : state) {
    std::memcpy(out, block, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PeerMemcpy)->Arg(1)->Arg(4)->Arg(8);

void BM_PeerSpandspAlaw16(benchmark::State& state) {
  static int16_t out[16][160];
  uint8_t* block = Block();
  for (auto _ : state) {
    for (size_t j = 0; j < 160; ++j) {
      for (size_t p = 0; p < 16; ++p) out[p][j] = alaw_to_linear(block[j * 16 + p]);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2560);
}
BENCHMARK(BM_PeerSpandspAlaw16);

void FillStage(CardRecord& card, uint8_t lines, uint8_t type) {
  card.DeviceHandle.store(0x7D40);
  card.line_count.store(lines);
  card.card_type.store(type);
  for (size_t n = 0; n < quelltap::kMaxLines; ++n) {
    for (size_t j = 0; j < quelltap::kVoltageStageBytes; ++j) {
      card.line[n].voltage_stage[j] = static_cast<uint8_t>(150 + ((n * 7 + j * 13) % 60));
    }
  }
}

void BM_UsbWindow(benchmark::State& state) {
  CardRecord& card = Card();
  const uint8_t lines = static_cast<uint8_t>(state.range(0));
  FillStage(card, lines, static_cast<uint8_t>(lines == 16 ? 0x90 : 0x90 + lines));
  for (auto _ : state) {
    quelltap::linestate::UsbWindow(card);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UsbWindow)->Arg(4)->Arg(8)->Arg(16);

void BM_Zq5810Window16(benchmark::State& state) {
  CardRecord& card = Card();
  FillStage(card, 16, 0x63);
  for (auto _ : state) {
    quelltap::linestate::Zq5810Window(card);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Zq5810Window16);

}  // namespace

BENCHMARK_MAIN();

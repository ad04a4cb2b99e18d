// PCI block handling: demultiplexing a 16-line ZQ5810 block (A-law through the
// library's table) against the same loop expanding with spandsp's
// alaw_to_linear, and the ADC-family line analysis of one block.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <memory>
#include <vector>

#include "codec/alaw.h"
#include "core/card.h"
#include "core/process.h"
#include "linestate/linestate.h"
#include "pci/pci_internal.h"

namespace {

using namespace quelltap;

constexpr uint8_t kSlots16[16] = {3, 1, 7, 4, 2, 0, 6, 5, 11, 9, 15, 12, 10, 8, 14, 13};

std::vector<uint8_t> Block16() {
  std::vector<uint8_t> block(pci::Zq5810BlockBytes(16));
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
  return block;
}

void BM_Zq5810Demux16(benchmark::State& state) {
  codec::BuildAlawTable();
  auto card = std::make_unique<CardRecord>();
  const std::vector<uint8_t> block = Block16();
  for (auto _ : state) {
    pci::DemuxZq5810(*card, block.data(), 16);
    benchmark::DoNotOptimize(card->line[5].input[77]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Zq5810Demux16);

void BM_Zq5810Demux16Spandsp(benchmark::State& state) {
  auto card = std::make_unique<CardRecord>();
  const std::vector<uint8_t> block = Block16();
  for (auto _ : state) {
    for (uint32_t g = 0; g < 5; ++g) {
      const uint8_t* group = block.data() + 528 * g;
      for (uint32_t f = 0; f < 32; ++f) {
        for (uint32_t s = 0; s < 16; ++s)
          card->line[kSlots16[s]].alaw_stage[32 * g + f] = group[16 * f + s];
      }
      for (uint32_t k = 0; k < 16; ++k) card->line[k].voltage_stage[g] = group[512 + k];
    }
    for (auto& line : card->line) {
      for (uint32_t j = 0; j < kBlockSamples; ++j)
        line.input[j] = alaw_to_linear(line.alaw_stage[j]);
    }
    benchmark::DoNotOptimize(card->line[5].input[77]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Zq5810Demux16Spandsp);

void BM_AdcSingle16(benchmark::State& state) {
  auto card = std::make_unique<CardRecord>();
  card->DeviceHandle.store(0x77);
  card->card_type.store(0x84);
  card->line_count.store(16);
  core::InitLines(*card);
  uint8_t codes[16];
  for (uint32_t k = 0; k < 16; ++k) codes[k] = static_cast<uint8_t>(240 - k);
  for (auto _ : state) {
    linestate::AdcSingle(*card, codes);
    benchmark::DoNotOptimize(card->line[3].hook_history.load());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdcSingle16);

}  // namespace

BENCHMARK_MAIN();

#include <algorithm>

#include "config/settings.h"
#include "core/process.h"
#include "monitor/monitor.h"
#include "pipeline/card_fixture.h"
#include "pipeline/recording.h"
#include "pipeline/voice.h"

namespace quelltap::testing {

CardFixture::CardFixture(uint32_t lines, uint32_t device, uint32_t slot)
    : card_(g_card_table[slot]), device_(device) {
  config::ResetToDefaults();
  pipeline::BuildMaskTable();
  monitor::ResetSelection();
  monitor::g_monitor.gain = codec::GainStageState{};
  card_.DeviceHandle.store(device, std::memory_order_release);
  card_.line_count.store(static_cast<uint8_t>(lines));
  card_.voice_pass_counter = 0;
  core::InitLines(card_);
  for (LineRecord& l : card_.line) {
    std::fill(std::begin(l.input), std::end(l.input), int16_t{0});
    l.encoder.Reset();
    l.block_level.store(0);
    l.voice_seen.store(0);
    l.record_handle.store(os::kInvalidFile);
    l.net_listen.active.store(0);
  }
}

CardFixture::~CardFixture() {
  for (LineRecord& l : card_.line) {
    pipeline::StopRecording(l);
    pipeline::StopNetListen(l);
  }
  card_.DeviceHandle.store(kFreeSlot, std::memory_order_release);
  monitor::ResetSelection();
  config::ResetToDefaults();
}

void CardFixture::Fill(uint32_t line, int16_t value) {
  std::fill(card_.line[line].input, card_.line[line].input + kBlockSamples, value);
}

void CardFixture::Set(uint32_t line, const int16_t* samples) {
  std::copy(samples, samples + kBlockSamples, card_.line[line].input);
}

std::vector<std::vector<int16_t>> SplitBlocks(const std::vector<int16_t>& samples) {
  std::vector<std::vector<int16_t>> blocks;
  for (size_t at = 0; at < samples.size(); at += kBlockSamples) {
    std::vector<int16_t> block(kBlockSamples, 0);
    std::copy(
        samples.begin() + static_cast<std::ptrdiff_t>(at),
        samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + kBlockSamples)),
        block.begin());
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace quelltap::testing

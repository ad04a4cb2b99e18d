// Per-card state of PCI acquisition and timers (owned by the PCI module).
#ifndef QUELLTAP_PCI_PCI_CARD_H_
#define QUELLTAP_PCI_PCI_CARD_H_

#include <atomic>
#include <cstdint>

#include "core/limits.h"

namespace quelltap::pci {

// Bytes of one ZQ5810 block with 4, 8 or 16 lines: 1308, 2608, 2648. The
// block's audio (16-bit samples, or A-law with 16 lines), 5 voltage bytes per
// line, the 8-byte trailer.
constexpr uint32_t Zq5810BlockBytes(uint32_t lines) {
  const uint32_t audio = lines == 16 ? 16 * kBlockSamples : 2 * kBlockSamples * lines;
  return audio + 5 * lines + 8;
}
inline constexpr uint32_t kZq5810MaxBlockBytes = Zq5810BlockBytes(16);
inline constexpr uint32_t kAdcAudioBytes = kMaxLines * kBlockSamples;  // 16 lines of A-law
inline constexpr uint32_t kAdcEntries = 16;
static_assert(kZq5810MaxBlockBytes == 2648 && kAdcAudioBytes == 2560);

struct PciCardState {
  // Bring-up: the card's CH365 index and the addresses its driver reported.
  uint32_t index = 0;
  uint32_t io_base = 0;
  uint32_t mem_base = 0;

  // Interrupt thread only.
  uint32_t sub_block = 0;  // ZQ5810: 0, 1, 2 selects the voltage stage columns
  uint8_t trailer[8] = {};
  uint8_t block[kZq5810MaxBlockBytes] = {};
  uint8_t audio[kAdcAudioBytes] = {};

  // ZQ5810: set by the interrupt thread on a bad trailer, cleared by the
  // watchdog after it restarted the processor.
  std::atomic<uint8_t> sync_error{0};
  std::atomic<uint32_t> sync_error_count{0};

  // ADC family: codes (byte 3 of each read) taken with the block by the
  // interrupt thread and 10 ms later by the ADC read timer, which reads both.
  std::atomic<uint8_t> adc_block_codes[kAdcEntries] = {};
  std::atomic<uint8_t> adc_timer_codes[kAdcEntries] = {};
  // The latest ADC read timer (interrupt thread starts it), killed at stop.
  std::atomic<uint32_t> adc_timer{0};

  // Watchdog only: block_count at the previous tick.
  uint32_t last_block_count = 0;
};

}  // namespace quelltap::pci

#endif  // QUELLTAP_PCI_PCI_CARD_H_

// The watchdog timer (stalled cards, bad trailers) and the one-shot ADC read
// timer (second ADC codes 10 ms after the block).
#include <atomic>

#include "core/process.h"
#include "linestate/linestate.h"
#include "pci/pci.h"
#include "pci/pci_internal.h"
#include "pci/stopwatch.h"
#include "platform/chips.h"
#include "platform/os.h"

namespace quelltap::pci {
namespace {

constexpr uint32_t kWatchdogMs = 200;
constexpr uint32_t kWatchdogResolutionMs = 50;
constexpr uint32_t kAdcReadDelayMs = 10;
constexpr uint32_t kAdcReadSpacingUs = 20;

std::atomic<uint32_t> g_watchdog{0};

void WatchdogProc(uint32_t, void*) { WatchdogTick(); }

void AdcReadTimerProc(uint32_t, void* card_record) {
  AdcReadTimerFire(*static_cast<CardRecord*>(card_record));
}

void RestartAcquisition(const CardRecord& card) {
  chips::PciWriteIo(card.pci.index, kDataPort, 0);
  chips::PciWriteIo(card.pci.index, kDataPort, 7);
}

}  // namespace

void RestartProcessor(CardRecord& card) {
  chips::PciWriteIo(card.pci.index, kControlRegister, kControlStop);
  os::SleepMs(1);
  chips::PciWriteIo(card.pci.index, kControlRegister, kControlStart);
}

void WatchdogTick() {
  ForEachPciCard([](CardRecord& card) {
    PciCardState& pci = card.pci;
    const uint32_t blocks = card.block_count.load(std::memory_order_relaxed);
    if (!IsZq5810(card.card_type.load(std::memory_order_relaxed))) {
      if (blocks == pci.last_block_count) {
        RestartAcquisition(card);
      } else {
        pci.last_block_count = blocks;
      }
      return;
    }
    if (pci.sync_error.load(std::memory_order_relaxed) != 0) {
      RestartProcessor(card);
      pci.sync_error.store(0, std::memory_order_relaxed);
    }
    if (blocks == pci.last_block_count) {
      RestartProcessor(card);
    } else {
      pci.last_block_count = blocks;
    }
  });
}

void StartWatchdog() {
  const uint32_t id =
      os::StartTimer(kWatchdogMs, kWatchdogResolutionMs, true, WatchdogProc, nullptr);
  if (id == 0) {
    core::SetCardError("\nCannot open Timer");
    return;
  }
  g_watchdog.store(id);
}

void StopTimers() { os::KillTimer(g_watchdog.exchange(0)); }

void StartAdcReadTimer(CardRecord& card) {
  const uint32_t id = os::StartTimer(kAdcReadDelayMs, 1, false, AdcReadTimerProc, &card);
  // A timer that cannot be made costs this block its line analysis.
  if (id != 0) card.pci.adc_timer.store(id, std::memory_order_relaxed);
}

void AdcReadTimerFire(CardRecord& card) {
  PciCardState& pci = card.pci;
  const uint32_t lines = LineCount(card);
  const uint32_t reads = lines == 4 ? 8 : lines;
  chips::PciWriteIo(pci.index, kAdcLatchPort, 0);
  uint8_t read[4];
  for (uint32_t k = 0; k < reads; ++k) {
    BusyWaitUs(kAdcReadSpacingUs);
    read[3] = 127;
    chips::PciReadIo(pci.index, pci.io_base + kDataPort, read, sizeof read);
    pci.adc_timer_codes[k].store(read[3], std::memory_order_relaxed);
  }
  if (reads == 8) {
    for (uint32_t k = 0; k < 8; ++k) {
      pci.adc_timer_codes[8 + k].store(pci.adc_timer_codes[k].load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
    }
  }
  uint8_t first[kAdcEntries];
  uint8_t second[kAdcEntries];
  for (uint32_t k = 0; k < kAdcEntries; ++k) {
    first[k] = pci.adc_block_codes[k].load(std::memory_order_relaxed);
    second[k] = pci.adc_timer_codes[k].load(std::memory_order_relaxed);
  }
  linestate::AdcDual(card, first, second);
}

}  // namespace quelltap::pci

// The per-card interrupt thread and the two block formats.
#include <atomic>

#include "codec/alaw.h"
#include "config/settings.h"
#include "core/process.h"
#include "linestate/linestate.h"
#include "pci/pci_internal.h"
#include "pipeline/pipeline.h"
#include "pipeline/recording.h"
#include "platform/chips.h"
#include "platform/os.h"
#include "platform/wiring.h"

namespace quelltap::pci {
namespace {

constexpr uint32_t kAdcPiece = 160;
constexpr uint32_t kStopSettleMs = 500;
constexpr uint32_t kStopWaitMs = 1000;
constexpr uint32_t kRetryMs = 5;

// Set at each PCI start; the first block afterwards logs its line count.
std::atomic<bool> g_first_block_logged{false};

std::atomic<InterruptStepHook> g_step_hook{nullptr};

void RunStepHook(InterruptStepPoint point) {
  if (InterruptStepHook hook = g_step_hook.load(std::memory_order_acquire)) hook(point);
}

uint8_t AdcCodeOf(const uint8_t (&read)[4]) { return read[3]; }

}  // namespace

void DemuxZq5810(CardRecord& card, const uint8_t* block, uint32_t lines) {
  const uint32_t column = 5 * card.pci.sub_block;
  if (lines == 16) {
    for (uint32_t g = 0; g < 5; ++g) {
      const uint8_t* group = block + 528 * g;
      for (uint32_t f = 0; f < 32; ++f) {
        const uint8_t* frame = group + 16 * f;
        for (uint32_t s = 0; s < 16; ++s) {
          card.line[wiring::kZq5810Slots16[s]].alaw_stage[32 * g + f] = frame[s];
        }
      }
      for (uint32_t k = 0; k < 16; ++k) card.line[k].voltage_stage[column + g] = group[512 + k];
    }
    for (uint32_t n = 0; n < 16; ++n) {
      LineRecord& line = card.line[n];
      for (uint32_t j = 0; j < kBlockSamples; ++j)
        line.input[j] = codec::ExpandAlaw(line.alaw_stage[j]);
    }
    return;
  }
  const uint8_t* slots = lines == 4 ? wiring::kZq5810Slots4 : wiring::kZq5810Slots8;
  for (uint32_t j = 0; j < kBlockSamples; ++j) {
    const uint8_t* frame = block + 2 * lines * j;
    for (uint32_t s = 0; s < lines; ++s) {
      const auto sample = static_cast<uint16_t>(frame[2 * s] | (frame[2 * s + 1] << 8));
      card.line[slots[s]].input[j] = static_cast<int16_t>(sample);
    }
  }
  const uint8_t* volts = block + 320 * lines;
  for (uint32_t i = 0; i < 5; ++i) {
    for (uint32_t k = 0; k < lines; ++k)
      card.line[k].voltage_stage[column + i] = volts[lines * i + k];
  }
}

void DemuxAdcAudio(CardRecord& card, const uint8_t* audio) {
  for (uint32_t n = 0; n < kMaxLines; ++n) {
    LineRecord& line = card.line[n];
    for (uint32_t j = 0; j < kBlockSamples; ++j) {
      line.alaw_stage[j] = audio[16 * j + n];
      line.input[j] = codec::ExpandAlaw(line.alaw_stage[j]);
    }
  }
}

void HandleZq5810Block(CardRecord& card) {
  PciCardState& pci = card.pci;
  card.block_count.fetch_add(1, std::memory_order_relaxed);
  const uint32_t lines = Zq5810Lines(card.card_type.load(std::memory_order_relaxed));
  if (lines == 0) return;
  const uint32_t bytes = Zq5810BlockBytes(lines);
  chips::PciReadIo(pci.index, pci.io_base + kDataPort, pci.block, bytes);
  if (!g_first_block_logged.exchange(true)) os::Log("\nCARD_ch_num=%d", static_cast<int>(lines));
  const uint8_t* trailer = pci.block + bytes - 8;
  for (uint32_t i = 0; i < 8; ++i) pci.trailer[i] = trailer[i];
  DemuxZq5810(card, pci.block, lines);
  if (trailer[0] != 0x55 || trailer[1] != 0xAA) {
    pci.sync_error.store(1, std::memory_order_relaxed);
    pci.sync_error_count.fetch_add(1, std::memory_order_relaxed);
  }
  if (++pci.sub_block == 3) {
    linestate::Zq5810Window(card);
    pci.sub_block = 0;
  }
  pipeline::RunPass(card);
}

void HandleAdcBlock(CardRecord& card) {
  PciCardState& pci = card.pci;
  card.block_count.fetch_add(1, std::memory_order_relaxed);
  chips::PciWriteIo(pci.index, kAdcLatchPort, 0);
  const bool sixteen = LineCount(card) > 8;
  const uint32_t pieces = sixteen ? 16 : 8;
  uint8_t read[4];
  for (uint32_t p = 0; p < pieces; ++p) {
    chips::PciReadMem(pci.index, pci.mem_base + kAdcPiece * p, pci.audio + kAdcPiece * p,
                      kAdcPiece);
    read[3] = 127;
    chips::PciReadIo(pci.index, pci.io_base + kDataPort, read, sizeof read);
    pci.adc_block_codes[p].store(AdcCodeOf(read), std::memory_order_relaxed);
  }
  if (!sixteen) {
    chips::PciReadMem(pci.index, pci.mem_base + kAdcPiece * 8, pci.audio + kAdcPiece * 8,
                      kAdcAudioBytes - kAdcPiece * 8);
    for (uint32_t k = 0; k < 8; ++k) {
      pci.adc_block_codes[8 + k].store(pci.adc_block_codes[k].load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
    }
  }
  DemuxAdcAudio(card, pci.audio);
  if (core::g_state.card_count.load() <= 1 && config::g_settings.line_type == 2) {
    StartAdcReadTimer(card);
  } else {
    uint8_t codes[kAdcEntries];
    for (uint32_t k = 0; k < kAdcEntries; ++k)
      codes[k] = pci.adc_block_codes[k].load(std::memory_order_relaxed);
    linestate::AdcSingle(card, codes);
  }
  pipeline::RunPass(card);
}

bool OpenInterruptSession(CardRecord& card, InterruptSession& session) {
  char path[kDevicePathBytes];
  GetDevicePath(card, path);
  session.handle = chips::PciOpenInterrupt(path);
  return session.handle != chips::kInvalidHandle;
}

bool InterruptStep(CardRecord& card, InterruptSession& session) {
  RunStepHook(InterruptStepPoint::kBeforeRunningCheck);
  if (card.running.load(std::memory_order_acquire) == 0) return false;
  RunStepHook(InterruptStepPoint::kBeforeWait);
  if (!chips::PciWaitInterrupt(session.handle)) {
    os::SleepMs(kRetryMs);
    return true;
  }
  if (IsZq5810(card.card_type.load(std::memory_order_relaxed))) {
    HandleZq5810Block(card);
  } else {
    HandleAdcBlock(card);
  }
  return true;
}

void CloseInterruptSession(InterruptSession& session) {
  if (session.handle != chips::kInvalidHandle) chips::PciCloseInterrupt(session.handle);
  session.handle = chips::kInvalidHandle;
}

uint32_t InterruptThreadProc(void* card_record) {
  CardRecord& card = *static_cast<CardRecord*>(card_record);
  InterruptSession session;
  if (OpenInterruptSession(card, session)) {
    while (InterruptStep(card, session)) {
    }
    CloseInterruptSession(session);
  }
  // Last act: the stopper may free the event as soon as it sees it.
  os::SetEvent(card.stopped_event.load(std::memory_order_acquire));
  return 0;
}

void StartInterruptThread(CardRecord& card) {
  PciCardState& pci = card.pci;
  chips::PciWriteIo(pci.index, kClassPort, 0);
  if (!IsZq5810(card.card_type.load(std::memory_order_relaxed))) {
    chips::PciWriteIo(pci.index, kDataPort, 0);
    chips::PciWriteIo(pci.index, kDataPort, 7);
    chips::PciSetInterruptCommand(pci.index, 20, kClassPort, 0);
  }
  pci.sub_block = 0;
  pci.sync_error.store(0, std::memory_order_relaxed);
  pci.last_block_count = 0;
  card.block_count.store(0, std::memory_order_relaxed);
  g_first_block_logged.store(false);
  card.running.store(1, std::memory_order_release);
  card.stopped_event.store(os::CreateEvent(true, false), std::memory_order_release);
  if (!os::StartThread(InterruptThreadProc, &card, 4096, "pci-interrupt")) {
    // No thread: nothing will signal, so the stop must not wait for it.
    os::SetEvent(card.stopped_event.load(std::memory_order_relaxed));
  }
}

void SetInterruptStepHook(InterruptStepHook hook) {
  g_step_hook.store(hook, std::memory_order_release);
}

void StopInterruptThreads() {
  ForEachPciCard([](CardRecord& card) {
    PciCardState& pci = card.pci;
    chips::PciWriteIo(pci.index, kDataPort, 0);
    // Cleared before the abort: a thread that reads `running` after the
    // abort leaves instead of starting a wait nothing would end. The driver
    // cancels only a wait in progress, so a thread that read 1 just before
    // may still start one: it is in progress by the end of the settle time,
    // and a second abort ends it.
    card.running.store(0, std::memory_order_seq_cst);
    chips::PciAbortInterrupt(pci.index);
    os::SleepMs(kStopSettleMs);
    const os::Event stopped = card.stopped_event.load(std::memory_order_acquire);
    if (stopped != nullptr && !os::WaitEvent(stopped, 0)) chips::PciAbortInterrupt(pci.index);
    if (stopped != nullptr && os::WaitEvent(stopped, kStopWaitMs)) {
      card.stopped_event.store(nullptr, std::memory_order_relaxed);
      os::CloseEvent(stopped);
    }
    // A thread that did not stop in time may still signal its event, so that
    // event is left open rather than freed under it.
    os::KillTimer(pci.adc_timer.exchange(0));
    chips::PciClose(pci.index);
    pipeline::FreeSlotAndCloseRecordings(card);
  });
}

}  // namespace quelltap::pci

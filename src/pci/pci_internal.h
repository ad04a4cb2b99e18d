// Inside the PCI module: block formats, the interrupt thread's step, the
// timers. Declared here so that tests can drive each piece.
#ifndef QUELLTAP_PCI_PCI_INTERNAL_H_
#define QUELLTAP_PCI_PCI_INTERNAL_H_

#include <cstdint>

#include "core/card.h"
#include "platform/chips.h"

namespace quelltap::pci {

inline constexpr uint8_t kControlRegister = 241;
inline constexpr uint8_t kCommandPort = 250;
inline constexpr uint8_t kClassPort = 128;
inline constexpr uint8_t kDataPort = 0;
inline constexpr uint8_t kAdcLatchPort = 1;
inline constexpr uint8_t kControlStop = 0;
inline constexpr uint8_t kControlReset = 32;
inline constexpr uint8_t kControlStart = 64;

inline bool IsZq5810(uint8_t card_type) { return (card_type >> 4) == 0x6; }
// Lines of a ZQ5810 card type (0x61, 0x62, 0x63), 0 for any other type.
uint32_t Zq5810Lines(uint8_t card_type);

// Stores a ZQ5810 block's audio in the input slots (16 lines: through the
// alaw_stage rows) and its voltage bytes in voltage_stage columns
// 5 x sub_block .. +4. `lines` is 4, 8 or 16.
void DemuxZq5810(CardRecord& card, const uint8_t* block, uint32_t lines);
// De-interleaves the 2560 audio bytes of an ADC-family block into the 16
// lines' alaw_stage rows and expands them into the input slots.
void DemuxAdcAudio(CardRecord& card, const uint8_t* audio);

// One block after an interrupt, on the interrupt thread.
void HandleZq5810Block(CardRecord& card);
void HandleAdcBlock(CardRecord& card);

// The interrupt thread: its own handle on the card, a loop of steps.
struct InterruptSession {
  uint32_t handle = chips::kInvalidHandle;
};
bool OpenInterruptSession(CardRecord& card, InterruptSession& session);
// Waits for one interrupt and handles the block; false once `running` is 0.
bool InterruptStep(CardRecord& card, InterruptSession& session);
void CloseInterruptSession(InterruptSession& session);
uint32_t InterruptThreadProc(void* card_record);

// Tests only: runs on the interrupt thread at these points of every step
// (nullptr: nothing).
enum class InterruptStepPoint { kBeforeRunningCheck, kBeforeWait };
using InterruptStepHook = void (*)(InterruptStepPoint point);
void SetInterruptStepHook(InterruptStepHook hook);

// Start of a card's interrupt thread / stop of all of them (devices closed).
void StartInterruptThread(CardRecord& card);
void StopInterruptThreads();

// Timers.
void StartWatchdog();
void WatchdogTick();
void RestartProcessor(CardRecord& card);
void StartAdcReadTimer(CardRecord& card);
void AdcReadTimerFire(CardRecord& card);

// Card slots the PCI start found (slots 0 .. card_count - 1 in use).
template <typename F>
void ForEachPciCard(F&& f) {
  for (CardRecord& card : g_card_table) {
    if (InUse(card)) f(card);
  }
}

}  // namespace quelltap::pci

#endif  // QUELLTAP_PCI_PCI_INTERNAL_H_

// Timing on the performance counter: calibration, busy wait, and a
// stopwatch with 256 slots (conversion code times its work with it).
#ifndef QUELLTAP_PCI_STOPWATCH_H_
#define QUELLTAP_PCI_STOPWATCH_H_

#include <cstdint>

namespace quelltap::pci {

inline constexpr uint32_t kStopwatchSlots = 256;

// Counts per microsecond from the counter's frequency (the PCI start runs it).
void CalibrateTiming();
// 0 until CalibrateTiming has run.
float CountsPerUs();
// Waits at least `us` microseconds on the counter; returns at once before
// calibration.
void BusyWaitUs(uint32_t us);
// Starts slot `slot` (taken modulo 256).
void StopwatchStart(uint32_t slot);
// Microseconds since the slot was started, from the low 32 bits of the
// counter; 0 before calibration.
uint32_t StopwatchElapsedUs(uint32_t slot);

}  // namespace quelltap::pci

#endif  // QUELLTAP_PCI_STOPWATCH_H_

// The line model: what a simulated line carries (audio and line voltage),
// read by the virtual devices when they make a block or a voltage sample.
// Any thread may set a line while a device reads it.
#ifndef QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_
#define QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_

#include <cstdint>

namespace quelltap::sim {

inline constexpr uint32_t kModelLines = 16;

// A fresh id for a device being added; its 16 lines start on-hook and silent.
uint32_t NewDeviceId();
// Forgets a removed device's lines.
void DropDevice(uint32_t device);
// The next `count` samples of the line's audio (queued samples, then the
// generator, then silence). Lines 16 and above, or unknown devices, are silent.
void TakeLineAudio(uint32_t device, uint32_t line, int16_t* out, uint32_t count);
// Line voltage in volts at simulated time `t_ns`.
double LineVoltage(uint32_t device, uint32_t line, uint64_t t_ns);

}  // namespace quelltap::sim

#endif  // QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_

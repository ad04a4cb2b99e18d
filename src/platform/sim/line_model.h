// The line model: what a simulated line carries (audio and line voltage),
// read by the virtual devices when they make a block or a voltage sample.
// Any thread may set a line while a device reads it. Every change carries the
// simulated time it was made at, so a device that makes a block or a packet
// after its time still gives what the line carried at that time.
#ifndef QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_
#define QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_

#include <cstdint>

namespace quelltap::sim {

inline constexpr uint32_t kModelLines = 16;

// A fresh id for a device being added; its 16 lines start on-hook and silent.
uint32_t NewDeviceId();
// Forgets a removed device's lines.
void DropDevice(uint32_t device);
// Sample number of the 8 kHz sample at (or first after) simulated time `t_ns`.
inline uint64_t SampleAt(uint64_t t_ns) { return (t_ns + 124999) / 125000; }
// `count` samples of the line's audio from the sample at time `t_ns` on:
// queued samples once their time has come, else the generator, else silence.
// Lines 16 and above, or unknown devices, are silent.
void TakeLineAudio(uint32_t device, uint32_t line, uint64_t t_ns, int16_t* out, uint32_t count);
// Line voltage in volts at simulated time `t_ns`: a change made at time t
// holds for every sample taken at t or later, whenever the sample is read.
double LineVoltage(uint32_t device, uint32_t line, uint64_t t_ns);

}  // namespace quelltap::sim

#endif  // QUELLTAP_PLATFORM_SIM_LINE_MODEL_H_

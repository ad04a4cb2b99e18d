// Reading the simulated wave output back.
#ifndef QUELLTAP_TESTS_MONITOR_WAVE_SUPPORT_H_
#define QUELLTAP_TESTS_MONITOR_WAVE_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelltap::testing {

struct StereoWav {
  // Every field of the 44-byte header is that of 16-bit PCM, 2 channels,
  // 8000 Hz, and the sizes match the file.
  bool ok = false;
  std::vector<int16_t> left;
  std::vector<int16_t> right;
};

StereoWav ReadStereoWav(const std::string& path);

// Fraction of the block's energy at `hz` (one DFT bin over the block).
double ToneFraction(const int16_t* samples, size_t count, double hz);

// Clock-driven waits (the simulated clock moves while the caller sleeps).
// Returns once the monitor has filled `blocks` output blocks since start-up.
bool WaitFilledBlocks(uint32_t blocks);

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_MONITOR_WAVE_SUPPORT_H_

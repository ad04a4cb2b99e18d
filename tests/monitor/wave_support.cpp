#include "monitor/wave_support.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "monitor/monitor.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap::testing {

namespace {

uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

}  // namespace

StereoWav ReadStereoWav(const std::string& path) {
  StereoWav wav;
  const std::string b = ReadFile(path);
  if (b.size() < 44) return wav;
  const uint32_t data_bytes = Le32(b, 40);
  wav.ok = b.compare(0, 4, "RIFF") == 0 && Le32(b, 4) == 36 + data_bytes &&
           b.compare(8, 8, "WAVEfmt ") == 0 && Le32(b, 16) == 16 && Le16(b, 20) == 1 &&
           Le16(b, 22) == 2 && Le32(b, 24) == 8000 && Le32(b, 28) == 32000 && Le16(b, 32) == 4 &&
           Le16(b, 34) == 16 && b.compare(36, 4, "data") == 0 && b.size() == 44 + data_bytes &&
           data_bytes % 4 == 0;
  for (size_t at = 44; at + 4 <= b.size(); at += 4) {
    wav.left.push_back(static_cast<int16_t>(Le16(b, at)));
    wav.right.push_back(static_cast<int16_t>(Le16(b, at + 2)));
  }
  return wav;
}

double ToneFraction(const int16_t* samples, size_t count, double hz) {
  double re = 0, im = 0, total = 0;
  for (size_t i = 0; i < count; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 8000.0;
    re += samples[i] * std::cos(phase);
    im += samples[i] * std::sin(phase);
    total += static_cast<double>(samples[i]) * samples[i];
  }
  if (total == 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(count) * total);
}

bool WaitFilledBlocks(uint32_t blocks) {
  for (int i = 0; i < 100000 && monitor::FilledBlocks() < blocks; ++i) QSim_SleepMs(1);
  return monitor::FilledBlocks() >= blocks;
}

}  // namespace quelltap::testing

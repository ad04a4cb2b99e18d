// A deterministic speech-like test signal that needs no tools: a voiced
// pulse train through two resonances, with syllable-rate loudness and a
// little noise, so the GSM coder exercises its whole parameter range. Used by
// the suites that are also built for Windows, with small file helpers.
#ifndef QUELLTAP_TESTS_DATA_SIGNAL_H_
#define QUELLTAP_TESTS_DATA_SIGNAL_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quelltap::testing {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Spit(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<int16_t> ToSamples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

inline std::vector<int16_t> SpeechLikeSamples(size_t frames = 400) {
  std::vector<int16_t> out(frames * 160);
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  uint32_t noise = 12345;
  const double kPi = 3.14159265358979323846;
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / 8000.0;
    const double pitch = 110 + 40 * std::sin(2 * kPi * 0.7 * t);
    const double period = 8000.0 / pitch;
    const double phase = std::fmod(static_cast<double>(n), period);
    const double pulse = phase < 1.0 ? 1.0 : 0.0;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<int32_t>(noise >> 16) - 32768) / 32768.0;
    const double envelope = std::pow(std::fabs(std::sin(2 * kPi * 2.1 * t)), 0.7);
    const double x = pulse * 9000 * envelope + hiss * 300;
    // Two resonances (about 600 Hz and 1800 Hz) moving slowly.
    const double f1 = 600 + 200 * std::sin(2 * kPi * 0.9 * t);
    const double f2 = 1800 + 400 * std::sin(2 * kPi * 0.4 * t + 1);
    const double r = 0.97;
    const double a1 = 2 * r * std::cos(2 * kPi * f1 / 8000), a2 = -r * r;
    const double b1 = 2 * r * std::cos(2 * kPi * f2 / 8000), b2 = -r * r;
    const double y = x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    const double z = y + b1 * z1 + b2 * z2;
    z2 = z1;
    z1 = z;
    double s = 0.4 * z;
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    out[n] = static_cast<int16_t>(s);
  }
  return out;
}

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_DATA_SIGNAL_H_

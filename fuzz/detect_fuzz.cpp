// The DTMF detector and FSK demodulator over arbitrary sample blocks,
// checked against the literal per-sample forms kept with the tests.
// Input: one control byte (analysis length, shape tests, call length), then
// little-endian 16-bit samples.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/detect/reference.h"
#include "detect/detect.h"
#include "detect/dtmf_detector.h"
#include "detect/fsk_demodulator.h"

using namespace quelltap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t levels[] = {100, 120, 160, 100};
  std::atomic<uint8_t> level{levels[control & 3]};
  const bool shape = (control & 4) != 0;
  const uint32_t call = 1 + ((control >> 3) * 13) % 400;  // 1..399 samples per call
  std::vector<int16_t> s((size - 1) / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  }

  // Control bit 6 picks the plain kernels, else the vector kernels.
  const bool portable = (control & 0x40) != 0;
  detect::DtmfChannel dtmf;
  detect::FskChannel fsk;
  quelltap::testing::LiteralDtmf dtmf_ref;
  quelltap::testing::LiteralFsk fsk_ref;
  std::vector<uint8_t> bytes(detect::FskMaxBytes(call));
  for (size_t pos = 0; pos < s.size(); pos += call) {
    const uint32_t n = static_cast<uint32_t>(s.size() - pos < call ? s.size() - pos : call);
    uint8_t expect_digit = detect::kNoDigit;
    std::vector<uint8_t> expect_bytes;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t d = dtmf_ref.Step(s[pos + i], level.load(), shape);
      if (d != 0xFF) expect_digit = d;
      const int b = fsk_ref.Step(s[pos + i]);
      if (b >= 0) expect_bytes.push_back(static_cast<uint8_t>(b));
    }
    const uint8_t digit = portable ? dtmf.ProcessPortable(&s[pos], n, level, shape)
                                   : dtmf.Process(&s[pos], n, level, shape);
    if (digit != expect_digit) std::abort();
    const uint32_t got = portable ? fsk.ProcessPortable(&s[pos], n, bytes.data())
                                  : fsk.Process(&s[pos], n, bytes.data());
    if (got > detect::FskMaxBytes(n)) std::abort();
    if (std::vector<uint8_t>(bytes.begin(), bytes.begin() + got) != expect_bytes) std::abort();
    if (control & 0x80 && pos % 3 == 0) {
      fsk.RequestReset();  // applies at the next call, as the reference does
      fsk_ref.Reset();
    }
  }
  return 0;
}

// Block calls of the detectors, on the acquisition thread.
#include "detect/detect.h"

#include "config/settings.h"

namespace quelltap::detect {

uint8_t DetectDtmfBlock(CardRecord& card, uint32_t line, const int16_t* samples,
                        uint32_t count) {
  if (line >= kMaxLines) return kNoDigit;
  LineRecord& l = card.line[line];
  // On-hook caller-ID mode accepts any twist and purity.
  const bool shape_tests = !(config::g_settings.cid_rcv_mode != 0 &&
                             l.hook_history.load(std::memory_order_relaxed) != 0);
  return l.dtmf.Process(samples, count, l.dtmf_detect_level, shape_tests);
}

uint32_t DemodulateFskBlock(CardRecord& card, uint32_t line, const int16_t* samples,
                            uint32_t count, uint8_t* bytes) {
  if (line >= kMaxLines) return 0;
  return card.line[line].fsk.Process(samples, count, bytes);
}

void StoreCidBytes(LineRecord& line, const uint8_t* bytes, uint32_t n) {
  uint16_t stored = line.cid_byte_count.load(std::memory_order_relaxed);
  uint32_t i = 0;
  if (stored == 0) {
    while (i < n && bytes[i] != 0x04 && bytes[i] != 0x80) ++i;
  }
  for (; i < n && stored < kCidCapacity; ++i) {
    line.cid_bytes[stored].store(bytes[i], std::memory_order_relaxed);
    // An application thread emptying the buffer meanwhile wins: the rest of
    // this block is dropped rather than appended behind its reset.
    if (!line.cid_byte_count.compare_exchange_strong(stored, static_cast<uint16_t>(stored + 1),
                                                     std::memory_order_release,
                                                     std::memory_order_relaxed)) {
      return;
    }
    ++stored;
  }
}

}  // namespace quelltap::detect

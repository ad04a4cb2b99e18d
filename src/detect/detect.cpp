// Block calls of the detectors, on the acquisition thread.
#include "detect/detect.h"

#include "config/settings.h"
#include "detect/cid_decoder.h"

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
  // A reset asked for after this block began (Kv_ReadyReceiveCid, a decode)
  // discards the transmission the bytes belong to; storing them would put
  // the head of an old message in front of the next one.
  if (n == 0 || line.fsk.ResetPending()) return;
  uint16_t stored = line.cid_byte_count.load(std::memory_order_acquire);
  const uint16_t first = stored;
  uint32_t i = 0;
  if (stored == 0) {
    while (i < n && bytes[i] != kCidSingleMessage && bytes[i] != kCidMultipleMessage) ++i;
  }
  for (; i < n && stored < kCidCapacity; ++i) {
    line.cid_bytes[stored].store(bytes[i], std::memory_order_relaxed);
    // An application thread emptying the buffer meanwhile wins.
    if (!line.cid_byte_count.compare_exchange_strong(stored, static_cast<uint16_t>(stored + 1),
                                                     std::memory_order_acq_rel,
                                                     std::memory_order_relaxed)) {
      return;
    }
    ++stored;
  }
  // A reset that arrived while storing: its emptying may have come before
  // our appends, so empty again unless the count moved on.
  if (stored != first && line.fsk.ResetPending()) {
    line.cid_byte_count.compare_exchange_strong(stored, 0, std::memory_order_relaxed);
  }
}

}  // namespace quelltap::detect

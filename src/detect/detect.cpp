// Block calls of the detectors, on the acquisition thread.
#include "detect/detect.h"

#include <algorithm>

#include "config/settings.h"
#include "detect/cid_decoder.h"

namespace quelltap::detect {

uint8_t DetectDtmfBlock(CardRecord& card, uint32_t line, const int16_t* samples, uint32_t count) {
  if (line >= kMaxLines) return kNoDigit;
  LineRecord& l = card.line[line];
  if (StandardDtmfMode()) {
    // The gain the pass gave the work buffer, so that the receiver's level
    // limits stay those of the line.
    const config::Settings& s = config::g_settings;
    const uint8_t gain = l.hook_history.load(std::memory_order_relaxed) != 0
                             ? s.cid_rcv_gain.load(std::memory_order_relaxed)
                             : s.dial_rcv_gain.load(std::memory_order_relaxed);
    return l.dtmf_standard.Process(samples, count, DtmfWorkShift(gain));
  }
  // On-hook caller-ID mode accepts any twist and purity.
  const bool shape_tests = !(config::g_settings.cid_rcv_mode != 0 &&
                             l.hook_history.load(std::memory_order_relaxed) != 0);
  return l.dtmf.Process(samples, count, l.dtmf_detect_level, shape_tests);
}

bool StandardDtmfMode() { return config::g_settings.dtmf_standard_mode != 0; }

uint32_t DemodulateFskBlock(CardRecord& card, uint32_t line, const int16_t* samples, uint32_t count,
                            uint8_t* bytes) {
  if (line >= kMaxLines) return 0;
  return card.line[line].fsk.Process(samples, count, bytes);
}

void StoreCidBytes(LineDetectors& line, const uint8_t* bytes, uint32_t n) {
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

bool AppendDigit(LineDetectors& line, uint8_t code, DigitSlot* slot) {
  uint32_t word = line.dtmf_digit_count.Word(std::memory_order_acquire);
  for (;;) {
    const uint16_t n = DigitValue(word);
    if (n >= kDigitCapacity) return false;
    // Release: a reader whose code load sees this store also sees the clear
    // that made room for it, so it can tell the code is not of its
    // generation.
    line.dtmf_digits[n].store(code, std::memory_order_release);
    if (line.dtmf_digit_count.CompareExchangeWord(word, word + 1, std::memory_order_release,
                                                  std::memory_order_acquire)) {
      if (slot != nullptr) *slot = {DigitGeneration(word), n};
      return true;
    }
  }
}

bool TakeDigit(LineDetectors& line, uint8_t* code, DigitSlot* slot) {
  for (;;) {
    uint32_t read = line.dtmf_read_index.Word(std::memory_order_acquire);
    const uint32_t count = line.dtmf_digit_count.Word(std::memory_order_acquire);
    const uint16_t generation = DigitGeneration(count);
    const uint16_t index = DigitGeneration(read) == generation ? DigitValue(read) : 0;
    if (index >= std::min<uint32_t>(DigitValue(count), kDigitCapacity)) return false;
    const uint8_t c = line.dtmf_digits[index].load(std::memory_order_acquire);
    // A clear meanwhile may have let the pass overwrite the code.
    if (DigitGeneration(line.dtmf_digit_count.Word(std::memory_order_acquire)) != generation) {
      continue;
    }
    if (line.dtmf_read_index.CompareExchangeWord(read, DigitWord(generation, index + 1u),
                                                 std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
      *code = c;
      if (slot != nullptr) *slot = {generation, index};
      return true;
    }
  }
}

void RearmDtmf(LineDetectors& line) {
  line.dtmf_read_index.Restart(line.dtmf_digit_count.Clear(std::memory_order_relaxed));
  line.blocks_since_digit.store(0, std::memory_order_relaxed);
}

// Request first, then empty (release): an append that sees the empty count
// also sees the request and drops its bytes (StoreCidBytes).
void RearmCid(LineDetectors& line) {
  line.fsk.RequestReset();
  line.cid_byte_count.store(0, std::memory_order_release);
}

}  // namespace quelltap::detect

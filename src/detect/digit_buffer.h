// The digit count and read index of a line's digit buffer. Each is one
// 32-bit word: the value in the low half, a generation in the high half.
// Emptying a count above 0 starts the count's next generation; the read
// index belongs to the generation in its own high half and counts as 0 in
// any other. So the reader starts at the first code stored after the latest
// clear, whoever cleared (the line analysis, Kv_GetCidStr,
// Kv_ReadyReceiveDtmf), without a lock and without being told.
//
// Both keep the interface of the 16-bit atomics they replace, for the code
// that only loads, stores or clears them; detect::AppendDigit and
// detect::TakeDigit work on the whole words.
#ifndef QUELLTAP_DETECT_DIGIT_BUFFER_H_
#define QUELLTAP_DETECT_DIGIT_BUFFER_H_

#include <atomic>
#include <cstdint>

namespace quelltap::detect {

constexpr uint32_t DigitWord(uint32_t generation, uint32_t value) {
  return (generation << 16) | (value & 0xFFFFu);
}
constexpr uint16_t DigitValue(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFFu); }
constexpr uint16_t DigitGeneration(uint32_t word) { return static_cast<uint16_t>(word >> 16); }

class DigitWordBase {
 public:
  uint16_t load(std::memory_order order = std::memory_order_seq_cst) const {
    return DigitValue(word_.load(order));
  }
  operator uint16_t() const { return load(); }

  uint32_t Word(std::memory_order order) const { return word_.load(order); }
  bool CompareExchangeWord(uint32_t& expected, uint32_t desired, std::memory_order success,
                           std::memory_order failure) {
    return word_.compare_exchange_strong(expected, desired, success, failure);
  }

 protected:
  std::atomic<uint32_t> word_{0};
};

class DigitCount : public DigitWordBase {
 public:
  void store(uint16_t count, std::memory_order order = std::memory_order_seq_cst) {
    Replace(count, order);
  }
  // Compares and replaces the count alone.
  bool compare_exchange_strong(uint16_t& expected, uint16_t desired,
                               std::memory_order success = std::memory_order_seq_cst,
                               std::memory_order failure = std::memory_order_seq_cst) {
    uint32_t w = word_.load(failure);
    for (;;) {
      if (DigitValue(w) != expected) {
        expected = DigitValue(w);
        return false;
      }
      if (word_.compare_exchange_weak(w, Next(w, desired), success, failure)) return true;
    }
  }
  DigitCount& operator=(uint16_t count) {
    store(count);
    return *this;
  }
  // Empties the buffer if its word is still `expected` (a code stored or a
  // clear meanwhile keeps it as it is). True when it emptied it.
  bool ClearWord(uint32_t expected, std::memory_order order = std::memory_order_relaxed) {
    return word_.compare_exchange_strong(expected, Next(expected, 0), order,
                                         std::memory_order_relaxed);
  }
  // store(0) that returns the generation the buffer is in afterwards.
  uint16_t Clear(std::memory_order order) { return DigitGeneration(Replace(0, order)); }

 private:
  // Stores `count` in the generation Next gives; returns the word stored.
  uint32_t Replace(uint16_t count, std::memory_order order) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(w, Next(w, count), order, std::memory_order_relaxed)) {
    }
    return Next(w, count);
  }

  // An empty count stays in its generation: no read index in it is above 0.
  static uint32_t Next(uint32_t w, uint16_t count) {
    const bool clear = count == 0 && DigitValue(w) != 0;
    return DigitWord(DigitGeneration(w) + (clear ? 1u : 0u), count);
  }
};

class DigitReadIndex : public DigitWordBase {
 public:
  // Index 0 of `generation`, unless a reader has reached that generation
  // already (it may have read there: rewinding would hand codes out twice).
  void Restart(uint16_t generation) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    while (static_cast<int16_t>(DigitGeneration(w) - generation) < 0 &&
           !word_.compare_exchange_weak(w, DigitWord(generation, 0), std::memory_order_relaxed)) {
    }
  }
  // Index `index` of `generation` unless the reader is past it already (or
  // in a later generation): the codes below it are never handed out.
  void SkipTo(uint16_t generation, uint16_t index) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    for (;;) {
      const auto ahead = static_cast<int16_t>(DigitGeneration(w) - generation);
      if (ahead > 0 || (ahead == 0 && DigitValue(w) >= index)) return;
      if (word_.compare_exchange_weak(w, DigitWord(generation, index), std::memory_order_relaxed))
        return;
    }
  }
  // Keeps the generation the index belongs to: only where no reader runs
  // (card start); a reader in that generation could be rewound.
  void store(uint16_t index, std::memory_order order = std::memory_order_seq_cst) {
    uint32_t w = word_.load(std::memory_order_relaxed);
    while (!word_.compare_exchange_weak(w, DigitWord(DigitGeneration(w), index), order,
                                        std::memory_order_relaxed)) {
    }
  }
  DigitReadIndex& operator=(uint16_t index) {
    store(index);
    return *this;
  }
};

}  // namespace quelltap::detect

#endif  // QUELLTAP_DETECT_DIGIT_BUFFER_H_

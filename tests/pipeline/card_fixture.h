// A card in slot 0 of the card table, filled directly: tests put samples into
// the input slots and call the pass themselves.
#ifndef QUELLTAP_TESTS_PIPELINE_CARD_FIXTURE_H_
#define QUELLTAP_TESTS_PIPELINE_CARD_FIXTURE_H_

#include <cstdint>
#include <vector>

#include "core/card.h"

namespace quelltap::testing {

inline constexpr uint32_t kFixtureDevice = 0x4C30;

class CardFixture {
 public:
  // Resets settings, the monitor selection and gain state, and starts a card
  // of `lines` lines in slot `slot` with the given DeviceHandle.
  explicit CardFixture(uint32_t lines, uint32_t device = kFixtureDevice, uint32_t slot = 0);
  // Stops recordings and net listens of the card and frees the slot.
  ~CardFixture();
  CardFixture(const CardFixture&) = delete;
  CardFixture& operator=(const CardFixture&) = delete;

  CardRecord& card() { return card_; }
  LineRecord& line(uint32_t i) { return card_.line[i]; }
  uint32_t device() const { return device_; }

  void Fill(uint32_t line, int16_t value);
  void Set(uint32_t line, const int16_t* samples);  // 160 samples

 private:
  CardRecord& card_;
  uint32_t device_;
};

// 160-sample blocks of `samples`, zero-padded to whole blocks.
std::vector<std::vector<int16_t>> SplitBlocks(const std::vector<int16_t>& samples);

}  // namespace quelltap::testing

#endif  // QUELLTAP_TESTS_PIPELINE_CARD_FIXTURE_H_

// The off-hook transition with record_from_pickup, on the three analyses
// (USB window, ZQ5810 window, ADC block): it notes the block where the
// latest on-hook-level step began, and keeps the keys stored after that
// step while the reader skips the ones stored before (ringing, caller ID).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
#include "detect/detect.h"
#include "linestate/linestate.h"

namespace quelltap {
namespace {

struct Analysis {
  const char* name;
  uint8_t card_type;
  uint32_t lines;
  uint32_t blocks_per_step;  // passes between two steps
  uint32_t off_hook_steps;   // steps at the off-hook level until the message
  bool windows;              // a step measures the window since the last one
  std::function<void(CardRecord&, bool on_hook)> step;
};

void VoltageStep(CardRecord& card, bool on_hook, void (*window)(CardRecord&)) {
  for (LineRecord& l : card.line) std::memset(l.voltage_stage, on_hook ? 189 : 138, 16);
  window(card);
}

void AdcStep(CardRecord& card, bool on_hook) {
  uint8_t codes[16];
  std::memset(codes, on_hook ? 200 : 140, sizeof codes);  // 30.2 V / 7.4 V
  linestate::AdcSingle(card, codes);
}

const Analysis kAnalyses[] = {
    {"usb", 0x94, 4, 3, 4, true,
     [](CardRecord& c, bool h) { VoltageStep(c, h, linestate::UsbWindow); }},
    {"usb16", 0x90, 16, 6, 4, true,
     [](CardRecord& c, bool h) { VoltageStep(c, h, linestate::UsbWindow); }},
    {"zq5810", 0x62, 8, 3, 4, true,
     [](CardRecord& c, bool h) { VoltageStep(c, h, linestate::Zq5810Window); }},
    {"adc", 0x83, 8, 1, 8, false, AdcStep},
};

class PickupStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetToDefaults();
    card_.DeviceHandle.store(0x7D50);
    card_.pass_serial.store(500);
  }
  void TearDown() override {
    card_.DeviceHandle.store(kFreeSlot);
    config::ResetToDefaults();
  }
  void Start(const Analysis& a) {
    card_.card_type.store(a.card_type);
    card_.line_count.store(static_cast<uint8_t>(a.lines));
    core::InitLines(card_);
  }
  // One step of the analysis, then the passes until the next one.
  void Step(const Analysis& a, bool on_hook) {
    a.step(card_, on_hook);
    card_.pass_serial.fetch_add(a.blocks_per_step);
  }
  void Key(uint8_t code) {
    line().blocks_since_digit.store(1);
    detect::AppendDigit(line(), code);
  }
  std::string Keys() {
    std::string out;
    uint8_t code;
    while (detect::TakeDigit(line(), &code)) out += static_cast<char>('0' + code);
    return out;
  }
  LineRecord& line() { return card_.line[1]; }

  CardRecord& card_ = g_card_table[kMaxCards - 3];
};

// Checks, on every analysis, that the pick-up noted is the block where the
// latest on-hook-level window began (the lift lies within it), or the block
// of the latest on-hook-level ADC sample (the lift follows it); that
// the digits stored before the end of that step are skipped as the re-arm
// would empty them (fewer than three, two on ADC cards; a caller number of
// more stays for Kv_GetCidStr) while the keys stored after it are read, in
// order with a later one; and that the hang-up clears the note.
TEST_F(PickupStepTest, OffHookNotesThePickUpAndKeepsTheKeysAfterIt) {
  struct Case {
    const char* before;  // stored in the ringing
    const char* after;   // pressed after the pick-up, before the message
    const char* read;    // what the reader gets, with a 9 after the message
  };
  const Case cases[] = {{"3", "", "9"}, {"", "7", "79"}, {"3", "78", "789"}, {"345", "7", "34579"}};
  for (const Analysis& a : kAnalyses) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(a.name) + ": " + c.before + " / " + c.after);
      config::g_settings.record_from_pickup = 1;
      Start(a);
      for (int i = 0; i < 20; ++i) Step(a, true);
      for (const char* k = c.before; *k; ++k) Key(static_cast<uint8_t>(*k - '0'));
      // A window began where the step before it ran; an ADC sample is read
      // with the step's own block.
      const uint32_t latest_on_hook_began =
          card_.pass_serial.load() - (a.windows ? a.blocks_per_step : 0);
      Step(a, true);
      for (const char* k = c.after; *k; ++k) Key(static_cast<uint8_t>(*k - '0'));
      for (uint32_t i = 0; i + 1 < a.off_hook_steps; ++i) Step(a, false);
      EXPECT_EQ(line().pickup_block.load(), linestate::kNoBlock) << "no message yet";
      Step(a, false);  // the message
      EXPECT_EQ(line().pickup_block.load(), latest_on_hook_began);
      Key(9);
      EXPECT_EQ(Keys(), c.read);
      for (int i = 0; i < 8; ++i) Step(a, true);
      EXPECT_EQ(line().pickup_block.load(), linestate::kNoBlock) << "cleared at the hang-up";
    }
  }
}

// Checks that without the setting the same call loses the key pressed
// before the message, as documented, and notes no pick-up; and that with
// it a line already off-hook when the card starts (no on-hook step seen)
// has no pick-up either and is re-armed as without it.
TEST_F(PickupStepTest, WithoutTheSettingOrAKnownPickUpTheKeysAreReArmed) {
  for (const Analysis& a : kAnalyses) {
    SCOPED_TRACE(a.name);
    config::g_settings.record_from_pickup = 0;
    Start(a);
    for (int i = 0; i < 21; ++i) Step(a, true);
    Key(7);
    for (uint32_t i = 0; i < a.off_hook_steps; ++i) Step(a, false);
    EXPECT_EQ(line().pickup_block.load(), linestate::kNoBlock);
    Key(9);
    EXPECT_EQ(Keys(), "9");

    config::g_settings.record_from_pickup = 1;
    Start(a);
    Key(7);
    for (uint32_t i = 0; i < a.off_hook_steps; ++i) Step(a, false);
    EXPECT_EQ(line().pickup_block.load(), linestate::kNoBlock);
    Key(9);
    EXPECT_EQ(Keys(), "9");
  }
}

}  // namespace
}  // namespace quelltap

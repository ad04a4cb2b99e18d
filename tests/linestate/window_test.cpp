// Window analysis of voltage codes: thresholds, hook transitions and their
// messages and re-arms, ring and presence histories, reordering tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/settings.h"
#include "core/card.h"
#include "linestate/linestate.h"
#include "quelltap/sim.h"
#include "support/test_support.h"

namespace quelltap {
namespace {

constexpr uint8_t kOnHook = 189;   // 47.7 V
constexpr uint8_t kOffHook = 138;  // 7.8 V
constexpr uint8_t kNoLine = 128;   // 0 V

struct Message {
  uint32_t message, wparam, lparam;
  bool operator==(const Message&) const = default;
};

// A card of the table (so that the re-arm exports resolve it) and a window
// that receives its messages.
class WindowTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kHandle = 0x7B20;
  void SetUp() override {
    config::ResetToDefaults();
    card_ = &g_card_table[kMaxCards - 1];
    card_->DeviceHandle.store(kHandle);
    card_->line_count.store(4);
    card_->card_type.store(0x94);
    card_->status_index = 0;
    for (LineRecord& l : card_->line) {
      l.hook_history.store(0xFFFFFFFFu);
      l.ring_history.store(0);
      l.line_present_history.store(1);
      l.offhook_windows.store(0);
      l.dtmf_detect_level.store(120);
      l.blocks_since_digit.store(0);
      l.dtmf_digit_count.store(0);
      l.cid_byte_count.store(0);
      std::memset(l.voltage_stage, kOnHook, sizeof l.voltage_stage);
    }
    window_ = QSim_CreateWindow();
    Kv_RegisteAppMainWndHandle(window_);
  }
  void TearDown() override {
    Kv_RegisteAppMainWndHandle(nullptr);
    QSim_DestroyWindow(window_);
    card_->DeviceHandle.store(kFreeSlot);
    config::ResetToDefaults();
  }

  // One window in which stage row `row` holds `codes` (cycled over the 15
  // samples); other rows keep what they hold.
  void Row(uint32_t row, std::vector<uint8_t> codes) {
    for (size_t j = 0; j < kVoltageStageBytes; ++j)
      card_->line[row].voltage_stage[j] = codes[j % codes.size()];
  }
  void UsbWindows(uint32_t row, uint8_t code, int count) {
    Row(row, {code});
    for (int i = 0; i < count; ++i) linestate::UsbWindow(*card_);
  }
  std::vector<Message> Messages() {
    std::vector<Message> out;
    Message m{};
    while (QSim_GetMessage(window_, 0, &m.message, &m.wparam, &m.lparam) == 1) out.push_back(m);
    return out;
  }

  CardRecord* card_ = nullptr;
  void* window_ = nullptr;
  testing::LogCapture log_;
};

// Checks the strict comparisons: a value equal to a threshold counts as
// off-hook level, as no line, and as no ring.
TEST_F(WindowTest, ThresholdsAreStrict) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    uint32_t hook_bit, present_bit;
    uint16_t ring_bit;
  };
  // 160 is exactly +25 V, 96 exactly -25 V; 161 is 25.8 V.
  config::g_settings.off_hook_thr = 25.0;
  config::g_settings.line_open_thr = 25.0;
  config::g_settings.ring_voltage_threshold = 50;
  const Case cases[] = {
      {"equal", {160}, 0, 0, 0},           {"negative equal", {96}, 0, 0, 0},
      {"above", {161}, 1, 1, 0},           {"negative above", {95}, 1, 1, 0},
      {"swing equal", {96, 160}, 0, 0, 0}, {"swing above", {95, 160}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    card_->line[1].hook_history.store(0);
    card_->line[1].line_present_history.store(0);
    card_->line[1].ring_history.store(0);
    Row(1, c.codes);
    linestate::UsbWindow(*card_);
    EXPECT_EQ(card_->line[1].hook_history.load(), c.hook_bit) << c.name;
    EXPECT_EQ(card_->line[1].line_present_history.load(), c.present_bit) << c.name;
    EXPECT_EQ(card_->line[1].ring_history.load(), c.ring_bit) << c.name;
  }
}

// Checks the hook transitions: 0x8000 on the fourth off-hook window after
// twelve on-hook ones, 0x8001 on the fourth on-hook window after four
// off-hook ones, with their side effects, each exactly once.
TEST_F(WindowTest, HookTransitions) {
  card_->line[2].ring_history.store(0x00FF);
  card_->line[2].dtmf_digit_count.store(2);
  UsbWindows(2, kOffHook, 3);
  EXPECT_TRUE(Messages().empty());
  UsbWindows(2, kOffHook, 1);
  EXPECT_EQ(Messages(), (std::vector<Message>{{0x8000, 2, kHandle}}));
  EXPECT_EQ(card_->line[2].ring_history.load(), 0);
  EXPECT_EQ(card_->line[2].offhook_windows.load(), 1);
  EXPECT_EQ(card_->line[2].dtmf_digit_count.load(), 0) << "DTMF re-armed (fewer than 3 digits)";

  UsbWindows(2, kOffHook, 10);
  EXPECT_TRUE(Messages().empty()) << "fires once";
  EXPECT_EQ(card_->line[2].offhook_windows.load(), 11);

  card_->line[2].cid_byte_count.store(9);
  card_->line[2].ring_history.store(3);
  UsbWindows(2, kOnHook, 3);
  EXPECT_TRUE(Messages().empty());
  UsbWindows(2, kOnHook, 1);
  EXPECT_EQ(Messages(), (std::vector<Message>{{0x8001, 2, kHandle}}));
  EXPECT_EQ(card_->line[2].ring_history.load(), 0);
  EXPECT_EQ(card_->line[2].offhook_windows.load(), 0);
  EXPECT_EQ(card_->line[2].dtmf_detect_level.load(), 100);
  EXPECT_EQ(card_->line[2].cid_byte_count.load(), 0) << "caller ID re-armed";
  UsbWindows(2, kOnHook, 8);
  EXPECT_TRUE(Messages().empty());
}

// Checks that interrupted patterns fire nothing and that three or more
// stored digits are kept at the off-hook transition.
TEST_F(WindowTest, InterruptedPatterns) {
  UsbWindows(1, kOffHook, 3);
  UsbWindows(1, kOnHook, 1);
  UsbWindows(1, kOnHook, 12);
  EXPECT_TRUE(Messages().empty());
  // Twelve on-hook windows are needed before an off-hook.
  card_->line[1].hook_history.store(0xFFFFF7FFu);  // one low window 11 windows ago
  UsbWindows(1, kOffHook, 4);
  EXPECT_TRUE(Messages().empty());
  UsbWindows(1, kOnHook, 16);
  Messages();
  card_->line[1].dtmf_digit_count.store(3);
  UsbWindows(1, kOffHook, 4);
  EXPECT_EQ(Messages(), (std::vector<Message>{{0x8000, 1, kHandle}}));
  EXPECT_EQ(card_->line[1].dtmf_digit_count.load(), 3);
}

// Checks the rise of dtmf_detect_level to 160 on the 500th window off-hook.
TEST_F(WindowTest, DetectLevelAfterLongCall) {
  UsbWindows(0, kOffHook, 4);
  EXPECT_EQ(card_->line[0].offhook_windows.load(), 1);
  UsbWindows(0, kOffHook, 498);
  EXPECT_EQ(card_->line[0].dtmf_detect_level.load(), 120);
  UsbWindows(0, kOffHook, 1);
  EXPECT_EQ(card_->line[0].dtmf_detect_level.load(), 160);
  UsbWindows(0, kOffHook, 6000);
  EXPECT_EQ(card_->line[0].offhook_windows.load(), 5000);
}

// Checks that ringing sets one bit per window, and that a disconnected line
// reports off-hook once and loses its presence after 32 windows.
TEST_F(WindowTest, RingAndPresence) {
  Row(3, {128 - 90, 128 + 90});  // 140 V swing
  for (int i = 0; i < 5; ++i) linestate::UsbWindow(*card_);
  EXPECT_EQ(card_->line[3].ring_history.load(), 0x1F);

  Row(0, {kNoLine});
  for (int i = 0; i < 31; ++i) linestate::UsbWindow(*card_);
  EXPECT_EQ(Kv_LineDetect(kHandle, 0), 1);
  linestate::UsbWindow(*card_);
  EXPECT_EQ(Kv_LineDetect(kHandle, 0), 0);
  std::vector<Message> off;
  for (const Message& m : Messages()) {
    if (m.wparam == 0) off.push_back(m);
  }
  EXPECT_EQ(off, (std::vector<Message>{{0x8000, 0, kHandle}}));
}

// Checks the lone-digit rule: after 8 on-hook windows and more than 20
// windows since the digit, one digit is dropped, two are kept.
TEST_F(WindowTest, LoneDigitDropped) {
  for (uint16_t digits : {1, 2}) {
    card_->line[1].blocks_since_digit.store(1);
    card_->line[1].dtmf_digit_count.store(digits);
    UsbWindows(1, kOnHook, 19);
    EXPECT_EQ(card_->line[1].blocks_since_digit.load(), 20u);
    EXPECT_EQ(card_->line[1].dtmf_digit_count.load(), digits);
    UsbWindows(1, kOnHook, 1);
    EXPECT_EQ(card_->line[1].dtmf_digit_count.load(), digits == 1 ? 0 : 2);
  }
  card_->line[1].blocks_since_digit.store(2999);
  UsbWindows(1, kOnHook, 5);
  EXPECT_EQ(card_->line[1].blocks_since_digit.load(), 3000u);
}

// Checks every reordering table: an off-hook voltage in stage row k alone
// makes line T[k] go off-hook.
TEST_F(WindowTest, Reordering) {
  struct Case {
    bool usb;
    uint8_t type, lines;
    std::vector<uint8_t> table;
  };
  const Case cases[] = {
      {true, 0x90, 16, {12, 0, 2, 8, 6, 10, 4, 14, 1, 15, 11, 5, 9, 7, 13, 3}},
      {true, 0x98, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {false, 0x63, 16, {1, 4, 5, 0, 6, 3, 7, 2, 14, 8, 11, 13, 10, 12, 9, 15}},
      {false, 0x62, 8, {5, 3, 1, 7, 0, 6, 2, 4}},
      {false, 0x61, 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    card_->line_count.store(c.lines);
    card_->card_type.store(c.type);
    for (uint32_t k = 0; k < c.lines; ++k) {
      for (uint32_t r = 0; r < c.lines; ++r) Row(r, {k == r ? kOffHook : kOnHook});
      for (LineRecord& l : card_->line) l.hook_history.store(0xFFFFFFFFu);
      c.usb ? linestate::UsbWindow(*card_) : linestate::Zq5810Window(*card_);
      for (uint32_t n = 0; n < c.lines; ++n) {
        EXPECT_EQ(card_->line[n].hook_history.load() & 1, n == c.table[k] ? 0u : 1u)
            << "type " << std::hex << int{c.type} << std::dec << " row " << k << " line " << n;
      }
    }
  }
}

// Checks that a 4-line card leaves the fields of lines 4..15 alone.
TEST_F(WindowTest, OtherLinesUntouched) {
  for (uint32_t r = 0; r < 16; ++r) Row(r, {kNoLine});
  card_->line[4].hook_history.store(0x12345678u);
  card_->line[15].ring_history.store(0x0F0F);
  for (int i = 0; i < 40; ++i) linestate::UsbWindow(*card_);
  EXPECT_EQ(card_->line[4].hook_history.load(), 0x12345678u);
  EXPECT_EQ(card_->line[4].line_present_history.load(), 1u);
  EXPECT_EQ(card_->line[15].ring_history.load(), 0x0F0F);
  for (const Message& m : Messages()) EXPECT_LT(m.wparam, 4u);
}

// Checks the channel types written at card start.
TEST_F(WindowTest, ChannelTypes) {
  struct Case {
    uint8_t type, lines, channel;
  };
  const Case cases[] = {
      {0x94, 4, 0x94}, {0x90, 16, 0x90}, {0x62, 8, 0x62}, {0x83, 16, 0}, {0x00, 4, 0}};
  for (const Case& c : cases) {
    for (LineRecord& l : card_->line) l.channel_type.store(0xEE);
    card_->card_type.store(c.type);
    card_->line_count.store(c.lines);
    linestate::SetChannelTypes(*card_);
    for (uint32_t n = 0; n < 16; ++n) {
      EXPECT_EQ(card_->line[n].channel_type.load(), n < c.lines ? c.channel : 0xEE) << int{c.type};
    }
  }
}

}  // namespace
}  // namespace quelltap

// The ADC-family line analysis, fed with codes directly.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "config/settings.h"
#include "core/process.h"
#include "linestate/linestate.h"
#include "quelltap/sim.h"

namespace quelltap::testing {
namespace {

constexpr uint32_t kDevice = 0x77;  // not in the table: the re-arm calls find no line

// ADC read k carries line T[k].
constexpr uint8_t kT8[16] = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
constexpr uint8_t kT16[16] = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
constexpr uint8_t kT82[16] = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};

constexpr uint8_t kOnHook = 255;   // 52.7 V
constexpr uint8_t kOffHook = 150;  // 9.5 V (+2 single)
constexpr uint8_t kNoLine = 127;

struct Message {
  uint32_t message, wparam, lparam;
  bool operator==(const Message&) const = default;
};

// A card outside the table and a window that receives its messages.
class AdcAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetToDefaults();
    window_ = QSim_CreateWindow();
    Kv_RegisteAppMainWndHandle(window_);
    Use(0x83, 8);
  }
  void TearDown() override {
    Kv_RegisteAppMainWndHandle(nullptr);
    QSim_DestroyWindow(window_);
    config::ResetToDefaults();
  }
  // Messages posted to the window so far.
  std::vector<Message> Drain() {
    std::vector<Message> out;
    Message m{};
    while (QSim_GetMessage(window_, 0, &m.message, &m.wparam, &m.lparam) == 1) out.push_back(m);
    return out;
  }
  void Use(uint8_t type, uint8_t lines) {
    card_ = std::make_unique<CardRecord>();
    card_->DeviceHandle.store(kDevice);
    card_->card_type.store(type);
    card_->line_count.store(lines);
    core::InitLines(*card_);
    order_ = type == 0x82 ? kT82 : (type == 0x84 || type == 0x44 || type == 0x24) ? kT16 : kT8;
  }
  // One block with the given code per line (read entries built through the
  // card's wiring).
  void Block(const std::array<uint8_t, 16>& by_line) {
    uint8_t codes[16];
    for (uint32_t k = 0; k < 16; ++k) codes[k] = by_line[order_[k]];
    linestate::AdcSingle(*card_, codes);
  }
  void Blocks(uint32_t count, uint8_t line, uint8_t code, uint8_t others = kOnHook) {
    for (uint32_t i = 0; i < count; ++i) {
      std::array<uint8_t, 16> c;
      c.fill(others);
      c[line] = code;
      Block(c);
    }
  }
  LineRecord& L(uint32_t n) { return card_->line[n]; }

  void* window_ = nullptr;
  std::unique_ptr<CardRecord> card_;
  const uint8_t* order_ = kT8;
};

// Checks each wiring table: a low code in read entry k shows on line T[k]
// unless a later entry of the same line overwrites it.
TEST_F(AdcAnalysisTest, ReorderTables) {
  struct Case {
    uint8_t type, lines;
    const uint8_t* t;
  } cases[] = {{0x83, 8, kT8}, {0x45, 4, kT8}, {0x81, 8, kT8}, {0x84, 16, kT16}, {0x82, 16, kT82}};
  for (const Case& c : cases) {
    for (uint32_t k = 0; k < 16; ++k) {
      SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " entry " << k);
      Use(c.type, c.lines);
      uint8_t codes[16];
      for (uint8_t& x : codes) x = kOnHook;
      codes[k] = kNoLine;
      linestate::AdcSingle(*card_, codes);
      bool overwritten = false;
      for (uint32_t later = k + 1; later < 16; ++later) overwritten |= c.t[later] == c.t[k];
      for (uint32_t n = 0; n < c.lines; ++n) {
        const bool low = n == c.t[k] && !overwritten;
        EXPECT_EQ(L(n).hook_history.load() & 1, low ? 0u : 1u) << "line " << n;
        EXPECT_EQ(L(n).line_present_history.load() & 1, low ? 0u : 1u) << "line " << n;
      }
    }
  }
}

// Checks the magnitudes: the single-sample variant raises 2.5 V and more by
// 2 V, the dual-sample variant does not, and either code of the dual variant
// counts.
TEST_F(AdcAnalysisTest, MagnitudeRules) {
  struct Case {
    uint8_t code;
    uint32_t present_single, present_dual;
  } cases[] = {{127 + 6, 0, 0}, {127 - 6, 0, 0}, {127 + 7, 1, 0}, {127 - 7, 1, 0}, {127 + 8, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    Use(0x84, 16);
    uint8_t codes[16], low[16];
    for (uint32_t k = 0; k < 16; ++k) {
      codes[k] = c.code;
      low[k] = kNoLine;
    }
    linestate::AdcSingle(*card_, codes);
    EXPECT_EQ(L(0).line_present_history.load() & 1, c.present_single);
    linestate::AdcDual(*card_, codes, low);
    EXPECT_EQ(L(0).line_present_history.load() & 1, c.present_dual);
    linestate::AdcDual(*card_, low, codes);
    EXPECT_EQ(L(0).line_present_history.load() & 1, c.present_dual);
  }
  Use(0x84, 16);
  uint8_t on[16], off[16];
  for (uint32_t k = 0; k < 16; ++k) {
    on[k] = kOnHook;
    off[k] = kOffHook;
  }
  linestate::AdcDual(*card_, off, on);
  EXPECT_EQ(L(3).hook_history.load() & 1, 1u) << "the timer's code alone keeps the line on-hook";
  linestate::AdcDual(*card_, off, off);
  EXPECT_EQ(L(3).hook_history.load() & 1, 0u);
}

// Checks the hook transitions: 8 blocks low after 8 high post 0x8000 once, 8
// high after 8 low post 0x8001 once; 7 low blocks post nothing.
TEST_F(AdcAnalysisTest, HookTransitions) {
  Blocks(7, 2, kOffHook);
  Blocks(1, 2, kOnHook);
  EXPECT_TRUE(Drain().empty());
  Blocks(8, 2, kOnHook);
  Blocks(7, 2, kOffHook);
  EXPECT_TRUE(Drain().empty());
  Blocks(1, 2, kOffHook);
  EXPECT_EQ(Drain(), (std::vector<Message>{{0x8000, 2, kDevice}}));
  EXPECT_EQ(L(2).offhook_windows.load(), 1u);
  Blocks(20, 2, kOffHook);
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(L(2).offhook_windows.load(), 21u);
  EXPECT_EQ(Kv_PhoneIsPickUp(kDevice, 2), 0);
  Blocks(7, 2, kOnHook);
  EXPECT_TRUE(Drain().empty());
  Blocks(1, 2, kOnHook);
  EXPECT_EQ(Drain(), (std::vector<Message>{{0x8001, 2, kDevice}}));
  EXPECT_EQ(L(2).offhook_windows.load(), 0u);
  EXPECT_EQ(L(2).dtmf_detect_level.load(), 100u);
}

// Checks the swing check at every 15th block against 65 V (codes 158 apart
// ring, 157 do not), and that a ring reloads a running re-arm countdown.
TEST_F(AdcAnalysisTest, RingSwingEveryFifteenBlocks) {
  config::g_settings.cid_rcv_time_interval = 50;
  for (uint32_t apart : {157u, 158u}) {
    SCOPED_TRACE(apart);
    Use(0x83, 8);
    Drain();
    L(4).cid_rearm_countdown.store(20);
    const auto high = static_cast<uint8_t>(250);
    const auto low = static_cast<uint8_t>(250 - apart);
    for (uint32_t b = 1; b <= 30; ++b) {
      Blocks(1, 4, b % 2 ? high : low);
      const std::vector<Message> got = Drain();
      const bool ring = apart == 158 && b % 15 == 0;
      EXPECT_EQ(got.size(), ring ? 1u : 0u) << b;
      if (ring) {
        EXPECT_EQ(got[0], (Message{0x8002, 4, kDevice}));
      }
      if (b == 14) {
        EXPECT_EQ(L(4).cid_rearm_countdown.load(), 6u);
      }
      if (b == 15) {
        EXPECT_EQ(L(4).cid_rearm_countdown.load(), apart == 158 ? 50u : 5u);
      }
    }
    EXPECT_EQ(L(4).ring_history.load(), apart == 158 ? 1u : 0u);
    EXPECT_EQ(L(4).adc_max_code, 127);
    EXPECT_EQ(L(3).ring_history.load(), 0u);
  }
}

// Checks the re-arm countdown: n blocks, then it stays at 0.
TEST_F(AdcAnalysisTest, RearmCountdown) {
  L(1).cid_rearm_countdown.store(3);
  for (uint32_t expect : {2u, 1u, 0u, 0u}) {
    Blocks(1, 1, kOnHook);
    EXPECT_EQ(L(1).cid_rearm_countdown.load(), expect);
  }
}

// Checks the audio ring rule: 8 loud blocks on a line resting on-hook set
// the flag and post 0x8002 with every further block; level 600 is not loud.
TEST_F(AdcAnalysisTest, AudioRingRule) {
  for (uint16_t level : {600, 601}) {
    SCOPED_TRACE(level);
    Use(0x83, 8);
    Drain();
    L(6).block_level.store(level);
    for (uint32_t b = 1; b <= 10; ++b) {
      Blocks(1, 6, kOnHook);
      const bool ring = level == 601 && b >= 8;
      EXPECT_EQ(Drain().size(), ring ? 1u : 0u) << b;
      EXPECT_EQ(L(6).audio_ring_flag.load(), ring ? 1u : 0u) << b;
    }
    L(6).block_level.store(0);
    Blocks(1, 6, kOnHook);
    EXPECT_EQ(L(6).audio_ring_flag.load(), 0u);
  }
}

// Checks that a lone digit received while the line rests on-hook is
// dropped after 20 blocks, and two digits are kept.
TEST_F(AdcAnalysisTest, LoneDigitDiscarded) {
  for (uint16_t digits : {1, 2}) {
    Use(0x83, 8);
    L(0).dtmf_digit_count.store(digits);
    L(0).blocks_since_digit.store(1);
    Blocks(19, 0, kOnHook);
    EXPECT_EQ(L(0).dtmf_digit_count.load(), digits) << "blocks_since_digit is 20, not above";
    Blocks(1, 0, kOnHook);
    EXPECT_EQ(L(0).dtmf_digit_count.load(), digits == 1 ? 0 : 2);
  }
}

// Checks that a card type without a wiring table leaves every value alone.
TEST_F(AdcAnalysisTest, UnknownTypeUntouched) {
  Use(0xFF, 8);
  L(0).cid_rearm_countdown.store(5);
  uint8_t codes[16] = {};
  for (int i = 0; i < 40; ++i) linestate::AdcSingle(*card_, codes);
  EXPECT_EQ(L(0).hook_history.load(), 0xFFFFFFFFu);
  EXPECT_EQ(L(0).line_present_history.load(), 1u);
  EXPECT_EQ(L(0).cid_rearm_countdown.load(), 5u);
  EXPECT_TRUE(Drain().empty());
}

}  // namespace
}  // namespace quelltap::testing

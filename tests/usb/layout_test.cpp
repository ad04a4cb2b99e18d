// Block layouts, status packets, identification and the re-arm countdown,
// driven through the block reader's and status reader's step functions.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec/alaw.h"
#include "core/card.h"
#include "platform/chips/sim/usb_alaw.h"
#include "support/test_support.h"
#include "usb/acquisition.h"

namespace quelltap {
namespace {

// A card of the table, so that exports resolve its handle; freed afterwards.
class SlotTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kHandle = 0x7A10;
  void SetUp() override {
    codec::BuildAlawTable();
    card_ = &g_card_table[kMaxCards - 1];
    card_->DeviceHandle.store(kHandle);
  }
  void TearDown() override { card_->DeviceHandle.store(kFreeSlot); }
  CardRecord* card_ = nullptr;
  testing::LogCapture log_;
};

struct LayoutCase {
  uint32_t lines;
  uint32_t packets;
  size_t frame_bytes;
  // Bytes of frame 0 and the line/sample each pair (or byte) must give.
  std::vector<uint8_t> frame;
  std::vector<std::pair<uint32_t, int16_t>> expect;
};

class LayoutTest : public SlotTest, public ::testing::WithParamInterface<LayoutCase> {};

// Checks that frame j of every supported layout lands in sample j of the
// right lines, with the byte order and coding of that layout.
TEST_P(LayoutTest, FrameGoesToItsLines) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(usb::PacketsPerBlock(c.lines), c.packets);
  std::vector<uint8_t> block(c.packets * 64, 0);
  // Frame 0 as given, frame 159 too (the last one must be reached).
  std::memcpy(block.data(), c.frame.data(), c.frame.size());
  std::memcpy(block.data() + 159 * c.frame_bytes, c.frame.data(), c.frame.size());
  for (LineRecord& l : card_->line) {
    l.input[0] = l.input[159] = 0x5555;
  }
  usb::SpreadBlock(*card_, c.lines, block.data(), block.size());
  for (const auto& [line, sample] : c.expect) {
    EXPECT_EQ(card_->line[line].input[0], sample) << "line " << line;
    EXPECT_EQ(card_->line[line].input[159], sample) << "line " << line;
  }
}

std::vector<uint8_t> Iota(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0xD0 + i);
  return v;
}

std::vector<std::pair<uint32_t, int16_t>> Alaw16() {
  // Position p carries line kOrder[p]; each byte is expanded through G.711.
  const uint32_t order[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  std::vector<std::pair<uint32_t, int16_t>> out;
  for (uint32_t p = 0; p < 16; ++p)
    out.push_back({order[p], alaw_to_linear(static_cast<uint8_t>(0xD0 + p))});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    AllLayouts, LayoutTest,
    ::testing::Values(
        LayoutCase{1, 10, 4, {0x12, 0x34, 0x56, 0x78}, {{0, 0x1234}, {1, 0x5555}}},
        LayoutCase{2, 10, 4, {0x12, 0x34, 0x56, 0x78}, {{0, 0x1234}, {1, 0x5678}, {2, 0x5555}}},
        LayoutCase{2, 10, 4, {0x80, 0x00, 0xFF, 0xFF}, {{0, -32768}, {1, -1}}},
        LayoutCase{4,
                   20,
                   8,
                   {0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04},
                   {{3, 0x0101}, {1, 0x0202}, {2, 0x0303}, {0, 0x0404}, {4, 0x5555}}},
        LayoutCase{8,
                   40,
                   16,
                   {0x00, 0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x10, 0x04, 0x10, 0x05, 0x10, 0x06,
                    0x10, 0x07, 0x10},
                   {{0, 0x1000},
                    {2, 0x1001},
                    {4, 0x1002},
                    {6, 0x1003},
                    {1, 0x1004},
                    {3, 0x1005},
                    {5, 0x1006},
                    {7, 0x1007},
                    {8, 0x5555}}},
        LayoutCase{16, 40, 16, Iota(16), Alaw16()}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) {
      return "lines" + std::to_string(p.param.lines) + "_" + std::to_string(p.index);
    });

// Checks that line counts without a layout need n x 5 packets and move no
// sample, and that the A-law layout puts byte 8 on line 1 and byte 15 on 15.
TEST_F(SlotTest, UnsupportedCountsMoveNothing) {
  for (uint32_t n : {0u, 3u, 5u, 17u, 99u, 255u}) {
    EXPECT_EQ(usb::PacketsPerBlock(n), n * 5);
    std::vector<uint8_t> block(usb::kBlockBufferBytes, 0x77);
    for (LineRecord& l : card_->line) l.input[0] = 0x5555;
    usb::SpreadBlock(*card_, n, block.data(), block.size());
    for (const LineRecord& l : card_->line) EXPECT_EQ(l.input[0], 0x5555) << n;
  }
  // A block shorter than its layout is refused, not read past.
  usb::SpreadBlock(*card_, 16, std::vector<uint8_t>(100, 0).data(), 100);
  EXPECT_EQ(card_->line[3].input[0], 0x5555);
}

TEST_F(SlotTest, AlawPositions) {
  std::vector<uint8_t> block(2560, 0xD5);
  block[8] = 0x2A;
  block[15] = 0x80;
  usb::SpreadBlock(*card_, 16, block.data(), block.size());
  EXPECT_EQ(card_->line[1].alaw_stage[0], 0x2A);
  EXPECT_EQ(card_->line[1].input[0], alaw_to_linear(0x2A));
  EXPECT_EQ(card_->line[15].input[0], alaw_to_linear(0x80));
  EXPECT_EQ(card_->line[0].input[0], alaw_to_linear(0xD5));
}

// Checks the simulator's encoder against spandsp for every 16-bit value.
TEST(SimAlaw, MatchesG711ForEverySample) {
  int mismatches = 0;
  for (int x = -32768; x <= 32767; ++x) {
    if (sim::LinearToAlaw(static_cast<int16_t>(x)) != linear_to_alaw(x)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

uint8_t Ident(int byte2, char tens, char units, uint8_t (&p)[8]) {
  const uint8_t packet[8] = {'E',
                             'L',
                             static_cast<uint8_t>(byte2),
                             0,
                             static_cast<uint8_t>(tens),
                             static_cast<uint8_t>(units),
                             0,
                             0};
  std::memcpy(p, packet, 8);
  return 0;
}

// Checks the derived line count and card type of identification packets,
// including counts no box should send.
TEST_F(SlotTest, Identification) {
  struct Case {
    int family;
    char tens, units;
    uint8_t lines, type;
  };
  const Case cases[] = {
      {9, '1', '6', 16, 0x90},   {9, '0', '8', 8, 0x98},  {9, '0', '4', 4, 0x94},
      {9, '0', '1', 1, 0x91},    {9, '0', '0', 0, 0x90},  {9, '0', '3', 3, 0x93},
      {9, '1', '7', 17, 0xA1},   {9, '9', '9', 99, 0xF3}, {0x1F, '1', '6', 16, 0xF0},
      {9, 'z', 'z', 0x2E, 0xBE}, {9, 0, 0, 0xF0, 0x80}};
  for (const Case& c : cases) {
    uint8_t p[8];
    Ident(c.family, c.tens, c.units, p);
    card_->ident_received.store(0);
    usb::HandleStatusPacket(*card_, p);
    EXPECT_EQ(card_->ident_received.load(), 1);
    EXPECT_EQ(card_->line_count.load(), c.lines) << c.tens << c.units;
    EXPECT_EQ(card_->card_type.load(), c.type) << c.tens << c.units;
  }
  // Another signature leaves the card unidentified.
  card_->ident_received.store(0);
  card_->line_count.store(0);
  uint8_t p[8];
  Ident(9, '0', '4', p);
  p[1] = 'M';
  usb::HandleStatusPacket(*card_, p);
  EXPECT_EQ(card_->ident_received.load(), 0);
  EXPECT_EQ(card_->line_count.load(), 0);
}

// Checks the status distribution for each layout: which rows get which
// bytes, when the column advances, and that a window runs after 16 advances.
TEST_F(SlotTest, StatusDistribution) {
  struct Case {
    uint32_t lines;
    uint8_t packet[8];
    std::vector<std::pair<uint32_t, uint8_t>> rows;  // row, code at the column
    bool advances;
  };
  const Case cases[] = {
      {1, {1, 0xA1, 0xA2, 9, 9, 9, 9, 9}, {{0, 0xA1}, {1, 0xA2}, {2, 0}}, true},
      {2, {0, 0xA1, 0xA2, 9, 9, 9, 9, 9}, {{0, 0}, {1, 0}}, false},
      {2, {7, 0xA1, 0xA2, 9, 9, 9, 9, 9}, {{0, 0xA1}, {1, 0xA2}}, true},
      {4,
       {0xB3, 0xB2, 0xB1, 0xB0, 9, 9, 9, 9},
       {{3, 0xB3}, {2, 0xB2}, {1, 0xB1}, {0, 0xB0}, {4, 0}},
       true},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 0}, {1, 1}, {5, 5}, {7, 7}, {8, 0}}, true},
      {16, {0xC0, 1, 2, 3, 4, 5, 6, 7}, {{0, 0xC0}, {7, 7}, {8, 0}}, false},
      {16, {0xC1, 1, 2, 3, 4, 5, 6, 7}, {{8, 0xC1}, {15, 7}, {0, 0}}, true},
      {3, {1, 2, 3, 4, 5, 6, 7, 8}, {{0, 0}, {1, 0}}, false},
      {99, {1, 2, 3, 4, 5, 6, 7, 8}, {{0, 0}}, false},
  };
  for (const Case& c : cases) {
    for (LineRecord& l : card_->line) std::memset(l.voltage_stage, 0, sizeof l.voltage_stage);
    card_->line_count.store(static_cast<uint8_t>(c.lines));
    card_->ident_received.store(1);
    card_->status_index = 5;
    usb::HandleStatusPacket(*card_, c.packet);
    for (const auto& [row, code] : c.rows) {
      EXPECT_EQ(card_->line[row].voltage_stage[5], code) << c.lines << " lines, row " << row;
    }
    EXPECT_EQ(card_->status_index, c.advances ? 6 : 5) << c.lines << " lines";
  }
}

// Checks that one window analysis runs per 16 advances: 16 full packets of
// an 8-line box, 32 half packets of a 16-line box; and none before the
// line analysis of the box has been started, while the columns still
// advance.
TEST_F(SlotTest, WindowAfterSixteenAdvances) {
  for (const uint8_t analysing : {0, 1}) {
    for (uint32_t lines : {8u, 16u}) {
      SCOPED_TRACE(::testing::Message() << lines << " lines, analysis " << int{analysing});
      card_->line_count.store(static_cast<uint8_t>(lines));
      card_->ident_received.store(1);
      card_->line_analysis.store(analysing);
      card_->status_index = 0;
      // Each window shifts one on-hook bit into the history.
      for (LineRecord& l : card_->line) l.hook_history.store(0);
      const uint8_t half0[8] = {188, 189, 189, 189, 189, 189, 189, 189};
      const uint8_t half1[8] = {189, 189, 189, 189, 189, 189, 189, 189};
      const uint32_t packets = lines == 16 ? 32 : 16;
      for (uint32_t k = 0; k < packets; ++k) {
        EXPECT_EQ(card_->line[0].hook_history.load(), 0u) << "packet " << k;
        usb::DistributeStatus(*card_, (k & 1) != 0 && lines == 16 ? half1 : half0);
      }
      EXPECT_EQ(card_->line[0].hook_history.load(), analysing ? 1u : 0u);
      EXPECT_EQ(card_->status_index, 0);
      EXPECT_EQ(card_->line[0].voltage_stage[15], 188);
    }
  }
  card_->line_analysis.store(0);
}

// Checks that a countdown of 3 re-arms DTMF and caller-ID reception of its
// line at each of the next three blocks and not at the fourth.
TEST_F(SlotTest, CidRearmCountdown) {
  card_->line_count.store(4);
  card_->line[2].cid_rearm_countdown.store(3);
  for (int block = 0; block < 4; ++block) {
    for (LineRecord& l : card_->line) {
      l.dtmf_digit_count.store(5);
      l.cid_byte_count.store(7);
    }
    usb::RearmStep(*card_);
    const bool rearmed = block < 3;
    EXPECT_EQ(card_->line[2].dtmf_digit_count.load(), rearmed ? 0 : 5) << block;
    EXPECT_EQ(card_->line[2].cid_byte_count.load(), rearmed ? 0 : 7) << block;
    EXPECT_EQ(card_->line[1].dtmf_digit_count.load(), 5) << block;
  }
  EXPECT_EQ(card_->line[2].cid_rearm_countdown.load(), 0);
  // Lines at or above the line count are not counted down.
  card_->line[5].cid_rearm_countdown.store(2);
  usb::RearmStep(*card_);
  EXPECT_EQ(card_->line[5].cid_rearm_countdown.load(), 2);
  card_->line[5].cid_rearm_countdown.store(0);
}

}  // namespace
}  // namespace quelltap

// Block formats: demultiplexing of ZQ5810 blocks of each size and of the
// ADC-family layout, from crafted bytes and through the simulated cards.
#include <memory>

#include "codec/alaw.h"
#include "pci/pci_internal.h"
#include "pci_fixture.h"

namespace quelltap::testing {
namespace {

// Which line each audio slot of a frame carries.
constexpr uint8_t kSlots4[4] = {1, 3, 0, 2};
constexpr uint8_t kSlots8[8] = {1, 3, 5, 7, 0, 2, 4, 6};
constexpr uint8_t kSlots16[16] = {3, 1, 7, 4, 2, 0, 6, 5, 11, 9, 15, 12, 10, 8, 14, 13};

class DemuxTest : public ::testing::Test {
 protected:
  void SetUp() override { codec::BuildAlawTable(); }
  std::unique_ptr<CardRecord> card_ = std::make_unique<CardRecord>();
};

// Checks 4- and 8-line blocks: 16-bit little-endian samples in slot order,
// voltage bytes interleaved by sample, columns chosen by the sub-block.
TEST_F(DemuxTest, Zq5810LinearLayouts) {
  for (uint32_t lines : {4u, 8u}) {
    SCOPED_TRACE(lines);
    const uint8_t* slots = lines == 4 ? kSlots4 : kSlots8;
    std::vector<uint8_t> block(pci::Zq5810BlockBytes(lines));
    ASSERT_EQ(block.size(), lines == 4 ? 1308u : 2608u);
    for (uint32_t j = 0; j < 160; ++j) {
      for (uint32_t s = 0; s < lines; ++s) {
        const auto v = static_cast<uint16_t>(-1000 * static_cast<int>(s) - static_cast<int>(j));
        block[2 * (lines * j + s)] = static_cast<uint8_t>(v);
        block[2 * (lines * j + s) + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    const uint32_t a = 320 * lines;
    for (uint32_t i = 0; i < 5; ++i) {
      for (uint32_t k = 0; k < lines; ++k)
        block[a + lines * i + k] = static_cast<uint8_t>(16 * k + i);
    }
    for (uint32_t sub = 0; sub < 3; ++sub) {
      card_->pci.sub_block = sub;
      pci::DemuxZq5810(*card_, block.data(), lines);
      for (uint32_t s = 0; s < lines; ++s) {
        const LineRecord& line = card_->line[slots[s]];
        for (uint32_t j = 0; j < 160; ++j) {
          ASSERT_EQ(line.input[j], -1000 * static_cast<int>(s) - static_cast<int>(j))
              << s << " " << j;
        }
      }
      for (uint32_t k = 0; k < lines; ++k) {
        for (uint32_t i = 0; i < 5; ++i) {
          EXPECT_EQ(card_->line[k].voltage_stage[5 * sub + i], 16 * k + i);
        }
      }
    }
    // The first word of each frame is line 1; line 0 is the third word of a
    // 4-line frame and the fifth of an 8-line frame.
    EXPECT_EQ(card_->line[1].input[7], -7);
    EXPECT_EQ(card_->line[0].input[7], lines == 4 ? -2007 : -4007);
  }
}

// Checks the 16-line block: five groups of 32 A-law frames plus 16 voltage
// bytes, each voltage byte one sample of its stage row.
TEST_F(DemuxTest, Zq5810SixteenLines) {
  std::vector<uint8_t> block(pci::Zq5810BlockBytes(16));
  ASSERT_EQ(block.size(), 2648u);
  for (uint32_t g = 0; g < 5; ++g) {
    for (uint32_t f = 0; f < 32; ++f) {
      for (uint32_t s = 0; s < 16; ++s)
        block[528 * g + 16 * f + s] = static_cast<uint8_t>(s * 16 + (32 * g + f) % 16);
    }
    for (uint32_t k = 0; k < 16; ++k) block[528 * g + 512 + k] = static_cast<uint8_t>(200 + k + g);
  }
  card_->pci.sub_block = 1;
  pci::DemuxZq5810(*card_, block.data(), 16);
  for (uint32_t s = 0; s < 16; ++s) {
    const LineRecord& line = card_->line[kSlots16[s]];
    for (uint32_t j = 0; j < 160; ++j) {
      const auto code = static_cast<uint8_t>(s * 16 + j % 16);
      ASSERT_EQ(line.alaw_stage[j], code);
      ASSERT_EQ(line.input[j], codec::ExpandAlaw(code));
    }
  }
  EXPECT_EQ(card_->line[3].alaw_stage[0], block[0]) << "first byte of a frame is line 3";
  for (uint32_t k = 0; k < 16; ++k) {
    for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(card_->line[k].voltage_stage[5 + g], 200 + k + g);
  }
}

// Checks the ADC-family memory layout: byte 16 x j + n is sample j of line n.
TEST_F(DemuxTest, AdcAudio) {
  std::vector<uint8_t> audio(2560);
  for (uint32_t j = 0; j < 160; ++j) {
    for (uint32_t n = 0; n < 16; ++n) audio[16 * j + n] = static_cast<uint8_t>(j + 7 * n);
  }
  pci::DemuxAdcAudio(*card_, audio.data());
  for (uint32_t n = 0; n < 16; ++n) {
    for (uint32_t j = 0; j < 160; ++j) {
      ASSERT_EQ(card_->line[n].input[j], codec::ExpandAlaw(static_cast<uint8_t>(j + 7 * n)));
    }
  }
}

using CardBlocksTest = PciTest;

// Checks that each line's audio arrives on its own line through every
// layout: the cards' wiring and the demultiplexing agree.
TEST_F(CardBlocksTest, AudioReachesItsLine) {
  struct Case {
    uint32_t kind, lines_or_class, lines;
  } cases[] = {{QSIM_PCI_ZQ5810, 4, 4}, {QSIM_PCI_ZQ5810, 8, 8},  {QSIM_PCI_ZQ5810, 16, 16},
               {QSIM_PCI_ADC, 0x83, 8}, {QSIM_PCI_ADC, 0x82, 16}, {QSIM_PCI_ADC, 0x45, 4}};
  codec::BuildAlawTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines_or_class);
    QSim_Reset();
    const uint32_t dev = QSim_AddPciCard(c.kind, c.lines_or_class);
    // Values that A-law carries exactly, a different one per line.
    // ADC-family cards always carry all 16 lines in their memory window.
    const uint32_t carried = c.kind == QSIM_PCI_ADC ? 16 : c.lines;
    std::vector<int16_t> samples(160 * 50);
    for (uint32_t n = 0; n < carried; ++n) {
      const int16_t v = codec::ExpandAlaw(static_cast<uint8_t>(0x80 + 9 * n));
      for (auto& s : samples) s = v;
      QSim_QueueLineAudio(dev, n, samples.data(), static_cast<uint32_t>(samples.size()));
    }
    ASSERT_EQ(Start(), 1);
    const CardRecord& card = g_card_table[0];
    WaitBlocks(card, 3);
    for (uint32_t n = 0; n < carried; ++n) {
      const int16_t v = codec::ExpandAlaw(static_cast<uint8_t>(0x80 + 9 * n));
      EXPECT_EQ(card.line[n].input[0], v) << n;
      EXPECT_EQ(card.line[n].input[159], v) << n;
    }
    const uint32_t reads_per_block = c.lines == 16 ? 16 : 8;
    if (c.kind == QSIM_PCI_ADC) {
      EXPECT_EQ(Counters(dev).adc_reads, reads_per_block * card.block_count.load());
    }
    Kv_ReleaseCard();
  }
}

}  // namespace
}  // namespace quelltap::testing
